/*
 * Covers the boot-time helpers: pulling btime out of /proc/stat text, reading uptime text, picking
 * a clock-tick rate, turning start ticks into epoch seconds, and InitBootTime, which sets the
 * process-wide g_nBootTime and g_nClockTicks and appends to g_lstTtyDrivers. Pure parsers are fed
 * literal text, while the InitBootTime and start-time tests read the live host's /proc and compare
 * against an independent reading. Tests that write the globals by hand restore them through
 * SavedBootTime. The start-time test calls InitBootTime first, because the epoch form of
 * GetProcStartTime needs both globals.
 */
#include "BootTime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ProcFactsTestUtil.h"
#include "TtyName.h"

using procfacts_test::CLogCapture;

namespace {

// Restores the process-wide values after a test that sets them by hand.
struct SavedBootTime {
    // Values are captured on construction and written back at scope end, so a test that forces its
    // own boot time and tick rate leaves the host values for the tests after it.
    SavedBootTime() : boot(g_nBootTime), ticks(g_nClockTicks) {}
    ~SavedBootTime()
    {
        g_nBootTime = boot;
        g_nClockTicks = ticks;
    }
    uint64_t boot, ticks;
};

// Reads btime without using the code under test, so the test has its own reference value; it
// returns 0 when no line qualifies.
uint64_t BtimeOfHost()
{
    std::ifstream in("/proc/stat");
    std::string key;
    uint64_t value = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        // A line counts only when both fields parse and the key is btime; "cpu  1 2 3" also parses
        // but fails the key check.
        if (ls >> key >> value && key == "btime") {
            return value;
        }
    }
    return 0;
}

} // namespace

TEST(BootTime, ParseBtimeLine)
{
    struct {
        std::string text;
        uint64_t want;
    } cases[] = {
        {"cpu  1 2 3\ncpu0 1 2 3\nintr 5 6\nctxt 7\nbtime 1700000000\nprocesses 9\n", 1700000000},
        {"  btime   1700000001  \n", 1700000001},   // trimmed, empty pieces dropped
        {"btime 1700000000 5\nbtime 42\n", 42},      // a third field: that line does not qualify
        {"cpu 1 2\nprocesses 9\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseBootTimeFromStatText(c.text), c.want) << c.text;
    }
}

// ParseUptimeText keeps whole seconds of the first field, so "12345.67" gives 12345, and
// non-numeric or negative text gives 0. ChooseClockTicks uses its argument unless it is 0 or -1,
// and then falls back to 1000.
TEST(BootTime, ParseUptimeAndTickRate)
{
    struct {
        std::string text;
        uint64_t want;
    } cases[] = {{"12345.67 54321.00\n", 12345}, {"0.99 1.00", 0}, {"7", 7}, {"", 0}, {"abc", 0}, {"-5.0 1", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseUptimeText(c.text), c.want) << c.text;
    }
    EXPECT_EQ(ChooseClockTicks(0), 1000u);
    EXPECT_EQ(ChooseClockTicks(-1), 1000u);
    EXPECT_EQ(ChooseClockTicks(100), 100u);
}

TEST(BootTime, TicksToEpoch)
{
    SavedBootTime saved;
    g_nBootTime = 1600000000;
    g_nClockTicks = 100;
    // 250 ticks at 100 Hz is 2.5 s; integer division keeps 2, giving 1600000002.
    EXPECT_EQ(TicksToEpoch(250), 1600000002u);
    EXPECT_EQ(TicksToEpoch(0), 1600000000u);
    g_nClockTicks = 0; // before InitBootTime: unknown rather than a division by zero
    EXPECT_EQ(TicksToEpoch(250), 0u);
}

TEST(BootTime, InitBootTimeFromThisHost)
{
    CLogCapture log;
    // The list is emptied first, so its size after one call reflects exactly one load.
    g_lstTtyDrivers.clear();
    ASSERT_TRUE(InitBootTime());
    const uint64_t btime = BtimeOfHost();
    if (btime != 0) {
        EXPECT_EQ(g_nBootTime, btime);
        EXPECT_TRUE(log.contains("get boot time:" + std::to_string(btime)));
    } else {
        EXPECT_NE(g_nBootTime, 0u);
    }
    EXPECT_EQ(g_nClockTicks, static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
    EXPECT_TRUE(log.contains("Hz " + std::to_string(g_nClockTicks)));
    for (const auto& m : log.messages()) {
        EXPECT_EQ(m.strModule, "Proc_linux");
        // Every message logged by InitBootTime is expected under module Proc_linux at level 4.
        EXPECT_EQ(m.nLevel, 4);
    }
    // The driver table is loaded (again) by each call.
    std::ifstream drivers("/proc/tty/drivers");
    if (drivers.good()) {
        EXPECT_FALSE(g_lstTtyDrivers.empty());
    }
    const size_t once = g_lstTtyDrivers.size();
    InitBootTime();
    // A doubled size shows that a second call appends the driver table again instead of replacing
    // it.
    EXPECT_EQ(g_lstTtyDrivers.size(), 2 * once);

    // The uptime fallback lands near the real boot time.
    const uint64_t estimate = static_cast<uint64_t>(time(nullptr)) - GetUptimeSeconds();
    // The difference is taken in whichever direction is non-negative, so unsigned subtraction
    // cannot wrap; the two estimates must agree within 5 seconds.
    EXPECT_LE(estimate > g_nBootTime ? estimate - g_nBootTime : g_nBootTime - estimate, 5u);
}

TEST(BootTime, ProcessStartTime)
{
    InitBootTime();
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so the split starts after the
    // last ')' and its following space, which lands on field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    uint64_t ticks = 0;
    // Counting starts at 3 to match the first field after the name, so i == 22 is the start-time
    // field in clock ticks.
    for (int i = 3; i <= 22 && fields >> f; ++i) {
        if (i == 22) {
            ticks = std::stoull(f);
        }
    }
    const uint32_t self = static_cast<uint32_t>(getpid());
    EXPECT_EQ(GetProcStartTime(self, true), ticks);
    // The epoch form is start ticks divided by the tick rate plus the boot time, the same
    // arithmetic as TicksToEpoch.
    EXPECT_EQ(GetProcStartTime(self, false), ticks / g_nClockTicks + g_nBootTime);
    // A pid that no process is expected to have gives 0 in both forms.
    EXPECT_EQ(GetProcStartTime(0x7FFFFFF0u, true), 0u);
    EXPECT_EQ(GetProcStartTime(0x7FFFFFF0u, false), 0u);
}
