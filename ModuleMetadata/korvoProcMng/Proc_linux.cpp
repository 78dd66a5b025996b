#include "Proc_linux.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "BootTime.h"
#include "TtyName.h"
#include "util/CFileCom.h"
#include "util/CLogMessage.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

using zvk::CStringUtil;

namespace {

const char* const kModule = "Proc_linux";

// Every file here is opened through CFileCom: the open never blocks and
// takes regular files only. After chroot "/proc" is whatever the container
// put there, and a FIFO named /proc/1/comm in a plain directory would
// otherwise hold a plain open until a writer appears. procfs files are
// regular, so nothing real is refused. CFileCom::read resumes after EINTR.

// Reads at most cap - 1 bytes of a file into a heap buffer of cap bytes,
// NUL-terminated. False on open or read failure.
bool ReadOnceToHeap(const std::string& path, size_t cap, std::vector<char>& buf, size_t& nRead)
{
    zvk::CFileCom file(path);
    if (file.open(zvk::CFileCom::OpenRead) != 1) {
        return false;
    }
    buf.assign(cap, '\0');
    int64_t n = file.read(buf.data(), cap - 1);
    if (n < 0) {
        return false;
    }
    nRead = static_cast<size_t>(n);
    buf[nRead] = '\0';
    return true;
}

std::string ProcPath(const char* fmt, uint32_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), fmt, pid);
    return path;
}

std::string ProcPathSigned(const char* fmt, uint32_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), fmt, static_cast<int>(pid));
    return path;
}

// Parses decimal numbers with strtol, each continuing where the previous
// ended. A field that yields no digits counts as missing: a status text cut
// short must not read back as id 0 (root).
bool ParseLongs(const char*& p, long* out, int count)
{
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        long v = strtol(p, &end, 10);
        if (end == p) {
            return false;
        }
        out[i] = v;
        p = end;
    }
    return true;
}

// Position just after "<c>id:\t" searched from `from`, or nullptr.
const char* FindIdLabel(const char* from, const char* end, char c)
{
    for (const char* p = from; p + 5 <= end; ++p) {
        if (p[0] == c && p[1] == 'i' && p[2] == 'd' && p[3] == ':' && p[4] == '\t') {
            return p + 5;
        }
    }
    return nullptr;
}

// Start of the fields after the command name: two bytes after the FIRST ')'
// of the stat line, when those lie inside the text. A name holding ")" thus
// shifts the fields; the callers accept that.
const char* StatFieldsStart(const std::string& stat)
{
    size_t paren = stat.find(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        return nullptr;
    }
    return stat.c_str() + paren + 2;
}

bool ReadStatText(const std::string& path, std::string& out)
{
    char buf[kProcStatBufSize]; // stat line: at most 511 bytes, the rest is cut
    size_t n = sizeof(buf);
    if (!ReadSmallFile(path, buf, n)) {
        return false;
    }
    out.assign(buf, n);
    return true;
}

} // namespace

// ---- pure parsers ----

void ProcBytesToText(const char* pData, size_t nLen, std::string& out)
{
    std::string text(pData, nLen);
    for (char& c : text) {
        if (c == '\0') {
            c = ' ';
        }
    }
    if (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    out = text;
}

void JoinCmdLineWithOffsets(const char* pData, size_t nLen, std::string& strCmdLine, std::string& strOffsets)
{
    strCmdLine.clear();
    strOffsets.clear();
    if (nLen == 0) {
        return;
    }
    // The data is treated as ending in NUL; a buffer cut mid-word gets one.
    std::string bytes(pData, nLen);
    if (bytes.back() != '\0') {
        bytes.push_back('\0');
    }
    std::string joined;
    joined.reserve(bytes.size());
    std::string offsets = "0";
    size_t lastStartPos = std::string::npos; // where a dangling start index begins in offsets
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c != '\0') {
            joined.push_back(c);
            lastStartPos = std::string::npos;
            continue;
        }
        if (i == 0 || bytes[i - 1] == '\0') {
            continue; // empty argument: dropped
        }
        offsets += ",";
        offsets += std::to_string(joined.size() - 1);
        joined.push_back(' ');
        lastStartPos = std::string::npos;
        if (i + 1 < bytes.size()) {
            lastStartPos = offsets.size();
            offsets += ",";
            offsets += std::to_string(joined.size());
        }
    }
    if (lastStartPos != std::string::npos) {
        offsets.erase(lastStartPos); // trailing empty arguments: no word follows
    }
    if (!joined.empty() && joined.back() == ' ') {
        joined.pop_back();
    }
    strCmdLine.swap(joined);
    strOffsets.swap(offsets);
}

bool ParseStatSessionTty(const std::string& strStat, int32_t& nSession, int32_t& nTtyNr)
{
    const char* p = StatFieldsStart(strStat);
    if (p == nullptr) {
        return false;
    }
    int session = 0;
    int tty = 0;
    int got = sscanf(p, "%*c %*d %*d %d %d ", &session, &tty);
    if (got >= 1) {
        nSession = session;
    }
    if (got != 2) {
        return false;
    }
    nTtyNr = tty;
    return true;
}

bool ParseStatPpidStartTicks(const std::string& strStat, uint64_t& nStartTicks, uint32_t& nPPid)
{
    const char* p = StatFieldsStart(strStat);
    if (p == nullptr) {
        return false;
    }
    unsigned int ppid = 0;
    unsigned long long ticks = 0;
    int got = sscanf(p,
                     "%*c %u %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %llu ",
                     &ppid, &ticks);
    if (got != 2) {
        return false;
    }
    nPPid = ppid;
    nStartTicks = ticks;
    return true;
}

bool ParseStatusUidGid(const std::string& strStatus, int32_t& nRuid, int32_t& nEuid, int32_t& nRgid, int32_t& nEgid)
{
    const char* begin = strStatus.c_str();
    const char* end = begin + strlen(begin); // the status text is read as a C string
    const char* p = FindIdLabel(begin, end, 'U');
    if (p == nullptr) {
        return false;
    }
    long v[2];
    if (!ParseLongs(p, v, 2)) {
        return false;
    }
    nRuid = static_cast<int32_t>(v[0]);
    nEuid = static_cast<int32_t>(v[1]);
    p = FindIdLabel(p, end, 'G');
    if (p == nullptr) {
        return false;
    }
    if (!ParseLongs(p, v, 2)) {
        return false;
    }
    nRgid = static_cast<int32_t>(v[0]);
    nEgid = static_cast<int32_t>(v[1]);
    return true;
}

bool ParseStatusRuid(const std::string& strStatus, int32_t& nRuid)
{
    const char* begin = strStatus.c_str();
    const char* p = FindIdLabel(begin, begin + strlen(begin), 'U');
    long v = 0;
    if (p == nullptr || !ParseLongs(p, &v, 1)) {
        return false;
    }
    nRuid = static_cast<int32_t>(v);
    return true;
}

bool ParseNsIdLink(const std::string& strLink, std::string& out)
{
    if (strLink.empty() || strLink.back() != ']') {
        return false;
    }
    size_t open = strLink.find('[');
    if (open == std::string::npos) {
        return false;
    }
    out = strLink.substr(open + 1, strLink.size() - open - 2);
    return true;
}

bool KernelWantsCgroup(const char* pRelease, const char* pMachine)
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    if (pRelease == nullptr || pMachine == nullptr || sscanf(pRelease, "%u.%u.%u", &major, &minor, &patch) != 3) {
        return false;
    }
    return major * 256 + minor > 775 && strstr(pMachine, "64") != nullptr;
}

// ---- raw readers ----

bool ReadLinkText(const std::string& path, std::string& out)
{
    char buf[kProcLinkBufSize]; // link target: at most 4095 bytes, a longer one is cut
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
    if (n < 0) {
        return false;
    }
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

bool ReadSmallFile(const std::string& path, char* pBuf, size_t& nSize)
{
    if (pBuf == nullptr || nSize == 0) {
        return false;
    }
    zvk::CFileCom file(path);
    if (file.open(zvk::CFileCom::OpenRead) != 1) {
        return false;
    }
    int64_t n = file.read(pBuf, nSize - 1); // one byte kept for the NUL
    if (n < 0) {
        return false;
    }
    pBuf[n] = '\0';
    nSize = static_cast<size_t>(n);
    return true;
}

bool ReadProcText(const std::string& path, std::string& out)
{
    std::vector<char> buf; // 8192 bytes: at most 8191 read, the rest is cut
    size_t n = 0;
    if (!ReadOnceToHeap(path, kProcTextBufSize, buf, n)) {
        return false;
    }
    std::string text;
    ProcBytesToText(buf.data(), n, text);
    // Read back as a NUL-terminated text: after the NUL->space pass nothing
    // inside the data can end it early.
    out = text;
    return true;
}

// ---- per-process readers ----

bool GetProcExe(uint32_t nPid, std::string& out)
{
    return ReadLinkText(ProcPath("/proc/%u/exe", nPid), out);
}

bool GetProcCwd(uint32_t nPid, std::string& out)
{
    out.clear();
    return ReadLinkText(ProcPathSigned("/proc/%d/cwd", nPid), out);
}

bool GetProcComm(uint32_t nPid, std::string& out)
{
    out.clear();
    if (!ReadProcText(ProcPath("/proc/%u/comm", nPid), out)) {
        return false;
    }
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return !out.empty();
}

bool GetProcCmdLine(uint32_t nPid, std::string& out, int /*nFlag*/)
{
    out.clear();
    return ReadProcText(ProcPath("/proc/%u/cmdline", nPid), out);
}

bool GetProcCgroup(uint32_t nPid, std::string& out)
{
    return ReadProcText(ProcPath("/proc/%u/cgroup", nPid), out);
}

bool GetProcMountInfo(uint32_t nPid, std::string& out)
{
    return ReadProcText(ProcPath("/proc/%u/mountinfo", nPid), out);
}

bool GetProcNsId(uint32_t nPid, const std::string& strNsName, std::string& out)
{
    if (nPid == 0 || strNsName.empty()) {
        return false;
    }
    std::string path;
    if (!CStringUtil::strprintf(path, "/proc/%u/ns/%s", nPid, strNsName.c_str())) {
        return false;
    }
    std::string link;
    if (!ReadLinkText(path, link)) {
        return false;
    }
    return ParseNsIdLink(link, out);
}

bool GetProcUidGid(uint32_t nPid, int32_t& nRuid, int32_t& nEuid, int32_t& nRgid, int32_t& nEgid)
{
    char buf[kProcStatusBufSize]; // status: at most 2047 bytes, the rest is cut
    size_t n = sizeof(buf);
    if (!ReadSmallFile(ProcPathSigned("/proc/%d/status", nPid), buf, n)) {
        return false;
    }
    return ParseStatusUidGid(std::string(buf, n), nRuid, nEuid, nRgid, nEgid);
}

bool GetProcUserName(uint32_t nPid, std::string& out)
{
    char buf[kProcStatBufSize]; // status: at most 511 bytes, enough to reach the Uid line
    size_t n = sizeof(buf);
    if (!ReadSmallFile(ProcPathSigned("/proc/%d/status", nPid), buf, n)) {
        return false;
    }
    int32_t ruid = -1;
    if (!ParseStatusRuid(std::string(buf, n), ruid)) {
        return false;
    }
    return IdToUser(ruid, out);
}

namespace {

size_t NameBufSize(int sysconfName)
{
    long n = sysconf(sysconfName);
    if (n < 1 || n > static_cast<long>(kProcPwBufMax)) {
        n = static_cast<long>(kProcPwBufMax);
    }
    return static_cast<size_t>(n);
}

} // namespace

bool IdToUser(int32_t nUid, std::string& out)
{
    if (nUid < 0) {
        return false;
    }
    std::vector<char> buf(NameBufSize(_SC_GETPW_R_SIZE_MAX)); // at most 1024 bytes
    struct passwd pw;
    struct passwd* result = nullptr;
    int err = getpwuid_r(static_cast<uid_t>(nUid), &pw, buf.data(), buf.size(), &result);
    if (err != 0) {
        KORVO_LOG(3, kModule, "idtouser err, user id:%d err:%d", nUid, err);
        return false;
    }
    if (result == nullptr || result->pw_name == nullptr) {
        return false;
    }
    out = result->pw_name;
    return true;
}

bool GidToGroup(int32_t nGid, std::string& out)
{
    if (nGid < 0) {
        return false;
    }
    std::vector<char> buf(NameBufSize(_SC_GETGR_R_SIZE_MAX)); // at most 1024 bytes
    struct group gr;
    struct group* result = nullptr;
    int err = getgrgid_r(static_cast<gid_t>(nGid), &gr, buf.data(), buf.size(), &result);
    if (err != 0 || result == nullptr || result->gr_name == nullptr) {
        return false;
    }
    out = result->gr_name;
    return true;
}

bool ReadStatSessionTty(uint32_t nPid, int32_t& nSession, int32_t& nTtyNr)
{
    std::string stat;
    if (!ReadStatText(ProcPathSigned("/proc/%d/stat", nPid), stat)) {
        return false;
    }
    return ParseStatSessionTty(stat, nSession, nTtyNr);
}

bool ReadStatPpidStartTicks(const std::string& strStatPath, uint64_t& nStartTicks, uint32_t& nPPid)
{
    std::string stat;
    if (!ReadStatText(strStatPath, stat)) {
        return false;
    }
    return ParseStatPpidStartTicks(stat, nStartTicks, nPPid);
}

bool ReadCmdLineWithOffsets(uint32_t nPid, std::string& strCmdLine, std::string& strOffsets)
{
    strCmdLine.clear();
    strOffsets.clear();
    std::vector<char> buf; // 8192 bytes: at most 8191 read, a longer command line is cut
    size_t n = 0;
    if (!ReadOnceToHeap(ProcPath("/proc/%u/cmdline", nPid), kProcTextBufSize, buf, n)) {
        return false;
    }
    JoinCmdLineWithOffsets(buf.data(), n, strCmdLine, strOffsets);
    return true;
}

namespace {

// Control groups are read only on 64-bit kernels of 3.8 or later; decided
// once per process from uname.
bool ShouldReadCgroup()
{
    static std::once_flag s_once;
    static struct utsname s_uts;
    static bool s_bReadCgroup = false;
    std::call_once(s_once, [] {
        memset(&s_uts, 0, sizeof(s_uts));
        if (uname(&s_uts) == 0) {
            s_bReadCgroup = KernelWantsCgroup(s_uts.release, s_uts.machine);
        }
    });
    return s_bReadCgroup;
}

} // namespace

bool FillProcItem(CProcItem& item)
{
    const uint32_t pid = item.nPid;
    if (!ReadCmdLineWithOffsets(pid, item.strCmdLine, item.strArgOffsets)) {
        return false;
    }
    bool bExe = GetProcExe(pid, item.strExePath);
    bool bComm = GetProcComm(pid, item.strComm);
    if (!bExe && !bComm) {
        return false;
    }
    GetBaseName(item.strExePath, item.strExeName);
    if (ShouldReadCgroup() && !GetProcCgroup(pid, item.strCgroup)) {
        return false;
    }
    uint32_t ppid = 0;
    if (!ReadStatPpidStartTicks(ProcPath("/proc/%u/stat", pid), item.nStartTicks, ppid)) {
        return false;
    }
    item.nStartTime = TicksToEpoch(item.nStartTicks);
    if (item.nPPid == 0) {
        item.nPPid = ppid;
    }
    return true;
}

void ListProcItems(std::list<CProcItem>& lstItems, int32_t nMaxCount, bool bWithCmdLine, int32_t /*nUnused*/)
{
    struct stat st;
    if (stat("/proc", &st) != 0 || !S_ISDIR(st.st_mode)) {
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
    if (!dir) {
        return;
    }
    uint32_t nExamined = 0;
    while (struct dirent* ent = readdir(dir.get())) {
        if (ent->d_name[0] == '.') {
            continue;
        }
        const std::string name = ent->d_name;
        const std::string entryDir = "/proc/" + name;
        bool bIsDir = ent->d_type == DT_DIR;
        if (ent->d_type == DT_UNKNOWN) {
            struct stat est;
            bIsDir = stat(entryDir.c_str(), &est) == 0 && S_ISDIR(est.st_mode);
        }
        bool bOk = false;
        int64_t value = bIsDir ? CStringUtil::StringToInt(name, &bOk, 10) : 0;
        if (bIsDir && bOk && value > 0 && value <= UINT32_MAX) {
            CProcItem item;
            item.nPid = static_cast<uint32_t>(value);
            item.strExePath = zvk::GetProcessUtil()->GetProcessExePath(item.nPid, 1, 0);
            GetProcComm(item.nPid, item.strComm);
            GetProcCgroup(item.nPid, item.strCgroup);
            if (bWithCmdLine) {
                ReadCmdLineWithOffsets(item.nPid, item.strCmdLine, item.strArgOffsets);
            }
            if ((!item.strExePath.empty() || !item.strComm.empty())
                && ReadStatPpidStartTicks(entryDir + "/stat", item.nStartTicks, item.nPPid)) {
                item.nStartTime = TicksToEpoch(item.nStartTicks);
                GetBaseName(item.strExePath, item.strExeName);
                lstItems.push_back(item);
                if (--nMaxCount <= 0) {
                    break;
                }
            }
        }
        // Keep a scan of a large /proc from monopolising a processor.
        if (++nExamined % 64 == 0) {
            zvk::CToolUtil::msleep(250);
        }
    }
}

bool ReadProcUserInfo(uint32_t nPid, const std::string& /*strUnused*/, stProcUserInfo& info)
{
    if (!ReadLinkText(ProcPathSigned("/proc/%d/cwd", nPid), info.strCwd)) {
        return false;
    }
    std::string stat;
    if (!ReadStatText(ProcPathSigned("/proc/%d/stat", nPid), stat)) {
        return false;
    }
    int32_t tty = 0;
    if (!ParseStatSessionTty(stat, info.nSession, tty)) {
        return false;
    }
    GetTtyName(tty, nPid, info);
    char buf[kProcStatBufSize]; // status: at most 511 bytes, enough to reach Uid and Gid
    size_t n = sizeof(buf);
    if (!ReadSmallFile(ProcPathSigned("/proc/%d/status", nPid), buf, n)) {
        return false;
    }
    return ParseStatusUidGid(std::string(buf, n), info.nRuid, info.nEuid, info.nRgid, info.nEgid);
}

bool StatExeOwner(const std::string& strPath, stProcUserInfo& info)
{
    struct stat st;
    if (strPath.empty() || stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    info.nExeUid = static_cast<int32_t>(st.st_uid);
    info.nExeGid = static_cast<int32_t>(st.st_gid);
    info.nExeMode = static_cast<uint32_t>(st.st_mode);
    return true;
}

bool GetBaseName(const std::string& strPath, std::string& out)
{
    size_t slash = strPath.rfind('/');
    out = slash == std::string::npos ? strPath : strPath.substr(slash + 1);
    return true;
}
