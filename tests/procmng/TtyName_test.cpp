/*
 * Exercises the terminal-name lookup: parsing a driver table from a fixture, guessing a /dev path
 * from a packed terminal number, checking candidates against the real device, and reading a
 * process's controlling terminal through the shared driver list and name cache. Real
 * pseudo-terminals are opened for the live cases, and a test skips when none can be had. Tests
 * that touch g_mapTtyNames clear it at start and end, because the cache is global and outlives
 * each test.
 */
#include "TtyName.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <tuple>

#include "Proc_linux.h"
#include "ProcFactsTestUtil.h"
#include "util/CFileUtil.h"

using procfacts_test::CChild;

namespace {

// Packs a device into the terminal-number layout the lookup decodes: major from bit 8 up, the low
// minor byte in bits 0–7, and the rest of the minor from bit 20. For 136:300 that is 34816 + 44 +
// 1048576 = 1083436.
uint32_t TtyNr(uint32_t major, uint32_t minor)
{
    return (major << 8) | (minor & 0xFFu) | ((minor >> 8) << 20);
}

// A pseudo-terminal pair; the slave path and its terminal number.
struct Pty {
    Pty()
    {
        // O_NOCTTY keeps the test process from taking the pair as its controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // Any failure leaves tty at 0, which the tests read as a reason to skip.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return;
        }
        path = ptsname(master);
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            // The number is rebuilt from the slave node's own device, so it matches what the
            // lookup will find when it stats that path.
            tty = TtyNr(major(st.st_rdev), minor(st.st_rdev));
        }
    }
    // The master stays open for the object's whole life, and the slave path is only usable while
    // it does.
    ~Pty()
    {
        if (master >= 0) {
            close(master);
        }
    }
    int master = -1;
    std::string path;
    uint32_t tty = 0;
};

void ClearCache()
{
    // Taken under the same lock the lookup uses, so clearing never overlaps a cache fill.
    zvk::CMutexLockUtil guard(g_lockTtyNames);
    g_mapTtyNames.clear();
}

} // namespace

TEST(TtyName, DriverTableFromFixture)
{
    std::list<std::string> lines;
    ASSERT_EQ(zvk::CFileUtil::ReadFileLineToList(KORVO_FIXTURES_DIR "/tty_drivers/mixed/drivers", lines, 1 << 20), 1);
    std::list<stTtyDriver> drivers;
    ParseTtyDrivers(lines, drivers);
    // Entries come back in file order with no merging: "tty" appears under major 5 and again under
    // major 4 with another minor range. 1048575 is 2^20 − 1, the widest minor range.
    std::vector<std::tuple<std::string, uint16_t, uint32_t, uint32_t>> want = {
        {"tty", 5, 0, 0},         {"console", 5, 1, 1},     {"ptmx", 5, 2, 2},
        {"vc/0", 4, 0, 0},        {"ttyUSB", 188, 0, 511},  {"ttyS", 4, 64, 95},
        {"pts", 136, 0, 1048575}, {"ptm", 128, 0, 1048575}, {"tty", 4, 1, 63},
    };
    ASSERT_EQ(drivers.size(), want.size());
    size_t i = 0;
    for (const stTtyDriver& d : drivers) {
        EXPECT_EQ(d.strName, std::get<0>(want[i]));
        EXPECT_EQ(d.nMajor, std::get<1>(want[i]));
        EXPECT_EQ(d.nMinorFirst, std::get<2>(want[i]));
        EXPECT_EQ(d.nMinorLast, std::get<3>(want[i]));
        ++i;
    }
}

TEST(TtyName, CandidatesFromMajorTable)
{
    struct {
        uint32_t major, minor;
        const char* want; // nullptr: no candidate
    } cases[] = {
        {136, 5, "/dev/pts/5"},      {137, 5, "/dev/pts/261"},     {136, 300, "/dev/pts/300"},
        {4, 1, "/dev/tty1"},         {4, 70, "/dev/ttyS6"},        {3, 31, "/dev/ttyqf"},
        {3, 0, "/dev/ttyp0"},        {3, 256, nullptr},            {204, 0, "/dev/ttyLU0"},
        {204, 84, "/dev/ttyIOC84"},  {204, 116, "/dev/ttySIOC0"},  {204, 191, "/dev/ttyxvc0"},
        {204, 211, "/dev/ttyMAX3"},  {204, 212, nullptr},          {156, 3, "/dev/ttySR259"},
        {154, 3, "/dev/ttySR3"},     {188, 3, "/dev/ttyUSB3"},     {227, 7, "/dev/3270/tty7"},
        {229, 1, "/dev/iseries/vtty1"}, {23, 2, "/dev/ttyD2"},     {256, 9, "/dev/ttyEQ9"},
        {2, 0, nullptr},             {5, 0, nullptr},              {257, 0, nullptr},
    };
    // Majors 136–143 share one pts numbering, so 137:5 gives 256 + 5 = 261, and 156 continues 154
    // the same way (259). Major 3 uses one letter per 16 minors plus a hex digit, so 31 = 16·1 +
    // 15 gives "qf", and minor 256 is out of range. Major 204 is split into sub-ranges, each
    // counted from its own start, and 212 lies past the last one.
    for (const auto& c : cases) {
        // out is compared only when a candidate is expected, so this does not check what a failed
        // call leaves behind.
        std::string out = "untouched";
        bool ok = TtyCandidateFromMajor(TtyNr(c.major, c.minor), out);
        EXPECT_EQ(ok, c.want != nullptr) << c.major << ":" << c.minor;
        if (c.want != nullptr) {
            EXPECT_EQ(out, c.want);
        }
    }
}

TEST(TtyName, ResolvesPseudoTerminalAndRejectsOtherDevices)
{
    Pty pty;
    if (pty.tty == 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    std::string out;
    // The table-free lookup must name the exact slave node that ptsname reported.
    ASSERT_TRUE(TtyNameFromMajor(pty.tty, out));
    EXPECT_EQ(out, pty.path);

    // Driver entries whose candidates exist but are other devices: /dev/pts
    // (a directory) and /dev/null.
    std::list<stTtyDriver> table;
    // Both entries match the pty's number, but the file at each candidate is not the pty's device,
    // so the lookup must reject them and leave out as it was.
    table.push_back({"pts", 136, 0, 1048575});
    table.push_back({"null", 136, 0, 1048575});
    out = "untouched";
    EXPECT_FALSE(TtyNameFromDriverList(table, pty.tty, out));
    EXPECT_EQ(out, "untouched");

    // A child whose fd/2 is the slave.
    const std::string slave = pty.path;
    // The lambda runs in the child. It points fd 2 at the slave, so that fd's link resolves to the
    // pty path.
    CChild child({}, [slave] {
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        dup2(fd, 2);
    });
    ASSERT_GT(child.pid(), 0);
    // The third argument names an entry relative to the process. The result is accepted only when
    // the link leads to the device with the given number.
    ASSERT_TRUE(TtyNameFromLink(pty.tty, static_cast<uint32_t>(child.pid()), "fd/2", out));
    EXPECT_EQ(out, pty.path);
    // Nothing is open at fd/255, and pty.tty + 1 is a different device from the one fd/2 points
    // at, so both calls fail.
    EXPECT_FALSE(TtyNameFromLink(pty.tty, static_cast<uint32_t>(child.pid()), "fd/255", out));
    EXPECT_FALSE(TtyNameFromLink(pty.tty + 1, static_cast<uint32_t>(child.pid()), "fd/2", out));
}

TEST(TtyName, ControllingTerminalOfAProcess)
{
    Pty pty;
    if (pty.tty == 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    ClearCache();
    // A wrong driver entry ahead of the real ones is passed over.
    g_lstTtyDrivers.push_front({"null", static_cast<uint16_t>(TtyMajor(pty.tty)), 0, 1048575});
    const std::string slave = pty.path;
    CChild child({}, [slave] {
        // setsid drops any controlling terminal and makes the child a session leader. Its session
        // id is then its pid, and the next open without O_NOCTTY claims the slave.
        setsid();
        int fd = open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        dup2(fd, 2);
    });
    ASSERT_GT(child.pid(), 0);
    const uint32_t pid = static_cast<uint32_t>(child.pid());

    int32_t session = -1;
    // name starts as "stale", so passing proves the call overwrote it.
    std::string name = "stale";
    ASSERT_TRUE(GetProcTtyName(pid, session, name));
    EXPECT_EQ(session, child.pid());
    EXPECT_EQ(name, pty.path);

    stProcUserInfo info;
    ASSERT_TRUE(ReadProcUserInfo(pid, "", info));
    EXPECT_EQ(info.strTtyName, pty.path);
    EXPECT_EQ(info.nSession, child.pid());
    g_lstTtyDrivers.pop_front();

    // No terminal: the output is left as it was, and nothing is cached.
    std::string untouched = "untouched";
    // Both 0 and -1 mean "no terminal", and the output keeps its value.
    GetTtyName(0, pid, untouched);
    GetTtyName(-1, pid, untouched);
    EXPECT_EQ(untouched, "untouched");
    // A number nothing resolves: untouched as well.
    GetTtyName(static_cast<int32_t>(TtyNr(5, 200)), pid, untouched);
    EXPECT_EQ(untouched, "untouched");

    // Self has no controlling terminal under the test runner, or one; either
    // way the stat line parses.
    std::string own;
    EXPECT_TRUE(GetProcTtyName(static_cast<uint32_t>(getpid()), session, own));
    // 0x7FFFFFF0 is above the kernel's pid limit, so no stat line can be read and the call fails.
    EXPECT_FALSE(GetProcTtyName(0x7FFFFFF0u, session, own));
    ClearCache();
}

TEST(TtyName, CacheIsEmptiedBeforeItGrowsPast257)
{
    // 258 distinct character devices of major 227, which the major table
    // names /dev/3270/tty<minor>.
    const std::string dir = "/dev/3270";
    struct stat st;
    // The test needs /dev/3270 to itself, because the Cleanup below deletes the whole tree.
    if (stat(dir.c_str(), &st) == 0) {
        GTEST_SKIP() << dir << " exists already";
    }
    if (mkdir(dir.c_str(), 0700) != 0) {
        GTEST_SKIP() << "cannot create " << dir;
    }
    // The destructor runs on every exit from the test, including skips and failed asserts, so the
    // nodes never outlive it.
    struct Cleanup {
        std::string d;
        // The (void)! discards system's result without an unused-result warning.
        ~Cleanup() { (void)!system(("rm -rf '" + d + "'").c_str()); }
    } cleanup{dir};
    for (uint32_t m = 0; m < 258; ++m) {
        std::string node = dir + "/tty" + std::to_string(m);
        // Creating a character device needs privilege, so without it the test skips instead of
        // failing.
        if (mknod(node.c_str(), S_IFCHR | 0600, makedev(227, m)) != 0) {
            GTEST_SKIP() << "mknod refused";
        }
    }
    ClearCache();
    const uint32_t self = static_cast<uint32_t>(getpid());
    // 257 distinct numbers fill the cache exactly to its limit without emptying it.
    for (uint32_t m = 0; m < 257; ++m) {
        std::string out;
        GetTtyName(static_cast<int32_t>(TtyNr(227, m)), self, out);
        ASSERT_EQ(out, dir + "/tty" + std::to_string(m));
    }
    {
        zvk::CMutexLockUtil guard(g_lockTtyNames);
        EXPECT_EQ(g_mapTtyNames.size(), 257u);
    }
    // A cached name is served without looking again, even once the device
    // is gone.
    ASSERT_EQ(unlink((dir + "/tty3").c_str()), 0);
    std::string cached;
    GetTtyName(static_cast<int32_t>(TtyNr(227, 3)), self, cached);
    EXPECT_EQ(cached, dir + "/tty3");

    std::string out;
    // The 258th distinct number (227:257, which uses the high minor bits) finds the cache full.
    // The cache is emptied and then holds only this entry.
    GetTtyName(static_cast<int32_t>(TtyNr(227, 257)), self, out);
    EXPECT_EQ(out, dir + "/tty257");
    {
        zvk::CMutexLockUtil guard(g_lockTtyNames);
        EXPECT_EQ(g_mapTtyNames.size(), 1u);
    }
    ClearCache();
}
