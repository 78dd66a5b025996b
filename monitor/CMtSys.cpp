#include "CMtSys.h"

#include "CMtIntf.h"
#include "util/CTimeUtil.h"

CMtSys::CMtSys()
{
    zvk::CMutexLockUtil lk(mtx);
    tLastTick = zvk::CTimeUtil::GetCurrentDetailTm();
    nTimerId = startTimer(kDayMs, kEndless);
}

CMtSys::~CMtSys()
{
    uint64_t nId = 0;
    {
        zvk::CMutexLockUtil lk(mtx);
        nId = nTimerId;
        nTimerId = 0;
    }
    // Not under mtx: killTimer waits for a running OnTimer, which takes it.
    if (nId != 0)
        killTimer(static_cast<uint32_t>(nId));
}

void CMtSys::OnTimer(uint32_t /*timerId*/)
{
    uint32_t nDelta = 0;
    {
        zvk::CMutexLockUtil lk(mtx);
        const time_t now = zvk::CTimeUtil::GetCurrentDetailTm();
        // 32-bit arithmetic on purpose: a clock set backwards wraps to a huge
        // unsigned delta and is dropped by the upper bound.
        nDelta = static_cast<uint32_t>(now) - static_cast<uint32_t>(tLastTick);
        tLastTick = now;
    }
    if (nDelta <= kSkewMaxSec && static_cast<int32_t>(nDelta) > kSkewMinSec)
        CMtIntf::SetMtCounter("timer_skew", 1, false, true);

    zvk::CMutexLockUtil lk(mtx);
    // A callback may unregister itself (or another one): walk a copy and
    // skip what is no longer registered.
    const std::set<IMtDailyCallback*> setCopy = setDailyCallbacks;
    for (IMtDailyCallback* pCallback : setCopy) {
        if (setDailyCallbacks.count(pCallback) != 0)
            pCallback->OnDailyTick();
    }
}

void CMtSys::RegDailyCallback(IMtDailyCallback* pCallback)
{
    if (pCallback == nullptr)
        return;
    zvk::CMutexLockUtil lk(mtx);
    setDailyCallbacks.insert(pCallback);
}

void CMtSys::UnRegDailyCallback(IMtDailyCallback* pCallback)
{
    zvk::CMutexLockUtil lk(mtx);
    setDailyCallbacks.erase(pCallback);
}

uint64_t CMtSys::GetTimerId() const
{
    zvk::CMutexLockUtil lk(mtx);
    return nTimerId;
}
