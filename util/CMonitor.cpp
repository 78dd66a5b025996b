/*
 * Records the monitoring calls made on the process-wide CMonitor and hands back copies of what was
 * recorded. Construction publishes the object through the singleton slot and destruction withdraws
 * it. Every accessor takes the one mutex and returns a copy, so callers never hold references into
 * the shared state.
 */
#include "CMonitor.h"

#include <algorithm>

CMonitor::CMonitor()
{
    // A later CMonitor replaces an earlier one in the slot.
    m_pInstance = this;
}

CMonitor::~CMonitor()
{
    // The slot is cleared only if it still points here, so destroying an older object does not
    // withdraw a newer one.
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

void CMonitor::AddMonitorPoint(IMonitorInfo* pInfo)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // Duplicates are not checked, so a point added twice is stored twice.
    m_vecPoints.push_back(pInfo);
}

void CMonitor::RemoveMonitorPoint(IMonitorInfo* pInfo)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // Only the first matching entry is erased, so a point added twice stays registered once.
    auto it = std::find(m_vecPoints.begin(), m_vecPoints.end(), pInfo);
    if (it != m_vecPoints.end()) {
        m_vecPoints.erase(it);
    }
}

void CMonitor::SetWatcherProcess(const std::map<uint32_t, std::string>& mapWatch)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_mapWatch = mapWatch;
    // Counted on every call, even one with an identical or empty map; GetWatcherSetCount reports
    // the total.
    ++m_nWatcherSets;
}

void CMonitor::SetMonitorIOEnable(bool bEnable)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bIOEnable = bEnable;
}

std::vector<IMonitorInfo*> CMonitor::GetMonitorPoints()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_vecPoints;
}

std::vector<std::string> CMonitor::CollectMonitorInfo()
{
    // The points are called without our lock: a point may take its own locks.
    std::vector<std::string> vecLines;
    // The loop runs over a copy taken under the lock, so adds and removes during collection do not
    // disturb the iteration.
    for (IMonitorInfo* pInfo : GetMonitorPoints()) {
        vecLines.push_back(pInfo->GetMonitorInfo());
    }
    return vecLines;
}

std::map<uint32_t, std::string> CMonitor::GetWatcherProcess()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_mapWatch;
}

bool CMonitor::IsMonitorIOEnabled()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_bIOEnable;
}

uint32_t CMonitor::GetWatcherSetCount()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_nWatcherSets;
}
