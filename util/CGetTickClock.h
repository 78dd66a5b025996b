#pragma once
#include <cstdint>

namespace zvk {

// Monotonic millisecond clock, one shared instance. Tests may install a
// replacement source to drive time-outs and throttles without waiting.
class CGetTickClock {
public:
    static CGetTickClock* GetInstance();
    uint64_t GetClock() const; // milliseconds since an arbitrary start

    using SourceFn = uint64_t (*)();
    void SetSourceForTest(SourceFn fn); // nullptr restores CLOCK_MONOTONIC

private:
    CGetTickClock() = default;
};

} // namespace zvk
