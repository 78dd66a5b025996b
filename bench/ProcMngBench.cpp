// Process table costs on a full table (6144 records): a lookup and release
// pair next to the floor of a bare std::map lookup under a recursive mutex,
// exec events on existing records, and 30-deep chain builds with their JSON
// text; one and two threads. Also prints the heap bytes per record.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "CProcItem.h"
#include "CProcMng.h"
#include "ProcInfo.h"
#include "ProcMngPri.h"

namespace {

constexpr uint32_t kBase = 4000000;   // pids no host uses
constexpr uint32_t kFull = 6144;
constexpr uint32_t kChainLen = 31;    // root + 30 levels
constexpr uint32_t kChainBase[2] = {kBase + 100000, kBase + 200000};
constexpr uint32_t kPlain = kFull - 2 * kChainLen;
const char* const kCmd = "/usr/sbin/nginx -g daemon on; master_process on;";

void AddRecord(uint32_t nPid, uint32_t nPPid)
{
    CProcItem item;
    item.nPid = nPid;
    item.nPPid = nPPid;
    item.strCmdLine = kCmd;
    item.strExePath = "/usr/sbin/nginx";
    item.strExeName = "nginx";
    item.strComm = "nginx";
    CProcInfo* p = nullptr;
    CProcMng::m_pPriv->CreateProcInfoByItem(nPid, item, p, 0);
    CProcMng::m_pPriv->ReleaseProcInfo(p);
}

double g_dBytesPerRecord = 0;

void FillTable()
{
    CProcMngPri::SetSleepForTest([](uint32_t) {});
    CProcMng::CreateInstance();
    const size_t nBefore = mallinfo2().uordblks;
    for (uint32_t i = 0; i < kPlain; ++i) {
        AddRecord(kBase + i, 1);
    }
    g_dBytesPerRecord = static_cast<double>(mallinfo2().uordblks - nBefore) / kPlain;
    for (uint32_t nLine : kChainBase) {
        AddRecord(nLine, 1);
        for (uint32_t i = 1; i < kChainLen; ++i) {
            AddRecord(nLine + i, nLine + i - 1);
        }
    }
}

struct stFloor {
    std::recursive_mutex mtx;
    std::map<uint32_t, void*> map;
    stFloor()
    {
        for (uint32_t i = 0; i < kFull; ++i) {
            map[kBase + i] = this;
        }
    }
};
stFloor g_floor;

void BM_FloorMapLookup(benchmark::State& state)
{
    uint32_t n = static_cast<uint32_t>(state.thread_index()) * 997;
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> lock(g_floor.mtx);
        auto it = g_floor.map.find(kBase + (n++ % kPlain));
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_FloorMapLookup)->Threads(1)->Threads(2);

void BM_GetReleasePair(benchmark::State& state)
{
    CProcMngPri* pTable = CProcMng::m_pPriv;
    uint32_t n = static_cast<uint32_t>(state.thread_index()) * 997;
    for (auto _ : state) {
        CProcInfo* p = nullptr;
        pTable->GetProcInfo(kBase + (n++ % kPlain), p, false);
        pTable->ReleaseProcInfo(p);
    }
}
BENCHMARK(BM_GetReleasePair)->Threads(1)->Threads(2);

void BM_OnProcExecExisting(benchmark::State& state)
{
    CProcMngPri* pTable = CProcMng::m_pPriv;
    // Each thread its own half of the records, so that each exec finds a
    // record only the table holds (updated in place).
    const uint32_t nHalf = kPlain / 2;
    const uint32_t nOffset = static_cast<uint32_t>(state.thread_index()) * nHalf;
    stProcEvent ev;
    ev.strCmdLine = kCmd;
    ev.strExePath = "/usr/sbin/nginx";
    ev.strExeName = "nginx";
    ev.strComm = "nginx";
    uint32_t n = 0;
    for (auto _ : state) {
        const uint32_t nPid = kBase + nOffset + (n++ % nHalf);
        ev.nPid = nPid;
        ev.nPPid = 1;
        CProcInfo* p = nullptr;
        pTable->OnProcExec(nPid, 0, 0, ev, p);
        pTable->ReleaseProcInfo(p);
    }
}
BENCHMARK(BM_OnProcExecExisting)->Threads(1)->Threads(2);

void BM_BuildChain30(benchmark::State& state)
{
    CProcMngPri* pTable = CProcMng::m_pPriv;
    const uint32_t nLine = kChainBase[state.thread_index() % 2];
    std::vector<CProcInfo*> vec;
    for (uint32_t i = 0; i < kChainLen; ++i) {
        CProcInfo* p = nullptr;
        pTable->GetProcInfo(nLine + i, p, false);
        vec.push_back(p);
    }
    for (auto _ : state) {
        // Drop the line's chains (the parent links stay), then rebuild the
        // leaf's: a walk of 30 levels, 31 chain copies, one JSON text.
        for (CProcInfo* p : vec) {
            pTable->ReleaseProcChainRoot(p);
            pTable->ClearProcChain(p);
        }
        pTable->BuildProcChain(vec.back());
        pTable->BuildProcChainJson(vec.back());
    }
    state.counters["chain_nodes"] = benchmark::Counter(static_cast<double>(vec.back()->lstChain.size()), benchmark::Counter::kAvgThreads);
    for (CProcInfo* p : vec) {
        pTable->ReleaseProcInfo(p);
    }
}
BENCHMARK(BM_BuildChain30)->Threads(1)->Threads(2);

} // namespace

int main(int argc, char** argv)
{
    FillTable();
    std::printf("records: %zu, heap bytes per record: %.0f (command line %zu bytes, owner record not filled)\n",
                CProcMng::m_pPriv->GetProcCountForTest(), g_dBytesPerRecord, std::string(kCmd).size());
    std::printf("sizeof(CProcInfo): %zu, sizeof(stProcUserInfo): %zu\n", sizeof(CProcInfo), sizeof(stProcUserInfo));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CProcMng::DestroyInstance();
    return 0;
}
