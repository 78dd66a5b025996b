#pragma once
// How the rest of the agent uses the maintenance report. Every operation
// but CreateMt and ReleaseMt needs a CreateMt that succeeded; without one
// they do nothing (and answer false or 0).
#include <cstdint>
#include <string>

#include "IMtDailyCallback.h"
#include "IMtInfo.h"
#include "util/IMsgSender.h"

class CMtIntf {
public:
    // Creates the singleton when absent; every successful call counts one
    // reference, to be given back with one ReleaseMt.
    static bool CreateMt();
    // Resets "timer_skew" and starts the report engine. strProduct
    // "morvakest" reports at the next tick, any other product at a random
    // moment 11 to 61 minutes later; then hourly.
    static bool StartMt(zvk::IMsgSender* pSender, const std::string& strProduct);
    // Stops the report timer and gives back one reference; the last one
    // deletes the singleton.
    static void ReleaseMt();

    static void RegMtInfoCallback(IMtInfo* pInfo);
    static void UnRegMtInfoCallback(IMtInfo* pInfo);

    // Sets (or, with bAccumulate, adds to) a counter; answers its new value.
    static int64_t SetMtCounter(const std::string& strName, int64_t nValue, bool bAccumulate, bool bResetAfterReport);
    // Items are reported once, then read "N/A" until set again.
    static void SetMtItem(const std::string& strKey, const std::string& strValue, bool bMarkChanged);
    static void SetMtChanged();
    static void ReportCommonError(uint32_t nCode); // counter "common_error"

    static void RegDailyCallback(IMtDailyCallback* pCallback);
    static void UnRegDailyCallback(IMtDailyCallback* pCallback);
};
