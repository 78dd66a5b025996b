#include "CTimerEvent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "CLogMessage.h"

namespace zvk {
namespace {

using Clock = std::chrono::steady_clock;

struct stTimer {
    CTimerEvent* pOwner = nullptr;
    uint32_t nIntervalMs = 0;
    uint32_t nRemaining = 0; // CTimerEvent::kEndless never runs out
    Clock::time_point tDue;
};

// One thread serves every timer of the process. The thread sleeps on a
// condition variable until the earliest due time or until the timer set
// changes; it never polls.
class CTimerService {
public:
    CTimerService();
    ~CTimerService();

    uint32_t Start(CTimerEvent* pOwner, uint32_t nIntervalMs, uint32_t nRepeat);
    bool Kill(CTimerEvent* pOwner, uint32_t nId);
    void KillAll(CTimerEvent* pOwner);

private:
    void Run();
    bool OnServiceThread() const { return std::this_thread::get_id() == idThread; }

    std::mutex mtx;                       // guards every field below
    std::condition_variable cvWake;       // the timer set changed, or stop
    std::condition_variable cvDone;       // a callback has returned
    std::map<uint32_t, stTimer> mapTimers; // id -> timer; a timer fires at most once at a time
    uint32_t nNextId = 1;
    // The callback being run right now (0 / null when none); killers of that
    // timer wait for it, so that no callback runs after killTimer returns.
    uint32_t nRunningId = 0;
    CTimerEvent* pRunningOwner = nullptr;
    bool bStop = false;
    std::thread thr; // started with the first timer
    std::thread::id idThread;
};

// Set while the service object is alive. Objects that never started a timer
// do not bring the service up, and objects destroyed after it at exit find
// it gone instead of touching a destroyed object.
std::atomic<CTimerService*> g_pService{nullptr};

CTimerService* GetService()
{
    static CTimerService service;
    return &service;
}

CTimerService::CTimerService() { g_pService.store(this); }

CTimerService::~CTimerService()
{
    g_pService.store(nullptr);
    {
        std::lock_guard<std::mutex> lk(mtx);
        bStop = true;
        mapTimers.clear();
    }
    cvWake.notify_all();
    if (thr.joinable()) {
        if (OnServiceThread())
            thr.detach(); // exit() called from within a callback
        else
            thr.join();
    }
}

uint32_t CTimerService::Start(CTimerEvent* pOwner, uint32_t nIntervalMs, uint32_t nRepeat)
{
    std::lock_guard<std::mutex> lk(mtx);
    if (bStop)
        return 0;
    if (!thr.joinable()) {
        thr = std::thread(&CTimerService::Run, this);
        idThread = thr.get_id();
    }
    // Ids wrap after 2^32 - 1 timers; skip 0 and ids still in use.
    uint32_t nId = nNextId;
    while (nId == 0 || mapTimers.count(nId) != 0 || nId == nRunningId)
        ++nId;
    nNextId = nId + 1;

    stTimer& t = mapTimers[nId];
    t.pOwner = pOwner;
    t.nIntervalMs = nIntervalMs;
    t.nRemaining = nRepeat;
    t.tDue = Clock::now() + std::chrono::milliseconds(nIntervalMs);
    cvWake.notify_one();
    return nId;
}

bool CTimerService::Kill(CTimerEvent* pOwner, uint32_t nId)
{
    std::unique_lock<std::mutex> lk(mtx);
    bool bFound = false;
    auto it = mapTimers.find(nId);
    if (it != mapTimers.end() && it->second.pOwner == pOwner) {
        mapTimers.erase(it);
        bFound = true;
        cvWake.notify_one();
    }
    auto running = [&] { return nRunningId == nId && pRunningOwner == pOwner; };
    if (running()) {
        bFound = true;
        // From within the callback itself there is nothing to wait for: it
        // is erased and will not be called again.
        if (!OnServiceThread())
            cvDone.wait(lk, [&] { return !running(); });
    }
    return bFound;
}

void CTimerService::KillAll(CTimerEvent* pOwner)
{
    std::unique_lock<std::mutex> lk(mtx);
    for (auto it = mapTimers.begin(); it != mapTimers.end();) {
        if (it->second.pOwner == pOwner)
            it = mapTimers.erase(it);
        else
            ++it;
    }
    cvWake.notify_one();
    if (!OnServiceThread())
        cvDone.wait(lk, [&] { return pRunningOwner != pOwner; });
}

void CTimerService::Run()
{
    std::unique_lock<std::mutex> lk(mtx);
    while (!bStop) {
        if (mapTimers.empty()) {
            cvWake.wait(lk);
            continue;
        }
        auto it = std::min_element(mapTimers.begin(), mapTimers.end(),
                                   [](const auto& a, const auto& b) { return a.second.tDue < b.second.tDue; });
        const Clock::time_point now = Clock::now();
        if (it->second.tDue > now) {
            // A copy: wait_until reads the deadline again while the lock is
            // released, and a killTimer meanwhile frees the map entry.
            const Clock::time_point tDue = it->second.tDue;
            cvWake.wait_until(lk, tDue);
            continue;
        }

        const uint32_t nId = it->first;
        CTimerEvent* pOwner = it->second.pOwner;
        stTimer& t = it->second;
        if (t.nRemaining != CTimerEvent::kEndless && --t.nRemaining == 0) {
            mapTimers.erase(it);
        } else {
            // Keep a steady rhythm, but after a long callback (or a stall)
            // start afresh instead of firing a burst of missed ticks.
            const auto interval = std::chrono::milliseconds(t.nIntervalMs);
            t.tDue += interval;
            if (t.tDue <= now)
                t.tDue = now + interval;
        }

        nRunningId = nId;
        pRunningOwner = pOwner;
        lk.unlock();
        try {
            pOwner->OnTimer(nId);
        } catch (const std::exception& e) {
            KORVO_LOG(LOG_ERROR, "TimerEvent", "timer %u callback failed: %s", nId, e.what());
        } catch (...) {
            KORVO_LOG(LOG_ERROR, "TimerEvent", "timer %u callback failed", nId);
        }
        lk.lock();
        nRunningId = 0;
        pRunningOwner = nullptr;
        cvDone.notify_all();
    }
}

} // namespace

// Derived classes must kill their timers in their own destructor: by the
// time this one runs, OnTimer is the base's pure function again. This is
// the safety net that keeps the service from calling a freed object.
CTimerEvent::~CTimerEvent()
{
    if (CTimerService* pService = g_pService.load())
        pService->KillAll(this);
}

uint32_t CTimerEvent::startTimer(uint32_t intervalMs, uint32_t repeat)
{
    if (intervalMs == 0 || repeat == 0)
        return 0;
    return GetService()->Start(this, intervalMs, repeat);
}

bool CTimerEvent::killTimer(uint32_t id)
{
    if (id == 0)
        return false;
    CTimerService* pService = g_pService.load();
    return pService != nullptr && pService->Kill(this, id);
}

} // namespace zvk
