#pragma once
// A provider of values for the maintenance report (the process table is
// one). GetMtInfo is called on the timer service's thread while the report
// engine's lock is held: a provider may call back into CMtIntf (the lock is
// re-entrant) but must not wait for another thread that does.
#include <map>
#include <string>

class IMtInfo {
public:
    // Adds the provider's values to *pInfo (keys already present are kept by
    // the report) and answers true when the report should count as changed.
    virtual bool GetMtInfo(std::map<std::string, std::string>* pInfo) = 0;

protected:
    // Providers are never deleted through this interface.
    ~IMtInfo() = default;
};
