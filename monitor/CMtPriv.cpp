#include "CMtPriv.h"

#include <atomic>

#include "CMtConfig.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"
#include "util/CThreadUtil.h"
#include "util/CTimeUtil.h"

namespace {

const char* const kModule = "MtPriv";
const char* const kNotAvailable = "N/A";
const char* const kOwnProduct = "morvakest";

std::atomic<uint32_t> g_nTickMsForTest{0};

// JSON string body: quote, backslash and control bytes escaped; every other
// byte (UTF-8 or not) is passed on unchanged.
void AppendEscaped(std::string& strOut, const std::string& strIn)
{
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : strIn) {
        switch (c) {
        case '"': strOut += "\\\""; break;
        case '\\': strOut += "\\\\"; break;
        case '\b': strOut += "\\b"; break;
        case '\f': strOut += "\\f"; break;
        case '\n': strOut += "\\n"; break;
        case '\r': strOut += "\\r"; break;
        case '\t': strOut += "\\t"; break;
        default:
            if (c < 0x20) {
                strOut += "\\u00";
                strOut += kHex[c >> 4];
                strOut += kHex[c & 0xf];
            } else {
                strOut += static_cast<char>(c);
            }
        }
    }
}

} // namespace

CMtPriv::CMtPriv() = default;

CMtPriv::~CMtPriv()
{
    // Before any member goes: a running OnTimer must finish first.
    StopTimer();
}

bool CMtPriv::Start(zvk::IMsgSender* pSenderIn, const std::string& strProduct)
{
    if (CMtConfig::m_pInstance == nullptr && !CMtConfig::CreateInstance()) {
        zvk::CLogMessage::GetInstance()->WriteLogMessage(zvk::LOG_ERROR, "Failed to load mt config");
        return false;
    }

    zvk::CMutexLockUtil lk(mtx);
    if (strProduct == kOwnProduct)
        tNextReport = zvk::CTimeUtil::GetCurrentDetailTm(); // due at the next tick
    else
        ScheduleNextReport();
    // Under mtx, so a first tick cannot see the id before it is stored.
    if (nTimerId == 0) {
        const uint32_t nTickMs = g_nTickMsForTest.load();
        nTimerId = startTimer(nTickMs != 0 ? nTickMs : kReportTickMs, kEndless);
    }
    pSender = pSenderIn;
    return true;
}

void CMtPriv::StopTimer()
{
    uint64_t nId = 0;
    {
        zvk::CMutexLockUtil lk(mtx);
        nId = nTimerId;
        nTimerId = 0;
    }
    // Outside mtx: killTimer waits for a running OnTimer, which takes mtx.
    if (nId != 0)
        killTimer(static_cast<uint32_t>(nId));
}

void CMtPriv::RegProvider(IMtInfo* pInfo)
{
    if (pInfo == nullptr)
        return;
    zvk::CMutexLockUtil lk(mtx);
    setProviders.insert(pInfo);
}

void CMtPriv::UnRegProvider(IMtInfo* pInfo)
{
    zvk::CMutexLockUtil lk(mtx);
    setProviders.erase(pInfo);
}

int64_t CMtPriv::SetCounter(const std::string& strName, int64_t nValue, bool bAccumulate, bool bResetAfterReport)
{
    zvk::CMutexLockUtil lk(mtx);
    int64_t nResult = nValue;
    auto it = mapCounters.find(strName);
    if (it == mapCounters.end()) {
        stMtCounter counter;
        counter.nValue = nValue;
        counter.bResetAfterReport = bResetAfterReport ? 1 : 0;
        mapCounters.emplace(strName, counter);
    } else {
        // Wraps like the agent's own 64-bit counters instead of overflowing
        // into undefined behaviour.
        it->second.nValue = bAccumulate
            ? static_cast<int64_t>(static_cast<uint64_t>(it->second.nValue) + static_cast<uint64_t>(nValue))
            : nValue;
        it->second.bResetAfterReport = bResetAfterReport ? 1 : 0;
        nResult = it->second.nValue;
    }
    if (nValue != 0)
        bChanged = 1;
    return nResult;
}

void CMtPriv::SetItem(const std::string& strKey, const std::string& strValue, bool bMarkChanged)
{
    zvk::CMutexLockUtil lk(mtx);
    mapItems[strKey] = strValue;
    if (bMarkChanged)
        bChanged = 1;
}

void CMtPriv::SetChanged()
{
    zvk::CMutexLockUtil lk(mtx);
    bChanged = 1;
}

void CMtPriv::ScheduleNextReport()
{
    zvk::CMutexLockUtil lk(mtx);
    // 600..3599 seconds plus one minute: 11 to 61 minutes from now, so
    // that a fleet of agents started together does not report together.
    time_t nDelay = static_cast<time_t>((zvk::CThreadUtil::GetRandom() % 86400u) % 3600u);
    if (nDelay < 600)
        nDelay = 600;
    struct tm tmNext = zvk::CTimeUtil::GetCurrentTm(zvk::CTimeUtil::GetCurrentDetailTm() + nDelay + 60);
    tNextReport = mktime(&tmNext);
    bRandomNext = 0;
    KORVO_LOG(zvk::LOG_INFO, kModule, "mt report at %s", zvk::CTimeUtil::ToString(tNextReport).c_str());
}

void CMtPriv::OnTimer(uint32_t timerId)
{
    {
        zvk::CMutexLockUtil lk(mtx);
        if (timerId == 0 || timerId != nTimerId)
            return;
        if (zvk::CTimeUtil::GetCurrentDetailTm() <= tNextReport)
            return;
        // Moved on before the report is sent (outside the lock), so a tick
        // racing with this one cannot send the same report twice.
        if (bRandomNext)
            ScheduleNextReport();
        else
            tNextReport += kReportPeriodSec;
    }
    BuildAndSendReport();
}

void CMtPriv::BuildAndSendReport()
{
    std::map<std::string, std::string> mapReport;
    bool bAnyChange = false;
    zvk::IMsgSender* pSendTo = nullptr;
    {
        zvk::CMutexLockUtil lk(mtx);
        // Providers are called under mtx. One may unregister itself or
        // another provider from its callback: walk a copy and skip the gone.
        const std::set<IMtInfo*> setCopy = setProviders;
        for (IMtInfo* pInfo : setCopy) {
            if (setProviders.count(pInfo) == 0)
                continue;
            std::map<std::string, std::string> mapInfo;
            if (pInfo->GetMtInfo(&mapInfo))
                bChanged = 1;
            mapReport.insert(mapInfo.begin(), mapInfo.end()); // first writer of a key wins
        }
        for (auto& item : mapItems) {
            mapReport.emplace(item.first, item.second);
            if (item.second != kNotAvailable)
                bAnyChange = true;
            item.second = kNotAvailable; // reported once
        }
        for (auto& counter : mapCounters) {
            mapReport.emplace(counter.first, zvk::CStringUtil::IntToString(counter.second.nValue));
            if (counter.second.nValue != 0)
                bAnyChange = true;
            if (counter.second.bResetAfterReport)
                counter.second.nValue = 0;
        }
        bAnyChange = bAnyChange || bChanged;
        bChanged = 0;
        pSendTo = pSender;
    }
    if (!bAnyChange || mapReport.empty())
        return;

    const std::string strText = BuildReportText(mapReport);
    if (pSendTo != nullptr)
        pSendTo->SendMsg("T_MSG_CLIENT_STATUS", strText, "", 1, 0);
    KORVO_LOG(zvk::LOG_INFO, kModule, "exception info: %s", strText.c_str());
}

std::string CMtPriv::BuildReportText(const std::map<std::string, std::string>& mapValues)
{
    if (mapValues.empty())
        return "{}";
    std::string strText;
    strText.reserve(2000);
    strText += '{';
    for (const auto& kv : mapValues) {
        strText += '"';
        AppendEscaped(strText, kv.first);
        strText += "\":";
        const std::string& v = kv.second;
        if (!v.empty() && (v[0] == '{' || v[0] == '[')) {
            strText += v; // a provider's own JSON object or array
        } else {
            strText += '"';
            AppendEscaped(strText, v);
            strText += '"';
        }
        strText += ',';
    }
    strText.back() = '}'; // the trailing ","
    return strText;
}

void CMtPriv::SetTickMsForTest(uint32_t nTickMs)
{
    g_nTickMsForTest.store(nTickMs);
}

uint64_t CMtPriv::GetTimerId() const
{
    zvk::CMutexLockUtil lk(mtx);
    return nTimerId;
}

time_t CMtPriv::GetNextReport() const
{
    zvk::CMutexLockUtil lk(mtx);
    return tNextReport;
}
