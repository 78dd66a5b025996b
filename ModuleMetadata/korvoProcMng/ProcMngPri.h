#pragma once
// The process table: one record per known process, kept in line with /proc
// by throttled snapshot passes and by process events fed in by the agent.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory_resource>
#include <string>
#include <vector>

#include "CListNode.h"
#include "CProcMng.h"
#include "IProcListener.h"
#include "ProcInfo.h"
#include "monitor/IMtInfo.h"
#include "util/CMutexUtil.h"
#include "util/IMonitorInfo.h"

class CProcItem;

// Value of the thread cache, keyed by the 32-bit thread id.
struct stTidEntry {
    int32_t nPid = 0;
    uint64_t nTimeStamp = 0; // the caller's value, stored and returned unchanged
    time_t tLastUse = 0;     // set when added, updated or read
};

// Limits of the table (all named so that hitting one is visible in a test).
constexpr uint32_t kProcMapBase = 6144;          // pid map size at 100 percent
constexpr uint32_t kSnapMaxActive = 4096;        // a pass creates no record above this many active
constexpr uint64_t kExitedExpireTicks = 300000;  // exited records live this long
constexpr uint64_t kExpireIntervalTicks = 1000;  // expiry runs at most this often
constexpr uint64_t kSnapMinIntervalTicks = 59999; // unforced passes closer than this are refused
constexpr uint32_t kSnapBatch = 128;             // a pass handles at most kSnapBatch-1 items per lock hold
constexpr uint32_t kSnapPauseMs = 200;
constexpr uint32_t kSnapEndPauseMs = 100;
constexpr uint32_t kManyPids = 255;              // pid listings above this pause the caller
constexpr uint32_t kManyPidsPauseMs = 100;
constexpr size_t kTidCacheMax = 49999;           // a new thread id above this trims the cache
constexpr double kTidCacheTrim = 0.3;            // share of least recently used entries dropped
constexpr size_t kHighPriMax = 2047;             // a new name is taken while at most this many are held
constexpr uint64_t kHighPriPurgeEvery = 100;     // adds between purges
constexpr int kHighPriKeepDays = 7;

class CProcMngPri : public CProcMng, public IMonitorInfo, public IMtInfo {
public:
    CProcMngPri();
    ~CProcMngPri() override;
    CProcMngPri(const CProcMngPri&) = delete;
    CProcMngPri& operator=(const CProcMngPri&) = delete;

    void UnRegProcListener(IProcListener* pListener) override;
    void RegProcListener(IProcListener* pListener) override;
    void ReleaseProcInfo(CProcInfo* pInfo) override;
    void ReleaseProcInfoList(std::list<CProcInfo*>& lstInfo) override;
    void DecProcInfoRef(CProcInfo* pInfo) override;
    void OnProcExit(uint32_t nPid) override;
    bool GetProcInfo(uint32_t nPid, CProcInfo*& pOut, bool bExeCheck) override;
    bool GetActiveProcInfo(uint32_t nPid, CProcInfo*& pOut) override;
    CProcInfo* GetParentProcInfo(CProcInfo* pInfo) override;
    CProcInfo* GetChainRootProcInfo(CProcInfo* pInfo) override;
    bool QueryProcInfo(uint32_t nPid, uint32_t nPPid, CProcInfo*& pOut, bool bSkipCheck) override;
    bool CreateProcInfoByItem(uint32_t nPid, CProcItem& item, CProcInfo*& pOut, int32_t nUnused) override;
    bool CreateProcInfoByPid(uint32_t nPid, CProcInfo*& pOut) override;
    bool UpdateProcInfoByEvent(uint32_t nPid, const stProcEvent& event, CProcInfo*& pOut) override;
    bool RefreshProcInfoByPid(uint32_t nPid, CProcInfo*& pOut, CProcItem& item) override;
    bool CreateChildProcInfo(uint32_t nPid, uint32_t nPPid, uint64_t nEventTime, CProcInfo* pParentInfo) override;
    bool RefreshProcSnap(bool bForce, bool bExclusive, int32_t nEnumArg) override;
    void EndExclusiveSnap() override;
    stProcUserInfo* GetProcUserInfo(CProcInfo* pInfo) override;
    bool RefreshProcUserInfo(CProcInfo* pInfo) override;
    void GetActivePids(std::vector<uint32_t>& vecPids) override;
    void GetPidsByExe(std::vector<uint32_t>& vecPids, const std::string& strExePath, const std::string& strExeName) override;
    CProcInfo* AddProcInfoRef(CProcInfo* pInfo) override;
    void AssignProcInfo(CProcInfo*& pVar, CProcInfo* pInfo) override;
    void AddHighPriorityProc(const std::string& strName) override;
    void RemoveHighPriorityProc(const std::string& strName) override;
    bool IsHighPriorityProc(const std::string& strName) override;
    void SetExeCheck(bool bCheck) override;
    bool BuildProcChain(CProcInfo* pInfo) override;
    void SyncProcInfo(CProcInfo* pInfo) override;
    void ReleaseProcChainRoot(CProcInfo* pInfo) override;
    void ReleaseProcParent(CProcInfo* pInfo) override;
    void ClearProcChain(CProcInfo* pInfo) override;
    void InitProcSnap(bool bForce, int32_t nEnumArg) override;
    void BuildProcChainJson(CProcInfo* pInfo) override;
    void AddTidCache(uint32_t nTid, int32_t nPid, uint64_t nTimeStamp) override;
    bool GetTidCache(uint32_t nTid, int32_t& nPid, uint64_t& nTimeStamp) override;
    void RemoveTidCache(uint32_t nTid) override;
    void ClearTidCache() override;
    void NotifyProcRemoved(uint32_t nPid) override;
    void OnSnapProcInfo(uint32_t nPid, CProcInfo* pInfo) override;
    void FillExeOwner(CProcInfo* pInfo) override;
    void SetProcEventTime(CProcInfo* pInfo, uint64_t nEventTime) override;
    void SetCapacityPercent(uint32_t nPercent) override;
    void CreateForkedProcInfo(uint32_t nPid, uint32_t nPPid, uint64_t nEventTime, bool bExeCheck) override;
    bool CreateProcInfoByStartKey(uint32_t nPid, uint64_t nStartKey, CProcInfo*& pOut) override;
    std::string MakeProcKey(uint32_t nPid, uint64_t nKey) override;
    void OnProcFork(uint32_t nPid, uint32_t nPPid, uint64_t nStartKey, uint64_t nParentStartKey, bool bExeCheck) override;
    bool GetProcInfoByStartKey(uint32_t nPid, uint64_t nStartKey, CProcInfo*& pOut, bool bExeCheck) override;
    bool OnProcExec(uint32_t nPid, uint64_t nStartKey, uint64_t nParentStartKey, const stProcEvent& event, CProcInfo*& pOut) override;
    void ClearRelationCache() override;
    void VerifyParent(CProcInfo* pInfo) override;

    // The statistics line (IMonitorInfo) and the maintenance counter (IMtInfo).
    std::string GetMonitorInfo() override;
    bool GetMtInfo(std::map<std::string, std::string>* pInfo) override;

    // ---- test hooks (not used by the agent) ----
    // Replaces every throttling sleep of the table (snapshot passes, waits
    // for a running pass, long pid listings); nullptr restores CToolUtil::msleep.
    using SleepFn = void (*)(uint32_t nMs);
    static void SetSleepForTest(SleepFn fn);
    enum class EList { Idle, Exited, Active };
    // Pids of one list in list order, under the table lock.
    std::vector<uint32_t> GetListPidsForTest(EList eList);
    size_t GetProcCountForTest();
    // Checks the table's invariants under the lock; an empty text when they hold.
    std::string CheckInvariantsForTest();
    int32_t GetSnapStateForTest() const { return nSnapState.load(); }
    bool GetExeCheckForTest() const { return bExeCheck.load() != 0; }

private:
    // ---- internal operations, all called with mtxTable held ----
    void InsertProcInfo(CProcInfo* pInfo);
    void RemoveProcInfo(uint32_t nPid);
    void EvictOne();
    void ExpireExited();
    void TouchProcInfo(CProcInfo* pInfo);
    void ActivateProcInfo(CProcInfo* pInfo);
    void DeactivateProcInfo(CProcInfo* pInfo);
    void MarkExited(CProcInfo* pInfo);
    void SweepAfterSnap();
    CProcInfo* NewProcInfoFromItem(const CProcItem& item, int nReadCmdLine);
    bool IsSameProcess(const CProcItem& item, const CProcInfo& info) const;
    bool BeginProcSnap(bool bForce, bool bExclusive);
    bool ExeStillThere(CProcInfo* pInfo, bool bExeCheckArg);
    void HandOut(CProcInfo* pInfo, CProcInfo*& pOut);
    void CopyOnWrite(CProcInfo*& pOut);
    void InheritFromParent(CProcInfo* pChild, CProcInfo* pParentInfo);
    void FillFromItem(CProcInfo* pInfo, const CProcItem& item, int nReadCmdLine);
    void FillFromEvent(CProcInfo* pInfo, const stProcEvent& event);
    CProcInfo* NewProcInfoFromEvent(const stProcEvent& event);
    void SetStartKeys(CProcInfo* pInfo, uint64_t nStartKey, uint64_t nParentStartKey);
    // The one place records are allocated: a new serial number each.
    CProcInfo* NewRecord(uint32_t nPid, uint32_t nPPid);
    CProcInfo* NewRecordCopy(const CProcInfo& other);
    static stProcUserInfo* NewUserInfo();
    static void DeleteUserInfo(stProcUserInfo* pUserInfo);
    static CProcInfo* ToProcInfo(CListNode* pNode);
    static void Sleep(uint32_t nMs);
    static uint64_t Tick();

    zvk::CMutexUtil mtxTable;   // the table lock: mapProc, the three lists, lstListeners, the
                                // serial and tick members, bExclusive/nExclusiveTid,
                                // bMuteListeners, and every record's count, links and fields
    zvk::CMutexUtil mtxHighPri; // guards mapHighPri and nHighPriAdds
    zvk::CMutexUtil mtxTid;     // guards mapTid

    uint32_t nSerialSeq = 0;                 // mtxTable
    std::atomic<uint8_t> bRefreshing{0};     // set/cleared under mtxTable, polled without it
    std::atomic<uint8_t> bExeCheck{0};       // written without a lock
    uint8_t bMuteListeners = 1;              // mtxTable; cleared at the end of the first pass
    uint8_t bExclusive = 0;                  // mtxTable
    std::atomic<uint32_t> nCapacityPct{100}; // written without a lock
    std::atomic<uint32_t> nActiveCount{0};   // written under mtxTable, read by statistics
    uint64_t nExclusiveTid = 0;              // mtxTable
    uint64_t nLastRefreshTick = 0;           // mtxTable
    uint64_t nLastExpireTick = 0;            // mtxTable
    // Node storage of mapProc (mtxTable, hence unsynchronized). Every lookup
    // walks about 13 levels of the map; with nodes from the general heap
    // they lie scattered between the 1.2 KB records and most levels miss the
    // cache. Nodes from one pool lie together. The pool keeps the nodes of
    // the largest table it held (48 bytes a record) until the table goes.
    std::pmr::unsynchronized_pool_resource poolProcNodes;
    // mtxTable. Holds one reference to each record.
    std::pmr::map<uint32_t, CProcInfo*> mapProc{&poolProcNodes};
    std::map<uint32_t, stTidEntry> mapTid;   // mtxTid
    // Invariants under mtxTable: every record of mapProc is in exactly one of
    // these three lists and no other record is in any; bActive is 1 exactly
    // for the records of lstActive, and nActiveCount counts them.
    CListNode lstIdle;    // handed out by lookups and not (yet) confirmed by a pass
    CListNode lstExited;  // known to have exited, in exit order (nState 2)
    CListNode lstActive;  // confirmed by the last pass
    std::list<IProcListener*> lstListeners;  // mtxTable; registration order, duplicates allowed
    std::map<std::string, time_t> mapHighPri; // mtxHighPri
    std::atomic<int32_t> nSnapState{0};      // 0 not started, 1 started, 2 first pass done, 3 finished

    uint64_t nHighPriAdds = 0;               // mtxHighPri; drives the purge
    std::atomic<bool> bSnapInitDone{false};  // InitProcSnap runs once unless forced
};
