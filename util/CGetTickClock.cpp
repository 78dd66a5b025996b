/*
 * Gives milliseconds from CLOCK_MONOTONIC through one function-local singleton, unless a test has
 * stored a replacement function pointer, which each GetClock call reads atomically.
 */
#include "CGetTickClock.h"

#include <atomic>
#include <ctime>

namespace zvk {

namespace {

uint64_t MonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds times 1000 plus nanoseconds over a million: 2 s and 500000000 ns give 2500.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Swapped by tests from any thread while timers read it.
std::atomic<CGetTickClock::SourceFn> g_tickSource{nullptr};

} // namespace

CGetTickClock* CGetTickClock::GetInstance()
{
    static CGetTickClock s_instance;
    return &s_instance;
}

uint64_t CGetTickClock::GetClock() const
{
    SourceFn fn = g_tickSource.load(std::memory_order_acquire);
    return fn != nullptr ? fn() : MonotonicMs();
}

void CGetTickClock::SetSourceForTest(SourceFn fn)
{
    g_tickSource.store(fn, std::memory_order_release);
}

} // namespace zvk
