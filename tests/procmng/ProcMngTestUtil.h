#pragma once
// Shared fixture of the process-table tests: a fresh table per test, a
// test-driven tick clock, throttling sleeps that return at once, a monitor
// stand-in to inspect, and a listener that records what the table tells it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CProcItem.h"
#include "CProcMng.h"
#include "IProcListener.h"
#include "ProcInfo.h"
#include "ProcMngPri.h"
#include "util/CGetTickClock.h"
#include "util/CMonitor.h"

namespace proctable_test {

// Starts far from 0 so that "now - last refresh" and expiry sums behave as
// on a host that has been up for a while.
inline std::atomic<uint64_t> g_nFakeTick{10000000};
inline uint64_t FakeTick() { return g_nFakeTick.load(); }
inline std::atomic<uint64_t> g_nSleptMs{0};
inline void NoSleep(uint32_t nMs) { g_nSleptMs += nMs; }

// Records removals (the record's last reference went) and activations.
class CRecordingListener : public IProcListener {
public:
    bool OnProcActive(CProcInfo*& pInfo) override
    {
        std::lock_guard<std::mutex> g(m_mtx);
        m_vecActive.push_back(pInfo->nPid);
        if (m_bKeep) {
            m_vecKept.push_back(pInfo);
        }
        return m_bKeep;
    }
    void OnProcRemoved(uint32_t nPid) override
    {
        std::lock_guard<std::mutex> g(m_mtx);
        m_vecRemoved.push_back(nPid);
    }
    size_t RemovedCount(uint32_t nPid)
    {
        std::lock_guard<std::mutex> g(m_mtx);
        size_t n = 0;
        for (uint32_t p : m_vecRemoved) {
            n += (p == nPid) ? 1 : 0;
        }
        return n;
    }
    std::vector<uint32_t> Removed()
    {
        std::lock_guard<std::mutex> g(m_mtx);
        return m_vecRemoved;
    }
    std::vector<uint32_t> Activated()
    {
        std::lock_guard<std::mutex> g(m_mtx);
        return m_vecActive;
    }
    // With keep on, the listener takes the reference OnProcActive offers.
    void SetKeep(bool bKeep) { m_bKeep = bKeep; }
    void ReleaseKept(CProcMng* pTable)
    {
        std::vector<CProcInfo*> vec;
        {
            std::lock_guard<std::mutex> g(m_mtx);
            vec.swap(m_vecKept);
        }
        for (CProcInfo* p : vec) {
            pTable->ReleaseProcInfo(p);
        }
    }

private:
    std::mutex m_mtx;
    std::vector<uint32_t> m_vecRemoved;
    std::vector<uint32_t> m_vecActive;
    std::vector<CProcInfo*> m_vecKept;
    std::atomic<bool> m_bKeep{false};
};

class ProcTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nFakeTick = 10000000;
        zvk::CGetTickClock::GetInstance()->SetSourceForTest(&FakeTick);
        CProcMngPri::SetSleepForTest(&NoSleep);
        g_nCmdChainTooLongCount = 0;
        m_nBaseInfoNum = g_nProcInfoNum.load();
        m_pMonitor = new CMonitor();
        ASSERT_TRUE(CProcMng::CreateInstance());
        table = CProcMng::m_pPriv;
        table->RegProcListener(&listener);
    }
    void TearDown() override
    {
        listener.ReleaseKept(table);
        EXPECT_EQ(table->CheckInvariantsForTest(), "");
        // Every hand-out of the test was balanced: the live records are
        // exactly the ones the table holds.
        EXPECT_EQ(g_nProcInfoNum.load() - m_nBaseInfoNum, static_cast<int32_t>(table->GetProcCountForTest()) + m_nExtraLive);
        table->UnRegProcListener(&listener);
        CProcMng::DestroyInstance();
        EXPECT_EQ(CProcMng::m_pPriv, nullptr);
        EXPECT_EQ(g_nProcInfoNum.load(), m_nBaseInfoNum) << "records left behind by the table";
        delete m_pMonitor;
        CProcMngPri::SetSleepForTest(nullptr);
        zvk::CGetTickClock::GetInstance()->SetSourceForTest(nullptr);
    }

    // A record for a pid that does not exist on this host (pid_max is far
    // below), so that no /proc read can find it.
    CProcInfo* MakeFake(uint32_t nPid, uint32_t nPPid, const std::string& strCmd = "cmd",
                        const std::string& strExe = "/usr/bin/fake")
    {
        CProcItem item;
        item.nPid = nPid;
        item.nPPid = nPPid;
        item.strCmdLine = strCmd.empty() ? std::string() : strCmd;
        item.strExePath = strExe;
        item.strExeName = strExe.substr(strExe.rfind('/') + 1);
        item.strComm = item.strExeName;
        CProcInfo* pInfo = nullptr;
        EXPECT_TRUE(table->CreateProcInfoByItem(nPid, item, pInfo, 0));
        return pInfo;
    }

    CProcMngPri* table = nullptr;
    CRecordingListener listener;
    CMonitor* m_pMonitor = nullptr;
    int32_t m_nBaseInfoNum = 0;
    int32_t m_nExtraLive = 0; // records a test deliberately keeps outside the table
};

constexpr uint32_t kFakePid = 4000000; // above any pid_max a test host uses

} // namespace proctable_test
