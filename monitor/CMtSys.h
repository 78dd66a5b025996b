#pragma once
// The daily engine: a timer that fires once a day, flags a day that took
// too long ("timer_skew": the clock jumped forward, or the machine slept)
// and calls the registered daily callbacks.
#include <cstdint>
#include <ctime>
#include <set>

#include "IMtDailyCallback.h"
#include "util/CMutexUtil.h"
#include "util/CTimerEvent.h"

class CMtSys : public zvk::CTimerEvent {
public:
    static constexpr uint32_t kDayMs = 86400000;
    // A tick more than 26 hours after the previous one counts as a skew; one
    // more than 30 days later (or before it) is a clock reset, not a skew.
    static constexpr int32_t kSkewMinSec = 93600;
    static constexpr uint32_t kSkewMaxSec = 2592000;

    CMtSys();           // starts the daily timer, tLastTick = now
    ~CMtSys() override; // stops it

    void OnTimer(uint32_t timerId) override;

    void RegDailyCallback(IMtDailyCallback* pCallback);
    void UnRegDailyCallback(IMtDailyCallback* pCallback);

    uint64_t GetTimerId() const;

private:
    mutable zvk::CMutexUtil mtx;                  // guards the fields below
    std::set<IMtDailyCallback*> setDailyCallbacks; // not owned
    uint64_t nTimerId = 0;
    time_t tLastTick = 0; // only the low 32 bits take part in the skew check
};
