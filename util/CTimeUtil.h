#pragma once
#include <ctime>
#include <string>

namespace zvk {

class CTimeUtil {
public:
    // Local time of `t` with a strftime pattern ("%Y-%m-%d %H:%M:%S").
    static std::string ToString(time_t t, const char* fmt = "%Y-%m-%d %H:%M:%S");
    // Current time in seconds since the epoch (through the replaceable clock).
    static time_t GetCurrentDetailTm();
    // Broken-down local time of `t`.
    static struct tm GetCurrentTm(time_t t);

    // Tests replace the wall clock; nullptr restores time(nullptr).
    using NowFn = time_t (*)();
    static void SetNowForTest(NowFn fn);
};

} // namespace zvk
