#pragma once
// Timer service. Each CTimerEvent object may own several timers; callbacks
// arrive on the service's single thread. A callback may start and kill
// timers (its own included). After killTimer returns, that timer's callback
// is not running and will not run again (unless called from within that very
// callback, where it simply will not run again).
#include <cstdint>

namespace zvk {

class CTimerEvent {
public:
    static constexpr uint32_t kEndless = 4294967295u;

    CTimerEvent() = default;
    virtual ~CTimerEvent(); // kills every timer this object still owns
    CTimerEvent(const CTimerEvent&) = delete;
    CTimerEvent& operator=(const CTimerEvent&) = delete;

    // Fires OnTimer(id) every intervalMs, `repeat` times (kEndless: until
    // killed). Returns a non-zero id, or 0 when the interval is 0.
    uint32_t startTimer(uint32_t intervalMs, uint32_t repeat);
    bool killTimer(uint32_t id);

    virtual void OnTimer(uint32_t timerId) = 0;
};

} // namespace zvk
