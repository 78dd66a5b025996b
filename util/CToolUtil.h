#pragma once
#include <cstdint>
#include <string>

namespace zvk {

class CToolUtil {
public:
    // Sleeps the calling thread; EINTR resumes the remaining time.
    static void msleep(uint32_t ms);
    // Replaces msleep process-wide (nullptr restores real sleeping). The
    // readers' throttling pauses are deliberate in production; unit tests
    // and fuzz targets feeding large inputs swap them for a no-op.
    using SleepHook = void (*)(uint32_t ms);
    static void SetSleepHookForTest(SleepHook hook);
    // Lexical normalisation: repeated "/" merged, "." dropped, ".." folded
    // (never above "/" for an absolute path), trailing "/" dropped.
    // A relative path stays relative; "" stays "".
    static std::string NormalizePath(const std::string& path);
    // Directory of the running executable (/proc/self/exe), no trailing "/".
    static std::string GetApplicationDirPath();
};

} // namespace zvk
