#include "CWebInventory.h"

#include <algorithm>
#include <map>

#include "CContainerScanner.h"
#include "ModuleMetadata/korvoProcMng/BootTime.h"
#include "ModuleMetadata/korvoProcMng/CProcMng.h"
#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "ModuleMetadata/korvoProcMng/ProcMngPri.h"
#include "discovery/WebSvrFinder.h"
#include "util/CToolUtil.h"

namespace {

// Gives one counted reference back to the table when it goes out of scope.
class CProcRef {
public:
    explicit CProcRef(CProcInfo* pInfo) : m_pInfo(pInfo) {}
    ~CProcRef()
    {
        if (m_pInfo != nullptr) {
            CProcMng::m_pPriv->ReleaseProcInfo(m_pInfo);
        }
    }
    CProcRef(const CProcRef&) = delete;
    CProcRef& operator=(const CProcRef&) = delete;
    CProcInfo*& get() { return m_pInfo; }

private:
    CProcInfo* m_pInfo;
};

// The process table and the registry singleton live for one run only.
class CRunScope {
public:
    explicit CRunScope(DockerMng* pDocker) { CSingleton<DockerMng>::m_pInstance = pDocker; }
    ~CRunScope()
    {
        CSingleton<DockerMng>::m_pInstance = nullptr;
        CProcMng::DestroyInstance();
    }
    CRunScope(const CRunScope&) = delete;
    CRunScope& operator=(const CRunScope&) = delete;
};

} // namespace

std::string CWebInventory::FinderPath()
{
    return zvk::CToolUtil::GetApplicationDirPath() + "/korvoSvrFinder";
}

bool CWebInventory::Run(std::vector<stInventoryEntry>& vecEntries)
{
    m_stats = stStats();
    InitBootTime();
    if (!CProcMng::CreateInstance() || CProcMng::m_pPriv == nullptr) {
        return false;
    }
    DockerMng docker;
    CRunScope scope(&docker);
    CProcMng::m_pPriv->InitProcSnap(true, 0);

    std::vector<uint32_t> vecPids;
    CProcMng::m_pPriv->GetActivePids(vecPids);
    std::sort(vecPids.begin(), vecPids.end());
    m_stats.nProcs = vecPids.size();

    CContainerScanner scanner;
    scanner.Scan(vecPids);
    m_stats.nContainers = scanner.Register(docker);

    // Host first, then one namespace after the other, each in pid order.
    std::map<std::string, std::vector<uint32_t>> mapGroups;
    for (uint32_t nPid : vecPids) {
        mapGroups[scanner.NsOf(nPid)].push_back(nPid);
    }
    std::vector<const std::vector<uint32_t>*> vecOrder;
    vecOrder.push_back(&mapGroups[scanner.OwnNsId()]);
    for (const auto& kv : mapGroups) {
        if (kv.first != scanner.OwnNsId()) {
            vecOrder.push_back(&kv.second);
        }
    }

    for (const auto* pGroup : vecOrder) {
        for (uint32_t nPid : *pGroup) {
            CProcRef proc(nullptr);
            if (!CProcMng::m_pPriv->GetActiveProcInfo(nPid, proc.get()) || proc.get() == nullptr) {
                continue;
            }
            // A child running its parent's executable is one of that
            // server's workers (nginx, httpd): the master speaks for it.
            CProcRef parent(nullptr);
            if (CProcMng::m_pPriv->GetActiveProcInfo(proc.get()->nPPid, parent.get()) && parent.get() != nullptr &&
                !proc.get()->strExePath.empty() && parent.get()->strExePath == proc.get()->strExePath &&
                scanner.NsOf(parent.get()->nPid) == scanner.NsOf(nPid)) {
                ++m_stats.nChildrenSkipped;
                continue;
            }
            // A fresh driver for every process: the parsers keep every
            // configuration file they ever handed to a reader and copy all of
            // them into each later record, so a driver shared between two
            // servers of one family would give the second the first one's
            // files too. Its memory of handled processes is not needed here:
            // workers are skipped above, and two containers of one image run
            // the same path with the same command line yet are two servers.
            WebSvrFinder finder;
            stInventoryEntry entry;
            if (!finder.GetWebSvrRootConfByProc(proc.get(), entry.conf)) {
                continue;
            }
            docker.getInitPid(nPid, entry.nInitPid);
            vecEntries.push_back(std::move(entry));
        }
    }
    return true;
}
