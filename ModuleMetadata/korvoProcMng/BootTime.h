#pragma once
// Boot time and process start time.
//
// The kernel reports a process's start in clock ticks since boot (stat field
// 22). InitBootTime fixes the boot time and the tick rate once per process so
// that start times can be compared with wall-clock seconds and a reused pid
// told apart from its predecessor.
#include <cstdint>
#include <string>

// Written by InitBootTime before any process is read, read everywhere else
// without a lock. 0 until then; g_nClockTicks is never 0 afterwards.
extern uint64_t g_nBootTime;    // seconds since the epoch
extern uint64_t g_nClockTicks;  // clock ticks per second

// Boot time from /proc/stat (btime), else now - uptime; tick rate from the
// process utility, else 1000. Also loads the terminal driver table. Always true.
bool InitBootTime();

// btime of /proc/stat (first 8191 bytes only), 0 when not found.
uint64_t GetBootTimeFromStat();
// First number of /proc/uptime, truncated; 0 when not readable.
uint64_t GetUptimeSeconds();
// ticks / g_nClockTicks + g_nBootTime. Only valid after InitBootTime.
uint64_t TicksToEpoch(uint64_t nTicks);
// Start time of a pid: raw clock ticks when bRaw, else seconds since the
// epoch; 0 when the stat line cannot be read or parsed.
uint64_t GetProcStartTime(uint32_t nPid, bool bRaw);

// ---- pure helpers ----

// The value of the first "btime N" line (exactly two words after trimming);
// 0 when there is none.
uint64_t ParseBootTimeFromStatText(const std::string& strStat);
// First number of an uptime text, parsed in the "C" numeric locale whatever
// the process locale is; 0 when none.
uint64_t ParseUptimeText(const std::string& strUptime);
// Tick rate to use for a reported one: 0 (unknown) or negative -> 1000.
uint64_t ChooseClockTicks(long nReported);
