/*
 * Turns a controlling-terminal device number from a stat line into a path under /dev. GetTtyName
 * holds g_lockTtyNames, answers from the g_mapTtyNames cache when it can, and otherwise tries four
 * methods in turn: the driver table that LoadTtyDrivers must fill beforehand, the fd/2 link, the
 * built-in major table, and the fd/255 link. A candidate counts only once TtyPathMatches confirms
 * that its st_rdev decodes to the same major and minor. GetProcTtyName puts a stat-file read in
 * front of this. The parsing steps are split into pure functions so that literal driver lines and
 * numbers can be fed to them.
 */
#include "TtyName.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Proc_linux.h"
#include "util/CFileInfo.h"
#include "util/CFileUtil.h"

std::list<stTtyDriver> g_lstTtyDrivers;
std::map<uint32_t, std::string> g_mapTtyNames;
zvk::CMutexUtil g_lockTtyNames;

namespace {

constexpr uint64_t kTtyDriversReadLimit = 104857600; // bytes of /proc/tty/drivers read at most

// n is passed as int for "%d"; minors are at most 20 bits wide, so no sign flip occurs. Output
// longer than 255 bytes is cut.
std::string Format(const char* fmt, const char* s, uint32_t n)
{
    char buf[256];
    snprintf(buf, sizeof(buf), fmt, s, static_cast<int>(n));
    return buf;
}

std::string FormatNum(const char* fmt, uint32_t n)
{
    char buf[64];
    snprintf(buf, sizeof(buf), fmt, static_cast<int>(n));
    return buf;
}

// Low-density serial names of major 204, by minor. Each range numbers its
// names consecutively from `first`.
struct stLowDensityRange {
    uint32_t nMinorFrom;
    uint32_t nMinorTo;
    const char* pPrefix;
    uint32_t nFirst;
};

// The ranges rise without gaps over minors 0..211, and the first match wins. For example, minor 90
// falls in {84,115,"IOC",84} and becomes "IOC" + (84 + 90 - 84) = "IOC90", while minor 60 in
// {50,81} becomes "IOC10".
const stLowDensityRange kLowDensity[] = {
    {0, 3, "LU", 0},      {4, 4, "FB", 0},      {5, 7, "SA", 0},      {8, 11, "SC", 0},
    {12, 15, "FW", 0},    {16, 31, "AM", 0},    {32, 39, "DB", 0},    {40, 40, "SG", 0},
    {41, 43, "SMX", 0},   {44, 45, "MM", 0},    {46, 49, "CPM", 0},   {50, 81, "IOC", 0},
    {82, 83, "VR", 0},    {84, 115, "IOC", 84}, {116, 147, "SIOC", 0}, {148, 153, "PSC", 0},
    {154, 169, "AT", 0},  {170, 185, "NX", 0},  {186, 186, "J", 0},   {187, 190, "UL", 0},
    {191, 191, "xvc", 0}, {192, 195, "PZ", 0},  {196, 203, "TX", 0},  {204, 207, "SC", 0},
    {208, 211, "MAX", 0},
};

bool LowDensityName(uint32_t minor, std::string& out)
{
    for (const stLowDensityRange& r : kLowDensity) {
        if (minor >= r.nMinorFrom && minor <= r.nMinorTo) {
            out = r.pPrefix + std::to_string(r.nFirst + (minor - r.nMinorFrom));
            return true;
        }
    }
    return false; // minor 212 and above: no name
}

// Major -> "/dev/..." format taking the minor, for the plain rows.
struct stMajorFormat {
    uint32_t nMajor;
    const char* pFormat;
};

const stMajorFormat kMajorFormats[] = {
    {11, "/dev/ttyB%d"},   {17, "/dev/ttyH%d"},    {19, "/dev/ttyC%d"},   {22, "/dev/ttyD%d"},
    {23, "/dev/ttyD%d"},   {24, "/dev/ttyE%d"},    {32, "/dev/ttyX%d"},   {43, "/dev/ttyI%d"},
    {46, "/dev/ttyR%d"},   {48, "/dev/ttyL%d"},    {57, "/dev/ttyP%d"},   {71, "/dev/ttyF%d"},
    {75, "/dev/ttyW%d"},   {78, "/dev/ttyM%d"},    {105, "/dev/ttyV%d"},  {112, "/dev/ttyM%d"},
    {148, "/dev/ttyT%d"},  {154, "/dev/ttySR%d"},  {164, "/dev/ttyCH%d"}, {166, "/dev/ttyACM%d"},
    {172, "/dev/ttyMX%d"}, {174, "/dev/ttySI%d"},  {188, "/dev/ttyUSB%d"}, {208, "/dev/ttyU%d"},
    {216, "/dev/ttyUB%d"}, {224, "/dev/ttyY%d"},   {227, "/dev/3270/tty%d"}, {229, "/dev/iseries/vtty%d"},
    {256, "/dev/ttyEQ%d"},
};

} // namespace

bool TtyPathMatches(const std::string& strPath, uint32_t nTtyNr)
{
    struct stat st;
    if (strPath.empty() || stat(strPath.c_str(), &st) != 0) {
        return false;
    }
    return RdevMajor(st.st_rdev) == TtyMajor(nTtyNr) && RdevMinor(st.st_rdev) == TtyMinor(nTtyNr);
}

bool ParseTtyDriverLine(const std::string& strLine, stTtyDriver& out)
{
    // The name is the text between " /dev/" and the next space. For "pty_slave /dev/pts 136
    // 0-1048575 pty:slave", the name is "pts", the major is 136 and the minors run from 0 to
    // 1048575.
    size_t dev = strLine.find(" /dev/");
    if (dev == std::string::npos || strLine.find("%d") != std::string::npos) {
        return false;
    }
    size_t nameStart = dev + 6;
    size_t nameEnd = strLine.find(' ', nameStart);
    if (nameEnd == std::string::npos) {
        return false;
    }
    stTtyDriver drv;
    drv.strName = strLine.substr(nameStart, nameEnd - nameStart);
    const char* p = strLine.c_str() + nameEnd;
    while (*p == ' ') {
        ++p;
    }
    // atoi stops at the first non-digit. The cast keeps only the low 16 bits of the number.
    drv.nMajor = static_cast<uint16_t>(atoi(p));
    while (isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    while (*p == ' ') {
        ++p;
    }
    unsigned first = 0;
    unsigned last = 0;
    // A lone minor such as "4" gives one conversion and a one-minor range. Text that starts with
    // no number gives zero conversions, and the line is rejected.
    int got = sscanf(p, "%u-%u", &first, &last);
    if (got == 2) {
        drv.nMinorFirst = first;
        drv.nMinorLast = last;
    } else if (got == 1) {
        drv.nMinorFirst = drv.nMinorLast = first;
    } else {
        return false;
    }
    out = drv;
    return true;
}

void ParseTtyDrivers(const std::list<std::string>& lstLines, std::list<stTtyDriver>& out)
{
    for (const std::string& line : lstLines) {
        stTtyDriver drv;
        if (!line.empty() && ParseTtyDriverLine(line, drv)) {
            out.push_back(drv);
        }
    }
}

void LoadTtyDrivers()
{
    std::list<std::string> lines;
    // A read failure or an empty file leaves g_lstTtyDrivers as it was. Otherwise the parsed
    // entries are appended to whatever the list already holds.
    if (zvk::CFileUtil::ReadFileLineToList("/proc/tty/drivers", lines, kTtyDriversReadLimit) != 1 || lines.empty()) {
        return;
    }
    ParseTtyDrivers(lines, g_lstTtyDrivers);
}

// Rows are tried in file order. For each row whose range covers the minor, the function tries
// "/dev/<name><minor>" first, then "/dev/<name>". A row whose candidates do not decode to the
// number is skipped, and the next row gets its chance.
bool TtyNameFromDriverList(const std::list<stTtyDriver>& lstDrivers, uint32_t nTtyNr, std::string& out)
{
    const uint32_t major = TtyMajor(nTtyNr);
    const uint32_t minor = TtyMinor(nTtyNr);
    for (const stTtyDriver& drv : lstDrivers) {
        if (drv.nMajor != major || minor < drv.nMinorFirst || minor > drv.nMinorLast) {
            continue;
        }
        struct stat st;
        std::string cand = Format("/dev/%s%d", drv.strName.c_str(), minor);
        if (stat(cand.c_str(), &st) != 0) {
            cand = "/dev/" + drv.strName;
            if (stat(cand.c_str(), &st) != 0) {
                continue;
            }
        }
        if (RdevMajor(st.st_rdev) == major && RdevMinor(st.st_rdev) == minor) {
            out = cand;
            return true;
        }
    }
    return false;
}

bool TtyNameFromDrivers(uint32_t nTtyNr, std::string& out)
{
    return TtyNameFromDriverList(g_lstTtyDrivers, nTtyNr, out);
}

// The link target is accepted only if it is itself a device node of the same number. A missing
// link, a link that is not a symlink, or an empty target gives false.
bool TtyNameFromLink(uint32_t nTtyNr, uint32_t nPid, const char* pLinkName, std::string& out)
{
    char path[128];
    snprintf(path, sizeof(path), "/proc/%u/%s", nPid, pLinkName);
    zvk::CFileInfo info(path);
    if (!info.exists() || !info.isSymLink()) {
        return false;
    }
    std::string target = info.symLinkTarget();
    if (target.empty() || !TtyPathMatches(target, nTtyNr)) {
        return false;
    }
    out = target;
    return true;
}

bool TtyCandidateFromMajor(uint32_t nTtyNr, std::string& out)
{
    const uint32_t major = TtyMajor(nTtyNr);
    const uint32_t minor = TtyMinor(nTtyNr);
    // Past this check, majors 3, 4, 136..143, 156 and 204 have their own rules; all other majors
    // go through kMajorFormats.
    if (major < 3 || major > 256) {
        return false;
    }
    if (major == 3) {
        if (minor > 255) {
            return false;
        }
        char name[16];
        // The high nibble picks the letter and the low nibble picks the hex digit. Minor 37 (0x25)
        // becomes "/dev/ttyr5".
        snprintf(name, sizeof(name), "/dev/tty%c%c", "pqrstuvwxyzabcde"[minor >> 4], "0123456789abcdef"[minor & 15]);
        out = name;
        return true;
    }
    if (major == 4) {
        // Minor 5 gives "/dev/tty5"; minor 70 gives "/dev/ttyS6".
        out = minor < 64 ? FormatNum("/dev/tty%d", minor) : FormatNum("/dev/ttyS%d", minor - 64);
        return true;
    }
    if (major >= 136 && major <= 143) {
        // Each major in this run adds 256 minors. Major 137 with minor 3 gives "/dev/pts/259".
        out = FormatNum("/dev/pts/%d", minor + (major - 136) * 256);
        return true;
    }
    if (major == 156) {
        out = FormatNum("/dev/ttySR%d", minor + 256);
        return true;
    }
    if (major == 204) {
        std::string name;
        if (!LowDensityName(minor, name)) {
            return false;
        }
        out = "/dev/tty" + name;
        return true;
    }
    for (const stMajorFormat& f : kMajorFormats) {
        if (f.nMajor == major) {
            out = FormatNum(f.pFormat, minor);
            return true;
        }
    }
    return false;
}

bool TtyNameFromMajor(uint32_t nTtyNr, std::string& out)
{
    std::string cand;
    // The candidate is returned only after stat confirms that it exists and carries this exact
    // number.
    if (!TtyCandidateFromMajor(nTtyNr, cand) || !TtyPathMatches(cand, nTtyNr)) {
        return false;
    }
    out = cand;
    return true;
}

void GetTtyName(int32_t nTtyNr, uint32_t nPid, std::string& out)
{
    if (nTtyNr <= 0) {
        return; // no controlling terminal
    }
    const uint32_t tty = static_cast<uint32_t>(nTtyNr);
    // The lock stays held through every stat and readlink below, so resolutions run one at a time
    // and two threads never race to fill the same entry.
    zvk::CMutexLockUtil guard(g_lockTtyNames);
    auto it = g_mapTtyNames.find(tty);
    // A cached path is returned without another stat check.
    if (it != g_mapTtyNames.end()) {
        out = it->second;
        return;
    }
    std::string path;
    // The short-circuit order sets priority: the first method that succeeds writes path, and the
    // methods after it are not tried. A failure is not cached, so the next call searches again.
    if (!TtyNameFromDrivers(tty, path) && !TtyNameFromLink(tty, nPid, "fd/2", path) && !TtyNameFromMajor(tty, path)
        && !TtyNameFromLink(tty, nPid, "fd/255", path)) {
        return;
    }
    // The cache is emptied once it holds 257 entries, so it never holds more than that.
    if (g_mapTtyNames.size() > kTtyCacheMax) {
        g_mapTtyNames.clear();
    }
    g_mapTtyNames[tty] = path;
    out = path;
}

void GetTtyName(int32_t nTtyNr, uint32_t nPid, stProcUserInfo& info)
{
    GetTtyName(nTtyNr, nPid, info.strTtyName);
}

bool GetProcTtyName(uint32_t nPid, int32_t& nSession, std::string& out)
{
    out.clear();
    char path[64];
    snprintf(path, sizeof(path), "/proc/%u/stat", nPid);
    // ReadSmallFile reads at most 511 bytes of this buffer, and n becomes the number of bytes
    // read.
    char buf[kProcStatBufSize]; // stat line: at most 511 bytes
    size_t n = sizeof(buf);
    if (!ReadSmallFile(path, buf, n)) {
        return false;
    }
    int32_t tty = 0;
    // A parse failure returns false with out left empty.
    if (!ParseStatSessionTty(std::string(buf, n), nSession, tty)) {
        return false;
    }
    // A name that cannot be found leaves out empty, yet the call still returns true.
    GetTtyName(tty, nPid, out);
    return true;
}
