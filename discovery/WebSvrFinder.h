#pragma once
// The discovery driver: finds the parser that claims a process, lets it fill
// a stWebSvrRootConf and completes the record. The finder executable uses
// GetWebSvrRootConfJson; the agent uses the ByPid/ByProc operations, which
// skip a process already handled since the last ClearAllParsedCache.
// One thread at a time; no lock.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "stWebSvrRootConf.h"

class CProcInfo;
class WebSvrFinderPrivate;

class WebSvrFinder {
public:
    WebSvrFinder();
    // Takes over an already filled registry (tests file their own parsers).
    explicit WebSvrFinder(std::unique_ptr<WebSvrFinderPrivate> pPriv);
    ~WebSvrFinder();
    WebSvrFinder(const WebSvrFinder&) = delete;
    WebSvrFinder& operator=(const WebSvrFinder&) = delete;

    // The finder's operation: parses `viewPid` afresh, drops web paths on
    // network/virtual mounts (and "/"), reports `reportPid` as "Pid".
    bool GetWebSvrRootConfJson(uint64_t viewPid, uint64_t reportPid, std::string& json);
    // The agent's operations.
    bool GetWebSvrRootConfByPid(uint64_t pid, stWebSvrRootConf& conf);
    bool GetWebSvrRootConfByProc(CProcInfo*& pProc, stWebSvrRootConf& conf);
    std::string GetSvrTypeNameByPid(uint64_t pid);
    void ClearAllParsedCache();

    // ---- container processes (WebSvrFinderDocker.cpp) ----
    // Runs the finder executable beside this program on the host pid and
    // turns the web paths of its answer into host paths.
    bool GetDockerWebSvrRootConf(uint64_t pid, stWebSvrRootConf& conf);
    // The container's NAME=VALUE entries, trimmed, joined by "#*#"; entries
    // without exactly one "=" are left out.
    static std::string BuildEnvPairsText(const std::vector<std::string>& vecEnv);
    // The pairs travel to the finder in this variable of its environment,
    // never on its command line (readable by every local user).
    static constexpr const char* kEnvPairsVar = "KORVO_SVRFINDER_ENV_PAIRS";

    // ---- the JSON form of the record (no driver state involved) ----
    // Compact one-line document; `filterNFS` is written as "FilterNFS" (the
    // record's own flag is not consulted). `json` changes only on success.
    static bool WebSvrRootConfToJson(const stWebSvrRootConf& conf, std::string& json, bool filterNFS,
                                     const std::set<std::string>& nfsMntSets);
    // Updates conf and nfsMntSets in place (never cleared first); false at the
    // first member that is missing or of the wrong type.
    static bool JsonToWebSvrRootConf(const std::string& json, stWebSvrRootConf& conf,
                                     std::set<std::string>& nfsMntSets);
    // Diagnostic: reads the text and prints the record on standard output.
    static bool DumpWebSvrRootConfJson(const std::string& json);

private:
    std::unique_ptr<WebSvrFinderPrivate> m_pPriv;
};
