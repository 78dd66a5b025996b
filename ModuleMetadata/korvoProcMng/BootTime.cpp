/*
 * Works out the boot time in seconds since the epoch and the clock-tick rate, stores them in two
 * globals, and turns a process's start ticks from /proc/<pid>/stat into epoch seconds.
 * InitBootTime prefers the btime line of /proc/stat and falls back to the current time minus the
 * first number of /proc/uptime. The parse helpers take plain text, so they can run on text that
 * was not read from /proc. TicksToEpoch and GetProcStartTime depend on InitBootTime having run
 * first.
 */
#include "BootTime.h"

#include <locale.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "Proc_linux.h"
#include "TtyName.h"
#include "util/CLogMessage.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"
#include "util/CTimeUtil.h"

using zvk::CStringUtil;

uint64_t g_nBootTime = 0;
uint64_t g_nClockTicks = 0;

namespace {
const char* const kModule = "Proc_linux";
constexpr uint64_t kDefaultClockTicks = 1000;
} // namespace

uint64_t ParseBootTimeFromStatText(const std::string& strStat)
{
    std::vector<std::string> lines = CStringUtil::stringSplit(strStat, "\n", false);
    for (const std::string& raw : lines) {
        std::string line = CStringUtil::stringTrimmed(raw);
        // Only lines that start with btime are split. The first of them with exactly two
        // space-separated parts wins, so "btime 1000" gives 1000.
        if (!CStringUtil::stringStartWith(line, "btime", true)) {
            continue;
        }
        std::vector<std::string> parts = CStringUtil::stringSplit(line, " ", false);
        if (parts.size() == 2) {
            return static_cast<uint64_t>(CStringUtil::StringToInt(parts[1], nullptr, 10));
        }
    }
    return 0;
}

uint64_t ParseUptimeText(const std::string& strUptime)
{
    // The kernel always writes a "." decimal point. Parse in a thread-local
    // "C" numeric locale so that neither the process locale nor other
    // threads are disturbed.
    double seconds = 0;
    int got = 0;
    locale_t cLoc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (cLoc == static_cast<locale_t>(0)) {
        got = sscanf(strUptime.c_str(), "%lf ", &seconds);
    } else {
        locale_t old = uselocale(cLoc);
        got = sscanf(strUptime.c_str(), "%lf ", &seconds);
        uselocale(old);
        freelocale(cLoc);
    }
    // Out-of-range values (negative, NaN, beyond 64 bits) cannot be converted.
    if (got != 1 || !(seconds >= 0) || seconds >= 18446744073709551615.0) {
        return 0;
    }
    // The cast truncates, so "12345.67 54321.00" yields 12345.
    return static_cast<uint64_t>(seconds);
}

uint64_t ChooseClockTicks(long nReported)
{
    return nReported > 0 ? static_cast<uint64_t>(nReported) : kDefaultClockTicks;
}

uint64_t GetBootTimeFromStat()
{
    std::string text;
    if (!ReadProcText("/proc/stat", text)) { // first 8191 bytes only
        return 0;
    }
    return ParseBootTimeFromStatText(text);
}

uint64_t GetUptimeSeconds()
{
    std::string text;
    if (!ReadProcText("/proc/uptime", text)) {
        return 0;
    }
    return ParseUptimeText(text);
}

bool InitBootTime()
{
    time_t now = time(nullptr);
    g_nBootTime = GetBootTimeFromStat();
    KORVO_LOG(4, kModule, "get boot time:%lu", static_cast<unsigned long>(g_nBootTime));
    if (g_nBootTime == 0) {
        // In the fallback, a current time of 100000 and an uptime of 3600 give 96400. An
        // unreadable uptime yields 0, which leaves the boot time equal to the current time.
        g_nBootTime = static_cast<uint64_t>(now) - GetUptimeSeconds();
    }
    // A reported rate of 100 is kept as it is. A reported rate of 0 or less becomes 1000.
    g_nClockTicks = ChooseClockTicks(zvk::GetProcessUtil()->GetClockTicks());
    std::string strNow = zvk::CTimeUtil::ToString(now, "%Y-%m-%d %H:%M:%S");
    std::string strBoot = zvk::CTimeUtil::ToString(static_cast<time_t>(g_nBootTime), "%Y-%m-%d %H:%M:%S");
    KORVO_LOG(4, kModule, "curr: %s boot: %lu,%s Hz %lu", strNow.c_str(), static_cast<unsigned long>(g_nBootTime),
              strBoot.c_str(), static_cast<unsigned long>(g_nClockTicks));
    LoadTtyDrivers();
    return true;
}

uint64_t TicksToEpoch(uint64_t nTicks)
{
    // Before InitBootTime the tick rate is unknown; answer "unknown" (0)
    // rather than divide by zero.
    if (g_nClockTicks == 0) {
        return 0;
    }
    // Integer division drops the sub-second part: 250050 ticks at 100 Hz give 2500 seconds plus
    // the boot time.
    return nTicks / g_nClockTicks + g_nBootTime;
}

uint64_t GetProcStartTime(uint32_t nPid, bool bRaw)
{
    char path[64];
    // The buffer holds the path of the largest 32-bit pid. The parent pid is read along with the
    // start ticks but is not used here.
    snprintf(path, sizeof(path), "/proc/%u/stat", nPid);
    uint64_t ticks = 0;
    uint32_t ppid = 0;
    if (!ReadStatPpidStartTicks(path, ticks, ppid)) {
        return 0;
    }
    return bRaw ? ticks : TicksToEpoch(ticks);
}
