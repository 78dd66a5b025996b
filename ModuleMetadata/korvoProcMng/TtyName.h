#pragma once
// Controlling-terminal name resolution.
//
// The stat line gives the controlling terminal only as a device number. This
// module turns it into a path under /dev, trying in order the kernel's
// driver table (/proc/tty/drivers), the process's fd/2 link, a built-in
// table of well-known terminal majors, and the fd/255 link kept open by some
// shells. Every candidate is checked with stat() against the number.
// Results are cached per terminal number.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "stProcUserInfo.h"
#include "util/CMutexUtil.h"

struct stTtyDriver {
    std::string strName;       // device name prefix under /dev (without "/dev/")
    uint16_t nMajor = 0;
    uint32_t nMinorFirst = 0;  // inclusive range
    uint32_t nMinorLast = 0;
};

// Driver table, in file order. Only appended to (by LoadTtyDrivers, called
// from InitBootTime); read without a lock, so it must be loaded before
// resolutions start.
extern std::list<stTtyDriver> g_lstTtyDrivers;
// Resolution cache: terminal number -> device path; emptied before it would
// grow past 257 entries.
constexpr size_t kTtyCacheMax = 256;
extern std::map<uint32_t, std::string> g_mapTtyNames;  // guarded by g_lockTtyNames
extern zvk::CMutexUtil g_lockTtyNames;                 // guards g_mapTtyNames and every resolution

// ---- device number decoding ----
// Terminal number (stat field 7): major = (n >> 8) & 0xFFF,
// minor = ((n >> 20) << 8) | (n & 0xFF).
inline uint32_t TtyMajor(uint32_t n) { return (n >> 8) & 0xFFFu; }
inline uint32_t TtyMinor(uint32_t n) { return ((n >> 20) << 8) | (n & 0xFFu); }
// st_rdev decodes the same way from its low 32 bits, minor masked to 20 bits.
inline uint32_t RdevMajor(uint64_t rdev) { return TtyMajor(static_cast<uint32_t>(rdev)); }
inline uint32_t RdevMinor(uint64_t rdev) { return TtyMinor(static_cast<uint32_t>(rdev)) & 0xFFFFFu; }

// True when stat() succeeds on the path and its st_rdev decodes to the
// terminal number's major and minor.
bool TtyPathMatches(const std::string& strPath, uint32_t nTtyNr);

// Appends the lines of /proc/tty/drivers to g_lstTtyDrivers.
void LoadTtyDrivers();

bool TtyNameFromDrivers(uint32_t nTtyNr, std::string& out);
bool TtyNameFromMajor(uint32_t nTtyNr, std::string& out);
bool TtyNameFromLink(uint32_t nTtyNr, uint32_t nPid, const char* pLinkName, std::string& out);

// Cached resolution under g_lockTtyNames; out untouched when nothing is found
// or the number is not above 0.
void GetTtyName(int32_t nTtyNr, uint32_t nPid, std::string& out);
// Same, writing info.strTtyName (left unchanged when nothing is found).
void GetTtyName(int32_t nTtyNr, uint32_t nPid, stProcUserInfo& info);
// Clears out, reads the pid's stat line (session, terminal number), then
// GetTtyName. True once the stat line parsed, name found or not.
bool GetProcTtyName(uint32_t nPid, int32_t& nSession, std::string& out);

// ---- pure helpers ----

// One line of /proc/tty/drivers, e.g.
// "pty_slave            /dev/pts      136 0-1048575 pty:slave".
// False for lines without " /dev/", with "%d" anywhere, or a bad range.
bool ParseTtyDriverLine(const std::string& strLine, stTtyDriver& out);
// Parses every non-empty line, appending accepted entries in order.
void ParseTtyDrivers(const std::list<std::string>& lstLines, std::list<stTtyDriver>& out);
// The driver-table method on a given table.
bool TtyNameFromDriverList(const std::list<stTtyDriver>& lstDrivers, uint32_t nTtyNr, std::string& out);
// The built-in major table: the candidate path for a terminal number,
// without checking it. False for majors outside 3..256 or not in the table.
bool TtyCandidateFromMajor(uint32_t nTtyNr, std::string& out);
