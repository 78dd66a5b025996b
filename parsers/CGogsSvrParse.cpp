/*
 * Recognises Gogs by its exact executable name and reports the "public" entry found at or above
 * the executable's directory as its web root, with the executable path and command line.
 */
#include "CGogsSvrParse.h"

#include "util/CFileInfo.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

bool CGogsSvrParse::IsGogsName(const std::string& exeName)
{
    std::string name = exeName;
    CStringUtil::stringToLower(name);
    // Exact comparison after lowercasing: "Gogs.EXE" matches, "gogs-web" does not.
    return name == "gogs" || name == "gogs.exe";
}

bool CGogsSvrParse::IsMatchByExeName(const std::string& exeName, uint64_t /*pid*/)
{
    return IsGogsName(exeName);
}

bool CGogsSvrParse::IsMatchByProcName(const std::string& exeName, CProcInfo*& /*pProc*/)
{
    return IsGogsName(exeName);
}

bool CGogsSvrParse::FindPublicDir(const std::string& exePath, std::string& publicDir)
{
    std::string foundDir;
    const std::string found = FindFileUpward(zvk::CFileInfo(exePath).GetParentDir(), "public", foundDir);
    // A match at /public is taken as a stray directory at the filesystem root, and the whole parse
    // fails.
    if (CStringUtil::stringEqual(found, "/public", true))
        return false;
    publicDir = found;
    return true;
}

bool CGogsSvrParse::ParseRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    const std::string exePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    if (exePath.empty())
        return false;

    std::string publicDir;
    if (!FindPublicDir(exePath, publicDir))
        return false;
    // No public entry at all: the server is still reported, without a web
    // root, rather than with an empty path as one.
    if (!publicDir.empty())
        conf.webPaths.insert(publicDir);

    conf.strSvrBinPath = exePath;
    conf.pid = pid;
    // Port stays 0: no listening port is read for this server.
    conf.port = 0;
    conf.strCmdLine = GetCmdLine(pid);
    return true;
}
