/*
 * Keeps the process table: a pid map of hand-counted CProcInfo records, each of which is also
 * linked into exactly one of three lists (idle, active, exited) that decide eviction and expiry.
 * Records come in from /proc snapshot passes (RefreshProcSnap, InitProcSnap), from fork, exec and
 * exit reports, and from on-demand queries. A lookup hands out a counted reference, which the
 * caller returns through ReleaseProcInfo. RefreshProcInfoByPid, UpdateProcInfoByEvent and
 * OnProcExec rewrite a record in place only when the table alone holds it; otherwise CopyOnWrite
 * files a copy under the pid, and the old record lives on, detached, for its holders. Table state
 * is guarded by the re-entrant mtxTable, while the thread cache and the high-priority names have
 * mutexes of their own.
 */
#include "ProcMngPri.h"

#include <algorithm>

#include "BootTime.h"
#include "CProcItem.h"
#include "Proc_linux.h"
#include "monitor/CMtIntf.h"
#include "util/CGetTickClock.h"
#include "util/CLogMessage.h"
#include "util/CMonitor.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"
#include "util/CThreadUtil.h"
#include "util/CTimeUtil.h"
#include "util/CToolUtil.h"

using zvk::CMutexLockUtil;
using zvk::CStringUtil;

namespace {

const char* const kModule = "ProcMngPri";
// A start key is in units of 1/10,000,000 of a clock tick count.
constexpr uint64_t kStartKeyPerTick = 10000000ull;
// Start ticks times this give the event and thread-cache stamps at start-up.
constexpr uint64_t kTicksToStamp = 10000ull;
// A chain this many levels below its root no longer vouches for the exe.
constexpr uint64_t kExeCheckDepth = 30;

// Null means real sleeps through msleep. SetSleepForTest installs a replacement, and because the
// pointer is atomic it can be swapped while snapshot threads read it in Sleep.
std::atomic<CProcMngPri::SleepFn> g_sleepFn{nullptr};

// Scoped hold of the table lock that can be dropped and retaken mid-way
// (the snapshot walk pauses between batches).
class CTableLock {
public:
    // Locks at once, as CMutexLockUtil would; unlike that class, unlock and lock may be called in
    // between, and m_bHeld records which state the destructor has to undo.
    explicit CTableLock(zvk::CMutexUtil& mtx) : m_mtx(mtx) { lock(); }
    ~CTableLock()
    {
        if (m_bHeld) {
            m_mtx.unlock();
        }
    }
    CTableLock(const CTableLock&) = delete;
    CTableLock& operator=(const CTableLock&) = delete;
    void lock()
    {
        m_mtx.lock();
        m_bHeld = true;
    }
    void unlock()
    {
        // The flag is cleared before the release, so the destructor, which unlocks only while the
        // flag is set, does not unlock a mutex it no longer holds.
        m_bHeld = false;
        m_mtx.unlock();
    }

private:
    zvk::CMutexUtil& m_mtx;
    bool m_bHeld = false;
};

} // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

CProcMngPri::CProcMngPri()
{
    // The three heads are plain sentinel nodes, not CProcInfo, so ToProcInfo gives null for them;
    // every list walk stops on reaching its own head.
    ListInit(lstIdle);
    ListInit(lstExited);
    ListInit(lstActive);
    // The expiry clock starts now, so ExpireExited does nothing during the first
    // kExpireIntervalTicks after construction.
    nLastExpireTick = Tick();
    InitBootTime();
    // The table reports itself as a monitor point (GetMonitorInfo) and as a maintenance source
    // (GetMtInfo); the destructor removes both before the records are torn down.
    if (CMonitor* pMonitor = CSingleton<CMonitor>::GetInstance()) {
        pMonitor->AddMonitorPoint(static_cast<IMonitorInfo*>(this));
    }
    CMtIntf::RegMtInfoCallback(static_cast<IMtInfo*>(this));
}

CProcMngPri::~CProcMngPri()
{
    CMtIntf::UnRegMtInfoCallback(static_cast<IMtInfo*>(this));
    if (CMonitor* pMonitor = CSingleton<CMonitor>::GetInstance()) {
        pMonitor->RemoveMonitorPoint(static_cast<IMonitorInfo*>(this));
    }
    // Give back the table's own reference of every record still held, so
    // that a table torn down after its users released theirs leaves nothing
    // behind. Records still held by callers survive until released (which
    // must happen before the table goes away).
    CMutexLockUtil lock(mtxTable);
    // Each round erases the first entry of the map, so the loop ends once every pid is gone; each
    // removal may cascade through DecProcInfoRef into parent and chain-root records.
    while (!mapProc.empty()) {
        RemoveProcInfo(mapProc.begin()->first);
    }
}

// ---------------------------------------------------------------------------
// Small helpers

void CProcMngPri::SetSleepForTest(SleepFn fn)
{
    g_sleepFn.store(fn);
}

void CProcMngPri::Sleep(uint32_t nMs)
{
    SleepFn fn = g_sleepFn.load();
    if (fn != nullptr) {
        fn(nMs);
    } else {
        zvk::CToolUtil::msleep(nMs);
    }
}

uint64_t CProcMngPri::Tick()
{
    return zvk::CGetTickClock::GetInstance()->GetClock();
}

CProcInfo* CProcMngPri::ToProcInfo(CListNode* pNode)
{
    // Gives null for a list head or for any node that is not a CProcInfo; the list walks check for
    // this.
    return dynamic_cast<CProcInfo*>(pNode);
}

CProcInfo* CProcMngPri::NewRecord(uint32_t nPid, uint32_t nPPid)
{
    // Serials rise by one for each new record, under the table lock. A copy made by NewRecordCopy
    // keeps the serial of the record it copies.
    ++nSerialSeq;
    return new CProcInfo(nPid, nPPid, nSerialSeq);
}

CProcInfo* CProcMngPri::NewRecordCopy(const CProcInfo& other)
{
    return new CProcInfo(other);
}

stProcUserInfo* CProcMngPri::NewUserInfo()
{
    return new stProcUserInfo();
}

void CProcMngPri::DeleteUserInfo(stProcUserInfo* pUserInfo)
{
    delete pUserInfo;
}

// ---------------------------------------------------------------------------
// Life of a record inside the table (mtxTable held)

void CProcMngPri::InsertProcInfo(CProcInfo* pInfo)
{
    // Any record already filed under the pid is taken out first, so its list membership, active
    // count and table reference are dealt with before the map slot is overwritten. Holders of the
    // old record keep it, detached.
    RemoveProcInfo(pInfo->nPid);
    // Capacity is a percentage of kProcMapBase: at 100 the limit is kProcMapBase, at 50 it is half
    // of it. It is checked after the removal above, so replacing an existing pid does not evict
    // another record.
    const uint32_t nLimit = nCapacityPct.load() * kProcMapBase / 100u;
    if (mapProc.size() >= nLimit) {
        EvictOne();
    }
    // A new record enters at the idle tail, the end that EvictOne takes last among idle records;
    // snapshot passes and ActivateProcInfo move it on from there.
    mapProc[pInfo->nPid] = pInfo;
    ListPushBack(*pInfo, lstIdle);
}

void CProcMngPri::RemoveProcInfo(uint32_t nPid)
{
    auto it = mapProc.find(nPid);
    if (it == mapProc.end()) {
        return;
    }
    // The record is unlinked first, while its links are still valid. The links are then nulled and
    // the active count corrected, and the table's own reference is returned last, because that may
    // delete the record.
    CProcInfo* pInfo = it->second;
    ListUnlink(*pInfo);
    // Out of the table means in no list: a stray relink would now fault
    // loudly instead of corrupting a list.
    pInfo->pPrev = nullptr;
    pInfo->pNext = nullptr;
    mapProc.erase(it);
    DeactivateProcInfo(pInfo);
    // If no one else holds the record, it is destroyed here, and pInfo must not be used after this
    // line.
    DecProcInfoRef(pInfo);
}

void CProcMngPri::EvictOne()
{
    // Victims are chosen from the exited list, then the idle list, then the active list, each time
    // from the head. The exited list runs oldest exit first and the idle list least recently
    // touched first, since MarkExited and TouchProcInfo both append at the tail.
    CListNode* pNode = nullptr;
    if (!ListEmpty(lstExited)) {
        pNode = lstExited.pNext;
    } else if (!ListEmpty(lstIdle)) {
        pNode = lstIdle.pNext;
    } else if (!ListEmpty(lstActive)) {
        pNode = lstActive.pNext;
    }
    // ToProcInfo gives null when all three lists are empty, and then nothing is evicted.
    if (CProcInfo* pVictim = ToProcInfo(pNode)) {
        RemoveProcInfo(pVictim->nPid);
    }
}

void CProcMngPri::ExpireExited()
{
    // Runs at most once every kExpireIntervalTicks, whoever calls it. The entry points that add
    // records call it first, so expiry needs no thread of its own.
    const uint64_t nNow = Tick();
    if (nNow < nLastExpireTick + kExpireIntervalTicks) {
        return;
    }
    nLastExpireTick = nNow;
    // MarkExited appends with the current tick, so exit ticks rise along the list, and the walk
    // can stop at the first record that is younger than kExitedExpireTicks.
    while (!ListEmpty(lstExited)) {
        CProcInfo* pInfo = ToProcInfo(lstExited.pNext);
        if (pInfo == nullptr || nNow < pInfo->nExitTick + kExitedExpireTicks) {
            break;
        }
        RemoveProcInfo(pInfo->nPid);
    }
}

void CProcMngPri::TouchProcInfo(CProcInfo* pInfo)
{
    // A record already at the idle tail stays where it is: the move would
    // write the same links into two more records for nothing.
    if (!pInfo->bActive && pInfo->pNext != &lstIdle) {
        // Active records keep their place. Any other record, idle or exited, moves to the idle
        // tail, which keeps the idle list least recently used first for EvictOne.
        ListUnlink(*pInfo);
        ListPushBack(*pInfo, lstIdle);
    }
}

void CProcMngPri::ActivateProcInfo(CProcInfo* pInfo)
{
    if (pInfo->bActive) {
        return;
    }
    // bMuteListeners suppresses the OnProcActive calls; RefreshProcSnap clears it when a pass
    // ends.
    if (!bMuteListeners) {
        // Listener calls under the table lock; they may re-enter the table.
        for (IProcListener* pListener : lstListeners) {
            if (pListener->OnProcActive(pInfo)) {
                ++pInfo->nRefCount; // the listener's reference
            }
        }
    }
    // The record is unlinked from whatever list holds it (idle, or exited for a record seen again)
    // and appended to the active list. bActive and nActiveCount change together, as
    // CheckInvariantsForTest expects.
    ListUnlink(*pInfo);
    ListPushBack(*pInfo, lstActive);
    pInfo->bActive = 1;
    ++nActiveCount;
}

void CProcMngPri::DeactivateProcInfo(CProcInfo* pInfo)
{
    // Only the flag and the count change here; the caller moves or unlinks the record itself.
    if (pInfo->bActive) {
        pInfo->bActive = 0;
        --nActiveCount;
    }
}

void CProcMngPri::MarkExited(CProcInfo* pInfo)
{
    // Also reached for a record that has already exited, for example when OnProcExit is called
    // twice: the record is then re-stamped and moved to the exited tail, which restarts its expiry
    // time.
    DeactivateProcInfo(pInfo);
    pInfo->nState = 2;
    ListUnlink(*pInfo);
    pInfo->nExitTick = Tick();
    ListPushBack(*pInfo, lstExited);
}

void CProcMngPri::SweepAfterSnap()
{
    // Called once every item of a pass has been merged. A matched record was moved to the active
    // list, so anything still idle was not seen by the pass and is marked exited.
    for (CListNode* pNode = lstIdle.pNext; pNode != &lstIdle;) {
        // The next node is taken before MarkExited relinks the current one into the exited list.
        CListNode* pNext = pNode->pNext;
        if (CProcInfo* pInfo = ToProcInfo(pNode)) {
            MarkExited(pInfo);
        }
        pNode = pNext;
    }
    // On the active list, nState 0 marks a record that the pass matched or created. Any other
    // value means the record was active before the pass but not seen in it. Survivors get 1, so
    // the next pass starts from a clean mark.
    for (CListNode* pNode = lstActive.pNext; pNode != &lstActive;) {
        CListNode* pNext = pNode->pNext;
        if (CProcInfo* pInfo = ToProcInfo(pNode)) {
            if (pInfo->nState != 0) {
                MarkExited(pInfo);
            } else {
                pInfo->nState = 1;
            }
        }
        pNode = pNext;
    }
}

bool CProcMngPri::IsSameProcess(const CProcItem& item, const CProcInfo& info) const
{
    // Only the path lengths are compared: a path seen through another mount
    // namespace or a renamed directory still names the same process.
    if (item.strExePath.size() != info.strExePath.size() || item.strComm != info.strComm ||
        item.strExeName != info.strExeName) {
        return false;
    }
    // An exited record is matched again only when the start time also agrees, so a reused pid
    // whose process has the same names does not revive it. For a live record the names are enough.
    if (info.nState == 2) {
        return item.nStartTime == info.nStartTime;
    }
    return true;
}

void CProcMngPri::FillFromItem(CProcInfo* pInfo, const CProcItem& item, int nReadCmdLine)
{
    pInfo->strExePath = item.strExePath;
    pInfo->nStartTime = item.nStartTime;
    pInfo->nStartTicks = item.nStartTicks;
    pInfo->strExeName = item.strExeName;
    pInfo->strComm = item.strComm;
    pInfo->strCmdLine = item.strCmdLine;
    // The control-group text is written only when IsHostCgroupText accepts it; otherwise the
    // previous text stays.
    if (IsHostCgroupText(item.strCgroup)) {
        pInfo->strCgroup = item.strCgroup;
    }
    pInfo->strArgOffsets = item.strArgOffsets;
    // With nReadCmdLine set to 1, an empty command line from the item is read again from /proc for
    // the pid; with 0 it stays empty.
    if (nReadCmdLine == 1 && pInfo->strCmdLine.empty()) {
        GetProcCmdLine(pInfo->nPid, pInfo->strCmdLine, 1);
    }
}

CProcInfo* CProcMngPri::NewProcInfoFromItem(const CProcItem& item, int nReadCmdLine)
{
    // The returned pointer carries only the table's reference. Callers that hand the record out
    // add their own, as QueryProcInfo does.
    CProcInfo* pInfo = NewRecord(item.nPid, item.nPPid);
    FillFromItem(pInfo, item, nReadCmdLine);
    InsertProcInfo(pInfo);
    return pInfo;
}

// ---------------------------------------------------------------------------
// Reference counting

void CProcMngPri::DecProcInfoRef(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    if (pInfo->nRefCount == 0) {
        // Given back more often than handed out. Decrementing would wrap the
        // count and pin the record forever; leave it as it is.
        KORVO_LOG(zvk::LOG_ERROR, kModule, "exception:%u!!!", pInfo->nPid);
        return;
    }
    // At zero, every listener hears OnProcRemoved before the delete. The destructor gives back the
    // record's parent and chain-root references through this same method, so one release can free
    // a whole run of ancestors that no one else holds.
    if (--pInfo->nRefCount == 0) {
        for (IProcListener* pListener : lstListeners) {
            pListener->OnProcRemoved(pInfo->nPid);
        }
        delete pInfo; // the one place records die
    }
}

void CProcMngPri::ReleaseProcInfo(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    // Counts change only under the table lock. Because the lock is re-entrant, code already inside
    // the table may call this too, as OnProcFork does.
    CMutexLockUtil lock(mtxTable);
    DecProcInfoRef(pInfo);
}

void CProcMngPri::ReleaseProcInfoList(std::list<CProcInfo*>& lstInfo)
{
    {
        CMutexLockUtil lock(mtxTable);
        for (CProcInfo* pInfo : lstInfo) {
            DecProcInfoRef(pInfo);
        }
    }
    // Cleared after the lock is dropped. The pointers must not be used once released, because any
    // of them may have been deleted.
    lstInfo.clear();
}

CProcInfo* CProcMngPri::AddProcInfoRef(CProcInfo* pInfo)
{
    if (pInfo != nullptr) {
        CMutexLockUtil lock(mtxTable);
        ++pInfo->nRefCount;
    }
    return pInfo;
}

void CProcMngPri::AssignProcInfo(CProcInfo*& pVar, CProcInfo* pInfo)
{
    CMutexLockUtil lock(mtxTable);
    // The new reference is taken first, so assigning the record the variable
    // already holds cannot destroy it on the way.
    if (pInfo != nullptr) {
        ++pInfo->nRefCount;
    }
    // Example: pVar already holds A, whose count is 2, and pInfo is A. The count goes 2, then 3,
    // then back to 2, and A survives the assignment.
    CProcInfo* pOld = pVar;
    pVar = pInfo;
    if (pOld != nullptr) {
        DecProcInfoRef(pOld);
    }
}

// ---------------------------------------------------------------------------
// Listeners

void CProcMngPri::RegProcListener(IProcListener* pListener)
{
    // Listeners are called with the table lock held (ActivateProcInfo, DecProcInfoRef), so
    // registering under the same lock keeps another thread from changing the list during those
    // calls.
    CMutexLockUtil lock(mtxTable);
    lstListeners.push_back(pListener);
}

void CProcMngPri::UnRegProcListener(IProcListener* pListener)
{
    CMutexLockUtil lock(mtxTable);
    // Only the first entry is removed, so a listener registered twice stays registered once.
    auto it = std::find(lstListeners.begin(), lstListeners.end(), pListener);
    if (it != lstListeners.end()) {
        lstListeners.erase(it);
    }
}

void CProcMngPri::NotifyProcRemoved(uint32_t nPid)
{
    // The listener list belongs to the table lock; it is re-entrant, so
    // callers that already hold it are fine.
    CMutexLockUtil lock(mtxTable);
    for (IProcListener* pListener : lstListeners) {
        pListener->OnProcRemoved(nPid);
    }
}

// Does nothing here. InitProcSnap calls it for each record, with a reference held, before the
// record is refreshed.
void CProcMngPri::OnSnapProcInfo(uint32_t, CProcInfo*)
{
}

// ---------------------------------------------------------------------------
// Snapshot passes

void CProcMngPri::OnProcExit(uint32_t nPid)
{
    // Pid 0 never names a record, as in the other pid entry points.
    if (nPid == 0) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    auto it = mapProc.find(nPid);
    if (it != mapProc.end()) {
        // The record is only marked exited; it stays in the map for lookups until ExpireExited or
        // eviction removes it.
        MarkExited(it->second);
    }
}

bool CProcMngPri::BeginProcSnap(bool bForce, bool bExclusiveArg)
{
    {
        // A call is refused when it comes less than kSnapMinIntervalTicks after the last pass and
        // is neither forced nor exclusive, when an exclusive pass is claimed, or when it is not
        // forced and a pass is running.
        CMutexLockUtil lock(mtxTable);
        const uint64_t nNow = Tick();
        if (nNow - nLastRefreshTick <= kSnapMinIntervalTicks && !bForce && !bExclusiveArg) {
            return false;
        }
        // An exclusive claim lasts until the same OS thread calls EndExclusiveSnap. In between,
        // every call is refused, forced or not.
        if (bExclusive) {
            return false;
        }
        if (!bForce && bRefreshing.load()) {
            return false;
        }
        if (bExclusiveArg) {
            bExclusive = 1;
            nExclusiveTid = zvk::CThreadUtil::GetCurrOsThreadId();
        }
    }
    // A running pass is waited out without the lock, polling every kSnapPauseMs. bRefreshing is
    // then tested and set again under the lock, so of several waiters only one claims the pass and
    // the others keep looping.
    for (;;) {
        while (bRefreshing.load()) {
            Sleep(kSnapPauseMs);
        }
        CMutexLockUtil lock(mtxTable);
        if (!bRefreshing.load()) {
            bRefreshing.store(1);
            return true;
        }
    }
}

bool CProcMngPri::RefreshProcSnap(bool bForce, bool bExclusiveArg, int32_t nEnumArg)
{
    if (!BeginProcSnap(bForce, bExclusiveArg)) {
        return false;
    }
    // /proc is read for every process before the table lock is taken, so lookups are not held up
    // by the scan, and the pause that follows gives them room before the merge.
    std::list<CProcItem> lstItems;
    ListProcItems(lstItems, static_cast<int32_t>(kProcMapBase), true, nEnumArg);
    Sleep(kSnapPauseMs);
    {
        CTableLock lock(mtxTable);
        ExpireExited();
        // Stamped when the merge starts; this is the time the minimum interval in BeginProcSnap
        // measures from.
        nLastRefreshTick = Tick();
        uint32_t nCount = 0;
        for (auto it = lstItems.begin(); it != lstItems.end();) {
            // Example with kSnapBatch at B: items 1 to B-1 are merged with counts 1 to B-1, count
            // B only pauses, and item B is merged with count B+1. A pause uses up a count, not an
            // item.
            ++nCount;
            if (nCount % kSnapBatch == 0) {
                // Let lookups and events of other threads in between batches.
                lock.unlock();
                Sleep(kSnapPauseMs);
                lock.lock();
                continue; // same item, counter incremented again
            }
            const CProcItem& item = *it;
            // The pid is looked up afresh for each item, because during a pause other threads may
            // have replaced or removed its record.
            auto found = mapProc.find(item.nPid);
            // A match refreshes the start times, and nState 0 marks the record as seen for
            // SweepAfterSnap.
            if (found != mapProc.end() && IsSameProcess(item, *found->second)) {
                CProcInfo* pInfo = found->second;
                pInfo->nStartTime = item.nStartTime;
                pInfo->nStartTicks = item.nStartTicks;
                pInfo->nState = 0;
                ActivateProcInfo(pInfo);
            } else if (nActiveCount.load() <= kSnapMaxActive) {
                // A pid whose process changed gets a new record; inserting it
                // removes the old one.
                CProcInfo* pInfo = NewProcInfoFromItem(item, 1);
                // New records are added only while the active count is at most kSnapMaxActive.
                // Beyond that, an unmatched process is left out of the pass, and any old record of
                // its pid is swept as exited.
                ActivateProcInfo(pInfo);
            }
            ++it;
        }
        // The sweep and the end of the pass happen in the same hold of the lock as the merge, so
        // other threads see either the old lists or the finished ones.
        SweepAfterSnap();
        bRefreshing.store(0);
        bMuteListeners = 0;
    }
    lstItems.clear();
    // The items are freed and a last pause taken outside the lock, since nothing here needs the
    // table.
    Sleep(kSnapEndPauseMs);
    return true;
}

void CProcMngPri::EndExclusiveSnap()
{
    CMutexLockUtil lock(mtxTable);
    // Only the thread that claimed the exclusive pass can end it; a call from any other thread
    // leaves the claim in place.
    if (bExclusive == 1 && nExclusiveTid == zvk::CThreadUtil::GetCurrOsThreadId()) {
        bExclusive = 0;
        nExclusiveTid = 0;
    }
}

void CProcMngPri::InitProcSnap(bool bForce, int32_t nEnumArg)
{
    // exchange marks the start-up scan as done and reports whether it already was, so only the
    // first call runs unless bForce is set.
    if (bSnapInitDone.exchange(true) && !bForce) {
        return;
    }
    KORVO_LOG(zvk::LOG_INFO, kModule, "on start init proc snap.");
    // nSnapState 1, 2 and 3 mark scan running, scan done and per-record work done; GetMonitorInfo
    // reports it as ProcSnapInit.
    nSnapState.store(1);
    // The pass is forced and exclusive, so neither the minimum interval nor a running pass refuses
    // it, and other passes are held off until EndExclusiveSnap.
    RefreshProcSnap(true, true, nEnumArg);
    EndExclusiveSnap();
    nSnapState.store(2);

    std::map<uint32_t, std::string> mapWatch;
    CMutexLockUtil lock(mtxTable);
    // Walk a copy of the pids: building a chain may create parent records,
    // and a full table evicts on insert.
    std::vector<uint32_t> vecPids;
    vecPids.reserve(mapProc.size());
    for (const auto& kv : mapProc) {
        vecPids.push_back(kv.first);
    }
    for (uint32_t nPid : vecPids) {
        auto it = mapProc.find(nPid);
        if (it == mapProc.end()) {
            continue;
        }
        CProcInfo* pInfo = it->second;
        ++pInfo->nRefCount; // keep it alive should this very work evict it
        OnSnapProcInfo(nPid, pInfo);
        // Example: a process started 12,345 ticks after boot gets the stamp 123,450,000. The same
        // stamp goes to each of its threads in the cache, and OnProcExec later skips events whose
        // time is not newer than it.
        const uint64_t nStamp = GetProcStartTime(nPid, true) * kTicksToStamp;
        pInfo->nEventTime = nStamp;
        RefreshProcUserInfo(pInfo);
        // The chain is built after the owner record and before its JSON: the walk may create
        // parent records, and the JSON text is made from the finished chain.
        BuildProcChain(pInfo);
        SyncProcInfo(pInfo);
        BuildProcChainJson(pInfo);
        for (uint64_t nTid : zvk::GetProcessUtil()->GetThreadIds(nPid)) {
            AddTidCache(static_cast<uint32_t>(nTid), static_cast<int32_t>(nPid), nStamp);
        }
        // Kernel swap threads have no executable and are known only by comm; their pids go to the
        // monitor's watch list.
        if (pInfo->strExeName.empty() && pInfo->strExePath.empty() &&
            CStringUtil::stringStartWith(pInfo->strComm, "kswapd")) {
            mapWatch[nPid] = pInfo->strComm;
            KORVO_LOG(zvk::LOG_INFO, kModule, "get kswap proc init name[%s], comm[%s] path[%s], cmdline[%s] pid[%d]",
                      pInfo->strExeName.c_str(), pInfo->strComm.c_str(), pInfo->strExePath.c_str(),
                      pInfo->strCmdLine.c_str(), static_cast<int>(nPid));
        }
        // Returns the hold taken above; if this work evicted the record, it is deleted here.
        DecProcInfoRef(pInfo);
    }
    if (CMonitor* pMonitor = CSingleton<CMonitor>::GetInstance()) {
        pMonitor->SetWatcherProcess(mapWatch);
        pMonitor->SetMonitorIOEnable(true);
    }
    nSnapState.store(3);
    KORVO_LOG(zvk::LOG_INFO, kModule, "on finish init proc snap.");
}

void CProcMngPri::SetCapacityPercent(uint32_t nPercent)
{
    // InsertProcInfo reads this on each insert, so lowering it shrinks the table by one eviction
    // per insert, not all at once.
    nCapacityPct.store(nPercent);
}

// ---------------------------------------------------------------------------
// Lookups

bool CProcMngPri::ExeStillThere(CProcInfo* pInfo, bool bExeCheckArg)
{
    // The check runs only when the caller asks for it or SetExeCheck has switched it on for the
    // whole table.
    if (!bExeCheckArg && !bExeCheck.load()) {
        return true;
    }
    // A chain that reaches its root in few steps vouches for the process;
    // otherwise the executable link must still be readable.
    if (pInfo->pChainRoot == nullptr || pInfo->nDepth - pInfo->pChainRoot->nDepth > kExeCheckDepth) {
        // Example: depth 35 under a root of depth 1 gives 34, which is over kExeCheckDepth, so the
        // exe link is read. A record without a chain root is always read. An empty link means the
        // process is gone or unreadable, and the lookup fails.
        std::string strExe;
        GetProcExe(pInfo->nPid, strExe);
        return !strExe.empty();
    }
    return true;
}

void CProcMngPri::HandOut(CProcInfo* pInfo, CProcInfo*& pOut)
{
    // Every successful lookup goes through here: one reference for the caller, and a move to the
    // idle tail so that records in use are evicted last.
    pOut = pInfo;
    ++pInfo->nRefCount;
    TouchProcInfo(pInfo);
}

bool CProcMngPri::GetProcInfo(uint32_t nPid, CProcInfo*& pOut, bool bExeCheckArg)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    auto it = mapProc.find(nPid);
    // A record that fails the exe check stays in the table; only this lookup fails.
    if (it == mapProc.end() || !ExeStillThere(it->second, bExeCheckArg)) {
        return false;
    }
    HandOut(it->second, pOut);
    return true;
}

bool CProcMngPri::GetActiveProcInfo(uint32_t nPid, CProcInfo*& pOut)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    auto it = mapProc.find(nPid);
    if (it == mapProc.end()) {
        return false;
    }
    // Unlike the other lookups, this one neither moves the record in the lists nor checks the exe.
    // pOut is nulled for an inactive record but left untouched when the pid is unknown.
    if (it->second->bActive) {
        pOut = it->second;
        ++pOut->nRefCount;
        return true;
    }
    pOut = nullptr;
    return false;
}

CProcInfo* CProcMngPri::GetParentProcInfo(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return nullptr;
    }
    uint32_t nPPid = 0;
    uint64_t nParentKey = 0;
    {
        CMutexLockUtil lock(mtxTable);
        // A linked parent is returned with one more reference. Otherwise the pid and parent start
        // key are copied out and the lock dropped before GetProcInfoByStartKey takes it again; the
        // parent found there is not linked to pInfo.
        if (pInfo->pParent != nullptr) {
            ++pInfo->pParent->nRefCount;
            return pInfo->pParent;
        }
        nPPid = pInfo->nPPid;
        nParentKey = pInfo->nParentStartKey;
    }
    CProcInfo* pParentInfo = nullptr;
    if (GetProcInfoByStartKey(nPPid, nParentKey, pParentInfo, false)) {
        return pParentInfo;
    }
    return nullptr;
}

CProcInfo* CProcMngPri::GetChainRootProcInfo(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return nullptr;
    }
    CMutexLockUtil lock(mtxTable);
    if (pInfo->pChainRoot == nullptr) {
        return nullptr;
    }
    // Null while the chain is unbuilt or released; a root record returns itself, with a reference
    // added.
    ++pInfo->pChainRoot->nRefCount;
    return pInfo->pChainRoot;
}

bool CProcMngPri::GetProcInfoByStartKey(uint32_t nPid, uint64_t nStartKey, CProcInfo*& pOut, bool bExeCheckArg)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    auto it = mapProc.find(nPid);
    if (it == mapProc.end()) {
        return false;
    }
    CProcInfo* pInfo = it->second;
    // A key of 0 matches any record of the pid. A record without a key adopts the asked key when
    // the start ticks agree: key 123,450,000,000 gives 12,345 ticks, so a record with nStartTicks
    // 12,345 takes the key and matches from then on.
    if (nStartKey != 0 && pInfo->nStartKey != nStartKey) {
        if (pInfo->nStartKey == 0 && pInfo->nStartTicks == nStartKey / kStartKeyPerTick) {
            pInfo->nStartKey = nStartKey;
            KORVO_LOG(zvk::LOG_INFO, kModule, "refresh start time:%u, %llu", nPid,
                      static_cast<unsigned long long>(nStartKey));
        } else {
            return false; // the pid belongs to another process now, or the key is stale
        }
    }
    if (!ExeStillThere(pInfo, bExeCheckArg)) {
        return false;
    }
    HandOut(pInfo, pOut);
    return true;
}

void CProcMngPri::GetActivePids(std::vector<uint32_t>& vecPids)
{
    {
        CMutexLockUtil lock(mtxTable);
        // Appends to vecPids without clearing it.
        for (CListNode* pNode = lstActive.pNext; pNode != &lstActive; pNode = pNode->pNext) {
            if (CProcInfo* pInfo = ToProcInfo(pNode)) {
                vecPids.push_back(pInfo->nPid);
            }
        }
    }
    // The pause after a long list comes outside the lock, so it slows the caller rather than the
    // table.
    if (vecPids.size() > kManyPids) {
        Sleep(kManyPidsPauseMs);
    }
}

void CProcMngPri::GetPidsByExe(std::vector<uint32_t>& vecPids, const std::string& strExePath,
                               const std::string& strExeName)
{
    {
        CMutexLockUtil lock(mtxTable);
        for (CListNode* pNode = lstActive.pNext; pNode != &lstActive; pNode = pNode->pNext) {
            CProcInfo* pInfo = ToProcInfo(pNode);
            // The path length is compared first as a cheap filter, then the name, then the whole
            // path.
            if (pInfo != nullptr && pInfo->strExePath.size() == strExePath.size() &&
                pInfo->strExeName == strExeName && pInfo->strExePath == strExePath) {
                vecPids.push_back(pInfo->nPid);
            }
        }
    }
    // Here the pause depends on the active count, not on how many pids matched.
    if (nActiveCount.load() > kManyPids) {
        Sleep(kManyPidsPauseMs);
    }
}

// ---------------------------------------------------------------------------
// Record creation and refresh

bool CProcMngPri::QueryProcInfo(uint32_t nPid, uint32_t nPPid, CProcInfo*& pOut, bool bSkipCheck)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    // Entry points that may add a record expire old exited ones first, which also makes room
    // before the insert.
    ExpireExited();
    auto it = mapProc.find(nPid);
    // Fast path: the current exe link and comm from /proc are compared with the record. When both
    // are empty the process cannot be read, and the query fails even though a record exists.
    if (it != mapProc.end() && !bSkipCheck) {
        std::string strExe;
        std::string strComm;
        GetProcExe(nPid, strExe);
        GetProcComm(nPid, strComm);
        if (strExe.empty() && strComm.empty()) {
            return false;
        }
        if (strExe == it->second->strExePath && strComm == it->second->strComm) {
            HandOut(it->second, pOut);
            return true;
        }
    }
    // A full read covers bSkipCheck, a missing record, and an exe or comm that changed.
    // IsSameProcess then decides between handing out the old record and filing a new one that
    // replaces it.
    CProcItem item;
    item.nPid = nPid;
    item.nPPid = nPPid;
    if (!FillProcItem(item)) {
        return false;
    }
    it = mapProc.find(nPid);
    if (it != mapProc.end() && IsSameProcess(item, *it->second)) {
        HandOut(it->second, pOut);
        return true;
    }
    CProcInfo* pInfo = NewProcInfoFromItem(item, 0);
    // nState 1 marks the record live outside a snapshot pass. The added count is the caller's; the
    // constructor's count is the table's.
    pInfo->nState = 1;
    ++pInfo->nRefCount;
    pOut = pInfo;
    return true;
}

bool CProcMngPri::CreateProcInfoByItem(uint32_t nPid, CProcItem& item, CProcInfo*& pOut, int32_t)
{
    // An item with neither a parent pid nor a command line is refused. The record is filed without
    // a match test and replaces any record of the pid.
    if (nPid == 0 || (item.nPPid == 0 && item.strCmdLine.empty())) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    ExpireExited();
    CProcInfo* pInfo = NewProcInfoFromItem(item, 0);
    pInfo->nState = 1;
    ++pInfo->nRefCount;
    pOut = pInfo;
    return true;
}

bool CProcMngPri::CreateProcInfoByPid(uint32_t nPid, CProcInfo*& pOut)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    ExpireExited();
    CProcItem item;
    item.nPid = nPid;
    if (!FillProcItem(item)) {
        return false;
    }
    CProcInfo* pInfo = NewProcInfoFromItem(item, 1);
    pInfo->nState = 1;
    ++pInfo->nRefCount;
    pOut = pInfo;
    return true;
}

bool CProcMngPri::CreateProcInfoByStartKey(uint32_t nPid, uint64_t nStartKey, CProcInfo*& pOut)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    ExpireExited();
    CProcItem item;
    item.nPid = nPid;
    if (!FillProcItem(item)) {
        return false;
    }
    // A key that disagrees with the start ticks read from /proc means the pid now belongs to
    // another process, and no record is made. For example, key 123,450,000,000 requires 12,345
    // ticks.
    if (nStartKey != 0 && item.nStartTicks != nStartKey / kStartKeyPerTick) {
        KORVO_LOG(zvk::LOG_WARN, kModule, "start time not match on create proc_info:%u, %llu, %llu", nPid,
                  static_cast<unsigned long long>(item.nStartTicks),
                  static_cast<unsigned long long>(nStartKey / kStartKeyPerTick));
        return false;
    }
    CProcInfo* pInfo = NewProcInfoFromItem(item, 1);
    pInfo->nState = 1;
    ++pInfo->nRefCount;
    // Set after FillFromItem, which leaves the key untouched.
    pInfo->nStartKey = nStartKey;
    pOut = pInfo;
    return true;
}

bool CProcMngPri::RefreshProcInfoByPid(uint32_t nPid, CProcInfo*& pOut, CProcItem& item)
{
    if (nPid == 0) {
        return false;
    }
    // /proc is read before the lock is taken.
    item.nPid = nPid;
    FillProcItem(item);
    CMutexLockUtil lock(mtxTable);
    auto it = mapProc.find(nPid);
    if (it == mapProc.end()) {
        return false;
    }
    pOut = it->second;
    // The parent pid in the item is replaced by the record's own, so a refresh does not change the
    // parent pid.
    item.nPPid = pOut->nPPid;
    // A count below 2 means only the table holds the record, so it is rewritten in place.
    // Otherwise CopyOnWrite files a copy under the pid and moves pOut to it, and the holders keep
    // the old values.
    if (pOut->nRefCount < 2) {
        TouchProcInfo(pOut);
    } else {
        CopyOnWrite(pOut);
    }
    FillFromItem(pOut, item, 0);
    ++pOut->nRefCount;
    return true;
}

bool CProcMngPri::UpdateProcInfoByEvent(uint32_t nPid, const stProcEvent& event, CProcInfo*& pOut)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    auto it = mapProc.find(nPid);
    if (it == mapProc.end()) {
        // An unknown pid gets a record built from the event alone, with nothing read from /proc.
        ExpireExited();
        CProcInfo* pInfo = NewProcInfoFromEvent(event);
        pInfo->nState = 1;
        ++pInfo->nRefCount;
        pOut = pInfo;
        return true;
    }
    pOut = it->second;
    if (pOut->nRefCount < 2) {
        TouchProcInfo(pOut);
    } else {
        CopyOnWrite(pOut);
    }
    FillFromEvent(pOut, event);
    ++pOut->nRefCount;
    return true;
}

bool CProcMngPri::CreateChildProcInfo(uint32_t nPid, uint32_t nPPid, uint64_t nEventTime, CProcInfo* pParentInfo)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    ExpireExited();
    CProcInfo* pInfo = NewRecord(nPid, nPPid);
    pInfo->nEventTime = nEventTime;
    // Filed before the parent link is set; InsertProcInfo touches only the map and the lists.
    InsertProcInfo(pInfo);
    pInfo->pParent = pParentInfo; // the caller's reference passes to the child
    pInfo->nState = 1;
    // With a parent, the child starts with the parent's texts one level deeper. Without one, the
    // command line and exe come from /proc, and the control-group text is read only when both of
    // those reads succeed. The result is true either way.
    if (pParentInfo != nullptr) {
        pInfo->strCmdLine = pParentInfo->strCmdLine;
        pInfo->strExePath = pParentInfo->strExePath;
        pInfo->strCgroup = pParentInfo->strCgroup;
        pInfo->nDepth = pParentInfo->nDepth + 1;
    } else if (ReadCmdLineWithOffsets(nPid, pInfo->strCmdLine, pInfo->strArgOffsets) &&
               GetProcExe(nPid, pInfo->strExePath)) {
        GetProcCgroup(nPid, pInfo->strCgroup);
    }
    return true;
}

void CProcMngPri::CreateForkedProcInfo(uint32_t nPid, uint32_t nPPid, uint64_t nEventTime, bool bExeCheckArg)
{
    if (nPid == 0 || nPPid == 0) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    ExpireExited();
    // The record is built outside the table and filed last, so the parent lookup below can neither
    // find nor evict it; filing it removes any older record of the pid.
    CProcInfo* pInfo = NewRecord(nPid, nPPid);
    pInfo->nEventTime = nEventTime;
    CProcInfo* pParentInfo = nullptr;
    // Key 0 accepts the pid's current record, whatever its start. Failing that, the parent is read
    // from /proc and filed. Either way, pParent keeps the reference obtained here.
    if (GetProcInfoByStartKey(nPPid, 0, pParentInfo, bExeCheckArg) || CreateProcInfoByPid(nPPid, pParentInfo)) {
        pInfo->pParent = pParentInfo; // keeps the lookup's reference
        pInfo->nDepth = pParentInfo->nDepth + 1;
        InheritFromParent(pInfo, pParentInfo);
    }
    pInfo->nState = 1;
    InsertProcInfo(pInfo);
}

void CProcMngPri::SetStartKeys(CProcInfo* pInfo, uint64_t nStartKey, uint64_t nParentStartKey)
{
    // Example: key 123,450,000,000 gives nStartTicks 12,345, which TicksToEpoch turns into seconds
    // since the epoch.
    pInfo->nStartKey = nStartKey;
    pInfo->nParentStartKey = nParentStartKey;
    pInfo->nStartTicks = nStartKey / kStartKeyPerTick;
    pInfo->nStartTime = TicksToEpoch(pInfo->nStartTicks);
}

void CProcMngPri::OnProcFork(uint32_t nPid, uint32_t nPPid, uint64_t nStartKey, uint64_t nParentStartKey,
                             bool bExeCheckArg)
{
    if (nPid == 0) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    ExpireExited();
    CProcInfo* pInfo = nullptr;
    bool bNew = false;
    auto it = mapProc.find(nPid);
    // The record is reused only when its start key equals the event's. Any other record of the pid
    // belongs to an earlier process, and a fresh record is built to replace it.
    if (it != mapProc.end() && it->second->nStartKey == nStartKey) {
        pInfo = it->second;
        pInfo->nPPid = nPPid;
        // Creating the parent below may evict this record from a full
        // table; hold it until we are done.
        ++pInfo->nRefCount;
    } else {
        pInfo = NewRecord(nPid, nPPid);
        bNew = true;
    }
    // Written on both paths, so a reused record also takes the new parent key.
    SetStartKeys(pInfo, nStartKey, nParentStartKey);
    CProcInfo* pParentInfo = nullptr;
    if (GetProcInfoByStartKey(nPPid, nParentStartKey, pParentInfo, bExeCheckArg) ||
        CreateProcInfoByStartKey(nPPid, nParentStartKey, pParentInfo)) {
        if (pParentInfo == pInfo) {
            // A process reported as its own parent: a self link would pin the
            // record forever.
            DecProcInfoRef(pParentInfo);
        } else {
            // An earlier parent link is returned before the new one is stored.
            if (pInfo->pParent != nullptr) {
                ReleaseProcInfo(pInfo->pParent);
            }
            pInfo->pParent = pParentInfo;
            if (pParentInfo != nullptr) {
                pInfo->nDepth = pParentInfo->nDepth + 1;
            }
            // Only a fresh record copies its identity from the parent; a reused record keeps its
            // own texts.
            if (bNew) {
                InheritFromParent(pInfo, pParentInfo);
            }
        }
    }
    pInfo->nState = 1;
    if (bNew) {
        InsertProcInfo(pInfo); // removes an older record of the pid (pid reuse)
    } else {
        // Returns the hold taken above; the record stays in the map with the table's reference.
        DecProcInfoRef(pInfo);
    }
}

bool CProcMngPri::OnProcExec(uint32_t nPid, uint64_t nStartKey, uint64_t nParentStartKey, const stProcEvent& event,
                             CProcInfo*& pOut)
{
    if (nPid == 0) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    auto it = mapProc.find(nPid);
    // Unknown pid: a fresh record is built from the event and filed at once, with one reference
    // for the caller.
    if (it == mapProc.end()) {
        ExpireExited();
        CProcInfo* pInfo = NewProcInfoFromEvent(event);
        pInfo->nState = 1;
        ++pInfo->nRefCount;
        SetStartKeys(pInfo, nStartKey, nParentStartKey);
        pOut = pInfo;
        return true;
    }
    CProcInfo* pInfo = it->second;
    bool bNew = false;
    // When only the table holds the record, a matching key means an update in place. A different
    // key means the pid now belongs to another process, so the old record is dropped and a new one
    // is built outside the table.
    if (pInfo->nRefCount < 2) {
        if (pInfo->nStartKey == nStartKey) {
            pOut = pInfo;
            TouchProcInfo(pInfo);
        } else {
            KORVO_LOG(zvk::LOG_WARN, kModule, "pid rotation only fork:%u, %llu, %llu", nPid,
                      static_cast<unsigned long long>(nStartKey), static_cast<unsigned long long>(pInfo->nStartKey));
            RemoveProcInfo(nPid);
            pOut = NewRecord(nPid, event.nPPid);
            bNew = true;
        }
    } else if (pInfo->nStartKey == nStartKey) {
        if (event.nEventTime <= pInfo->nEventTime) {
            return true; // stale event: nothing written, no reference added
        }
        // When the record is held elsewhere, it is the same process and the event is newer, the
        // holders keep the old record and a copy takes its place.
        pOut = pInfo;
        CopyOnWrite(pOut);
    } else {
        KORVO_LOG(zvk::LOG_WARN, kModule, "pid rotation:%u, %llu, %llu", nPid,
                  static_cast<unsigned long long>(nStartKey), static_cast<unsigned long long>(pInfo->nStartKey));
        RemoveProcInfo(nPid); // holders of the old record keep it, detached
        pOut = NewRecord(nPid, event.nPPid);
        bNew = true;
    }
    // All three paths meet here: the event fills pOut and the caller's reference is added. A fresh
    // record is filed only now; the old record of the pid was already removed above.
    FillFromEvent(pOut, event);
    ++pOut->nRefCount;
    SetStartKeys(pOut, nStartKey, nParentStartKey);
    if (bNew) {
        pOut->nState = 1;
        InsertProcInfo(pOut);
    }
    return true;
}

CProcInfo* CProcMngPri::NewProcInfoFromEvent(const stProcEvent& event)
{
    CProcInfo* pInfo = NewRecord(event.nPid, event.nPPid);
    FillFromEvent(pInfo, event);
    InsertProcInfo(pInfo);
    return pInfo;
}

void CProcMngPri::FillFromEvent(CProcInfo* pInfo, const stProcEvent& event)
{
    pInfo->strExePath = event.strExePath;
    pInfo->strExeName = event.strExeName;
    pInfo->strComm = event.strComm;
    pInfo->nStartTime = event.nStartTime;
    pInfo->nStartTicks = event.nStartTicks;
    pInfo->strCmdLine = event.strCmdLine;
    if (IsHostCgroupText(event.strCgroup)) {
        pInfo->strCgroup = event.strCgroup;
    }
    pInfo->strArgOffsets = event.strArgOffsets;
    pInfo->strEventText1 = event.strText1;
    pInfo->strEventText2 = event.strText2;
    pInfo->strEventText3 = event.strText3;

    // Nested inside the caller's hold of the same re-entrant lock. An existing owner record has
    // its exe fields reset, for FillExeOwner to fill again, and its update time stamped; a new
    // owner record is attached only at the end.
    CMutexLockUtil lock(mtxTable);
    stProcUserInfo* pUser = pInfo->pUserInfo;
    const bool bAttach = (pUser == nullptr);
    if (pUser != nullptr) {
        pUser->nExeGid = -1;
        pUser->nExeUid = -1;
        pUser->nExeMode = 0;
        pUser->nUpdateTime = static_cast<uint32_t>(zvk::CTimeUtil::GetCurrentDetailTm());
        pUser->strAux.clear();
    } else {
        pUser = NewUserInfo();
    }
    // Inherited example: with nRuid 1000 from the parent, an event carrying nRuid -1 keeps 1000,
    // and one carrying 0 sets 0; nEuid keeps the inherited value either way. An owner record that
    // is not inherited takes both ids from the event.
    if (!pUser->bInherited) {
        pUser->nRuid = event.nRuid;
        pUser->nEuid = event.nEuid;
    } else if (event.nRuid != -1 || pUser->nRuid == -1) {
        pUser->nRuid = event.nRuid; // an inherited effective id is kept
    }
    pUser->nRgid = event.nRgid;
    pUser->nEgid = event.nEgid;
    pUser->nSession = event.nSession;
    pUser->strCwd = event.strCwd;
    pUser->strTtyName = event.strTtyName;
    // From here on the owner record counts as the record's own, so the next event overwrites both
    // ids.
    pUser->bInherited = 0;
    if (bAttach) {
        pInfo->pUserInfo = pUser;
    }
}

void CProcMngPri::CopyOnWrite(CProcInfo*& pOut)
{
    CProcInfo* pOld = pOut;
    // The copy constructor brings only pid, parent pid, serial and depth, with a count of 1. The
    // links are copied here and each gets a reference of its own, so the old and the new record
    // can be released independently.
    CProcInfo* pCopy = NewRecordCopy(*pOld);
    pCopy->nState = 1;
    pCopy->pParent = pOld->pParent;
    pCopy->nDepth = pOld->nDepth;
    pCopy->pChainRoot = pOld->pChainRoot;
    pCopy->strCgroup = pOld->strCgroup;
    if (pCopy->pParent != nullptr) {
        ++pCopy->pParent->nRefCount;
        // Of the parent's owner record, only the real user id and the session pass on, marked as
        // inherited; the other owner fields are not copied.
        if (const stProcUserInfo* pParentUser = pCopy->pParent->pUserInfo) {
            stProcUserInfo* pUser = NewUserInfo();
            pUser->bInherited = 1;
            pUser->nRuid = pParentUser->nRuid;
            pUser->nSession = pParentUser->nSession;
            pCopy->pUserInfo = pUser;
        }
    }
    if (pCopy->pChainRoot != nullptr) {
        ++pCopy->pChainRoot->nRefCount;
    }
    InsertProcInfo(pCopy); // the old record leaves the table and lives on for its holders
    // The caller's pointer now names the copy, which the caller fills next. Apart from the
    // control-group text, the copy's texts start empty.
    pOut = pCopy;
}

void CProcMngPri::InheritFromParent(CProcInfo* pChild, CProcInfo* pParentInfo)
{
    if (pChild == nullptr || pParentInfo == nullptr) {
        return;
    }
    // The child gets an owner record only when the parent has one; in that case the child's
    // previous owner record is deleted and replaced.
    if (const stProcUserInfo* pParentUser = pParentInfo->pUserInfo) {
        stProcUserInfo* pUser = NewUserInfo();
        pUser->bInherited = 1;
        pUser->nSession = pParentUser->nSession;
        pUser->nRuid = pParentUser->nRuid;
        pUser->nEuid = pParentUser->nEuid;
        pUser->nRgid = pParentUser->nRgid;
        pUser->nEgid = pParentUser->nEgid;
        pUser->strCwd = pParentUser->strCwd;
        pUser->strTtyName = pParentUser->strTtyName;
        DeleteUserInfo(pChild->pUserInfo);
        pChild->pUserInfo = pUser;
    }
    // The texts are copied whether or not an owner record was.
    pChild->strCmdLine = pParentInfo->strCmdLine;
    pChild->strArgOffsets = pParentInfo->strArgOffsets;
    pChild->strExePath = pParentInfo->strExePath;
    pChild->strComm = pParentInfo->strComm;
    pChild->strExeName = pParentInfo->strExeName;
    pChild->strCgroup = pParentInfo->strCgroup;
    pChild->strInherited = pParentInfo->strInherited;
}

// ---------------------------------------------------------------------------
// Owner records

stProcUserInfo* CProcMngPri::GetProcUserInfo(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return nullptr;
    }
    CMutexLockUtil lock(mtxTable);
    // Returns the record's own pointer, without a reference. It stays usable only while the record
    // lives and until a refresh or an inherit replaces it.
    return pInfo->pUserInfo;
}

bool CProcMngPri::RefreshProcUserInfo(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    // The old owner record is deleted before the read, so a failed read leaves the record without
    // one.
    DeleteUserInfo(pInfo->pUserInfo);
    pInfo->pUserInfo = nullptr;
    stProcUserInfo* pUser = NewUserInfo();
    if (ReadProcUserInfo(pInfo->nPid, std::string(), *pUser)) {
        pInfo->pUserInfo = pUser;
        return true;
    }
    DeleteUserInfo(pUser);
    return false;
}

void CProcMngPri::FillExeOwner(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    // Uses the alternate exe path when one is set; a record without an owner record is left
    // unchanged.
    if (pInfo->pUserInfo != nullptr) {
        StatExeOwner(pInfo->strAltExePath.empty() ? pInfo->strExePath : pInfo->strAltExePath, *pInfo->pUserInfo);
    }
}

void CProcMngPri::VerifyParent(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    // A verified record stays verified; a failed check is done again on the next call.
    if (pInfo->bParentVerified) {
        return;
    }
    bool bVerified = false;
    CProcInfo* pParentInfo = pInfo->pParent;
    // With a start key, the parent counts as verified when it has a key too. Otherwise the order
    // stamps must agree, the start ticks from /proc must show the child no older than the parent,
    // and the parent pid's current exe link must equal the recorded exe.
    if (pInfo->nStartKey != 0) {
        bVerified = pParentInfo != nullptr && pParentInfo->nStartKey != 0;
    } else if (pParentInfo != nullptr && pInfo->nOrderStamp >= pParentInfo->nOrderStamp) {
        const uint64_t nOwnTicks = GetProcStartTime(pInfo->nPid, true);
        const uint64_t nParentTicks = GetProcStartTime(pInfo->nPPid, true);
        // Zero ticks means /proc gave no start time, and the parent stays unverified.
        if (nOwnTicks != 0 && nParentTicks != 0 && nOwnTicks >= nParentTicks && !pParentInfo->strExePath.empty()) {
            std::string strExe;
            GetProcExe(pInfo->nPPid, strExe);
            bVerified = !strExe.empty() && CStringUtil::stringEqual(strExe, pParentInfo->strExePath, true);
        }
    }
    pInfo->bParentVerified = bVerified ? 1 : 0;
}

void CProcMngPri::SetProcEventTime(CProcInfo* pInfo, uint64_t nEventTime)
{
    if (pInfo == nullptr) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    pInfo->nEventTime = nEventTime;
}

void CProcMngPri::SetExeCheck(bool bCheck)
{
    // A switch for the whole table, read by ExeStillThere. AdoptParentChain turns it on once
    // kChainTooLongExeCheck chains have been cut.
    bExeCheck.store(bCheck ? 1 : 0);
}

std::string CProcMngPri::MakeProcKey(uint32_t nPid, uint64_t nKey)
{
    std::string strKey;
    // Example: pid 42 with key 7 gives 42|7.
    CStringUtil::strprintf(strKey, "%u|%llu", nPid, static_cast<unsigned long long>(nKey));
    return strKey;
}

// ---------------------------------------------------------------------------
// Chains

bool CProcMngPri::BuildProcChain(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return false;
    }
    CMutexLockUtil lock(mtxTable);
    // Each call gets a fresh visited list, so loop detection and the walk limit count only this
    // walk.
    std::vector<uint32_t> vecVisited;
    return pInfo->BuildChain(vecVisited);
}

void CProcMngPri::BuildProcChainJson(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    pInfo->EnsureChainJson();
}

void CProcMngPri::SyncProcInfo(CProcInfo*)
{
    // Takes and drops the table lock and does nothing else, so it returns only after any other
    // thread holding the lock has let go.
    CMutexLockUtil lock(mtxTable);
}

void CProcMngPri::ReleaseProcChainRoot(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    pInfo->ReleaseChainRoot();
}

void CProcMngPri::ReleaseProcParent(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    pInfo->ReleaseParent();
}

void CProcMngPri::ClearProcChain(CProcInfo* pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    CMutexLockUtil lock(mtxTable);
    pInfo->lstChain.clear();
    pInfo->strChainJson.clear();
}

void CProcMngPri::ClearRelationCache()
{
    KORVO_LOG(zvk::LOG_INFO, kModule, "on clear proc relation cache.");
    CMutexLockUtil lock(mtxTable);
    // Each mapped record keeps the table's reference while its links are returned, so only records
    // already out of the map can die in these calls, and the map walk is not disturbed. Chains are
    // rebuilt later on demand, since ReleaseChainRoot also clears a root's own mark.
    for (const auto& kv : mapProc) {
        ReleaseProcChainRoot(kv.second);
        ReleaseProcParent(kv.second);
        ClearProcChain(kv.second);
    }
}

// ---------------------------------------------------------------------------
// Thread cache

void CProcMngPri::AddTidCache(uint32_t nTid, int32_t nPid, uint64_t nTimeStamp)
{
    // The clock is read before the thread-cache lock is taken. That lock is separate from the
    // table lock, so thread lookups do not wait for table work.
    const time_t tNow = zvk::CTimeUtil::GetCurrentDetailTm();
    CMutexLockUtil lock(mtxTid);
    auto it = mapTid.find(nTid);
    // A known thread id is overwritten with the new pid and stamp, which also covers an id reused
    // by another process.
    if (it != mapTid.end()) {
        it->second = stTidEntry{nPid, nTimeStamp, tNow};
        return;
    }
    // Trimming starts only when the map holds more than kTidCacheMax entries. Then the share
    // kTidCacheTrim of the entries, rounded down by the cast, is dropped before the insert, taking
    // those with the oldest last use.
    if (mapTid.size() > kTidCacheMax) {
        zvk::CLogMessage::GetInstance()->WriteLogMessage(zvk::LOG_INFO, "on clear tid cache...");
        std::vector<std::pair<uint32_t, time_t>> vecUse;
        vecUse.reserve(mapTid.size());
        for (const auto& kv : mapTid) {
            vecUse.emplace_back(kv.first, kv.second.tLastUse);
        }
        const size_t nDrop = static_cast<size_t>(static_cast<double>(mapTid.size()) * kTidCacheTrim);
        // Only which entries are the oldest matters, not their order.
        std::nth_element(vecUse.begin(), vecUse.begin() + nDrop, vecUse.end(),
                         [](const std::pair<uint32_t, time_t>& a, const std::pair<uint32_t, time_t>& b) {
                             return a.second < b.second;
                         });
        for (size_t i = 0; i < nDrop; ++i) {
            mapTid.erase(vecUse[i].first);
        }
    }
    mapTid.emplace(nTid, stTidEntry{nPid, nTimeStamp, tNow});
}

bool CProcMngPri::GetTidCache(uint32_t nTid, int32_t& nPid, uint64_t& nTimeStamp)
{
    const time_t tNow = zvk::CTimeUtil::GetCurrentDetailTm();
    CMutexLockUtil lock(mtxTid);
    auto it = mapTid.find(nTid);
    if (it == mapTid.end()) {
        return false;
    }
    nPid = it->second.nPid;
    nTimeStamp = it->second.nTimeStamp;
    // A hit renews the last-use time, so entries that are still being looked up survive trimming.
    it->second.tLastUse = tNow;
    return true;
}

void CProcMngPri::RemoveTidCache(uint32_t nTid)
{
    CMutexLockUtil lock(mtxTid);
    mapTid.erase(nTid);
}

void CProcMngPri::ClearTidCache()
{
    KORVO_LOG(zvk::LOG_INFO, kModule, "on clear tid cache.");
    CMutexLockUtil lock(mtxTid);
    mapTid.clear();
}

// ---------------------------------------------------------------------------
// High-priority names

void CProcMngPri::AddHighPriorityProc(const std::string& strName)
{
    KORVO_LOG(zvk::LOG_INFO, kModule, "on add high priority proc:%s", strName.c_str());
    CMutexLockUtil lock(mtxHighPri);
    // Old names are purged once every kHighPriPurgeEvery additions, counted under the same lock.
    ++nHighPriAdds;
    if (nHighPriAdds % kHighPriPurgeEvery == 0) {
        // The same local clock time seven calendar days back.
        struct tm tmCut = zvk::CTimeUtil::GetCurrentTm(zvk::CTimeUtil::GetCurrentDetailTm());
        // mktime normalises a day below 1 into the previous month: the 3rd minus 7 days becomes
        // the 27th when the month before has 31 days. A tm_isdst of -1 lets mktime decide on
        // daylight saving time for that date.
        tmCut.tm_mday -= kHighPriKeepDays;
        tmCut.tm_isdst = -1;
        const time_t tCut = mktime(&tmCut);
        for (auto it = mapHighPri.begin(); it != mapHighPri.end();) {
            if (it->second <= tCut) {
                it = mapHighPri.erase(it);
            } else {
                ++it;
            }
        }
    }
    const time_t tNow = zvk::CTimeUtil::GetCurrentDetailTm();
    // An existing name only gets a new time. A new name is added while the map holds at most
    // kHighPriMax names, so the map can reach kHighPriMax plus one; beyond that the name is logged
    // and dropped.
    auto it = mapHighPri.find(strName);
    if (it != mapHighPri.end()) {
        it->second = tNow;
    } else if (mapHighPri.size() <= kHighPriMax) {
        mapHighPri.emplace(strName, tNow);
    } else {
        KORVO_LOG(zvk::LOG_WARN, kModule, "drop high priority proc:%s", strName.c_str());
    }
}

void CProcMngPri::RemoveHighPriorityProc(const std::string& strName)
{
    KORVO_LOG(zvk::LOG_INFO, kModule, "on remove high priority proc:%s", strName.c_str());
    CMutexLockUtil lock(mtxHighPri);
    mapHighPri.erase(strName);
}

bool CProcMngPri::IsHighPriorityProc(const std::string& strName)
{
    CMutexLockUtil lock(mtxHighPri);
    return mapHighPri.find(strName) != mapHighPri.end();
}

// ---------------------------------------------------------------------------
// Statistics and maintenance counter

std::string CProcMngPri::GetMonitorInfo()
{
    // Read and zeroed in one step, so each statistics line reports the chains cut since the
    // previous line, and the exe check switches on when the count reaches kChainTooLongExeCheck
    // within one such period.
    const int64_t nTooLong = g_nCmdChainTooLongCount.exchange(0);
    const int32_t nInfoNum = g_nProcInfoNum.load();
    uint32_t nMapSize = 0;
    uint32_t nLength = 0;
    {
        // The map size is read under the lock too: reading a std::map's size
        // while another thread inserts is a data race.
        CMutexLockUtil lock(mtxTable);
        nMapSize = static_cast<uint32_t>(mapProc.size());
        for (const auto& kv : mapProc) {
            // Totals the text held by the mapped records: command lines plus cached chain JSON.
            nLength += static_cast<uint32_t>(kv.second->strCmdLine.size());
            nLength += static_cast<uint32_t>(kv.second->strChainJson.size());
        }
    }
    std::string strLine;
    // nActiveCount and nSnapState are atomics and are read here outside the lock.
    CStringUtil::strprintf(strLine,
                           "ProcMng==>ProcCacheSize:%u,SnapProcSize:%u,cmd_chain_too_long:%lld,ProcInfoSize:%u,"
                           "ProcCacheLength:%u,ProcSnapInit:%d",
                           nMapSize, nActiveCount.load(), static_cast<long long>(nTooLong),
                           static_cast<uint32_t>(nInfoNum), nLength, nSnapState.load());
    return strLine;
}

bool CProcMngPri::GetMtInfo(std::map<std::string, std::string>* pInfo)
{
    if (pInfo != nullptr) {
        // The live count includes records out of the map that callers still hold, so it can exceed
        // ProcCacheSize.
        pInfo->emplace("morvakestmonitor_proc_info_num", CStringUtil::IntToString(g_nProcInfoNum.load()));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Test inspection

std::vector<uint32_t> CProcMngPri::GetListPidsForTest(EList eList)
{
    CMutexLockUtil lock(mtxTable);
    CListNode* pHead = eList == EList::Idle ? &lstIdle : (eList == EList::Exited ? &lstExited : &lstActive);
    std::vector<uint32_t> vecPids;
    for (CListNode* pNode = pHead->pNext; pNode != pHead; pNode = pNode->pNext) {
        CProcInfo* pInfo = ToProcInfo(pNode);
        // A foreign node shows as pid 0.
        vecPids.push_back(pInfo != nullptr ? pInfo->nPid : 0);
    }
    return vecPids;
}

size_t CProcMngPri::GetProcCountForTest()
{
    CMutexLockUtil lock(mtxTable);
    return mapProc.size();
}

std::string CProcMngPri::CheckInvariantsForTest()
{
    // Returns an empty string when every check passes, and otherwise one reason for each failure.
    CMutexLockUtil lock(mtxTable);
    std::map<const CProcInfo*, int> mapSeen;
    uint32_t nActive = 0;
    std::string strWhy;
    auto walk = [&](CListNode& head, bool bActiveList, const char* pName) {
        size_t nSteps = 0;
        for (CListNode* pNode = head.pNext; pNode != &head; pNode = pNode->pNext) {
            if (pNode->pNext == nullptr || pNode->pNext->pPrev != pNode) {
                strWhy += std::string("broken links in ") + pName + ";";
                return;
            }
            // More steps than there are records, plus one for slack, means the walk never gets
            // back to its head.
            if (++nSteps > mapProc.size() + 1) {
                strWhy += std::string("cycle in ") + pName + ";";
                return;
            }
            CProcInfo* pInfo = ToProcInfo(pNode);
            if (pInfo == nullptr) {
                strWhy += std::string("foreign node in ") + pName + ";";
                continue;
            }
            ++mapSeen[pInfo];
            if ((pInfo->bActive != 0) != bActiveList) {
                strWhy += "bActive wrong for pid " + CStringUtil::UIntToString(pInfo->nPid) + ";";
            }
            if (bActiveList) {
                ++nActive;
            }
        }
    };
    walk(lstIdle, false, "idle");
    walk(lstExited, false, "exited");
    walk(lstActive, true, "active");
    for (const auto& kv : mapProc) {
        auto it = mapSeen.find(kv.second);
        // Each mapped record must appear in exactly one of the three lists, be filed under its own
        // pid and hold a count above zero.
        if (it == mapSeen.end() || it->second != 1) {
            strWhy += "pid " + CStringUtil::UIntToString(kv.first) + " not in exactly one list;";
        }
        if (kv.second->nPid != kv.first) {
            strWhy += "pid " + CStringUtil::UIntToString(kv.first) + " filed under another pid;";
        }
        if (kv.second->nRefCount == 0) {
            strWhy += "pid " + CStringUtil::UIntToString(kv.first) + " has count 0;";
        }
    }
    // A different number of records seen in the lists than in the map means a list holds a record
    // the map does not.
    if (mapSeen.size() != mapProc.size()) {
        strWhy += "records in lists that are not in the map;";
    }
    if (nActive != nActiveCount.load()) {
        strWhy += "nActiveCount wrong;";
    }
    return strWhy;
}
