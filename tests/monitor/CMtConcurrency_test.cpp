#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MtTestSupport.h"
#include "util/CStringUtil.h"

using namespace mttest;

namespace {

// Every call moves the clock ten minutes on, so the real timer thread finds
// a report due every few ticks.
std::atomic<int64_t> g_nClockCalls{0};
time_t AdvancingNow() { return kStart + 600 * g_nClockCalls.fetch_add(1); }

class CArrayProvider : public IMtInfo {
public:
    bool GetMtInfo(std::map<std::string, std::string>* pInfo) override
    {
        (*pInfo)["prov"] = "[1,2]";
        return true;
    }
};

// Counters and items set from several threads while the real timer thread
// reports: every report is JSON and no accumulated hit is lost between
// reports (each one is reported exactly once because "hits" resets).
TEST(CMtConcurrency, WritersAgainstTheRealTimerThread)
{
    zvk::CTimeUtil::SetNowForTest(&AdvancingNow);
    CMtPriv::SetTickMsForTest(2);
    zvk::CRecordingMsgSender sender;
    ASSERT_TRUE(CMtIntf::CreateMt());
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));

    std::atomic<int64_t> nHits{0};
    std::vector<std::thread> writers;
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            CArrayProvider provider;
            const std::string strItem = "item" + std::to_string(t);
            for (int i = 0; (i < 2000 || sender.GetSentCount() < 10) && std::chrono::steady_clock::now() < tGiveUp; ++i) {
                CMtIntf::SetMtCounter("hits", 1, true, true);
                ++nHits;
                CMtIntf::SetMtItem(strItem, zvk::CStringUtil::IntToString(i), false);
                CMtIntf::SetMtCounter("last" + std::to_string(t), i, false, false);
                if (i % 100 == 0)
                    CMtIntf::RegMtInfoCallback(&provider);
                else if (i % 100 == 50)
                    CMtIntf::UnRegMtInfoCallback(&provider);
                if (i % 16 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            CMtIntf::UnRegMtInfoCallback(&provider);
        });
    }
    for (auto& th : writers)
        th.join();
    ASSERT_GE(sender.GetSentCount(), 10u) << "the timer thread did not report";

    // Stop the timer (no callback runs after this), then send what is left.
    Priv()->StopTimer();
    Priv()->BuildAndSendReport();

    int64_t nReported = 0;
    for (const auto& msg : sender.GetSent()) {
        auto mapReport = ParseReport(msg.strBody);
        if (mapReport.count("hits"))
            nReported += zvk::CStringUtil::StringToInt(mapReport["hits"]);
        if (mapReport.count("prov")) {
            EXPECT_EQ(mapReport["prov"], "[1,2]");
        }
    }
    EXPECT_EQ(nReported, nHits.load());

    const size_t nSent = sender.GetSentCount();
    CMtIntf::ReleaseMt();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sender.GetSentCount(), nSent);
    EXPECT_EQ(CSingleton<CMtComm>::m_pInstance, nullptr);
    CMtPriv::SetTickMsForTest(0);
    zvk::CTimeUtil::SetNowForTest(nullptr);
}

// ReleaseMt while the 1 ms timer fires: it returns with no callback running
// and nothing is sent afterwards.
TEST(CMtConcurrency, ReleaseWhileTheTimerFires)
{
    zvk::CTimeUtil::SetNowForTest(&AdvancingNow);
    CMtPriv::SetTickMsForTest(1);
    zvk::CRecordingMsgSender sender;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(CMtIntf::CreateMt());
        ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
        CMtIntf::SetMtChanged();
        CMtIntf::SetMtCounter("k", 1, false, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        CMtIntf::ReleaseMt();
        ASSERT_EQ(CSingleton<CMtComm>::m_pInstance, nullptr);
    }
    const size_t nSent = sender.GetSentCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sender.GetSentCount(), nSent);
    EXPECT_GT(nSent, 0u);
    CMtPriv::SetTickMsForTest(0);
    zvk::CTimeUtil::SetNowForTest(nullptr);
}

} // namespace
