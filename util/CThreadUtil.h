#pragma once
#include <cstdint>

namespace zvk {

class CThreadUtil {
public:
    static uint64_t GetCurrOsThreadId(); // gettid()
    static uint32_t GetRandom();         // uniformly random 32 bits, thread-safe
};

} // namespace zvk
