#pragma once
// A monitor point of the monitor library: an object whose health line the
// library collects (CMonitor::AddMonitorPoint).
#include <string>

class IMonitorInfo {
public:
    virtual ~IMonitorInfo() = default;
    virtual std::string GetMonitorInfo() = 0;
};
