#include "CHttpdSvrParse.h"

#include <algorithm>

#include "CConfLineReader.h"
#include "HttpdConfReader.h"
#include "util/CAppliedEnv.h"
#include "util/CDirCom.h"
#include "util/CFileCom.h"
#include "util/CFileInfo.h"
#include "util/CFileUtil.h"
#include "util/CLogMessage.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"


using zvk::CDirCom;
using zvk::CFileCom;
using zvk::CFileInfo;
using zvk::CFileUtil;
using zvk::CStringUtil;

namespace {

// Executables of this size or more are not scanned for build settings.
constexpr int64_t kMaxExecutableBytes = 10485760; // 10 MiB

const char kDefaultConfFile[] = "conf/httpd.conf";

// Counts the nesting of files being read; undone on every way out.
class CDepthGuard {
public:
    explicit CDepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~CDepthGuard() { --m_depth; }
    CDepthGuard(const CDepthGuard&) = delete;
    CDepthGuard& operator=(const CDepthGuard&) = delete;

private:
    int& m_depth;
};

} // namespace

CHttpdSvrParse::CHttpdSvrParse() = default;
CHttpdSvrParse::~CHttpdSvrParse() = default;

bool CHttpdSvrParse::IsMatchByExeName(const std::string& exeName, uint64_t /*pid*/)
{
    std::string name = exeName;
    CStringUtil::stringToLower(name);
    return CStringUtil::stringStartWith(name, "httpd", true);
}

bool CHttpdSvrParse::IsMatchByProcName(const std::string& exeName, CProcInfo*& /*pProc*/)
{
    return CStringUtil::stringStartWith(exeName, "httpd", true);
}

std::string CHttpdSvrParse::GetSvrTypeName()
{
    return "HTTPD";
}

int CHttpdSvrParse::GetSvrTypeId()
{
    return SVR_TYPE_HTTPD;
}

bool CHttpdSvrParse::ParseRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    std::string exePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    strServerRoot.clear();
    vecBuildDefines.clear();
    mapEnv.clear();
    ResetReadBudget();
    ReadProcEnviron(pid, mapEnv);
    // The environment pairs the finder was handed (the agent's view of the
    // container's environment) fill in names the server's own lacks. Only
    // those: the rest of our own environment is not the server's.
    for (const auto& kv : zvk::CAppliedEnv::Get()) {
        mapEnv.emplace(CStringUtil::stringTrimmed(kv.first), CStringUtil::stringTrimmed(kv.second));
    }
    if (exePath.empty()) {
        return false;
    }
    std::string confPath;
    FindMainConfFile(exePath, pid, confPath);
    bool ok = !confPath.empty() && ReadConfFile(confPath, exePath, conf.webPaths);
    if (ok) {
        conf.strSvrBinPath = exePath;
        conf.pid = pid;
        conf.port = 0;
        conf.confSets.insert(setConfFiles.begin(), setConfFiles.end());
        conf.strCmdLine = GetCmdLine(pid);
    }
    return ok;
}

bool CHttpdSvrParse::FindMainConfFile(const std::string& exePath, uint64_t pid, std::string& path)
{
    if (exePath.empty()) {
        path.clear();
        return true;
    }
    std::vector<std::string> words = SplitCmdLine(GetCmdLine(pid));
    FindServerRoot(pid, words);

    std::string candidate;
    int idx = FindArgIndex(words, "-f", true);
    if (idx >= 0) {
        candidate = GetArgAt(words, static_cast<size_t>(idx) + 1);
    }
    candidate = candidate.empty() ? GetDefaultConfFile(exePath, pid) : TrimAndUnquote(candidate);
    candidate = CStringUtil::stringTrimmed(candidate);

    std::string result;
    if (!CFileInfo(candidate).isRelative()) {
        result = candidate;
    } else if (strServerRoot.empty()) {
        std::string foundDir;
        result = FindFileUpward(CFileInfo(exePath).GetParentDir(), candidate, foundDir);
        if (!result.empty()) {
            strServerRoot = foundDir;
        }
    } else {
        result = CDirCom(strServerRoot).absoluteFilePath(candidate);
    }
    path = result;
    return true;
}

void CHttpdSvrParse::FindServerRoot(uint64_t pid, const std::vector<std::string>& words)
{
    int idx = FindArgIndex(words, "-C", true);
    if (idx >= 0) {
        std::vector<std::string> pieces =
            CStringUtil::stringSplit(GetArgAt(words, static_cast<size_t>(idx) + 1), " ", false);
        if (pieces.size() != 2) {
            return;
        }
        if (CStringUtil::stringEqual(pieces[0], "serverroot", false)) {
            strServerRoot = pieces[1];
            return;
        }
    }
    idx = FindArgIndex(words, "-d", true);
    if (idx >= 0) {
        std::string dir = GetArgAt(words, static_cast<size_t>(idx) + 1);
        if (!dir.empty()) {
            CDirCom d(dir);
            if (d.exists()) {
                strServerRoot = d.absolutePath();
                return;
            }
        }
    }
    std::string value;
    if (GetBuildDefine(pid, "HTTPD_ROOT", value)) {
        strServerRoot = value;
    }
    if (strServerRoot.empty()) {
        std::string exePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
        if (!exePath.empty()) {
            strServerRoot = CFileInfo(exePath).GetParentDir();
        }
    }
}

std::string CHttpdSvrParse::GetDefaultConfFile(const std::string& exePath, uint64_t /*pid*/)
{
    std::vector<std::string> defines = ReadBuildDefines(exePath);
    std::string value;
    if (!defines.empty() && FindBuildDefine(defines, "SERVER_CONFIG_FILE", value) && !value.empty()) {
        return value;
    }
    return kDefaultConfFile;
}

std::vector<std::string> CHttpdSvrParse::ReadBuildDefines(const std::string& exePath)
{
    int64_t size = CFileUtil::GetFileSize(exePath);
    if (size < 0 || size >= kMaxExecutableBytes) {
        return {};
    }
    std::string bytes;
    if (!CFileUtil::ReadFullFile(exePath, bytes, kMaxExecutableBytes - 1)) { // whole file, under 10 MiB
        return {};
    }
    return HttpdConfReader::ParseBuildDefines(bytes);
}

bool CHttpdSvrParse::FindBuildDefine(const std::vector<std::string>& defines, const std::string& key,
                                     std::string& value)
{
    for (const std::string& entry : defines) {
        size_t pos = entry.find(key);
        if (pos == std::string::npos) {
            continue;
        }
        std::string rest = entry.substr(pos + key.size());
        if (!rest.empty() && rest[0] == '=') {
            rest.erase(0, 1);
        }
        value = TrimAndUnquote(rest);
        return true;
    }
    return false;
}

bool CHttpdSvrParse::GetBuildDefine(uint64_t pid, const std::string& key, std::string& value)
{
    if (vecBuildDefines.empty()) {
        vecBuildDefines = ReadBuildDefines(zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0));
    }
    if (vecBuildDefines.empty()) {
        return false;
    }
    return FindBuildDefine(vecBuildDefines, key, value);
}

// ---------------------------------------------------------------- bounded reading

void CHttpdSvrParse::ResetReadBudget()
{
    nIncludeDepth = 0;
    nParseBytes = 0;
    nParseLines = 0;
    nWalkEntries = 0;
    nValueBytes = 0;
}

bool CHttpdSvrParse::TakeValueBytes(size_t bytes)
{
    if (nValueBytes > stLimits.nMaxValueBytes ||
        bytes > static_cast<size_t>(stLimits.nMaxValueBytes - nValueBytes)) {
        if (nValueBytes <= stLimits.nMaxValueBytes) {
            KORVO_LOG(zvk::LOG_WARN, "HttpdSvrParse", "configuration values above %lld bytes, the rest dropped",
                      static_cast<long long>(stLimits.nMaxValueBytes));
            nValueBytes = stLimits.nMaxValueBytes + 1; // logged once per parse
        }
        return false;
    }
    nValueBytes += static_cast<int64_t>(bytes);
    return true;
}

bool CHttpdSvrParse::TakeWalkEntry()
{
    if (nWalkEntries >= stLimits.nMaxWalkEntries) {
        return false;
    }
    ++nWalkEntries;
    return true;
}

int64_t CHttpdSvrParse::ForEachConfLine(const std::string& path, const std::function<void(std::string&)>& onLine)
{
    if (nIncludeDepth >= stLimits.nMaxIncludeDepth) {
        return -1;
    }
    // Only regular files, opened without blocking (a FIFO or a device named
    // by an include is refused here).
    CFileCom file(path);
    if (file.open(CFileCom::OpenRead) != 1) {
        return -1;
    }
    // Bytes this file may use: its own limit, and what is left of the parse's.
    int64_t room = std::min(stLimits.nMaxFileBytes, stLimits.nMaxParseBytes - nParseBytes);
    const int64_t size = file.sizeAtOpen();
    if (room < 0 || size > room) {
        return -1;
    }
    CDepthGuard depth(nIncludeDepth);
    // The size said nothing for files under /proc or /sys and may change
    // while the file is read: the reader itself stops at `room` bytes, and
    // takes the size only as a hint of where the end is.
    CConfLineReader reader(file, room, size);
    std::string line;
    int64_t count = 0;
    // Bytes are charged to the parse as they are read, not when the file is
    // done: the includes a line names are read in between, and this file
    // must stop once they used up the parse's budget. Past it, one read
    // window of each file still open may have been read.
    int64_t charged = 0;
    while (nParseLines < stLimits.nMaxParseLines && nParseBytes < stLimits.nMaxParseBytes &&
           reader.readLine(line)) {
        nParseBytes += reader.bytesRead() - charged;
        charged = reader.bytesRead();
        ++nParseLines;
        ++count;
        onLine(line);
    }
    nParseBytes += reader.bytesRead() - charged;
    return count;
}
