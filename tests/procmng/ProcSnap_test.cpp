// Snapshot passes against the real /proc: processes the test starts appear
// active with the right facts, exit into the exited list and expire; reused
// pids get new records while holders keep the old; passes hold the table
// lock in batches; refusals and the exclusive hold; InitProcSnap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "BootTime.h"
#include "Proc_linux.h"
#include "ProcFactsTestUtil.h"
#include "ProcMngTestUtil.h"

using namespace proctable_test;
using procfacts_test::CChild;

namespace {

bool Contains(const std::vector<uint32_t>& vec, uint32_t n)
{
    return std::find(vec.begin(), vec.end(), n) != vec.end();
}

// Writes the host's last pid so that the next fork gets nPid (when free).
bool SetNextPid(uint32_t nPid)
{
    int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::string s = std::to_string(nPid - 1);
    const bool ok = write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    close(fd);
    return ok;
}

size_t CountProcs()
{
    std::list<CProcItem> lst;
    ListProcItems(lst, 100000, false);
    return lst.size();
}

} // namespace

class ProcSnapTest : public ProcTableTest {
protected:
    bool Pass() { return table->RefreshProcSnap(true, false, 0); }
    CProcInfo* Get(uint32_t nPid)
    {
        CProcInfo* p = nullptr;
        return table->GetProcInfo(nPid, p, false) ? p : nullptr;
    }
};

TEST_F(ProcSnapTest, ProcessesAppearExitAndExpire)
{
    auto first = std::make_unique<CChild>(std::vector<std::string>{"/bin/sleep", "301"});
    const uint32_t nFirst = static_cast<uint32_t>(first->pid());
    CProcInfo* pIdle = MakeFake(kFakePid, 1); // handed out, never seen by a pass
    table->ReleaseProcInfo(pIdle);

    ASSERT_TRUE(Pass());
    EXPECT_EQ(table->CheckInvariantsForTest(), "");
    EXPECT_TRUE(listener.Activated().empty()) << "the first pass does not call listeners";
    const std::vector<uint32_t> active = table->GetListPidsForTest(CProcMngPri::EList::Active);
    EXPECT_TRUE(Contains(active, nFirst));
    EXPECT_TRUE(Contains(active, static_cast<uint32_t>(getpid())));
    EXPECT_EQ(table->GetListPidsForTest(CProcMngPri::EList::Exited), std::vector<uint32_t>{kFakePid});

    CProcInfo* pFirst = Get(nFirst);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->nPPid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(pFirst->nStartTicks, GetProcStartTime(nFirst, true));
    EXPECT_EQ(pFirst->nStartTime, GetProcStartTime(nFirst, false));
    EXPECT_EQ(pFirst->strCmdLine, "/bin/sleep 301");
    EXPECT_EQ(pFirst->strComm, "sleep");
    EXPECT_EQ(pFirst->nState, 1);
    EXPECT_TRUE(pFirst->bActive);
    table->ReleaseProcInfo(pFirst);
    std::vector<uint32_t> vecPids;
    table->GetActivePids(vecPids);
    EXPECT_TRUE(Contains(vecPids, nFirst));
    vecPids.clear();
    table->GetPidsByExe(vecPids, "/usr/bin/sleep", "sleep");
    EXPECT_TRUE(Contains(vecPids, nFirst));
    CProcInfo* pActive = nullptr;
    ASSERT_TRUE(table->GetActiveProcInfo(nFirst, pActive));
    table->ReleaseProcInfo(pActive);

    // The first child exits, a second one starts.
    first.reset();
    CChild second({"/bin/sleep", "302"});
    const uint32_t nSecond = static_cast<uint32_t>(second.pid());
    ASSERT_TRUE(Pass());
    EXPECT_EQ(table->CheckInvariantsForTest(), "");
    EXPECT_TRUE(Contains(table->GetListPidsForTest(CProcMngPri::EList::Exited), nFirst));
    EXPECT_TRUE(Contains(table->GetListPidsForTest(CProcMngPri::EList::Active), nSecond));
    const std::vector<uint32_t> activated = listener.Activated();
    EXPECT_TRUE(Contains(activated, nSecond)) << "later passes call OnProcActive";
    EXPECT_FALSE(Contains(activated, static_cast<uint32_t>(getpid()))) << "only for newly activated records";
    pFirst = Get(nFirst);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->nState, 2);
    table->ReleaseProcInfo(pFirst);
    EXPECT_EQ(listener.RemovedCount(nFirst), 0u);

    // 300000 ticks later the next pass expires it (the lookup above moved it
    // to the idle list, so one more pass marks it exited again first).
    ASSERT_TRUE(Pass());
    g_nFakeTick += 300000 + 1000;
    ASSERT_TRUE(Pass());
    EXPECT_EQ(listener.RemovedCount(nFirst), 1u);
    EXPECT_EQ(listener.RemovedCount(kFakePid), 1u);
    EXPECT_EQ(table->CheckInvariantsForTest(), "");
}

TEST_F(ProcSnapTest, ReusedPidGetsNewRecordWhileHoldersKeepTheOld)
{
    struct Case {
        const char* name;
        std::vector<std::string> argvB; // the process that gets the pid next
        bool bPassBetween;              // a pass sees the first process gone first
    } cases[] = {
        {"another program", {"/bin/cat"}, false},
        {"the same program, later start", {"/bin/sleep", "303"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = std::make_unique<CChild>(std::vector<std::string>{"/bin/sleep", "303"});
        const uint32_t nPid = static_cast<uint32_t>(a->pid());
        ASSERT_TRUE(Pass());
        CProcInfo* pOld = Get(nPid);
        ASSERT_NE(pOld, nullptr);
        const uint32_t nOldSerial = pOld->nSerial;
        a.reset();
        if (c.bPassBetween) {
            usleep(1100 * 1000); // a different start time in seconds
            ASSERT_TRUE(Pass());
            EXPECT_EQ(pOld->nState, 2);
        }
        // Any fork elsewhere on the host between writing ns_last_pid and our
        // fork takes the pid first; on a busy machine that needs retries.
        std::unique_ptr<CChild> b;
        for (int i = 0; i < 300 && (b == nullptr || static_cast<uint32_t>(b->pid()) != nPid); ++i) {
            b.reset();
            if (!SetNextPid(nPid)) {
                table->ReleaseProcInfo(pOld);
                GTEST_SKIP() << "cannot write ns_last_pid";
            }
            b = std::make_unique<CChild>(c.argvB);
        }
        ASSERT_EQ(static_cast<uint32_t>(b->pid()), nPid) << "could not reuse the pid";
        ASSERT_TRUE(Pass());
        CProcInfo* pNew = Get(nPid);
        ASSERT_NE(pNew, nullptr);
        EXPECT_NE(pNew, pOld);
        EXPECT_GT(pNew->nSerial, nOldSerial);
        EXPECT_EQ(pNew->nStartTicks, GetProcStartTime(nPid, true));
        EXPECT_EQ(pOld->strCmdLine, "/bin/sleep 303") << "the old record is intact for its holder";
        EXPECT_EQ(listener.RemovedCount(nPid), 0u);
        table->ReleaseProcInfo(pOld);
        EXPECT_EQ(listener.RemovedCount(nPid), 1u);
        table->ReleaseProcInfo(pNew);
        EXPECT_EQ(table->CheckInvariantsForTest(), "");
        b.reset();
        ASSERT_TRUE(Pass()); // keep the next case's counts apart
    }
}

TEST_F(ProcSnapTest, CapacityEvictsTheOldestActiveWhenNothingElseIsLeft)
{
    ASSERT_TRUE(Pass());
    const std::vector<uint32_t> active = table->GetListPidsForTest(CProcMngPri::EList::Active);
    ASSERT_GT(active.size(), 61u) << "needs more than 61 processes on the host";
    ASSERT_TRUE(table->GetListPidsForTest(CProcMngPri::EList::Idle).empty());
    ASSERT_TRUE(table->GetListPidsForTest(CProcMngPri::EList::Exited).empty());
    table->SetCapacityPercent(1); // 61 records
    const size_t nBefore = table->GetProcCountForTest();
    table->ReleaseProcInfo(MakeFake(kFakePid, 1));
    EXPECT_EQ(table->GetProcCountForTest(), nBefore);
    EXPECT_EQ(listener.RemovedCount(active[0]), 1u);
}

namespace {
// Sleep hook of the batch test: at every 200 ms pause, a helper thread takes
// the table lock (through a lookup) and reads the record count. It must get
// the lock while the pass pauses.
std::vector<size_t> g_vecSizesAtPause;
std::atomic<bool> g_bLockFreeAtPause{true};
void ProbeSleep(uint32_t nMs)
{
    if (nMs != kSnapPauseMs || CProcMng::m_pPriv == nullptr) {
        return;
    }
    auto fut = std::async(std::launch::async, [] { return CProcMng::m_pPriv->GetProcCountForTest(); });
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        g_bLockFreeAtPause = false;
    }
    g_vecSizesAtPause.push_back(fut.get());
}
} // namespace

TEST_F(ProcSnapTest, PassHoldsTheLockInBatchesOfAtMost127)
{
    // Enough processes for at least two pauses inside the walk.
    std::vector<std::unique_ptr<CChild>> extra;
    for (size_t n = CountProcs(); n < 300; ++n) {
        extra.push_back(std::make_unique<CChild>(std::vector<std::string>{}));
    }
    g_vecSizesAtPause.clear();
    CProcMngPri::SetSleepForTest(&ProbeSleep);
    const bool bOk = Pass();
    CProcMngPri::SetSleepForTest(&NoSleep);
    ASSERT_TRUE(bOk);
    EXPECT_TRUE(g_bLockFreeAtPause.load());
    // The first pause comes after the enumeration, before the walk (0 records).
    ASSERT_GE(g_vecSizesAtPause.size(), 3u);
    EXPECT_EQ(g_vecSizesAtPause[0], 0u);
    for (size_t i = 1; i < g_vecSizesAtPause.size(); ++i) {
        EXPECT_LE(g_vecSizesAtPause[i] - g_vecSizesAtPause[i - 1], 127u) << "batch " << i;
    }
    EXPECT_EQ(g_vecSizesAtPause[1], 127u);
}

TEST_F(ProcSnapTest, RefusalsAndTheExclusiveHold)
{
    ASSERT_TRUE(Pass());
    EXPECT_FALSE(table->RefreshProcSnap(false, false, 0)) << "unforced, within 60000 ticks";
    g_nFakeTick += 60000;
    ASSERT_TRUE(table->RefreshProcSnap(false, false, 0)) << "unforced, 60000 ticks later";

    ASSERT_TRUE(table->RefreshProcSnap(true, true, 0)); // exclusive, held by this thread
    bool bOther = true;
    std::thread([&] {
        table->EndExclusiveSnap(); // not the holder: no effect
        bOther = table->RefreshProcSnap(true, false, 0);
    }).join();
    EXPECT_FALSE(bOther);
    EXPECT_FALSE(table->RefreshProcSnap(true, true, 0)) << "even the holder waits for its own end";
    table->EndExclusiveSnap();
    std::thread([&] { bOther = table->RefreshProcSnap(true, false, 0); }).join();
    EXPECT_TRUE(bOther);
}

TEST_F(ProcSnapTest, InitProcSnapRunsOnceAndPreparesRecords)
{
    table->InitProcSnap(false, 0);
    EXPECT_EQ(table->GetSnapStateForTest(), 3);
    EXPECT_EQ(m_pMonitor->GetWatcherSetCount(), 1u);
    EXPECT_TRUE(m_pMonitor->IsMonitorIOEnabled());
    for (const auto& kv : m_pMonitor->GetWatcherProcess()) {
        EXPECT_EQ(kv.second.rfind("kswapd", 0), 0u) << kv.first;
    }
    CProcInfo* pSelf = Get(static_cast<uint32_t>(getpid()));
    ASSERT_NE(pSelf, nullptr);
    EXPECT_NE(pSelf->pChainRoot, nullptr);
    EXPECT_FALSE(pSelf->strChainJson.empty());
    EXPECT_NE(pSelf->strChainJson.find("\"" + std::to_string(getpid()) + "\""), std::string::npos);
    ASSERT_NE(pSelf->pUserInfo, nullptr);
    EXPECT_EQ(pSelf->nEventTime, GetProcStartTime(getpid(), true) * 10000);
    table->ReleaseProcInfo(pSelf);
    int32_t nPid = 0;
    uint64_t nStamp = 0;
    ASSERT_TRUE(table->GetTidCache(static_cast<uint32_t>(syscall(SYS_gettid)), nPid, nStamp));
    EXPECT_EQ(nPid, getpid());
    EXPECT_NE(table->GetMonitorInfo().find("ProcSnapInit:3"), std::string::npos);

    table->InitProcSnap(false, 0);
    EXPECT_EQ(m_pMonitor->GetWatcherSetCount(), 1u) << "a second call without force does nothing";
    table->InitProcSnap(true, 0);
    EXPECT_EQ(m_pMonitor->GetWatcherSetCount(), 2u);
    // Records that left the table while held by chains are the only extras.
    m_nExtraLive = g_nProcInfoNum.load() - m_nBaseInfoNum - static_cast<int32_t>(table->GetProcCountForTest());
    EXPECT_GE(m_nExtraLive, 0);
}
