#pragma once
// Container registry: which processes belong to which container, a
// description of each live container, a cache of containers that just ended
// (keyed by their initial pid), and translation of in-container paths into
// host paths through /proc/<init pid>/root.
//
// Reached through CSingleton<DockerMng>::m_pInstance, which may be empty:
// every user tests the pointer and skips container handling when it is.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/CMutexUtil.h"
#include "util/CSingleton.h"

struct stDockerInfo {
    std::string strDockerId;                 // key in dockerMap
    int64_t nGroupKey = 0;                   // grouping value of the registering code
    std::vector<std::string> vecEnv;         // NAME=VALUE entries
    std::vector<std::string> vecAux;         // only emptied by clearAuxList
    std::set<std::string> setMountPaths;     // in-container paths reported as network mounts
    int32_t nProcCount = 0;                  // registered processes of the container
    uint32_t nInitPid = 0;                   // host pid of the container's initial process
    uint64_t nZombieTick = 0;                // tick clock when it entered the zombie cache
    std::vector<std::pair<std::string, std::string>> vecMounts; // (source, destination in container)
    std::string strStorageDriver;            // "overlay", "overlay2", "aufs" or another
    std::string strUpperDir;                 // host directory of the writable layer
};

class IDockerListener {
public:
    virtual ~IDockerListener() = default;
    // Never called by the registry.
    virtual void onContainerStart(const uint32_t& nInitPid) = 0;
    // Called when a container is retired, WITH the registry lock held: the
    // listener must not call back into the registry from here.
    virtual void onContainerExit(const uint32_t& nInitPid) = 0;
};

class DockerMng : public CSingleton<DockerMng> {
public:
    static constexpr size_t kMaxProcs = 49150;        // procMap capacity
    static constexpr size_t kMaxDockers = 0x3FFF;     // dockerMap capacity
    static constexpr uint64_t kZombieTimeoutTicks = 300000;
    static constexpr time_t kClearIntervalSec = 14400; // at most one capacity clear per window
    static constexpr size_t kMaxLayerMounts = 200;    // getPathLayer examines at most this many mounts

    DockerMng() = default;
    ~DockerMng() override = default;
    DockerMng(const DockerMng&) = delete;
    DockerMng& operator=(const DockerMng&) = delete;

    // ---- registration ----
    // Registers pid with its container's description; may set
    // info.nProcCount to 1 in the caller's object.
    bool addContainerProc(uint32_t nPid, stDockerInfo& info);
    // Registers a process of an already known container.
    bool tryAddContainerProc(const std::string& strDockerId, uint32_t nPid);
    // True when removing the pid retired its container.
    bool deleteProc(uint32_t nPid);
    void updateGroupKey(const stDockerInfo& info);
    bool clearAuxList(const std::string& strDockerId);
    bool addListener(IDockerListener* pListener);
    void clearTimeoutZombie();
    void clearAll();
    bool isExceedCapacity();

    // ---- lookups: false and outputs untouched when not registered ----
    bool getInitPid(uint32_t nPid, uint32_t& nInitPid);
    bool getDockerInfo(uint32_t nPid, stDockerInfo& out);
    bool getDockerEnv(uint32_t nPid, std::vector<std::string>& vecOut);
    bool getDockerInfoById(const std::string& strDockerId, stDockerInfo& out);
    bool getZombieByInitPid(uint32_t nInitPid, stDockerInfo& out);
    bool getZombieByDockerId(const std::string& strDockerId, stDockerInfo& out);
    bool getDockerIdsByKey(int64_t nGroupKey, std::list<std::string>& lstOut);
    bool getAllDockerIds(std::list<std::string>& lstOut);
    bool getAllInitPids(std::list<uint32_t>& lstOut);
    void getInitPidsPerKey(std::list<uint32_t>& lstOut);
    bool getRetiredIds(std::list<std::string>& lstOut);
    void getMountPaths(uint32_t nPid, std::set<std::string>& setOut);
    void getMountPathsEx(std::set<std::string>& setOut, uint32_t nPid, bool bTranslate);
    // "/proc/<pid>/root/..." -> getMountPathsEx(setOut, pid, bTranslate).
    void getMountPathsByRootPath(std::set<std::string>& setOut, const std::string& strPath, bool bTranslate);
    // kind: "upperdir", "bind", "lowerdir", or the storage driver's name.
    bool getPathLayer(const std::string& strDockerId, const std::string& strPath, std::string& strKind);

    // ---- path translation ----
    // path = "/proc/<pid>/root" + path. No lock.
    static void toHostPath(uint32_t nPid, std::string& strPath);
    // Translates through the init pid of the pid's container; false and path
    // untouched when the pid is not a registered container process.
    bool getHostPath(uint32_t nPid, std::string& strPath);

    // Wall-clock second of the last capacity clear (0: never). Atomic so
    // that concurrent capacity checks agree on one clear per window.
    static std::atomic<int64_t> s_lastClearTime;

private:
    const stDockerInfo* findByPidLocked(uint32_t nPid) const;
    bool deleteProcLocked(uint32_t nPid);
    void retireLocked(std::map<std::string, stDockerInfo>::iterator it);
    bool isExceedCapacityLocked() const;

    std::list<std::string> lstRetiredIds;               // guarded by lock; retirement order, never trimmed
    std::map<uint32_t, std::string> procMap;            // guarded by lock; pid -> container id
    std::map<std::string, stDockerInfo> dockerMap;      // guarded by lock; live containers
    std::map<uint32_t, stDockerInfo> zombieCache;       // guarded by lock; init pid -> ended container
    zvk::CMutexUtil lock;                               // re-entrant; guards every member here
    std::list<IDockerListener*> lstListeners;           // guarded by lock; called under it
};
