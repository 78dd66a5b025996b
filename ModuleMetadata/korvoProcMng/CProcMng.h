#pragma once
// The process table interface: a reference-counted, thread-safe cache of
// process records with ancestry chains and pid-reuse detection.
//
// Every record handed out through an "out" parameter or returned carries one
// reference for the caller, given back with ReleaseProcInfo. Pid 0 is refused
// (false, or nothing) before the table is touched. The single implementation
// is CProcMngPri, created once by CreateInstance and reached through m_pPriv.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

class CProcInfo;
class CProcItem;
class CProcMngPri;
class IProcListener;
struct stProcEvent;
struct stProcUserInfo;

class CProcMng {
public:
    virtual ~CProcMng() = default;

    virtual void UnRegProcListener(IProcListener* pListener) = 0;
    virtual void RegProcListener(IProcListener* pListener) = 0;
    virtual void ReleaseProcInfo(CProcInfo* pInfo) = 0;
    virtual void ReleaseProcInfoList(std::list<CProcInfo*>& lstInfo) = 0;
    // No lock of its own: callers hold the table lock.
    virtual void DecProcInfoRef(CProcInfo* pInfo) = 0;
    virtual void OnProcExit(uint32_t nPid) = 0;
    virtual bool GetProcInfo(uint32_t nPid, CProcInfo*& pOut, bool bExeCheck) = 0;
    virtual bool GetActiveProcInfo(uint32_t nPid, CProcInfo*& pOut) = 0;
    virtual CProcInfo* GetParentProcInfo(CProcInfo* pInfo) = 0;
    virtual CProcInfo* GetChainRootProcInfo(CProcInfo* pInfo) = 0;
    virtual bool QueryProcInfo(uint32_t nPid, uint32_t nPPid, CProcInfo*& pOut, bool bSkipCheck) = 0;
    virtual bool CreateProcInfoByItem(uint32_t nPid, CProcItem& item, CProcInfo*& pOut, int32_t nUnused) = 0;
    virtual bool CreateProcInfoByPid(uint32_t nPid, CProcInfo*& pOut) = 0;
    virtual bool UpdateProcInfoByEvent(uint32_t nPid, const stProcEvent& event, CProcInfo*& pOut) = 0;
    virtual bool RefreshProcInfoByPid(uint32_t nPid, CProcInfo*& pOut, CProcItem& item) = 0;
    // The caller's reference to pParentInfo passes to the new record; the
    // caller gets no reference to the new record.
    virtual bool CreateChildProcInfo(uint32_t nPid, uint32_t nPPid, uint64_t nEventTime, CProcInfo* pParentInfo) = 0;
    virtual bool RefreshProcSnap(bool bForce, bool bExclusive, int32_t nEnumArg) = 0;
    virtual void EndExclusiveSnap() = 0;
    // Not counted: valid while the record lives and is not refreshed.
    virtual stProcUserInfo* GetProcUserInfo(CProcInfo* pInfo) = 0;
    virtual bool RefreshProcUserInfo(CProcInfo* pInfo) = 0;
    virtual void GetActivePids(std::vector<uint32_t>& vecPids) = 0;
    virtual void GetPidsByExe(std::vector<uint32_t>& vecPids, const std::string& strExePath, const std::string& strExeName) = 0;
    virtual CProcInfo* AddProcInfoRef(CProcInfo* pInfo) = 0;
    virtual void AssignProcInfo(CProcInfo*& pVar, CProcInfo* pInfo) = 0;
    virtual void AddHighPriorityProc(const std::string& strName) = 0;
    virtual void RemoveHighPriorityProc(const std::string& strName) = 0;
    virtual bool IsHighPriorityProc(const std::string& strName) = 0;
    virtual void SetExeCheck(bool bCheck) = 0;
    virtual bool BuildProcChain(CProcInfo* pInfo) = 0;
    virtual void SyncProcInfo(CProcInfo* pInfo) = 0;
    virtual void ReleaseProcChainRoot(CProcInfo* pInfo) = 0;
    virtual void ReleaseProcParent(CProcInfo* pInfo) = 0;
    virtual void ClearProcChain(CProcInfo* pInfo) = 0;
    virtual void InitProcSnap(bool bForce, int32_t nEnumArg) = 0;
    virtual void BuildProcChainJson(CProcInfo* pInfo) = 0;
    virtual void AddTidCache(uint32_t nTid, int32_t nPid, uint64_t nTimeStamp) = 0;
    virtual bool GetTidCache(uint32_t nTid, int32_t& nPid, uint64_t& nTimeStamp) = 0;
    virtual void RemoveTidCache(uint32_t nTid) = 0;
    virtual void ClearTidCache() = 0;
    virtual void NotifyProcRemoved(uint32_t nPid) = 0;
    virtual void OnSnapProcInfo(uint32_t nPid, CProcInfo* pInfo) = 0;
    virtual void FillExeOwner(CProcInfo* pInfo) = 0;
    virtual void SetProcEventTime(CProcInfo* pInfo, uint64_t nEventTime) = 0;
    virtual void SetCapacityPercent(uint32_t nPercent) = 0;
    virtual void CreateForkedProcInfo(uint32_t nPid, uint32_t nPPid, uint64_t nEventTime, bool bExeCheck) = 0;
    virtual bool CreateProcInfoByStartKey(uint32_t nPid, uint64_t nStartKey, CProcInfo*& pOut) = 0;
    virtual std::string MakeProcKey(uint32_t nPid, uint64_t nKey) = 0;
    virtual void OnProcFork(uint32_t nPid, uint32_t nPPid, uint64_t nStartKey, uint64_t nParentStartKey, bool bExeCheck) = 0;
    virtual bool GetProcInfoByStartKey(uint32_t nPid, uint64_t nStartKey, CProcInfo*& pOut, bool bExeCheck) = 0;
    virtual bool OnProcExec(uint32_t nPid, uint64_t nStartKey, uint64_t nParentStartKey, const stProcEvent& event, CProcInfo*& pOut) = 0;
    virtual void ClearRelationCache() = 0;
    virtual void VerifyParent(CProcInfo* pInfo) = 0;

    // Creates the single table and stores it in m_pPriv. Called once at
    // start: an existing instance is replaced without being deleted.
    static bool CreateInstance();
    // Deletes the table (its records' table references are given back) and
    // clears m_pPriv.
    static void DestroyInstance();

    static CProcMngPri* m_pPriv;
};
