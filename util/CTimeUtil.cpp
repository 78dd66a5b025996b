/*
 * Formats and breaks down times in local time. The current time is read through a clock function
 * that tests can swap atomically; a null function falls back to time(nullptr).
 */
#include "CTimeUtil.h"

#include <atomic>

namespace zvk {

namespace {

std::atomic<CTimeUtil::NowFn> g_nowFn{nullptr};

} // namespace

std::string CTimeUtil::ToString(time_t t, const char* fmt)
{
    struct tm tmv = GetCurrentTm(t);
    char buf[256]; // longer formatted dates are refused (empty answer)
    // strftime returns 0 when the result does not fit in 256 bytes, which gives an empty string.
    size_t n = strftime(buf, sizeof(buf), fmt != nullptr ? fmt : "", &tmv);
    return std::string(buf, n);
}

time_t CTimeUtil::GetCurrentDetailTm()
{
    NowFn fn = g_nowFn.load(std::memory_order_acquire);
    return fn != nullptr ? fn() : time(nullptr);
}

struct tm CTimeUtil::GetCurrentTm(time_t t)
{
    // Zeroed first, so a failed localtime_r returns an all-zero tm.
    struct tm tmv = {};
    localtime_r(&t, &tmv);
    return tmv;
}

void CTimeUtil::SetNowForTest(NowFn fn)
{
    g_nowFn.store(fn, std::memory_order_release);
}

} // namespace zvk
