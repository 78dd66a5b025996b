#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "util/CTimerEvent.h"

using zvk::CTimerEvent;

namespace {

using namespace std::chrono_literals;

// Liveness bound only: how long a test waits for something that should
// happen within milliseconds before it gives up and fails.
constexpr auto kPatience = 10s;

// Counts calls per timer id and lets a test wait for a number of calls.
// A hook, when set, runs inside the callback on the timer thread.
class CCountingTimer : public CTimerEvent {
public:
    ~CCountingTimer() override { KillAll(); }

    void OnTimer(uint32_t timerId) override
    {
        std::function<void(uint32_t)> fnHook;
        {
            std::lock_guard<std::mutex> lk(mtx);
            ++nCalls;
            vecIds.push_back(timerId);
            fnHook = hook;
        }
        if (fnHook)
            fnHook(timerId);
        cv.notify_all();
    }

    bool WaitForCalls(size_t n)
    {
        std::unique_lock<std::mutex> lk(mtx);
        return cv.wait_for(lk, kPatience, [&] { return nCalls >= n; });
    }
    size_t Calls()
    {
        std::lock_guard<std::mutex> lk(mtx);
        return nCalls;
    }
    size_t CallsOf(uint32_t id)
    {
        std::lock_guard<std::mutex> lk(mtx);
        size_t n = 0;
        for (uint32_t v : vecIds)
            n += v == id ? 1 : 0;
        return n;
    }
    void SetHook(std::function<void(uint32_t)> fn)
    {
        std::lock_guard<std::mutex> lk(mtx);
        hook = std::move(fn);
    }
    void Track(uint32_t id) { vecOwned.push_back(id); }
    // Also the ids already seen: killTimer on a spent one-shot timer still
    // waits for its callback, which must end before the members go.
    void KillAll()
    {
        std::vector<uint32_t> vecSeen;
        {
            std::lock_guard<std::mutex> lk(mtx);
            vecSeen = vecIds;
        }
        for (uint32_t id : vecOwned)
            killTimer(id);
        for (uint32_t id : vecSeen)
            killTimer(id);
    }

private:
    std::mutex mtx;
    std::condition_variable cv;
    size_t nCalls = 0;
    std::vector<uint32_t> vecIds;
    std::function<void(uint32_t)> hook;
    std::vector<uint32_t> vecOwned; // test thread only
};

TEST(CTimerEvent, StartTimerRefusesZeroAndGivesDistinctIds)
{
    CCountingTimer timer;
    EXPECT_EQ(timer.startTimer(0, 5), 0u);
    EXPECT_EQ(timer.startTimer(1000, 0), 0u);
    const uint32_t a = timer.startTimer(60000, 1);
    const uint32_t b = timer.startTimer(60000, CTimerEvent::kEndless);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);

    CCountingTimer other;
    EXPECT_FALSE(other.killTimer(a)) << "a timer belongs to the object that started it";
    EXPECT_TRUE(timer.killTimer(a));
    EXPECT_FALSE(timer.killTimer(a)) << "already killed";
    EXPECT_FALSE(timer.killTimer(0));
    EXPECT_TRUE(timer.killTimer(b));
}

TEST(CTimerEvent, FiniteRepeatStopsAfterCount)
{
    CCountingTimer timer;
    const uint32_t id = timer.startTimer(2, 3);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(timer.WaitForCalls(3));
    // A further tick would have come within a few intervals.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(timer.CallsOf(id), 3u);
    EXPECT_FALSE(timer.killTimer(id)) << "a spent timer is gone";
}

TEST(CTimerEvent, EndlessRepeatRunsUntilKilled)
{
    CCountingTimer timer;
    const uint32_t id = timer.startTimer(1, CTimerEvent::kEndless);
    ASSERT_TRUE(timer.WaitForCalls(20));
    ASSERT_TRUE(timer.killTimer(id));
    const size_t nAtKill = timer.Calls();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(timer.Calls(), nAtKill);
}

TEST(CTimerEvent, KillTimerWaitsForRunningCallback)
{
    std::atomic<bool> bInside{false};
    std::atomic<bool> bEntered{false};
    CCountingTimer timer;
    timer.SetHook([&](uint32_t) {
        bInside = true;
        bEntered = true;
        std::this_thread::sleep_for(30ms);
        bInside = false;
    });
    const uint32_t id = timer.startTimer(1, CTimerEvent::kEndless);
    const auto tEnd = std::chrono::steady_clock::now() + kPatience;
    while (!bEntered && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::yield();
    ASSERT_TRUE(bEntered);
    ASSERT_TRUE(timer.killTimer(id));
    EXPECT_FALSE(bInside) << "killTimer returned while the callback still ran";
    const size_t nAtKill = timer.Calls();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(timer.Calls(), nAtKill);
}

TEST(CTimerEvent, CallbackMayKillItsOwnTimerAndStartAnother)
{
    std::atomic<uint32_t> nFirstSeen{0};
    std::atomic<uint32_t> nSecond{0};
    std::atomic<bool> bFired{false};
    std::atomic<bool> bKilled{false};
    CCountingTimer timer; // after what its hook uses, so it goes first
    timer.SetHook([&](uint32_t id) {
        if (!bFired.exchange(true)) {
            nFirstSeen = id;
            // Killing itself from inside must neither deadlock nor fail.
            bKilled = timer.killTimer(id);
            nSecond = timer.startTimer(1, 1);
        }
    });
    const uint32_t nFirst = timer.startTimer(1, CTimerEvent::kEndless);
    ASSERT_TRUE(timer.WaitForCalls(2));
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(bKilled);
    EXPECT_EQ(nFirstSeen.load(), nFirst);
    ASSERT_NE(nSecond.load(), 0u);
    EXPECT_EQ(timer.CallsOf(nFirst), 1u);
    EXPECT_EQ(timer.CallsOf(nSecond), 1u);
}

TEST(CTimerEvent, TimersOfSeveralObjectsRunTogether)
{
    CCountingTimer a;
    CCountingTimer b;
    a.Track(a.startTimer(1, CTimerEvent::kEndless));
    b.Track(b.startTimer(3, 5));
    ASSERT_TRUE(b.WaitForCalls(5));
    EXPECT_GE(a.Calls(), 5u);
    // A long timer does not hold up a short one.
    CCountingTimer c;
    c.Track(c.startTimer(3600000, 1));
    const size_t nBefore = a.Calls();
    ASSERT_TRUE(a.WaitForCalls(nBefore + 5));
}

// Only trivially destructible state beside the base: the base destructor is
// the one that kills the timer here.
class CBareTimer : public CTimerEvent {
public:
    explicit CBareTimer(std::atomic<int>& nCallsIn) : nCalls(nCallsIn) {}
    void OnTimer(uint32_t) override { ++nCalls; }

private:
    std::atomic<int>& nCalls;
};

TEST(CTimerEvent, DestructorKillsRemainingTimers)
{
    std::atomic<int> nCalls{0};
    {
        CBareTimer timer(nCalls);
        ASSERT_NE(timer.startTimer(300, CTimerEvent::kEndless), 0u);
    }
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(nCalls.load(), 0);
}

// Killers on several threads against a fast timer: under ThreadSanitizer
// this shows the hand-over between the timer thread and killTimer.
TEST(CTimerEvent, ConcurrentStartAndKillFromManyThreads)
{
    CCountingTimer timer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const uint32_t id = timer.startTimer(1, CTimerEvent::kEndless);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                EXPECT_TRUE(timer.killTimer(id));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    const size_t nAtEnd = timer.Calls();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(timer.Calls(), nAtEnd) << "a killed timer fired again";
}

} // namespace
