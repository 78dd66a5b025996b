#include "CJbossParse.h"

#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "util/CDirCom.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

namespace {

// The value of a -Dname=value word; "" when nothing follows the "=" (the
// shared helper then hands back the whole word, which is no path).
std::string OptionValueOrEmpty(const std::vector<std::string>& words, size_t index)
{
    std::string value = CSvrParseBase::GetOptionValue(words, index);
    return value == CSvrParseBase::GetArgAt(words, index) ? std::string() : value;
}

} // namespace

bool CJbossParse::IsJbossProcess(const std::string& exeName, const std::string& cmdLine)
{
    return IsJavaCommandWith(exeName, cmdLine, "jboss");
}

bool CJbossParse::IsMatchByExeName(const std::string& exeName, uint64_t pid)
{
    // The command line is read only for a java executable.
    return IsJavaExeName(exeName) && IsJbossProcess(exeName, GetCmdLine(pid));
}

bool CJbossParse::IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc)
{
    return IsJbossProcess(exeName, pProc != nullptr ? pProc->strCmdLine : std::string());
}

void CJbossParse::CollectWebPaths(const std::vector<std::string>& words, std::set<std::string>& webPaths)
{
    int idx = FindArgIndex(words, "-Djboss.home.dir=", false);
    if (idx < 0)
        idx = FindArgIndex(words, "-Djboss.server.home.dir=", false);
    if (idx >= 0) {
        // Taken as written: the home directory need not exist yet.
        const std::string value = OptionValueOrEmpty(words, static_cast<size_t>(idx));
        if (!value.empty())
            webPaths.insert(value);
        return;
    }

    // Older layouts only name <home>/lib/endorsed.
    idx = FindArgIndex(words, "-Djava.endorsed.dirs=", false);
    if (idx < 0)
        return;
    const std::string value = OptionValueOrEmpty(words, static_cast<size_t>(idx));
    if (value.empty())
        return;
    zvk::CDirCom dir(value);
    if (dir.exists() && dir.cdUp() && dir.cdUp())
        webPaths.insert(dir.absolutePath());
}

bool CJbossParse::ParseRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    const std::string exePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    const std::vector<std::string> words = SplitCmdLine(GetCmdLine(pid));
    if (words.empty())
        return false;

    CollectWebPaths(words, conf.webPaths);

    conf.strSvrBinPath = exePath;
    conf.pid = pid;
    conf.port = 0;
    conf.strCmdLine = GetCmdLine(pid);
    return true;
}
