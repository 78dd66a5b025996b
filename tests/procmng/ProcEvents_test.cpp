// Fork and exec events with start keys, pid rotation, copy-on-write,
// inheritance, the exe check, and the lookups that read /proc for a live
// child of the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include "BootTime.h"
#include "Proc_linux.h"
#include "ProcFactsTestUtil.h"
#include "ProcMngTestUtil.h"

using namespace proctable_test;
using procfacts_test::CChild;
using procfacts_test::CLogCapture;

namespace {

// A start key is start ticks times this factor plus a remainder. For example, 123456 * kKeyPerTick
// + 42 gives nStartTicks 123456.
constexpr uint64_t kKeyPerTick = 10000000ull;

// Fills every field with a distinct value, with effective ids differing from real ids, so tests
// can tell which fields a record copied from the event.
stProcEvent MakeEvent(uint32_t nPid, uint32_t nPPid, const std::string& strCmd, uint64_t nEventTime = 0)
{
    stProcEvent ev;
    ev.nEventTime = nEventTime;
    ev.nPid = nPid;
    ev.nPPid = nPPid;
    ev.strCmdLine = strCmd;
    ev.strExePath = "/usr/bin/" + strCmd;
    ev.strExeName = strCmd;
    ev.strComm = strCmd;
    ev.nRuid = 1000;
    ev.nEuid = 1001;
    ev.nRgid = 100;
    ev.nEgid = 101;
    ev.nSession = 77;
    ev.strCwd = "/home/u";
    ev.strTtyName = "pts/3";
    ev.strText1 = "t1";
    return ev;
}

} // namespace

// The tests use the table, the listener and the fake-pid helpers provided by ProcTableTest.
class ProcEventsTest : public ProcTableTest {};

TEST_F(ProcEventsTest, ExecOfUnknownPidCreatesRecordWithKeys)
{
    const uint64_t nKey = 123456 * kKeyPerTick + 42;
    CProcInfo* pOut = nullptr;
    // The pid is unknown, so the exec creates the record. The ticks come from the key, the start
    // time comes from the ticks, and the owner facts come from the event.
    ASSERT_TRUE(table->OnProcExec(kFakePid, nKey, 555, MakeEvent(kFakePid, kFakePid - 1, "nginx"), pOut));
    ASSERT_NE(pOut, nullptr);
    EXPECT_EQ(pOut->nStartKey, nKey);
    EXPECT_EQ(pOut->nParentStartKey, 555u);
    EXPECT_EQ(pOut->nStartTicks, 123456u);
    EXPECT_EQ(pOut->nStartTime, TicksToEpoch(123456));
    EXPECT_EQ(pOut->strCmdLine, "nginx");
    EXPECT_EQ(pOut->strEventText1, "t1");
    EXPECT_EQ(pOut->nState, 1);
    ASSERT_NE(pOut->pUserInfo, nullptr);
    EXPECT_EQ(pOut->pUserInfo->nRuid, 1000);
    EXPECT_EQ(pOut->pUserInfo->nEuid, 1001);
    EXPECT_EQ(pOut->pUserInfo->nSession, 77);
    EXPECT_EQ(pOut->pUserInfo->strTtyName, "pts/3");
    // One reference belongs to the table and one to the caller's pOut. The caller must release its
    // own.
    EXPECT_EQ(pOut->nRefCount, 2u);
    table->ReleaseProcInfo(pOut);
}

TEST_F(ProcEventsTest, ExecPathsByHoldersAndKeys)
{
    CLogCapture log;
    struct Case {
        const char* name;
        bool bHeld;          // someone besides the table holds the record
        uint64_t nExecKey;   // key of the exec event (the record has key 100)
        uint64_t nEventTime; // the record's nEventTime is 50
        bool bSameRecord;    // the exec updates the record in place
        bool bNewSerial;     // a new record with the next serial replaces it
        const char* pLog;
    } cases[] = {
        {"only the table, same key: in place", false, 100, 60, true, false, nullptr},
        {"only the table, other key: rotation", false, 200, 60, false, true, "pid rotation only fork:"},
        {"held, same key, newer event: copy-on-write", true, 100, 60, false, false, nullptr},
        {"held, other key: rotation", true, 200, 60, false, true, "pid rotation:"},
    };
    // Each case takes the next pid, so records left by earlier cases do not affect it.
    uint32_t nPid = kFakePid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++nPid;
        CProcInfo* pOld = nullptr;
        ASSERT_TRUE(table->OnProcExec(nPid, 100, 0, MakeEvent(nPid, 1, "old"), pOld));
        // Gives the record an event time of 50, so the exec events at 60 count as newer.
        table->SetProcEventTime(pOld, 50);
        const uint32_t nOldSerial = pOld->nSerial;
        // When the test keeps pOld, the table is no longer the only holder, and that decides
        // between in-place update and copy.
        if (!c.bHeld) {
            table->ReleaseProcInfo(pOld);
        }
        CProcInfo* pOut = nullptr;
        ASSERT_TRUE(table->OnProcExec(nPid, c.nExecKey, 9, MakeEvent(nPid, 1, "new", c.nEventTime), pOut));
        ASSERT_NE(pOut, nullptr);
        EXPECT_EQ(pOut->strCmdLine, "new");
        EXPECT_EQ(pOut->nStartKey, c.nExecKey);
        EXPECT_EQ(pOut->nParentStartKey, 9u);
        EXPECT_EQ(pOut->nRefCount, 2u);
        CProcInfo* pNow = nullptr;
        // The table's current record for the pid must be the one handed to the caller, whichever
        // path the exec took.
        ASSERT_TRUE(table->GetProcInfo(nPid, pNow, false));
        EXPECT_EQ(pNow, pOut) << "the table holds the record handed out";
        table->ReleaseProcInfo(pNow);
        if (c.bSameRecord) {
            EXPECT_EQ(pOut->nSerial, nOldSerial);
        } else if (c.bNewSerial) {
            EXPECT_GT(pOut->nSerial, nOldSerial);
        } else {
            EXPECT_EQ(pOut->nSerial, nOldSerial) << "a copy keeps the serial";
        }
        if (c.pLog != nullptr) {
            // The log gives the pid, then the new key 200, then the old key 100.
            EXPECT_TRUE(log.contains(c.pLog + std::to_string(nPid) + ", 200, 100"));
        }
        // While pOld is held, the old record stays intact. The listener hears of the removal only
        // when that last reference is dropped.
        if (c.bHeld) {
            EXPECT_NE(pOut, pOld);
            EXPECT_EQ(pOld->strCmdLine, "old") << "the old record keeps its texts";
            EXPECT_EQ(pOld->nRefCount, 1u);
            EXPECT_EQ(listener.RemovedCount(nPid), 0u);
            table->ReleaseProcInfo(pOld);
            EXPECT_EQ(listener.RemovedCount(nPid), 1u);
        } else if (!c.bSameRecord) {
            EXPECT_EQ(listener.RemovedCount(nPid), 1u);
        }
        table->ReleaseProcInfo(pOut);
    }
}

TEST_F(ProcEventsTest, StaleExecLeavesOutputAlone)
{
    CProcInfo* pHeld = nullptr;
    ASSERT_TRUE(table->OnProcExec(kFakePid, 100, 0, MakeEvent(kFakePid, 1, "old"), pHeld));
    table->SetProcEventTime(pHeld, 500);
    // Events at 400 and 500 are not newer than the record's 500, so the exec succeeds but changes
    // nothing.
    for (uint64_t nTime : {400u, 500u}) {
        // A non-null value that is only compared, never dereferenced, to show that a stale exec
        // leaves the output pointer as it was.
        CProcInfo* const pSentinel = reinterpret_cast<CProcInfo*>(0x2);
        CProcInfo* pOut = pSentinel;
        EXPECT_TRUE(table->OnProcExec(kFakePid, 100, 0, MakeEvent(kFakePid, 1, "new", nTime), pOut));
        EXPECT_EQ(pOut, pSentinel);
        EXPECT_EQ(pHeld->strCmdLine, "old");
        // Still one reference for the table and one for pHeld: the stale exec neither added nor
        // dropped any.
        EXPECT_EQ(pHeld->nRefCount, 2u);
    }
    table->ReleaseProcInfo(pHeld);
}

TEST_F(ProcEventsTest, ForkLinksParentAndInheritsIt)
{
    const uint64_t nParentKey = 1000 * kKeyPerTick;
    const uint64_t nChildKey = 2000 * kKeyPerTick;
    CProcInfo* pParent = nullptr;
    ASSERT_TRUE(table->OnProcExec(kFakePid, nParentKey, 0, MakeEvent(kFakePid, 1, "bash"), pParent));

    // The parent key in the fork matches the record just created, so the child links to it and
    // copies its command, executable and owner facts.
    table->OnProcFork(kFakePid + 1, kFakePid, nChildKey, nParentKey, false);
    CProcInfo* pChild = nullptr;
    ASSERT_TRUE(table->GetProcInfoByStartKey(kFakePid + 1, nChildKey, pChild, false));
    EXPECT_EQ(pChild->pParent, pParent);
    // Depth counts from the parent's level, so the child sits one level below it.
    EXPECT_EQ(pChild->nDepth, 2u);
    EXPECT_EQ(pChild->nStartTicks, 2000u);
    EXPECT_EQ(pChild->strCmdLine, "bash");
    EXPECT_EQ(pChild->strExePath, "/usr/bin/bash");
    ASSERT_NE(pChild->pUserInfo, nullptr);
    // The owner facts were copied from the parent, so they are marked as inherited.
    EXPECT_EQ(pChild->pUserInfo->bInherited, 1);
    EXPECT_EQ(pChild->pUserInfo->nEuid, 1001);
    EXPECT_EQ(pChild->nState, 1);
    // GetParentProcInfo adds a reference, which must be released apart from pChild.
    CProcInfo* pGotParent = table->GetParentProcInfo(pChild);
    EXPECT_EQ(pGotParent, pParent);
    table->ReleaseProcInfo(pGotParent);

    // The exec that follows fills the child in place (only the table holds
    // it); an inherited owner record keeps the parent's effective id, and a
    // -1 real id does not overwrite the inherited one.
    table->ReleaseProcInfo(pChild);
    stProcEvent ev = MakeEvent(kFakePid + 1, kFakePid, "nginx");
    ev.nRuid = -1;
    ev.nEuid = 0;
    CProcInfo* pExec = nullptr;
    ASSERT_TRUE(table->OnProcExec(kFakePid + 1, nChildKey, nParentKey, ev, pExec));
    ASSERT_EQ(pExec, pChild);
    EXPECT_EQ(pExec->strCmdLine, "nginx");
    EXPECT_EQ(pExec->pUserInfo->nRuid, 1000);
    EXPECT_EQ(pExec->pUserInfo->nEuid, 1001);
    EXPECT_EQ(pExec->pUserInfo->bInherited, 0);
    EXPECT_EQ(pExec->pParent, pParent);

    // A repeated fork of the known child re-links its parent without leaking.
    const uint64_t nParentRefs = pParent->nRefCount;
    table->OnProcFork(kFakePid + 1, kFakePid, nChildKey, nParentKey, false);
    EXPECT_EQ(pParent->nRefCount, nParentRefs);

    // A fork that names the process as its own parent does not link it to itself.
    table->OnProcFork(kFakePid, kFakePid, nParentKey, nParentKey, false);
    EXPECT_NE(pParent->pParent, pParent);

    table->ReleaseProcInfo(pExec);
    table->ReleaseProcInfo(pParent);
}

TEST_F(ProcEventsTest, ForkOfReusedPidReplacesTheRecord)
{
    CProcInfo* pOld = nullptr;
    // The record has ticks 7. The fork for the same pid brings ticks 9, so the pid has been reused
    // by a new process.
    ASSERT_TRUE(table->OnProcExec(kFakePid + 1, 7 * kKeyPerTick, 0, MakeEvent(kFakePid + 1, 1, "old"), pOld));
    table->OnProcFork(kFakePid + 1, 1, 9 * kKeyPerTick, 0, false);
    CProcInfo* pNew = nullptr;
    ASSERT_TRUE(table->GetProcInfo(kFakePid + 1, pNew, false));
    EXPECT_NE(pNew, pOld);
    EXPECT_EQ(pNew->nStartKey, 9 * kKeyPerTick);
    // The old record is replaced in the table but stays readable through the caller's reference.
    // Its removal is reported only on release.
    EXPECT_EQ(pOld->strCmdLine, "old");
    table->ReleaseProcInfo(pOld);
    EXPECT_EQ(listener.RemovedCount(kFakePid + 1), 1u);
    table->ReleaseProcInfo(pNew);
}

TEST_F(ProcEventsTest, LookupByStartKey)
{
    CLogCapture log;
    CProcItem item;
    item.nPid = kFakePid;
    item.nPPid = 1;
    item.strCmdLine = "x";
    item.nStartTicks = 4321;
    CProcInfo* pInfo = nullptr;
    // A record built from an item has start ticks 4321 but no start key yet.
    ASSERT_TRUE(table->CreateProcInfoByItem(kFakePid, item, pInfo, 0));
    CProcInfo* pOut = nullptr;
    EXPECT_FALSE(table->GetProcInfoByStartKey(kFakePid, 4322 * kKeyPerTick, pOut, false)) << "other ticks";
    // A key of 0 skips the start-time comparison entirely.
    ASSERT_TRUE(table->GetProcInfoByStartKey(kFakePid, 0, pOut, false)) << "key 0 ignores keys";
    table->ReleaseProcInfo(pOut);
    const uint64_t nKey = 4321 * kKeyPerTick + 5;
    // The key's ticks are 4321, the same as the record's. The record has no key, so it adopts this
    // one and logs the refresh.
    ASSERT_TRUE(table->GetProcInfoByStartKey(kFakePid, nKey, pOut, false)) << "same ticks: key adopted";
    EXPECT_EQ(pInfo->nStartKey, nKey);
    EXPECT_TRUE(log.contains("refresh start time:" + std::to_string(kFakePid) + ", " + std::to_string(nKey)));
    table->ReleaseProcInfo(pOut);
    // nKey + 1 still has 4321 ticks, but the record now holds an exact key, so only that key
    // matches.
    EXPECT_FALSE(table->GetProcInfoByStartKey(kFakePid, nKey + 1, pOut, false)) << "a different key now fails";
    table->ReleaseProcInfo(pInfo);
}

TEST_F(ProcEventsTest, ExeCheckReadsProcOnlyWithoutAShortChain)
{
    // The fake pids have no /proc entries, so any check that reads the executable link finds
    // nothing.
    CProcInfo* pRoot = MakeFake(kFakePid, 1);
    CProcInfo* pChild = MakeFake(kFakePid + 1, kFakePid);
    CProcInfo* pOut = nullptr;
    // No chain: the executable link of a pid that does not exist reads empty.
    EXPECT_FALSE(table->GetProcInfo(kFakePid + 1, pOut, true));
    // The table-wide setting applies the check even when the caller passes false.
    table->SetExeCheck(true);
    EXPECT_FALSE(table->GetProcInfo(kFakePid + 1, pOut, false)) << "table-wide check";
    table->SetExeCheck(false);
    ASSERT_TRUE(table->BuildProcChain(pChild));
    ASSERT_TRUE(table->GetProcInfo(kFakePid + 1, pOut, true)) << "a built chain vouches for the record";
    table->ReleaseProcInfo(pOut);
    // Puts the child 31 levels below the root, one more than the deepest level a chain may vouch
    // for.
    pChild->nDepth = pRoot->nDepth + 31;
    EXPECT_FALSE(table->GetProcInfo(kFakePid + 1, pOut, true)) << "more than 30 levels below the root";
    table->ReleaseProcInfo(pRoot);
    table->ReleaseProcInfo(pChild);
}

TEST_F(ProcEventsTest, CreateChildCopiesTheParentUntilExec)
{
    CProcInfo* pParent = MakeFake(kFakePid, 1, "httpd -k start");
    // The extra reference is handed to CreateChildProcInfo, which keeps it as the child's parent
    // link, so the test does not release it.
    CProcInfo* pParentRef = table->AddProcInfoRef(pParent); // passes to the child
    ASSERT_TRUE(table->CreateChildProcInfo(kFakePid + 1, kFakePid, 88, pParentRef));
    CProcInfo* pChild = nullptr;
    ASSERT_TRUE(table->GetProcInfo(kFakePid + 1, pChild, false));
    EXPECT_EQ(pChild->strCmdLine, "httpd -k start");
    EXPECT_EQ(pChild->nEventTime, 88u);
    EXPECT_EQ(pChild->nDepth, 2u);
    EXPECT_EQ(pChild->pParent, pParent);
    ASSERT_TRUE(table->BuildProcChain(pChild));
    // The chain JSON lists the child first and then its parent, each as an object from pid to
    // command line.
    table->BuildProcChainJson(pChild);
    EXPECT_EQ(pChild->strChainJson, "[{\"" + std::to_string(kFakePid + 1) + "\":\"httpd -k start\"},{\"" +
                                        std::to_string(kFakePid) + "\":\"httpd -k start\"}]");
    table->ReleaseProcInfo(pChild);
    table->ReleaseProcInfo(pParent);
}

TEST_F(ProcEventsTest, UpdateByEventCopiesWhenHeld)
{
    CProcInfo* pFirst = nullptr;
    // The first update creates the record, and pFirst holds it.
    ASSERT_TRUE(table->UpdateProcInfoByEvent(kFakePid, MakeEvent(kFakePid, 1, "a"), pFirst));
    CProcInfo* pSecond = nullptr;
    // pFirst still holds the record, so the update goes to a copy that keeps the serial.
    ASSERT_TRUE(table->UpdateProcInfoByEvent(kFakePid, MakeEvent(kFakePid, 1, "b"), pSecond));
    EXPECT_NE(pSecond, pFirst) << "held by the first caller: copy-on-write";
    EXPECT_EQ(pFirst->strCmdLine, "a");
    EXPECT_EQ(pSecond->strCmdLine, "b");
    EXPECT_EQ(pSecond->nSerial, pFirst->nSerial);
    table->ReleaseProcInfo(pFirst);
    CProcInfo* pThird = nullptr;
    // Once both callers release, the table is the only holder of the copy from the second call, so
    // the next update changes it in place.
    table->ReleaseProcInfo(pSecond);
    ASSERT_TRUE(table->UpdateProcInfoByEvent(kFakePid, MakeEvent(kFakePid, 1, "c"), pThird));
    EXPECT_EQ(pThird, pSecond) << "only the table held it: updated in place";
    EXPECT_EQ(pThird->strCmdLine, "c");
    table->ReleaseProcInfo(pThird);
}

TEST_F(ProcEventsTest, VerifyParentByStartKeys)
{
    CProcInfo* pParent = nullptr;
    ASSERT_TRUE(table->OnProcExec(kFakePid, 5 * kKeyPerTick, 0, MakeEvent(kFakePid, 1, "p"), pParent));
    // The fork carries the parent's key, so VerifyParent can confirm the link by comparing start
    // keys.
    table->OnProcFork(kFakePid + 1, kFakePid, 6 * kKeyPerTick, 5 * kKeyPerTick, false);
    CProcInfo* pChild = nullptr;
    ASSERT_TRUE(table->GetProcInfo(kFakePid + 1, pChild, false));
    table->VerifyParent(pChild);
    EXPECT_EQ(pChild->bParentVerified, 1);
    // A record made by MakeFake has no start key and no parent link, so nothing can confirm its
    // parent.
    CProcInfo* pOrphan = MakeFake(kFakePid + 2, kFakePid);
    table->VerifyParent(pOrphan); // no key, no parent link
    EXPECT_EQ(pOrphan->bParentVerified, 0);
    // A null record is tolerated and does nothing.
    table->VerifyParent(nullptr);
    for (CProcInfo* p : {pParent, pChild, pOrphan}) {
        table->ReleaseProcInfo(p);
    }
}

// ---- against a live child of the test ----

TEST_F(ProcEventsTest, LiveChildLookups)
{
    CLogCapture log;
    CChild child({"/bin/sleep", "300"});
    ASSERT_GT(child.pid(), 0);
    const uint32_t nPid = static_cast<uint32_t>(child.pid());
    // The real start ticks of the child read from /proc. The lookups below compare keys against
    // them.
    const uint64_t nTicks = GetProcStartTime(nPid, true);
    ASSERT_NE(nTicks, 0u);

    CProcInfo* pOut = nullptr;
    // A key one tick off is refused, and the log shows the real ticks first and the requested
    // ticks second.
    EXPECT_FALSE(table->CreateProcInfoByStartKey(nPid, (nTicks + 1) * kKeyPerTick, pOut));
    EXPECT_TRUE(log.contains("start time not match on create proc_info:" + std::to_string(nPid) + ", " +
                             std::to_string(nTicks) + ", " + std::to_string(nTicks + 1)));
    ASSERT_TRUE(table->CreateProcInfoByStartKey(nPid, nTicks * kKeyPerTick, pOut));
    EXPECT_EQ(pOut->strCmdLine, "/bin/sleep 300");
    EXPECT_EQ(pOut->nPPid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(pOut->strComm, "sleep");
    CProcInfo* pFirst = pOut;

    // Executable and name still match: the same record, without a full read.
    CProcInfo* pQuery = nullptr;
    // A pid-only query returns the cached record while its executable path and name still match
    // /proc.
    ASSERT_TRUE(table->QueryProcInfo(nPid, 0, pQuery, false));
    EXPECT_EQ(pQuery, pFirst);
    table->ReleaseProcInfo(pQuery);
    // After this change the cached record no longer matches, so the query reads /proc in full and
    // builds a new record. pFirst stays held and unchanged.
    pFirst->strExePath = "/elsewhere/sleep"; // no longer matches: the full read decides
    ASSERT_TRUE(table->QueryProcInfo(nPid, 0, pQuery, false));
    EXPECT_NE(pQuery, pFirst);
    EXPECT_EQ(pQuery->strExePath, "/usr/bin/sleep");
    CProcInfo* pSecond = pQuery;

    // Refresh while someone holds the record: a copy with the same serial.
    pSecond->strCmdLine = "stale text";
    CProcItem item;
    CProcInfo* pRefreshed = nullptr;
    ASSERT_TRUE(table->RefreshProcInfoByPid(nPid, pRefreshed, item));
    EXPECT_NE(pRefreshed, pSecond);
    EXPECT_EQ(pRefreshed->nSerial, pSecond->nSerial);
    EXPECT_EQ(pRefreshed->strCmdLine, "/bin/sleep 300");
    EXPECT_EQ(pSecond->strCmdLine, "stale text");
    // The refresh also fills the caller's item with the facts it read, so its parent pid agrees
    // with the record.
    EXPECT_EQ(item.nPPid, pSecond->nPPid);

    // Owner facts.
    ASSERT_TRUE(table->RefreshProcUserInfo(pRefreshed));
    stProcUserInfo* pUser = table->GetProcUserInfo(pRefreshed);
    ASSERT_NE(pUser, nullptr);
    EXPECT_EQ(pUser->nRuid, static_cast<int32_t>(getuid()));
    // The executable's owner is uid 0, and its mode is filled from the file's status.
    table->FillExeOwner(pRefreshed);
    EXPECT_EQ(pUser->nExeUid, 0);
    EXPECT_NE(pUser->nExeMode, 0u);

    // Each lookup above added a reference of its own, so all three records are released.
    for (CProcInfo* p : {pFirst, pSecond, pRefreshed}) {
        table->ReleaseProcInfo(p);
    }
}

TEST_F(ProcEventsTest, ForkedRecordReadsItsParentFromProc)
{
    CChild child({"/bin/sleep", "300"});
    const uint32_t nPid = static_cast<uint32_t>(child.pid());
    const uint32_t nSelf = static_cast<uint32_t>(getpid());
    // The child record uses a fake pid, while the parent is the real sleep process. The parent's
    // record must therefore be built from /proc, and the child copies its command from it.
    table->CreateForkedProcInfo(kFakePid, nPid, 99, false);
    CProcInfo* pInfo = nullptr;
    ASSERT_TRUE(table->GetProcInfo(kFakePid, pInfo, false));
    ASSERT_NE(pInfo->pParent, nullptr);
    EXPECT_EQ(pInfo->pParent->nPid, nPid);
    EXPECT_EQ(pInfo->pParent->nPPid, nSelf);
    EXPECT_EQ(pInfo->strCmdLine, "/bin/sleep 300") << "inherited from the parent read from /proc";
    EXPECT_EQ(pInfo->nEventTime, 99u);
    // The parent's record was taken from /proc with the right start time.
    EXPECT_EQ(pInfo->pParent->nStartTicks, GetProcStartTime(nPid, true));
    // No keys were given, so verification falls back to the real start ticks and executable. The
    // fake child pid has none, so the parent stays unverified.
    table->VerifyParent(pInfo); // no key: start ticks and exe of the real pids decide
    EXPECT_EQ(pInfo->bParentVerified, 0) << "pid " << kFakePid << " has no start time";
    table->ReleaseProcInfo(pInfo);
}
