/*
 * Picks out running nginx-family master processes, works out which configuration file and prefix
 * directory each one uses, and has CNginxConfParse read that file to collect web roots.
 * ParseRootConf drives the work. GetConfFilePath chooses the file in this order: the -c argument;
 * the path compiled into the executable, placed under the -p directory; or that compiled path on
 * its own. A relative result is then searched for upward from the executable's directory and from
 * each prefix candidate. MarkConfVisited stops a second reading of the same configuration for the
 * same executable. Each prefix candidate is then tried until one yields roots. Compiled-in values
 * come from scanning the executable image for configure markers.
 */
#include "CNginxSvrParse.h"

#include <memory>

#include "CNginxConfParse.h"
#include "util/CDirCom.h"
#include "util/CFileInfo.h"
#include "util/CFileUtil.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"

namespace {

const char* const kSvrTypeName = "NGINX";
const char* const kDefaultConfPath = "conf/nginx.conf";
const char* const kConfPathMarker = "--conf-path=";
const char* const kPrefixMarker = "--prefix=";
// Matched as lowercase prefixes of the executable name, so a name such as "nginx.debug" still
// counts as the first family.
const char* const kFamilyNames[] = {"nginx", "halvero", "t-qundel-halvero"};
// Worker processes replace their command line with a title, and these prefixes recognise those
// titles.
const char* const kWorkerTitles[] = {"nginx: worker process", "halvero: worker process"};

} // namespace

CNginxSvrParse::CNginxSvrParse() = default;
CNginxSvrParse::~CNginxSvrParse() = default;

std::string CNginxSvrParse::GetSvrTypeName()
{
    return kSvrTypeName;
}

int CNginxSvrParse::GetSvrTypeId()
{
    return SVR_TYPE_NGINX;
}

// The name is lowercased before the family test. A family match is still refused when the command
// line shows a worker title.
bool CNginxSvrParse::IsMatchByExeName(const std::string& exeName, uint64_t pid)
{
    std::string name = exeName;
    zvk::CStringUtil::stringToLower(name);
    bool bFamily = false;
    for (const char* family : kFamilyNames) {
        if (zvk::CStringUtil::stringStartWith(name, family)) {
            bFamily = true;
            break;
        }
    }
    if (!bFamily) {
        return false;
    }
    // Workers share the master's configuration; only the master is reported.
    std::string cmdLine = GetCmdLine(pid);
    for (const char* title : kWorkerTitles) {
        if (zvk::CStringUtil::stringStartWith(cmdLine, title)) {
            return false;
        }
    }
    return true;
}

bool CNginxSvrParse::IsMatchByProcName(const std::string& exeName, CProcInfo*&)
{
    // Unlike IsMatchByExeName, this test is case-sensitive, knows only two prefixes and ignores
    // the process pointer.
    return zvk::CStringUtil::stringStartWith(exeName, "nginx") || zvk::CStringUtil::stringStartWith(exeName, "halvero");
}

bool CNginxSvrParse::ParseRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    std::string exe = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    if (exe.empty()) {
        return false;
    }
    // Without a configuration path there is nothing to read, so the process is not reported.
    std::string confPath = GetConfFilePath(exe, pid);
    if (confPath.empty()) {
        return false;
    }
    // A second master of the same executable and configuration adds nothing.
    if (MarkConfVisited(confPath, exe)) {
        return false;
    }

    // The command line is split again here so that -p can be used for prefix candidates.
    std::vector<std::string> words = SplitCmdLine(GetCmdLine(pid));
    std::vector<std::string> prefixes = GetPrefixCandidates(exe, words);
    // An empty entry means no prefix is known. The loop replaces it with the directory that
    // CDirCom reaches one level up from the executable path.
    if (prefixes.empty()) {
        prefixes.push_back(std::string());
    }
    for (const std::string& candidate : prefixes) {
        std::string prefix = candidate;
        if (prefix.empty()) {
            zvk::CDirCom exeDir(exe);
            exeDir.cdUp();
            prefix = exeDir.absolutePath();
        }
        ParseWithPrefix(prefix, confPath, conf);
        // Stops at the first prefix that yields any web root. Until then, every candidate parses
        // the whole configuration again, and conf gathers webPaths and confSets from each attempt.
        if (!conf.webPaths.empty()) {
            break;
        }
    }

    // Filled in even when no root was found. A true result means the master was examined, and the
    // port is left at 0.
    conf.strSvrBinPath = exe;
    conf.pid = pid;
    conf.port = 0;
    conf.strCmdLine = GetCmdLine(pid);
    return true;
}

void CNginxSvrParse::ParseWithPrefix(const std::string& prefix, const std::string& conf, stWebSvrRootConf& record)
{
    // A fresh reader for each prefix, so its result sets, budgets and seen-file ids start empty on
    // every attempt.
    std::unique_ptr<CNginxConfParse> pReader(new CNginxConfParse());
    pReader->Parse(conf, prefix);
    record.webPaths.insert(pReader->setWebPaths.begin(), pReader->setWebPaths.end());
    record.confSets.insert(pReader->setConfFiles.begin(), pReader->setConfFiles.end());
}

std::string CNginxSvrParse::GetConfFilePath(const std::string& exe, uint64_t pid)
{
    if (exe.empty()) {
        return std::string();
    }
    std::vector<std::string> words = SplitCmdLine(GetCmdLine(pid));
    std::string text;
    if (!words.empty()) {
        // "-c" must be a whole word and takes precedence over -p. Its value is the next word,
        // trimmed and unquoted. With -p, the compiled-in path is placed under the prefix only when
        // that directory exists.
        int idx = FindArgIndex(words, "-c", true);
        if (idx >= 0) {
            text = GetArgAt(words, static_cast<size_t>(idx) + 1);
        } else {
            idx = FindArgIndex(words, "-p", true);
            if (idx >= 0) {
                std::string p = GetArgAt(words, static_cast<size_t>(idx) + 1);
                zvk::CDirCom prefixDir(p);
                if (!p.empty() && prefixDir.exists()) {
                    text = prefixDir.absoluteFilePath(GetBuiltinConfPath(exe));
                }
            }
        }
    }
    text = zvk::CStringUtil::stringTrimmed(text);
    // Removes every double quote, not only those at the ends.
    zvk::CStringUtil::stringReplace(text, "\"", "");
    if (text.empty()) {
        // With no usable option, the compiled-in --conf-path is used, or else conf/nginx.conf.
        text = GetBuiltinConfPath(exe);
    }
    if (!zvk::CFileInfo(text).isRelative()) {
        return text;
    }

    std::string foundDir;
    // For example, conf/nginx.conf with the executable in /opt/ng/sbin tries
    // /opt/ng/sbin/conf/nginx.conf, then /opt/ng/conf/nginx.conf, and so on up to "/". The first
    // file that exists wins.
    std::string found = FindFileUpward(zvk::CFileInfo(exe).GetParentDir(), text, foundDir);
    if (!found.empty()) {
        return found;
    }
    for (const std::string& candidate : GetPrefixCandidates(exe, words)) {
        found = FindFileUpward(candidate, text, foundDir);
        if (!found.empty()) {
            return found;
        }
    }
    // An empty result makes ParseRootConf give up on this process.
    return std::string();
}

std::string CNginxSvrParse::ExtractConfigureValue(const std::string& image, const std::string& marker)
{
    // Only the first occurrence of the marker counts. For "--prefix=/usr/local/nginx
    // --sbin-path=..." the window is cut at the space to "--prefix=/usr/local/nginx", and piece 1
    // after splitting at "=" is "/usr/local/nginx". The window is not cut at a NUL here.
    size_t pos = image.find(marker);
    if (pos == std::string::npos) {
        return std::string();
    }
    std::string window = image.substr(pos, kConfigureWindow);
    size_t space = window.find(' ');
    if (space != std::string::npos) {
        window.resize(space);
    }
    std::vector<std::string> parts = zvk::CStringUtil::stringSplit(window, "=", false);
    if (parts.size() < 2) {
        return std::string();
    }
    return parts[1];
}

std::string CNginxSvrParse::ScanExecutable(const std::string& exe, const std::string& marker)
{
    int64_t size = zvk::CFileUtil::GetFileSize(exe);
    // A negative size means the size could not be read. The upper bound keeps the whole image read
    // small.
    if (size < 0 || size > kMaxExeScanSize) {
        return std::string();
    }
    std::string image; // bounded by kMaxExeScanSize through the size check
    if (!zvk::CFileUtil::ReadFullFile(exe, image, kExeReadLimit)) {
        return std::string();
    }
    return ExtractConfigureValue(image, marker);
}

std::string CNginxSvrParse::GetBuiltinConfPath(const std::string& exe)
{
    std::string value = ScanExecutable(exe, kConfPathMarker);
    if (value.empty()) {
        return kDefaultConfPath;
    }
    // The last configure argument runs into the NUL that ends the text;
    // the path ends there.
    size_t nul = value.find('\0');
    if (nul != std::string::npos) {
        value.resize(nul);
    }
    // A marker followed directly by the NUL leaves nothing, so the default applies.
    return value.empty() ? std::string(kDefaultConfPath) : value;
}

std::vector<std::string> CNginxSvrParse::GetPrefixCandidates(const std::string& exe,
                                                             const std::vector<std::string>& words)
{
    std::vector<std::string> candidates;
    // The order matters because ParseRootConf tries the candidates in turn: the -p directory
    // first, then the compiled --prefix. Each is kept only if it resolves to an existing
    // directory, and duplicates are dropped.
    int idx = FindArgIndex(words, "-p", true);
    if (idx >= 0) {
        std::string v = ResolvePrefixPath(exe, GetArgAt(words, static_cast<size_t>(idx) + 1));
        if (!v.empty() && zvk::CFileInfo(v).isDir()) {
            candidates.push_back(v);
        }
    }
    std::string built = ScanExecutable(exe, kPrefixMarker);
    if (!built.empty()) {
        built = ResolvePrefixPath(exe, built);
        // The compiled value is not cut at a NUL, so a value that runs into the terminating NUL is
        // rejected here.
        if (!built.empty() && built.find('\0') == std::string::npos && zvk::CFileInfo(built).isDir()) {
            bool bKnown = false;
            for (const std::string& c : candidates) {
                bKnown = bKnown || c == built;
            }
            if (!bKnown) {
                candidates.push_back(built);
            }
        }
    }
    return candidates;
}

std::string CNginxSvrParse::ResolvePrefixPath(const std::string& exe, const std::string& path)
{
    // An absolute path is returned unchanged even if it does not exist. A relative one is searched
    // for upward from the executable's directory and comes back empty if it is found nowhere.
    if (!zvk::CFileInfo(path).isRelative()) {
        return path;
    }
    std::string foundDir;
    return FindFileUpward(zvk::CFileInfo(exe).GetParentDir(), path, foundDir);
}
