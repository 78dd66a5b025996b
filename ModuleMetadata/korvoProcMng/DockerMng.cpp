/*
 * Keeps a registry under one lock that maps each pid to a container id, and each container id to
 * its description with a count of registered pids. addContainerProc and tryAddContainerProc raise
 * the count and deleteProc lowers it. When a count reaches zero, or a container's initial process
 * moves elsewhere, retireLocked moves the container into a cache keyed by init pid, appends its id
 * to the retired list and notifies listeners. clearTimeoutZombie later drops cache entries that
 * are too old. Public methods take the lock themselves, while the Locked helpers expect the caller
 * to hold it already.
 */
#include "DockerMng.h"

#include "util/CFileUtil.h"
#include "util/CGetTickClock.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"
#include "util/CTimeUtil.h"

using zvk::CMutexLockUtil;
using zvk::CStringUtil;

namespace {
const char* const kModule = "DockerMng";
} // namespace

// This value is static, so every DockerMng instance shares one clear window.
std::atomic<int64_t> DockerMng::s_lastClearTime{0};

// ---- registration ----

bool DockerMng::addContainerProc(uint32_t nPid, stDockerInfo& info)
{
    CMutexLockUtil guard(lock);
    auto dit = dockerMap.find(info.strDockerId);
    auto pit = procMap.find(nPid);

    // There are three cases: the pid is unknown, the pid is already under this id, or the pid is
    // under a different id.
    if (pit == procMap.end()) {
        if (dit == dockerMap.end()) {
            info.nProcCount = 1;
            dockerMap.emplace(info.strDockerId, info);
        } else {
            // A known container keeps its stored description; info only names the container and
            // adds one to its count.
            ++dit->second.nProcCount;
        }
        procMap[nPid] = info.strDockerId;
        return true;
    }

    // If a live entry exists, this is a duplicate and nothing changes. If the pid still points to
    // an id whose entry is gone, the entry is re-created with a count of 1.
    if (pit->second == info.strDockerId) {
        if (dit != dockerMap.end()) {
            return false; // already registered
        }
        info.nProcCount = 1;
        dockerMap.emplace(info.strDockerId, info);
        pit->second = info.strDockerId;
        return true;
    }

    // The process moved to another container (for example a re-created
    // container reusing the pid). The old container loses it, and is retired
    // outright when this was its initial process.
    auto oldIt = dockerMap.find(pit->second);
    if (oldIt != dockerMap.end()) {
        --oldIt->second.nProcCount;
        // For example, a container with a count of 3 and init pid 50 loses pid 50 and drops to 2,
        // but it is retired anyway. Its other two pids still map to the id, and lookups through
        // them return nothing.
        if (oldIt->second.nProcCount == 0 || nPid == oldIt->second.nInitPid) {
            retireLocked(oldIt);
        }
    }
    info.nProcCount = 1;
    dockerMap.emplace(info.strDockerId, info); // an existing entry stays as it is
    procMap[nPid] = info.strDockerId;
    return true;
}

bool DockerMng::tryAddContainerProc(const std::string& strDockerId, uint32_t nPid)
{
    // The whole operation, capacity check included, runs under the lock so
    // that concurrent callers see one consistent count and agree on a single
    // clear per window.
    CMutexLockUtil guard(lock);
    auto dit = dockerMap.find(strDockerId);
    // Only known containers can gain processes, and an unknown id registers nothing.
    if (dit == dockerMap.end()) {
        return false;
    }
    auto pit = procMap.find(nPid);
    // A pid held by another container is refused, and its mapping stays unchanged.
    if (pit != procMap.end()) {
        if (pit->second == strDockerId) {
            return true;
        }
        KORVO_LOG(3, kModule, "DockerMng::tryAddContainerProc docker id %s and pid %u already exist, but dockerid not match",
                  strDockerId.c_str(), nPid);
        return false;
    }
    // The pid is registered before the capacity check, so it counts toward the limit.
    procMap[nPid] = strDockerId;
    ++dit->second.nProcCount;

    if (isExceedCapacityLocked()) {
        const int64_t now = static_cast<int64_t>(zvk::CTimeUtil::GetCurrentDetailTm());
        int64_t last = s_lastClearTime.load();
        // Within one window the registry keeps growing; the compare-exchange
        // makes sure that registries sharing the timestamp clear once.
        if (now - last > static_cast<int64_t>(kClearIntervalSec) && s_lastClearTime.compare_exchange_strong(last, now)) {
            KORVO_LOG(4, kModule, "TryAddContainerProc procMap or dockerMap exceed max capacity, clear All");
            // clearAll takes the re-entrant lock again. It empties only procMap and dockerMap,
            // including the pid just added, and it notifies no listener.
            clearAll();
            return false;
        }
    }
    return true;
}

bool DockerMng::deleteProc(uint32_t nPid)
{
    CMutexLockUtil guard(lock);
    return deleteProcLocked(nPid);
}

bool DockerMng::deleteProcLocked(uint32_t nPid)
{
    auto pit = procMap.find(nPid);
    if (pit == procMap.end()) {
        return false;
    }
    // The id is copied because erasing the map entry destroys pit->second.
    const std::string id = pit->second;
    procMap.erase(pit);
    auto dit = dockerMap.find(id);
    // The pid stays removed even though its container entry is missing.
    if (dit == dockerMap.end()) {
        KORVO_LOG(3, kModule, "delete pid %u for docker mng, cant found from docker Map", nPid);
        return false;
    }
    // Only the removal that retires the container returns true.
    if (--dit->second.nProcCount == 0) {
        retireLocked(dit);
        return true;
    }
    return false;
}

void DockerMng::retireLocked(std::map<std::string, stDockerInfo>::iterator it)
{
    stDockerInfo& info = it->second;
    lstRetiredIds.push_back(info.strDockerId);
    info.nZombieTick = zvk::CGetTickClock::GetInstance()->GetClock();
    // The copy replaces any earlier cached container that had the same init pid.
    zombieCache[info.nInitPid] = info;
    // The init pid is taken before the erase because info refers into the map entry.
    const uint32_t initPid = info.nInitPid;
    // Listeners run under the lock and must not call back into the registry.
    for (IDockerListener* listener : lstListeners) {
        listener->onContainerExit(initPid);
    }
    KORVO_LOG(5, kModule, "insert docker %s , initPid %u to Zombie cache", info.strDockerId.c_str(), initPid);
    // The erase comes last, so info stays valid for the listener loop and the log line.
    dockerMap.erase(it);
}

void DockerMng::updateGroupKey(const stDockerInfo& info)
{
    CMutexLockUtil guard(lock);
    auto dit = dockerMap.find(info.strDockerId);
    if (dit != dockerMap.end()) {
        // Only the group key is copied, and an unknown id is ignored.
        dit->second.nGroupKey = info.nGroupKey;
    }
}

bool DockerMng::clearAuxList(const std::string& strDockerId)
{
    CMutexLockUtil guard(lock);
    auto dit = dockerMap.find(strDockerId);
    if (dit == dockerMap.end()) {
        return false;
    }
    dit->second.vecAux.clear();
    return true;
}

bool DockerMng::addListener(IDockerListener* pListener)
{
    CMutexLockUtil guard(lock);
    // There is no duplicate check, so a listener added twice is called twice on each retirement.
    lstListeners.push_back(pListener);
    return true;
}

void DockerMng::clearTimeoutZombie()
{
    CMutexLockUtil guard(lock);
    const uint64_t now = zvk::CGetTickClock::GetInstance()->GetClock();
    for (auto it = zombieCache.begin(); it != zombieCache.end();) {
        // An entry stamped at tick 1000 is dropped once the clock passes 301000.
        if (it->second.nZombieTick + kZombieTimeoutTicks < now) {
            KORVO_LOG(5, kModule, "clear time out zombie docker id %s, initPid %u", it->second.strDockerId.c_str(),
                      it->first);
            it = zombieCache.erase(it);
        } else {
            ++it;
        }
    }
}

void DockerMng::clearAll()
{
    CMutexLockUtil guard(lock);
    procMap.clear();
    dockerMap.clear();
}

bool DockerMng::isExceedCapacity()
{
    CMutexLockUtil guard(lock);
    return isExceedCapacityLocked();
}

bool DockerMng::isExceedCapacityLocked() const
{
    // The comparison is strict: 49150 pids are allowed, and 49151 exceed the limit.
    return procMap.size() > kMaxProcs || dockerMap.size() > kMaxDockers;
}

// ---- lookups ----

// The container of a registered pid, or null. Caller holds `lock`.
const stDockerInfo* DockerMng::findByPidLocked(uint32_t nPid) const
{
    auto pit = procMap.find(nPid);
    if (pit == procMap.end()) {
        return nullptr;
    }
    // A pid can map to an id that has been retired or cleared, in which case the result is null.
    auto dit = dockerMap.find(pit->second);
    return dit == dockerMap.end() ? nullptr : &dit->second;
}

bool DockerMng::getInitPid(uint32_t nPid, uint32_t& nInitPid)
{
    CMutexLockUtil guard(lock);
    const stDockerInfo* pInfo = findByPidLocked(nPid);
    if (pInfo == nullptr) {
        return false;
    }
    nInitPid = pInfo->nInitPid;
    return true;
}

bool DockerMng::getDockerInfo(uint32_t nPid, stDockerInfo& out)
{
    CMutexLockUtil guard(lock);
    const stDockerInfo* pInfo = findByPidLocked(nPid);
    if (pInfo == nullptr) {
        return false;
    }
    out = *pInfo;
    return true;
}

bool DockerMng::getDockerEnv(uint32_t nPid, std::vector<std::string>& vecOut)
{
    CMutexLockUtil guard(lock);
    const stDockerInfo* pInfo = findByPidLocked(nPid);
    // An empty environment is reported the same way as an unregistered pid.
    if (pInfo == nullptr || pInfo->vecEnv.empty()) {
        return false;
    }
    vecOut = pInfo->vecEnv;
    return true;
}

bool DockerMng::getDockerInfoById(const std::string& strDockerId, stDockerInfo& out)
{
    CMutexLockUtil guard(lock);
    auto dit = dockerMap.find(strDockerId);
    if (dit == dockerMap.end()) {
        return false;
    }
    out = dit->second;
    return true;
}

bool DockerMng::getZombieByInitPid(uint32_t nInitPid, stDockerInfo& out)
{
    CMutexLockUtil guard(lock);
    auto zit = zombieCache.find(nInitPid);
    if (zit == zombieCache.end()) {
        return false;
    }
    out = zit->second;
    return true;
}

bool DockerMng::getZombieByDockerId(const std::string& strDockerId, stDockerInfo& out)
{
    CMutexLockUtil guard(lock);
    // This is a linear scan, and the first match in init-pid order wins.
    for (const auto& entry : zombieCache) {
        if (entry.second.strDockerId == strDockerId) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

bool DockerMng::getDockerIdsByKey(int64_t nGroupKey, std::list<std::string>& lstOut)
{
    CMutexLockUtil guard(lock);
    for (const auto& entry : dockerMap) {
        if (entry.second.nGroupKey == nGroupKey) {
            lstOut.push_back(entry.first);
        }
    }
    // Ids are appended, and the result is true whenever lstOut is non-empty, counting entries it
    // held before the call.
    return !lstOut.empty();
}

bool DockerMng::getAllDockerIds(std::list<std::string>& lstOut)
{
    CMutexLockUtil guard(lock);
    for (const auto& entry : dockerMap) {
        lstOut.push_back(entry.first);
    }
    return !lstOut.empty();
}

bool DockerMng::getAllInitPids(std::list<uint32_t>& lstOut)
{
    CMutexLockUtil guard(lock);
    for (const auto& entry : dockerMap) {
        lstOut.push_back(entry.second.nInitPid);
    }
    return !lstOut.empty();
}

void DockerMng::getInitPidsPerKey(std::list<uint32_t>& lstOut)
{
    CMutexLockUtil guard(lock);
    // One init pid is kept per distinct group key. It comes from the container whose id sorts
    // first, because the map is ordered by id.
    std::set<int64_t> seenKeys;
    for (const auto& entry : dockerMap) {
        if (seenKeys.insert(entry.second.nGroupKey).second) {
            lstOut.push_back(entry.second.nInitPid);
        }
    }
}

bool DockerMng::getRetiredIds(std::list<std::string>& lstOut)
{
    CMutexLockUtil guard(lock);
    // The whole retirement history is put in front of what lstOut already held.
    lstOut.insert(lstOut.begin(), lstRetiredIds.begin(), lstRetiredIds.end());
    return true;
}

void DockerMng::getMountPaths(uint32_t nPid, std::set<std::string>& setOut)
{
    CMutexLockUtil guard(lock);
    auto pit = procMap.find(nPid);
    if (pit == procMap.end()) {
        return;
    }
    auto dit = dockerMap.find(pit->second);
    if (dit != dockerMap.end()) {
        setOut.insert(dit->second.setMountPaths.begin(), dit->second.setMountPaths.end());
    }
}

void DockerMng::getMountPathsEx(std::set<std::string>& setOut, uint32_t nPid, bool bTranslate)
{
    if (nPid == 0) {
        return;
    }
    CMutexLockUtil guard(lock);
    auto pit = procMap.find(nPid);
    if (pit == procMap.end()) {
        return;
    }
    auto dit = dockerMap.find(pit->second);
    if (dit == dockerMap.end()) {
        return;
    }
    for (const std::string& path : dit->second.setMountPaths) {
        std::string p = path;
        if (bTranslate) {
            // Each path is prefixed through the container's init pid, so "/mnt/data" with init pid
            // 50 becomes "/proc/50/root/mnt/data".
            toHostPath(dit->second.nInitPid, p);
        }
        setOut.insert(p);
    }
}

void DockerMng::getMountPathsByRootPath(std::set<std::string>& setOut, const std::string& strPath, bool bTranslate)
{
    std::vector<std::string> parts = CStringUtil::stringSplit(strPath, "/", false);
    // Only the first three parts are checked: they must be proc, a pid and root. The pid must
    // parse in base 10, be positive and fit in 32 bits.
    if (parts.size() < 3 || parts[0] != "proc" || parts[2] != "root") {
        return;
    }
    bool ok = false;
    int64_t pid = CStringUtil::StringToInt(parts[1], &ok, 10);
    if (!ok || pid <= 0 || pid > static_cast<int64_t>(UINT32_MAX)) {
        return;
    }
    getMountPathsEx(setOut, static_cast<uint32_t>(pid), bTranslate);
}

bool DockerMng::getPathLayer(const std::string& strDockerId, const std::string& strPath, std::string& strKind)
{
    if (strDockerId.empty() || strPath.empty()) {
        return false;
    }
    std::string driver;
    std::string upper;
    std::vector<std::pair<std::string, std::string>> mounts;
    {
        // The fields are copied under the lock so that the file check below runs without holding
        // it.
        CMutexLockUtil guard(lock);
        auto dit = dockerMap.find(strDockerId);
        if (dit != dockerMap.end()) {
            driver = dit->second.strStorageDriver;
            upper = dit->second.strUpperDir;
            mounts = dit->second.vecMounts;
        }
    }
    // For an unknown container the kind is empty. For a driver without layers, the kind is the
    // driver's name. In both cases the result is false.
    strKind = driver;
    if (!CStringUtil::stringEqual(driver, "overlay", false) && !CStringUtil::stringEqual(driver, "overlay2", false)
        && !CStringUtil::stringEqual(driver, "aufs", false)) {
        return false;
    }
    if (upper.empty()) {
        return false;
    }
    strKind = "lowerdir";
    // A file present in the writable layer is reported as upperdir.
    if (zvk::CFileUtil::IsFile(upper + strPath)) {
        strKind = "upperdir";
    } else if (!mounts.empty()) {
        const size_t slash = strPath.rfind('/');
        // For "/etc/app/conf" the parent is "/etc/app/". A path with no slash gets an empty
        // parent.
        const std::string parent = slash == std::string::npos ? std::string() : strPath.substr(0, slash + 1);
        size_t nExamined = 0;
        for (const auto& mount : mounts) {
            // Only the first kMaxLayerMounts mounts are examined.
            if (nExamined++ >= kMaxLayerMounts) {
                break;
            }
            // A mount matches when its destination equals the path or begins the parent directory.
            // For example, destination "/etc" matches the parent "/etc/app/".
            if (CStringUtil::stringEqual(strPath, mount.second, false)
                || CStringUtil::stringStartWith(parent, mount.second, false)) {
                strKind = "bind";
                break;
            }
        }
    }
    return true;
}

// ---- path translation ----

void DockerMng::toHostPath(uint32_t nPid, std::string& strPath)
{
    // No separator is added, so strPath is expected to begin with "/".
    strPath = "/proc/" + std::to_string(nPid) + "/root" + strPath;
}

bool DockerMng::getHostPath(uint32_t nPid, std::string& strPath)
{
    uint32_t initPid = 0;
    if (!getInitPid(nPid, initPid)) {
        return false;
    }
    // The path goes through the container's init pid, not through nPid itself.
    toHostPath(initPid, strPath);
    return true;
}
