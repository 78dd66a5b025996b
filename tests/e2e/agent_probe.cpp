// Plays the agent for the end-to-end tests: registers one container in the
// container registry, then runs the agent's discovery operations on a pid
// and prints what they answered, one line each:
//   <step> <0|1> [<record as JSON>]
// Usage: korvo_agent_probe <pid> <container init pid> [--env NAME=VALUE]...
//                          [--env-file PATH] [--proc PID]... [--no-registry]
// --env-file takes the container's environment from a file, one NAME=VALUE
// per line, as a runtime watcher takes it from the container's
// configuration, so that no value has to appear on this program's command
// line. (A server's own /proc/<pid>/environ is no source: nginx writes its
// process title over it.)
// The pid itself is always registered as a container process unless
// --no-registry is given (then no registry exists at all). Log lines go to
// standard error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleMetadata/korvoProcMng/BootTime.h"
#include "ModuleMetadata/korvoProcMng/CProcMng.h"
#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "ModuleMetadata/korvoProcMng/ProcMngPri.h"
#include "discovery/WebSvrFinder.h"
#include "util/CLogMessage.h"

namespace {

// At most 1 MiB of the file is taken; the rest is ignored.
void ReadEnvFile(const std::string& strPath, std::vector<std::string>& vecOut)
{
    std::ifstream in(strPath, std::ios::binary);
    std::string strEntry;
    size_t nTotal = 0;
    while (nTotal < (1u << 20) && std::getline(in, strEntry)) {
        nTotal += strEntry.size() + 1;
        if (!strEntry.empty()) {
            vecOut.push_back(strEntry);
        }
    }
}

void PrintStep(const char* pStep, bool bOk, const stWebSvrRootConf* pConf)
{
    std::string strJson;
    if (bOk && pConf != nullptr) {
        WebSvrFinder::WebSvrRootConfToJson(*pConf, strJson, pConf->filterNFS, {});
    }
    std::printf("%s %d%s%s\n", pStep, bOk ? 1 : 0, strJson.empty() ? "" : " ", strJson.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <pid> <init pid> [--env N=V]... [--proc PID]... [--no-registry]\n", argv[0]);
        return 2;
    }
    const uint32_t nPid = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    stDockerInfo info;
    info.strDockerId = "probe-container";
    info.nInitPid = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::vector<uint32_t> vecProcs{nPid};
    bool bRegistry = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
            info.vecEnv.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--env-file") == 0 && i + 1 < argc) {
            ReadEnvFile(argv[++i], info.vecEnv);
        } else if (std::strcmp(argv[i], "--proc") == 0 && i + 1 < argc) {
            vecProcs.push_back(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
        } else if (std::strcmp(argv[i], "--no-registry") == 0) {
            bRegistry = false;
        }
    }
    zvk::CLogMessage::GetInstance()->SetSink([](int level, const std::string& module, int, const std::string& text) {
        std::fprintf(stderr, "log %d %s %s\n", level, module.c_str(), text.c_str());
    });
    InitBootTime();

    DockerMng docker;
    if (bRegistry) {
        for (uint32_t nProc : vecProcs) {
            stDockerInfo copy = info;
            docker.addContainerProc(nProc, copy);
        }
        CSingleton<DockerMng>::m_pInstance = &docker;
    }

    int rc = 0;
    {
        WebSvrFinder finder;
        stWebSvrRootConf first;
        PrintStep("ByPid", finder.GetWebSvrRootConfByPid(nPid, first), &first);
        stWebSvrRootConf again;
        PrintStep("ByPidAgain", finder.GetWebSvrRootConfByPid(nPid, again), nullptr);
        finder.ClearAllParsedCache();
        stWebSvrRootConf cleared;
        PrintStep("ByPidCleared", finder.GetWebSvrRootConfByPid(nPid, cleared), &cleared);

        CProcMng::CreateInstance();
        CProcInfo* pProc = nullptr;
        if (CProcMng::m_pPriv->CreateProcInfoByPid(nPid, pProc)) {
            stWebSvrRootConf byProc;
            PrintStep("ByProc", finder.GetWebSvrRootConfByProc(pProc, byProc), &byProc);
            stWebSvrRootConf byProcAgain;
            PrintStep("ByProcAgain", finder.GetWebSvrRootConfByProc(pProc, byProcAgain), nullptr);
            CProcMng::m_pPriv->ReleaseProcInfo(pProc);
        } else {
            std::printf("ByProc record failed\n");
            rc = 1;
        }
        CProcMng::DestroyInstance();
    }
    CSingleton<DockerMng>::m_pInstance = nullptr;
    zvk::CLogMessage::GetInstance()->SetSink(nullptr);
    return rc;
}
