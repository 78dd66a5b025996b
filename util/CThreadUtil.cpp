#include "CThreadUtil.h"

#include <random>
#include <sys/syscall.h>
#include <unistd.h>

namespace zvk {

uint64_t CThreadUtil::GetCurrOsThreadId()
{
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

uint32_t CThreadUtil::GetRandom()
{
    // One generator per thread: no lock, and each seeded from the kernel.
    thread_local std::mt19937 s_gen{std::random_device{}()};
    return static_cast<uint32_t>(s_gen());
}

} // namespace zvk
