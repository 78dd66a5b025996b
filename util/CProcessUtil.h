#pragma once
// Process queries and the run-and-capture operation.
#include <cstdint>
#include <string>
#include <vector>

namespace zvk {

class CProcessUtil {
public:
    // Target of /proc/<pid>/exe, " (deleted)" suffix kept; empty on failure.
    // The two flags are accepted for the callers' sake and have no effect.
    std::string GetProcessExePath(uint64_t pid, int flag1 = 1, int flag2 = 0);
    // Clock ticks per second (sysconf), 0 when unknown.
    long GetClockTicks();
    // Thread ids of a pid from /proc/<pid>/task.
    std::vector<uint64_t> GetThreadIds(uint64_t pid);

    // Runs `program` with `args` (no shell), collects its standard output,
    // and returns it. The child is killed when it outlives timeoutMs; at most
    // kMaxCapture bytes are kept. Empty text when nothing could be run.
    // `envAdd` entries (NAME=VALUE) are added to the child's environment;
    // they never appear in its command line.
    static constexpr size_t kMaxCapture = 4 * 1024 * 1024;
    std::string RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                              uint32_t timeoutMs, const std::vector<std::string>& envAdd = {});
};

CProcessUtil* GetProcessUtil();

} // namespace zvk
