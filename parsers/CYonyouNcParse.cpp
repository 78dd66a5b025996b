/*
 * Recognizes Yonyou NC servers and builds their record from the command line alone, reading no
 * configuration file. A java executable whose command line holds -Dnc.server.location matches.
 * ParseRootConf turns that option's value into <location>/webapps and keeps it only when it is an
 * existing directory.
 */
#include "CYonyouNcParse.h"

#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "util/CFileInfo.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

bool CYonyouNcParse::IsYonyouProcess(const std::string& exeName, const std::string& cmdLine)
{
    return IsJavaCommandWith(exeName, cmdLine, "-dnc.server.location");
}

bool CYonyouNcParse::IsMatchByExeName(const std::string& exeName, uint64_t pid)
{
    // The command line is read only for a java executable.
    return IsJavaExeName(exeName) && IsYonyouProcess(exeName, GetCmdLine(pid));
}

bool CYonyouNcParse::IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc)
{
    return IsYonyouProcess(exeName, pProc != nullptr ? pProc->strCmdLine : std::string());
}

std::string CYonyouNcParse::WebappsFromWords(const std::vector<std::string>& words)
{
    int idx = FindArgIndex(words, "-Dnc.server.location=", false);
    if (idx < 0)
        return std::string();
    // Backslashes become slashes and a missing trailing slash is added, so
    // -Dnc.server.location=D:\nc\home yields D:/nc/home/webapps.
    std::vector<std::string> pieces = CStringUtil::stringSplit(GetArgAt(words, static_cast<size_t>(idx)), "=", false);
    if (pieces.size() != 2)
        return std::string();
    std::string location = pieces[1];
    CStringUtil::stringReplace(location, "\\", "/");
    if (!CStringUtil::stringEndWith(location, "/", false))
        location += "/";
    return location + "webapps";
}

bool CYonyouNcParse::ParseRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    const std::string exePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    const std::vector<std::string> words = SplitCmdLine(GetCmdLine(pid));
    if (words.empty())
        return false;

    // A record is still returned when no webapps directory exists, as long as the command line has
    // words; conf.webPaths then gets nothing from this parse.
    const std::string webapps = WebappsFromWords(words);
    if (!webapps.empty() && zvk::CFileInfo(webapps).isDir())
        conf.webPaths.insert(webapps);

    conf.strSvrBinPath = exePath;
    conf.pid = pid;
    conf.port = 0;
    conf.strCmdLine = GetCmdLine(pid);
    return true;
}
