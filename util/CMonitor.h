#pragma once
// Our stand-in for the agent's monitor library, which lives outside this
// program. It offers exactly the four calls the process table makes and
// records what it was given, so that tests can inspect it.
//
// The instance is reached through CSingleton<CMonitor>::GetInstance(); it is
// absent (null) until someone constructs a CMonitor, and callers skip their
// calls then. The constructor publishes the object, the destructor withdraws
// it.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/CSingleton.h"
#include "util/IMonitorInfo.h"

class CMonitor : public CSingleton<CMonitor> {
public:
    CMonitor();
    ~CMonitor() override;
    CMonitor(const CMonitor&) = delete;
    CMonitor& operator=(const CMonitor&) = delete;

    // ---- the library's calls ----
    void AddMonitorPoint(IMonitorInfo* pInfo);
    void RemoveMonitorPoint(IMonitorInfo* pInfo);
    // pid -> process name of the processes to watch (kswapd kernel threads).
    void SetWatcherProcess(const std::map<uint32_t, std::string>& mapWatch);
    void SetMonitorIOEnable(bool bEnable);

    // ---- inspection ----
    std::vector<IMonitorInfo*> GetMonitorPoints();
    // What the library would collect: every point's GetMonitorInfo line.
    std::vector<std::string> CollectMonitorInfo();
    std::map<uint32_t, std::string> GetWatcherProcess();
    bool IsMonitorIOEnabled();
    uint32_t GetWatcherSetCount();

private:
    std::mutex m_mtx; // guards every member below
    std::vector<IMonitorInfo*> m_vecPoints;
    std::map<uint32_t, std::string> m_mapWatch;
    bool m_bIOEnable = false;
    uint32_t m_nWatcherSets = 0;
};
