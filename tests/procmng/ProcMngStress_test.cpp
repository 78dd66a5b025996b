// Several threads do lookups, events, releases, chain builds and statistics
// while snapshot passes run; at the end the counts balance. Built also with
// ThreadSanitizer (KORVO_SANITIZE=thread), where it must end without a report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ProcMngTestUtil.h"

using namespace proctable_test;

class ProcMngStressTest : public ProcTableTest {};

TEST_F(ProcMngStressTest, ConcurrentUseEndsBalanced)
{
    std::atomic<bool> bGo{false};
    std::atomic<bool> bStop{false};
    std::atomic<uint64_t> nOps{0};
    const uint32_t nSelf = static_cast<uint32_t>(getpid());
    listener.SetKeep(true); // listeners take references too

    auto waitGo = [&] {
        while (!bGo.load()) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;
    // Snapshot passes.
    threads.emplace_back([&] {
        waitGo();
        for (int i = 0; i < 3; ++i) {
            table->RefreshProcSnap(true, false, 0);
            g_nFakeTick += 1000;
        }
        bStop = true;
    });
    // Lookups of live and fake pids, chains and their JSON.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            waitGo();
            uint32_t n = 0;
            while (!bStop.load()) {
                CProcInfo* p = nullptr;
                const uint32_t nPid = (n % 3 == 0) ? nSelf : kFakePid + (n % 50);
                if (table->GetProcInfo(nPid, p, t == 0)) {
                    table->BuildProcChain(p);
                    table->BuildProcChainJson(p);
                    CProcInfo* pParent = table->GetParentProcInfo(p);
                    CProcInfo* pRoot = table->GetChainRootProcInfo(p);
                    table->ReleaseProcInfo(pParent);
                    table->ReleaseProcInfo(pRoot);
                    table->ReleaseProcInfo(p);
                }
                std::vector<uint32_t> vec;
                table->GetActivePids(vec);
                ++n;
                ++nOps;
            }
        });
    }
    // Fork and exec events on fake pids, with rotation.
    threads.emplace_back([&] {
        waitGo();
        uint64_t n = 0;
        while (!bStop.load()) {
            const uint32_t nPid = kFakePid + static_cast<uint32_t>(n % 50);
            const uint32_t nPPid = kFakePid + static_cast<uint32_t>((n + 7) % 50);
            stProcEvent ev;
            ev.nPid = nPid;
            ev.nPPid = nPPid;
            ev.nEventTime = n;
            ev.strCmdLine = "cmd " + std::to_string(n);
            CProcInfo* pOut = nullptr;
            if (table->OnProcExec(nPid, (n % 4) * 10000000, 0, ev, pOut) && pOut != nullptr) {
                table->ReleaseProcInfo(pOut);
            }
            table->OnProcFork(nPPid, 1, 0, 0, false);
            if (n % 5 == 0) {
                table->OnProcExit(nPid);
            }
            ++n;
            ++nOps;
        }
    });
    // Statistics, caches, high-priority names, relation reset, listener trade.
    threads.emplace_back([&] {
        waitGo();
        uint32_t n = 0;
        std::map<std::string, std::string> mapInfo;
        while (!bStop.load()) {
            table->GetMonitorInfo();
            table->GetMtInfo(&mapInfo);
            table->AddTidCache(n % 1000, static_cast<int32_t>(n), n);
            int32_t nPid;
            uint64_t nStamp;
            table->GetTidCache((n + 1) % 1000, nPid, nStamp);
            table->AddHighPriorityProc("p" + std::to_string(n % 10));
            table->IsHighPriorityProc("p3");
            if (n % 200 == 0) {
                table->ClearRelationCache();
                table->SetExeCheck(n % 400 == 0);
                listener.ReleaseKept(table);
            }
            ++n;
            ++nOps;
        }
    });
    bGo = true;
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_GT(nOps.load(), 100u);
    listener.SetKeep(false);
    listener.ReleaseKept(table);
    EXPECT_EQ(table->CheckInvariantsForTest(), "");
    // Records that left the table are held only by chain links of records
    // still in it; dropping every relation lets them go.
    table->ClearRelationCache();
    EXPECT_EQ(g_nProcInfoNum.load() - m_nBaseInfoNum, static_cast<int32_t>(table->GetProcCountForTest()));
}
