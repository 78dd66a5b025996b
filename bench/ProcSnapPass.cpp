// Runs one forced snapshot pass over this machine's /proc into an empty
// table and prints the CPU time of the pass itself (user + system, from
// getrusage) and the number of records it made. The throttling sleeps stay
// in: they cost wall time, not CPU.
#include <sys/resource.h>

#include <cstdio>

#include "CProcMng.h"
#include "ProcMngPri.h"

namespace {
double CpuSeconds()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main()
{
    CProcMng::CreateInstance();
    const double dStart = CpuSeconds();
    const bool bOk = CProcMng::m_pPriv->RefreshProcSnap(true, false, 0);
    const double dPass = CpuSeconds() - dStart;
    std::printf("pass_ok=%d records=%zu pass_cpu_s=%.6f\n", bOk ? 1 : 0, CProcMng::m_pPriv->GetProcCountForTest(), dPass);
    CProcMng::DestroyInstance();
    return bOk ? 0 : 1;
}
