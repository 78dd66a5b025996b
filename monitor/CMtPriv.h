#pragma once
// The report engine: gathers providers, string items and counters, and on a
// 30-second timer decides whether a report is due (first at a random moment,
// or at the next tick for the agent's own product, then hourly) and sends it
// when something changed.
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "IMtInfo.h"
#include "stMtCounter.h"
#include "util/CMutexUtil.h"
#include "util/CTimerEvent.h"
#include "util/IMsgSender.h"

class CMtPriv : public zvk::CTimerEvent {
public:
    static constexpr uint32_t kReportTickMs = 30000;
    static constexpr time_t kReportPeriodSec = 3600;

    CMtPriv();
    ~CMtPriv() override; // stops the report timer before the members go

    // Called on the timer service's thread (tests call it directly).
    void OnTimer(uint32_t timerId) override;

    // Makes sure the configuration singleton exists, sets the first due time
    // and starts the 30-second timer. False when the configuration cannot be
    // had; then no timer starts.
    bool Start(zvk::IMsgSender* pSenderIn, const std::string& strProduct);
    // Stops the report timer. Must not be called with mtx held by the caller
    // (it waits for a running callback, which takes mtx).
    void StopTimer();

    void RegProvider(IMtInfo* pInfo);
    void UnRegProvider(IMtInfo* pInfo);
    int64_t SetCounter(const std::string& strName, int64_t nValue, bool bAccumulate, bool bResetAfterReport);
    void SetItem(const std::string& strKey, const std::string& strValue, bool bMarkChanged);
    void SetChanged();

    // Picks the random first moment: 11 to 61 minutes from now.
    void ScheduleNextReport();
    // Gathers every value and, when something changed, sends the report.
    void BuildAndSendReport();

    // The report text: a flat JSON object in key order. Values starting
    // with "{" or "[" are embedded as they are; every other value, and every
    // key, is written as a JSON string with '"', '\\' and control bytes
    // escaped, so that one odd value cannot spoil the whole report.
    static std::string BuildReportText(const std::map<std::string, std::string>& mapValues);

    // Tests run the real timer thread with a short tick; 0 restores the
    // 30-second tick. Takes effect at the next Start.
    static void SetTickMsForTest(uint32_t nTickMs);

    // Read-only views for diagnostics and tests.
    uint64_t GetTimerId() const;
    time_t GetNextReport() const;

private:
    mutable zvk::CMutexUtil mtx;              // guards every field below
    uint64_t nTimerId = 0;                     // 30-second timer, 0 when not started
    time_t tNextReport = 0;                    // a report is due once now > tNextReport
    uint64_t nReserved = 0;                    // kept, read by nothing
    uint8_t bRandomNext = 1;                   // next reschedule is random, not +1 hour
    uint8_t bChanged = 0;                      // something changed since the last report
    std::set<IMtInfo*> setProviders;           // not owned
    std::map<std::string, std::string> mapItems;
    std::map<std::string, stMtCounter> mapCounters;
    zvk::IMsgSender* pSender = nullptr;        // not owned; null: build and log only
};
