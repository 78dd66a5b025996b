// The table's public contract without /proc: operation order, refusals,
// reference counting observed through a listener, capacity eviction, expiry,
// listeners, the thread cache, the high-priority names and the statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>

#include "ProcFactsTestUtil.h"
#include "ProcMngTestUtil.h"
#include "util/CTimeUtil.h"

using namespace proctable_test;

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte
// offset of its slot in the class's virtual table.
template <typename F>
size_t VtableSlot(F f)
{
    // Mirrors the two words of an Itanium member-function pointer: ptr carries the slot offset
    // plus 1 for a virtual function, adj the this-adjustment, which is copied but not read.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    // If F is not two words wide the build fails here, instead of the memcpy reading a layout this
    // helper does not expect.
    static_assert(sizeof(F) == sizeof(rep), "Itanium member pointer layout");
    std::memcpy(&rep, &f, sizeof(rep));
    // Worked example on a 64-bit host: slot 2 sits at byte offset 16, so ptr is 17 and (17 - 1) /
    // 8 gives 2.
    return (rep.ptr - 1) / sizeof(void*);
}

// Time source for CTimeUtil while a FakeNowScope is alive; atomic so tests can move it by
// assigning g_tFakeNow between calls.
std::atomic<time_t> g_tFakeNow{1765800000};
time_t FakeNow() { return g_tFakeNow.load(); }

class FakeNowScope {
public:
    // Sets the clock to t and installs FakeNow; the destructor passes nullptr back, as TearDown
    // does for the tick source.
    explicit FakeNowScope(time_t t)
    {
        g_tFakeNow = t;
        zvk::CTimeUtil::SetNowForTest(&FakeNow);
    }
    ~FakeNowScope() { zvk::CTimeUtil::SetNowForTest(nullptr); }
};

} // namespace

// Pins the order of the table's virtual operations: operation i must sit in slot i + 2. Inserting,
// removing or reordering a virtual method in CProcMng shifts every later slot and fails this test.
TEST(ProcMngInterface, OperationsInTheirOrder)
{
    using M = CProcMng;
    const std::vector<size_t> slots = {
        VtableSlot(&M::UnRegProcListener), VtableSlot(&M::RegProcListener), VtableSlot(&M::ReleaseProcInfo),
        VtableSlot(&M::ReleaseProcInfoList), VtableSlot(&M::DecProcInfoRef), VtableSlot(&M::OnProcExit),
        VtableSlot(&M::GetProcInfo), VtableSlot(&M::GetActiveProcInfo), VtableSlot(&M::GetParentProcInfo),
        VtableSlot(&M::GetChainRootProcInfo), VtableSlot(&M::QueryProcInfo), VtableSlot(&M::CreateProcInfoByItem),
        VtableSlot(&M::CreateProcInfoByPid), VtableSlot(&M::UpdateProcInfoByEvent),
        VtableSlot(&M::RefreshProcInfoByPid), VtableSlot(&M::CreateChildProcInfo), VtableSlot(&M::RefreshProcSnap),
        VtableSlot(&M::EndExclusiveSnap), VtableSlot(&M::GetProcUserInfo), VtableSlot(&M::RefreshProcUserInfo),
        VtableSlot(&M::GetActivePids), VtableSlot(&M::GetPidsByExe), VtableSlot(&M::AddProcInfoRef),
        VtableSlot(&M::AssignProcInfo), VtableSlot(&M::AddHighPriorityProc), VtableSlot(&M::RemoveHighPriorityProc),
        VtableSlot(&M::IsHighPriorityProc), VtableSlot(&M::SetExeCheck), VtableSlot(&M::BuildProcChain),
        VtableSlot(&M::SyncProcInfo), VtableSlot(&M::ReleaseProcChainRoot), VtableSlot(&M::ReleaseProcParent),
        VtableSlot(&M::ClearProcChain), VtableSlot(&M::InitProcSnap), VtableSlot(&M::BuildProcChainJson),
        VtableSlot(&M::AddTidCache), VtableSlot(&M::GetTidCache), VtableSlot(&M::RemoveTidCache),
        VtableSlot(&M::ClearTidCache), VtableSlot(&M::NotifyProcRemoved), VtableSlot(&M::OnSnapProcInfo),
        VtableSlot(&M::FillExeOwner), VtableSlot(&M::SetProcEventTime), VtableSlot(&M::SetCapacityPercent),
        VtableSlot(&M::CreateForkedProcInfo), VtableSlot(&M::CreateProcInfoByStartKey), VtableSlot(&M::MakeProcKey),
        VtableSlot(&M::OnProcFork), VtableSlot(&M::GetProcInfoByStartKey), VtableSlot(&M::OnProcExec),
        VtableSlot(&M::ClearRelationCache), VtableSlot(&M::VerifyParent),
    };
    // The count is asserted first so that a list edited by mistake cannot pass the slot loop
    // below.
    ASSERT_EQ(slots.size(), 52u);
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i], i + 2) << "operation " << i << " (after the two destructor slots)";
    }
    // The two statistics methods of CProcMngPri must come right after the 52 interface slots, at
    // 54 and 55.
    EXPECT_EQ(VtableSlot(&CProcMngPri::GetMonitorInfo), 54u);
    EXPECT_EQ(VtableSlot(&CProcMngPri::GetMtInfo), 55u);
}

class ProcMngTest : public ProcTableTest {};

TEST_F(ProcMngTest, MakeProcKeyAndPidZeroRefusals)
{
    // The key joins pid and start key with a '|' and no padding.
    EXPECT_EQ(table->MakeProcKey(7, 123456789), "7|123456789");

    // A non-null value that is only ever compared, never dereferenced, so the check further down
    // proves that refused calls leave the output pointer as it was.
    CProcInfo* const pSentinel = reinterpret_cast<CProcInfo*>(0x1);
    CProcInfo* pOut = pSentinel;
    CProcItem item;
    item.strCmdLine = "x";
    stProcEvent ev;
    EXPECT_FALSE(table->GetProcInfo(0, pOut, false));
    EXPECT_FALSE(table->GetActiveProcInfo(0, pOut));
    EXPECT_FALSE(table->QueryProcInfo(0, 1, pOut, true));
    EXPECT_FALSE(table->CreateProcInfoByItem(0, item, pOut, 0));
    EXPECT_FALSE(table->CreateProcInfoByPid(0, pOut));
    EXPECT_FALSE(table->UpdateProcInfoByEvent(0, ev, pOut));
    EXPECT_FALSE(table->RefreshProcInfoByPid(0, pOut, item));
    EXPECT_FALSE(table->CreateChildProcInfo(0, 1, 0, nullptr));
    EXPECT_FALSE(table->CreateProcInfoByStartKey(0, 0, pOut));
    EXPECT_FALSE(table->GetProcInfoByStartKey(0, 0, pOut, false));
    EXPECT_FALSE(table->OnProcExec(0, 1, 1, ev, pOut));
    // These calls answer nothing; the count check below shows that pid 0, and a fork with parent
    // 0, created no record.
    table->OnProcFork(0, 1, 1, 1, false);
    table->CreateForkedProcInfo(0, 1, 0, false);
    table->CreateForkedProcInfo(kFakePid, 0, 0, false);
    table->OnProcExit(0);
    EXPECT_EQ(pOut, pSentinel);
    EXPECT_EQ(table->GetProcCountForTest(), 0u);

    // An item with neither parent nor command line is refused too.
    CProcItem bare;
    bare.nPid = kFakePid;
    // Refused even with a non-zero pid, because the item has neither a parent pid nor a command
    // line.
    EXPECT_FALSE(table->CreateProcInfoByItem(kFakePid, bare, pOut, 0));
    // Unknown pids.
    EXPECT_FALSE(table->GetProcInfo(kFakePid, pOut, false));
    // A miss on an unknown pid also leaves pOut untouched, unlike the inactive-record case in
    // ActiveLookupOfInactiveRecord, which clears it.
    EXPECT_FALSE(table->GetActiveProcInfo(kFakePid, pOut));
    EXPECT_EQ(pOut, pSentinel);
}

TEST_F(ProcMngTest, RecordDiesExactlyWhenItsLastHolderLetsGo)
{
    CProcInfo* pInfo = MakeFake(kFakePid, 1);
    ASSERT_NE(pInfo, nullptr);
    // One reference stays with the table and one goes back to the caller of the create call.
    EXPECT_EQ(pInfo->nRefCount, 2u); // table + creator
    EXPECT_EQ(pInfo->nState, 1);

    std::vector<CProcInfo*> held;
    for (int i = 0; i < 3; ++i) {
        CProcInfo* p = nullptr;
        ASSERT_TRUE(table->GetProcInfo(kFakePid, p, false));
        EXPECT_EQ(p, pInfo);
        held.push_back(p);
    }
    // AddProcInfoRef answers its argument with one more reference, and nullptr for nullptr; 2 + 3
    // lookups + 1 add gives 6.
    held.push_back(table->AddProcInfoRef(pInfo));
    EXPECT_EQ(table->AddProcInfoRef(nullptr), nullptr);
    EXPECT_EQ(pInfo->nRefCount, 6u);

    // The pid gets a new process: the table lets the old record go.
    stProcEvent ev;
    ev.nPid = kFakePid;
    ev.strCmdLine = "new";
    CProcInfo* pNew = nullptr;
    // A different start key for the same pid replaces the record: the table drops its reference (6
    // to 5) but the old record keeps its data for the remaining holders.
    ASSERT_TRUE(table->OnProcExec(kFakePid, 1234, 0, ev, pNew));
    EXPECT_NE(pNew, pInfo);
    EXPECT_EQ(pInfo->nRefCount, 5u);
    EXPECT_EQ(pInfo->strCmdLine, "cmd") << "holders keep a valid record";

    table->ReleaseProcInfo(held[2]);
    table->ReleaseProcInfo(held[0]);
    std::list<CProcInfo*> lst = {held[1], held[3]};
    // The list form releases every entry and empties the list; four of the five holders are now
    // gone, and the two live records are the old one and pNew.
    table->ReleaseProcInfoList(lst);
    EXPECT_TRUE(lst.empty());
    EXPECT_EQ(listener.RemovedCount(kFakePid), 0u);
    EXPECT_EQ(g_nProcInfoNum.load() - m_nBaseInfoNum, 2);
    // Only when the count reaches 0 is the listener told, once, and the live count falls to pNew
    // alone.
    table->ReleaseProcInfo(pInfo); // the creator's, the last
    EXPECT_EQ(listener.RemovedCount(kFakePid), 1u);
    EXPECT_EQ(g_nProcInfoNum.load() - m_nBaseInfoNum, 1);
    table->ReleaseProcInfo(nullptr);
    table->ReleaseProcInfo(pNew);
}

TEST_F(ProcMngTest, AssignProcInfo)
{
    CProcInfo* pA = MakeFake(kFakePid + 1, 1);
    CProcInfo* pB = MakeFake(kFakePid + 2, 1);
    CProcInfo* pVar = nullptr;
    table->AssignProcInfo(pVar, pA);
    EXPECT_EQ(pVar, pA);
    // Assign takes a reference on the new value and releases the old one: pA 2 to 3, then back to
    // 2 when pB replaces it.
    EXPECT_EQ(pA->nRefCount, 3u);
    table->AssignProcInfo(pVar, pB);
    EXPECT_EQ(pA->nRefCount, 2u);
    EXPECT_EQ(pB->nRefCount, 3u);
    table->AssignProcInfo(pVar, nullptr);
    EXPECT_EQ(pVar, nullptr);
    EXPECT_EQ(pB->nRefCount, 2u);

    // Assigning the record the variable already holds, when that is its
    // only reference, must not destroy it on the way.
    stProcEvent ev;
    ev.nPid = kFakePid + 1;
    CProcInfo* pNew = nullptr;
    ASSERT_TRUE(table->OnProcExec(kFakePid + 1, 77, 0, ev, pNew)); // pA leaves the table
    pVar = pA;                                                      // the creator's reference moves to pVar
    table->AssignProcInfo(pVar, pVar);
    EXPECT_EQ(pVar, pA);
    // Still 1: the reference taken on the new value and the one released on the old value cancel
    // out without the count passing through 0.
    EXPECT_EQ(pA->nRefCount, 1u);
    EXPECT_EQ(listener.RemovedCount(kFakePid + 1), 0u);
    // Dropping the last reference through Assign notifies removal like a plain release.
    table->AssignProcInfo(pVar, nullptr);
    EXPECT_EQ(listener.RemovedCount(kFakePid + 1), 1u);
    table->ReleaseProcInfo(pNew);
    table->ReleaseProcInfo(pB);
}

TEST_F(ProcMngTest, OverReleaseIsReportedAndDestroysNothing)
{
    procfacts_test::CLogCapture log;
    // Made outside the table with a count of 0, so the test owns it and deletes it itself.
    CProcInfo* pStray = new CProcInfo(kFakePid + 5, 1, 1);
    pStray->nRefCount = 0;
    table->ReleaseProcInfo(pStray);
    // A release at count 0 is logged with the pid and neither decrements nor tells listeners.
    EXPECT_TRUE(log.contains("exception:" + std::to_string(kFakePid + 5) + "!!!"));
    EXPECT_EQ(pStray->nRefCount, 0u) << "the count must not wrap";
    EXPECT_EQ(listener.RemovedCount(kFakePid + 5), 0u);
    delete pStray;
}

TEST_F(ProcMngTest, ActiveLookupOfInactiveRecord)
{
    CProcInfo* pInfo = MakeFake(kFakePid, 1);
    CProcInfo* pOut = pInfo;
    // A record made from an item is not active: the lookup fails, sets pOut to nullptr and takes
    // no reference, so the count stays at 2.
    EXPECT_FALSE(table->GetActiveProcInfo(kFakePid, pOut));
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(pInfo->nRefCount, 2u);
    table->ReleaseProcInfo(pInfo);
}

TEST_F(ProcMngTest, CapacityEvictsExitedThenIdleOldestFirst)
{
    // At 50 percent the table holds 3072 records; each MakeFake result is released at once so only
    // the table holds them.
    table->SetCapacityPercent(50);
    const uint32_t nLimit = 3072;
    for (uint32_t i = 0; i < nLimit; ++i) {
        table->ReleaseProcInfo(MakeFake(kFakePid + i, 1));
    }
    ASSERT_EQ(table->GetProcCountForTest(), nLimit);
    // Two exited records, in exit order; a lookup moves the first idle one to the tail.
    table->OnProcExit(kFakePid + 100);
    table->OnProcExit(kFakePid + 50);
    CProcInfo* pTouched = nullptr;
    // This lookup moves pid + 0 to the tail of the idle order, so pid + 1 becomes the oldest idle
    // record.
    ASSERT_TRUE(table->GetProcInfo(kFakePid + 0, pTouched, false));
    table->ReleaseProcInfo(pTouched);

    struct Step {
        uint32_t nNewPid;
        uint32_t nEvicted;
    } steps[] = {
        {kFakePid + 10000, kFakePid + 100}, // oldest exited
        {kFakePid + 10001, kFakePid + 50},  // next exited
        {kFakePid + 10002, kFakePid + 1},   // oldest idle (0 was touched)
        {kFakePid + 10003, kFakePid + 2},
    };
    // Each insertion past the limit evicts exactly one record: exited ones first in exit order,
    // then idle ones oldest first.
    for (const Step& s : steps) {
        table->ReleaseProcInfo(MakeFake(s.nNewPid, 1));
        EXPECT_EQ(table->GetProcCountForTest(), nLimit);
        EXPECT_EQ(listener.RemovedCount(s.nEvicted), 1u) << s.nEvicted - kFakePid;
    }
    EXPECT_EQ(listener.Removed().size(), 4u);
}

// Exited records become due 300000 ticks after exit, but the expiry pass runs on creating calls
// and only when at least 1000 ticks have passed since its last run.
TEST_F(ProcMngTest, ExitedRecordsExpireAfterTheirTime)
{
    table->ReleaseProcInfo(MakeFake(kFakePid, 1));
    g_nFakeTick += 5000;
    const uint64_t nExit = g_nFakeTick;
    table->OnProcExit(kFakePid);
    EXPECT_EQ(table->GetListPidsForTest(CProcMngPri::EList::Exited), std::vector<uint32_t>{kFakePid});
    uint32_t nOther = kFakePid + 1;
    auto creatingCall = [&] { table->ReleaseProcInfo(MakeFake(nOther++, 1)); };

    // The pass runs here and finds nothing due, which starts the 1000-tick wait traced below:
    // 300000 and 300998 are within it, 300999 is not.
    g_nFakeTick = nExit + 299999;
    creatingCall();
    EXPECT_EQ(listener.RemovedCount(kFakePid), 0u);
    g_nFakeTick = nExit + 300000; // due, but the expiry ran 1 tick ago
    creatingCall();
    EXPECT_EQ(listener.RemovedCount(kFakePid), 0u);
    g_nFakeTick = nExit + 300998;
    creatingCall();
    EXPECT_EQ(listener.RemovedCount(kFakePid), 0u);
    g_nFakeTick = nExit + 300999; // 1000 ticks after the last run
    creatingCall();
    EXPECT_EQ(listener.RemovedCount(kFakePid), 1u);
}

TEST_F(ProcMngTest, ListenersInRegistrationOrderWithDuplicates)
{
    CRecordingListener second;
    // Registering twice is kept, so this listener is told twice per removal.
    table->RegProcListener(&second);
    table->RegProcListener(&second);
    table->NotifyProcRemoved(9);
    EXPECT_EQ(listener.RemovedCount(9), 1u);
    EXPECT_EQ(second.RemovedCount(9), 2u);
    // Removes one occurrence, so the next removal still reaches this listener once.
    table->UnRegProcListener(&second); // the first occurrence only
    table->ReleaseProcInfo(MakeFake(kFakePid, 1));
    CProcInfo* pNew = nullptr;
    // The old record was held only by the table, so replacing it destroys it at once.
    ASSERT_TRUE(table->OnProcExec(kFakePid, 5, 0, stProcEvent{}, pNew)); // the old record dies
    table->ReleaseProcInfo(pNew);
    EXPECT_EQ(second.RemovedCount(kFakePid), 1u);
    table->UnRegProcListener(&second);
    table->UnRegProcListener(&second); // absent: nothing
    CProcInfo* p = nullptr;
    ASSERT_TRUE(table->GetProcInfo(kFakePid, p, false));
    table->ReleaseProcInfo(p);
}

TEST_F(ProcMngTest, ThreadCacheTrimsTheLeastRecentlyUsed)
{
    FakeNowScope now(1000000);
    table->AddTidCache(1, 10, 111);
    table->AddTidCache(1, 11, 222); // overwrite
    int32_t nPid = 0;
    uint64_t nStamp = 0;
    ASSERT_TRUE(table->GetTidCache(1, nPid, nStamp));
    EXPECT_EQ(nPid, 11);
    EXPECT_EQ(nStamp, 222u);
    table->RemoveTidCache(1);
    nPid = -5;
    // A miss leaves the output arguments unchanged.
    EXPECT_FALSE(table->GetTidCache(1, nPid, nStamp));
    EXPECT_EQ(nPid, -5);

    // 50000 entries, thread i last used at time base + i.
    const time_t tBase = 2000000;
    for (uint32_t i = 0; i < 50000; ++i) {
        g_tFakeNow = tBase + i;
        table->AddTidCache(i, static_cast<int32_t>(i), i);
    }
    g_tFakeNow = tBase + 60000;
    // Touching thread 0 at a later time makes threads 1 to 15000 the least recently used.
    ASSERT_TRUE(table->GetTidCache(0, nPid, nStamp)); // protects thread 0 from the trim
    table->AddTidCache(900000, 1, 1);                 // the 50001st
    size_t nLeft = 0;
    for (uint32_t i = 0; i < 50000; ++i) {
        nLeft += table->GetTidCache(i, nPid, nStamp) ? 1 : 0;
    }
    // The 50001st add trims 15000 entries: thread 0 and threads 15001 to 49999 survive, 1 + 34999
    // = 35000.
    EXPECT_EQ(nLeft, 35000u);
    EXPECT_TRUE(table->GetTidCache(0, nPid, nStamp));
    EXPECT_FALSE(table->GetTidCache(1, nPid, nStamp));
    EXPECT_FALSE(table->GetTidCache(15000, nPid, nStamp));
    EXPECT_TRUE(table->GetTidCache(15001, nPid, nStamp));
    EXPECT_TRUE(table->GetTidCache(900000, nPid, nStamp));
    table->ClearTidCache();
    EXPECT_FALSE(table->GetTidCache(900000, nPid, nStamp));
}

TEST_F(ProcMngTest, HighPriorityNamesAreBoundedAndPurged)
{
    procfacts_test::CLogCapture log;
    FakeNowScope now(1765800000);
    // Every add counts toward the purge; keep below 100 calls here.
    for (int i = 0; i < 60; ++i) {
        table->AddHighPriorityProc("n" + std::to_string(i));
    }
    EXPECT_TRUE(table->IsHighPriorityProc("n0"));
    table->RemoveHighPriorityProc("n0");
    EXPECT_FALSE(table->IsHighPriorityProc("n0"));
    EXPECT_TRUE(log.contains("on remove high priority proc:n0"));
    EXPECT_FALSE(table->IsHighPriorityProc("absent"));
}

TEST_F(ProcMngTest, HighPrioritySetHolds2048Names)
{
    procfacts_test::CLogCapture log;
    FakeNowScope now(1765800000);
    for (int i = 0; i < 2048; ++i) {
        table->AddHighPriorityProc("name" + std::to_string(i));
    }
    table->AddHighPriorityProc("one too many");
    // At 2048 names a new name is dropped and logged rather than evicting another.
    EXPECT_FALSE(table->IsHighPriorityProc("one too many"));
    EXPECT_TRUE(log.contains("drop high priority proc:one too many"));
    table->AddHighPriorityProc("name5"); // refreshing an existing name still works when full
    EXPECT_TRUE(table->IsHighPriorityProc("name5"));
    EXPECT_TRUE(table->IsHighPriorityProc("name2047"));
}

TEST_F(ProcMngTest, HundredthAddPurgesNamesSevenDaysOld)
{
    const time_t tNow = 1765800000;
    struct tm tmCut = zvk::CTimeUtil::GetCurrentTm(tNow);
    // Seven calendar days back through mktime with tm_isdst = -1, so a daylight-saving change
    // inside the week is left to the C library.
    tmCut.tm_mday -= 7;
    tmCut.tm_isdst = -1;
    const time_t tCut = mktime(&tmCut);
    FakeNowScope now(tCut);
    table->AddHighPriorityProc("at cutoff"); // call 1
    g_tFakeNow = tCut + 1;
    table->AddHighPriorityProc("a second after"); // call 2
    g_tFakeNow = tNow;
    // Re-adding the same name still counts toward the 100 calls.
    for (int i = 3; i <= 99; ++i) {
        table->AddHighPriorityProc("filler");
    }
    EXPECT_TRUE(table->IsHighPriorityProc("at cutoff"));
    table->AddHighPriorityProc("trigger"); // call 100
    // The purge removes names last added at or before the cutoff; one second later survives.
    EXPECT_FALSE(table->IsHighPriorityProc("at cutoff"));
    EXPECT_TRUE(table->IsHighPriorityProc("a second after"));
    EXPECT_TRUE(table->IsHighPriorityProc("trigger"));
}

TEST_F(ProcMngTest, StatisticsLineAndMaintenanceCounter)
{
    CProcInfo* pA = MakeFake(kFakePid, 1, "abcd");
    CProcInfo* pB = MakeFake(kFakePid + 1, kFakePid, "xy");
    ASSERT_TRUE(table->BuildProcChain(pB));
    table->BuildProcChainJson(pB);
    // Cached length is the sum of command lines and built chain JSON: 4 + 2 for "abcd" and "xy",
    // plus pB's JSON; pA's JSON was never built and adds nothing.
    const size_t nLen = 4 + 2 + pB->strChainJson.size();
    g_nCmdChainTooLongCount = 3;
    const std::string strLine = table->GetMonitorInfo();
    const std::regex re(R"(ProcMng==>ProcCacheSize:(\d+),SnapProcSize:(\d+),cmd_chain_too_long:(-?\d+),)"
                        R"(ProcInfoSize:(\d+),ProcCacheLength:(\d+),ProcSnapInit:(-?\d+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(strLine, m, re)) << strLine;
    EXPECT_EQ(m[1], "2");
    EXPECT_EQ(m[2], "0");
    EXPECT_EQ(m[3], "3");
    EXPECT_EQ(std::stoi(m[4]), g_nProcInfoNum.load());
    EXPECT_EQ(std::stoul(m[5]), nLen);
    EXPECT_EQ(m[6], "0");
    // Reading the line zeroed the counter, so a second read shows 0.
    EXPECT_NE(table->GetMonitorInfo().find("cmd_chain_too_long:0,"), std::string::npos);

    std::map<std::string, std::string> mapInfo;
    EXPECT_TRUE(table->GetMtInfo(&mapInfo));
    EXPECT_EQ(mapInfo["morvakestmonitor_proc_info_num"], std::to_string(g_nProcInfoNum.load()));
    mapInfo["morvakestmonitor_proc_info_num"] = "kept";
    // An existing key is left as it is; only an absent key is filled.
    EXPECT_TRUE(table->GetMtInfo(&mapInfo));
    EXPECT_EQ(mapInfo["morvakestmonitor_proc_info_num"], "kept");
    table->ReleaseProcInfo(pA);
    table->ReleaseProcInfo(pB);
}

TEST_F(ProcMngTest, MonitorPointRegisteredForTheTablesLife)
{
    const std::vector<IMonitorInfo*> points = m_pMonitor->GetMonitorPoints();
    ASSERT_EQ(points.size(), 1u);
    // The table registers itself as the monitor's one point on creation.
    EXPECT_EQ(points[0], static_cast<IMonitorInfo*>(table));
    const std::vector<std::string> lines = m_pMonitor->CollectMonitorInfo();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ProcMng==>ProcCacheSize:0,", 0), 0u) << lines[0];

    table->UnRegProcListener(&listener);
    CProcMng::DestroyInstance();
    // Destroying the table deregisters the point.
    EXPECT_TRUE(m_pMonitor->GetMonitorPoints().empty());
    // Without the monitor library the calls are skipped.
    delete m_pMonitor;
    m_pMonitor = nullptr;
    ASSERT_TRUE(CProcMng::CreateInstance());
    CProcMng::DestroyInstance();
    // Rebuilds the monitor, the table and the listener link so that TearDown finds the state SetUp
    // left.
    m_pMonitor = new CMonitor();
    ASSERT_TRUE(CProcMng::CreateInstance());
    table = CProcMng::m_pPriv;
    table->RegProcListener(&listener);
}

TEST_F(ProcMngTest, DestroyInstanceGivesBackTheTablesReferences)
{
    CProcInfo* pRoot = MakeFake(kFakePid, 1);
    CProcInfo* pLeaf = MakeFake(kFakePid + 1, kFakePid);
    ASSERT_TRUE(table->BuildProcChain(pLeaf));
    table->ReleaseProcInfo(pRoot);
    table->ReleaseProcInfo(pLeaf);
    // Both records are still held by the table and by the leaf's chain links; TearDown's
    // DestroyInstance must drop all of these for the live count to return to its base.
    EXPECT_EQ(g_nProcInfoNum.load() - m_nBaseInfoNum, 2);
    // TearDown destroys the table and checks that nothing is left.
}
