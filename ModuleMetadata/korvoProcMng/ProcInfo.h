#pragma once
// The process record of the process table and the records that travel with
// it: one ancestry-chain entry and one process event handed in by a caller.
//
// A CProcInfo is reference counted by hand. The table holds one reference to
// every record in its pid map (the constructor's 1); every lookup that hands a
// record out adds one, given back through CProcMng::ReleaseProcInfo; pParent
// holds one on the parent and pChainRoot one on the chain root (unless it is
// the record itself). Counts, links and fields change only under the table
// lock: the operations below take no lock of their own and must be called
// with it held.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CListNode.h"
#include "stProcUserInfo.h"

// Live CProcInfo objects. Changed by the constructors and the destructor,
// read without the table lock by the statistics line and the maintenance
// report, hence atomic.
extern std::atomic<int32_t> g_nProcInfoNum;
// Chains cut at the length limit since the statistics line last read (and
// zeroed) it; the statistics line does that without the table lock.
extern std::atomic<int64_t> g_nCmdChainTooLongCount;

// Ancestors copied from the parent's chain at most; with the record's own
// entry a chain holds at most 32 nodes.
constexpr size_t kMaxChainAncestors = 31;
// A chain walk that has visited more records than this ends the chain.
constexpr size_t kMaxChainWalk = 30;
// The exe check of lookups switches on at this many cut chains per
// statistics period.
constexpr int64_t kChainTooLongExeCheck = 100;

struct stProcChainNode {
    uint32_t nPid = 0;
    std::string strCmdLine;
};

// A process creation or exec reported by a caller of the table.
struct stProcEvent {
    uint64_t nEventTime = 0;   // compared with CProcInfo::nEventTime (stale events are ignored)
    uint64_t nStartTime = 0;   // seconds since the epoch
    uint64_t nStartTicks = 0;  // clock ticks since boot
    uint32_t nPid = 0;
    uint32_t nPPid = 0;
    int32_t nSession = -1;
    int32_t nRuid = -1;
    int32_t nRgid = -1;
    int32_t nEuid = -1;
    int32_t nEgid = -1;
    std::string strExePath;
    std::string strCmdLine;
    std::string strArgOffsets;
    std::string strComm;
    std::string strExeName;
    std::string strCgroup;     // kept only when IsHostCgroupText passes
    std::string strCwd;
    std::string strTtyName;
    std::string strText1;
    std::string strText2;
    std::string strText3;
};

class CProcInfo : public CListNode {
public:
    CProcInfo(uint32_t pid, uint32_t ppid, uint32_t serial);
    CProcInfo(uint32_t pid, uint32_t serial);
    // Copies only pid, parent pid, depth and serial; everything else starts
    // fresh (no texts, no chain, no links, one reference).
    explicit CProcInfo(const CProcInfo& other);
    CProcInfo& operator=(const CProcInfo&) = delete;
    // Reached only when the count falls to 0 (CProcMngPri::DecProcInfoRef):
    // deletes the owner record and gives back the parent and chain-root
    // references. Does not unlink: the table unlinks before it lets go.
    ~CProcInfo() override;

    // ---- operations run by the table with its lock held ----
    bool IsChainEnd() const;
    // Builds pChainRoot, nDepth and lstChain through the parents; vecVisited
    // collects the pids walked (loop detection and the walk limit).
    bool BuildChain(std::vector<uint32_t>& vecVisited);
    void EndChainHere();
    bool AdoptParentChain(CProcInfo* pParentInfo);
    static std::string ChainToJson(const std::list<stProcChainNode>& lstNodes);
    void EnsureChainJson();
    // Give back the chain-root / parent reference without unlinking anything.
    void ReleaseChainRoot();
    void ReleaseParent();
    void GetCmdLineText(std::string& out) const;
    void GetIdentityTexts(std::string& strCmd, std::string& strExeName, std::string& strAltExe) const;

    uint32_t nPid;
    uint32_t nPPid;             // 0 once detached (ReleaseParent)
    uint32_t nSerial;
    uint16_t nState = 0;        // 0 matched by the running pass, 1 live, 2 exited
    uint64_t nRefCount = 1;
    uint64_t nDepth = 1;        // chain root 1, child = parent + 1
    uint64_t nEventTime = 0;
    int64_t nOrderStamp = -1;   // set by users; VerifyParent wants child >= parent
    int64_t nReserved64 = -1;
    uint8_t bActive = 0;        // 1 exactly while in the table's active list
    uint8_t bReserved1 = 0;
    uint8_t bReserved2 = 0;
    uint8_t bVerifyExe = 0;     // exe-check flag for the parent lookup of BuildChain
    uint8_t bReserved3 = 1;
    uint8_t bChainTooLong = 0;
    uint8_t bParentVerified = 0;
    uint64_t nStartTime = 0;    // seconds since the epoch
    uint64_t nStartTicks = 0;   // clock ticks since boot
    uint64_t nReserved64b = 0;
    uint64_t nExitTick = 0;     // tick clock when moved to the exited list
    uint64_t nReserved64c = 0;
    uint64_t nReserved64d = 0;
    std::string strCmdLine;
    std::string strArgOffsets;
    std::string strExePath;
    std::string strExeName;
    std::string strComm;
    std::string strChainJson;   // cache of ChainToJson(lstChain); empty until asked for
    std::string strEventText1;
    std::string strEventText2;
    std::string strEventText3;
    std::string strCgroup;
    std::string strAltExePath;  // when set, used instead of strExePath for the exe owner and discovery key
    std::string strInherited;
    std::string strCarried[13]; // used by agent modules outside this program
    uint32_t nCarried32a = 0;
    uint32_t nCarried32b = 0;
    std::list<stProcChainNode> lstChain; // this process first, then up to the root
    std::string strCarriedA;
    std::string strCarriedB;
    uint64_t nStartKey = 0;       // caller's start-time key; 0 = unknown
    uint64_t nParentStartKey = 0;
    std::string strCarriedC;
    int32_t nCarriedI1 = 0;
    uint32_t nCarriedU2 = 0;
    uint32_t nCarriedU3 = 0;
    uint64_t nCarriedU4 = 0;
    uint32_t nCarriedU5 = 0;
    int32_t nCarriedI6 = -1;
    stProcUserInfo* pUserInfo = nullptr; // owned
    CProcInfo* pParent = nullptr;        // one reference on the parent
    CProcInfo* pChainRoot = nullptr;     // one reference unless == this
};

// The host control-group test: a text is kept only when it is at least 200
// bytes long and one of its lines names the devices hierarchy and is shorter
// than 64 bytes (a container's line carries a long path there).
bool IsHostCgroupText(const std::string& strCgroup);
