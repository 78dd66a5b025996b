// The agent's half of container discovery: a server in a container is read
// by the finder executable, which moves into the container's root and parses
// there; its answer names container-side paths, and the web roots among them
// are turned into host paths through /proc/<init pid>/root.
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "WebSvrFinder.h"
#include "util/CFileInfo.h"
#include "util/CLogMessage.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

using zvk::CStringUtil;

namespace {

// Bounds the wait for one finder run; the runner kills the child past it.
constexpr uint32_t kFinderTimeoutMs = 60000;

} // namespace

std::string WebSvrFinder::BuildEnvPairsText(const std::vector<std::string>& vecEnv)
{
    std::string strPairs;
    for (size_t i = 0; i < vecEnv.size(); ++i) {
        std::string strEntry = CStringUtil::stringTrimmed(vecEnv[i]);
        // Only what the finder applies: exactly one "=" with text on both
        // sides. Empty parts are kept in the split so that a value holding
        // "=" (A=B=C, E=x=) is left out rather than passed on.
        std::vector<std::string> vecParts = CStringUtil::stringSplit(strEntry, "=", true);
        if (vecParts.size() != 2 || vecParts[0].empty() || vecParts[1].empty()) {
            continue;
        }
        // A left-out first entry leaves a leading separator; the finder skips
        // the empty piece.
        if (i != 0) {
            strPairs += "#*#";
        }
        strPairs += strEntry;
    }
    return strPairs;
}

bool WebSvrFinder::GetDockerWebSvrRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    DockerMng* pDocker = CSingleton<DockerMng>::m_pInstance;
    if (pDocker == nullptr) {
        return false;
    }
    const uint32_t nPid = static_cast<uint32_t>(pid);
    // Unknown pids simply give an empty environment.
    std::vector<std::string> vecEnv;
    pDocker->getDockerEnv(nPid, vecEnv);

    const std::string strFinder = zvk::CToolUtil::GetApplicationDirPath() + "/korvoSvrFinder";
    if (!zvk::CFileInfo(strFinder).isFile()) {
        KORVO_LOG(zvk::LOG_ERROR, "WebSvrFinder", "docker proc,but cant not find korvoSvrFinderExe");
        return false;
    }
    // The finder runs as root and chroots: nobody else may swap or run it.
    if (chmod(strFinder.c_str(), 0700) != 0) {
        KORVO_LOG(zvk::LOG_INFO, "WebSvrFinder", "chmod:[%s] failed E[%d]", strFinder.c_str(), errno);
    }

    const std::string strPairs = BuildEnvPairsText(vecEnv);
    const std::string strPid = CStringUtil::UIntToString(nPid);
    if (strPid.empty()) {
        KORVO_LOG(zvk::LOG_ERROR, "WebSvrFinder", "failed to convert %d to string", static_cast<int>(nPid));
        return false;
    }
    // Container environments carry secrets, and a command line is readable
    // by every local user: the pairs go into the child's environment (which
    // /proc shows to its owner only) and the second argument stays empty.
    const std::string strOutput = zvk::GetProcessUtil()->RunAndCapture(
        strFinder, {strPid, std::string()}, kFinderTimeoutMs, {std::string(kEnvPairsVar) + "=" + strPairs});
    if (strOutput.empty()) {
        KORVO_LOG(zvk::LOG_ERROR, "WebSvrFinder", "get docker websrv root conf, fork child process error");
        return false;
    }

    std::set<std::string> setMounts;
    if (!JsonToWebSvrRootConf(strOutput, conf, setMounts)) {
        KORVO_LOG(zvk::LOG_WARN, "WebSvrFinder", "failed to parse docker websvrrootconf result from child, result [%s]",
                  strOutput.c_str());
        return false;
    }

    // Only the web roots are translated: binary, command line and
    // configuration files stay as the container sees them.
    std::set<std::string> setHostPaths;
    for (const auto& strPath : conf.webPaths) {
        std::string strHostPath = strPath;
        if (!pDocker->getHostPath(nPid, strHostPath)) {
            KORVO_LOG(zvk::LOG_ERROR, "WebSvrFinder", "failed switch path to docker path, pid %ld,path:%s",
                      static_cast<long>(pid), strPath.c_str());
            return false;
        }
        KORVO_LOG(zvk::LOG_INFO, "WebSvrFinder", "success get docker webpath:%s", strHostPath.c_str());
        setHostPaths.insert(strHostPath);
    }
    conf.webPaths.swap(setHostPaths);

    if (!setMounts.empty()) {
        pDocker->getMountPaths(nPid, setMounts);
    }
    return true;
}
