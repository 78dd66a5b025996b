#pragma once
#include <cstdint>

// One named counter of the maintenance report.
struct stMtCounter {
    int64_t nValue = 0;
    uint8_t bResetAfterReport = 0; // back to 0 once it has been reported
};
