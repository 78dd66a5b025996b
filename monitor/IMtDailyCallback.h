#pragma once
// Receives the daily tick of the maintenance report's daily timer. Called on
// the timer service's thread under the daily engine's lock.
class IMtDailyCallback {
public:
    virtual void OnDailyTick() = 0;

protected:
    ~IMtDailyCallback() = default;
};
