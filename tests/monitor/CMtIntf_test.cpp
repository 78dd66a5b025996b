/*
 * Drives the monitoring engine through CMtIntf's static calls and inspects the shared CMtComm
 * instance through the helpers Priv() and Sys(). The clock is FakeNow, steered by g_tNow, and
 * timers are fired by hand through Tick, TickWhenDue or OnTimer. That way each report's moment and
 * body can be checked against a recording sender. The tests cover reference-counted create and
 * release, counter arithmetic, the report schedule, which changes lead to a send, provider merging
 * and locking, logging when there is no sender, configuration loading and the daily timer's skew
 * flag.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "MtTestSupport.h"
#include "monitor/CMtConfig.h"
#include "util/CLogMessage.h"
#include "util/CToolUtil.h"

using namespace mttest;

namespace {

// Test provider. It adds its values with insert, so keys already in the report map are not
// overwritten. It counts how often it is asked, can unregister itself from inside the call, and
// returns bChangedAnswer, which the engine treats as a change.
class CMapProvider : public IMtInfo {
public:
    bool GetMtInfo(std::map<std::string, std::string>* pInfo) override
    {
        ++nAsked;
        for (const auto& kv : mapValues)
            pInfo->insert(kv);
        if (bUnRegSelf)
            CMtIntf::UnRegMtInfoCallback(this);
        return bChangedAnswer;
    }

    std::map<std::string, std::string> mapValues;
    bool bChangedAnswer = false;
    bool bUnRegSelf = false;
    int nAsked = 0;
};

// Daily callback that counts its ticks. It can unregister itself from inside OnDailyTick.
class CDailyCounter : public IMtDailyCallback {
public:
    void OnDailyTick() override
    {
        ++nTicks;
        if (bUnRegSelf)
            CMtIntf::UnRegDailyCallback(this);
    }
    int nTicks = 0;
    bool bUnRegSelf = false;
};

TEST(CMtIntfLifecycle, CreateReleaseCountsReferences)
{
    // This test does not use MtFixture, because it builds the instance itself. It needs earlier
    // tests to have released every reference.
    ASSERT_EQ(CSingleton<CMtComm>::m_pInstance, nullptr);
    // Without an instance every operation is a harmless no-op.
    zvk::CRecordingMsgSender sender;
    CMapProvider provider;
    // Before CreateMt, SetMtCounter answers 0 and StartMt fails.
    EXPECT_EQ(CMtIntf::SetMtCounter("x", 5, false, false), 0);
    EXPECT_FALSE(CMtIntf::StartMt(&sender, "morvakest"));
    CMtIntf::RegMtInfoCallback(&provider);
    CMtIntf::SetMtItem("k", "v", true);
    CMtIntf::ReleaseMt();

    ASSERT_TRUE(CMtIntf::CreateMt());
    CMtComm* pComm = CSingleton<CMtComm>::m_pInstance;
    ASSERT_NE(pComm, nullptr);
    EXPECT_EQ(CSingleton<CMtComm>::m_nRef, 1);
    ASSERT_TRUE(pComm->pMtPriv);
    ASSERT_TRUE(pComm->pMtSys);
    // The daily timer runs from CreateMt, and the report timer only from StartMt.
    EXPECT_NE(pComm->pMtSys->GetTimerId(), 0u) << "the daily timer starts with the engine";
    EXPECT_EQ(pComm->pMtPriv->GetTimerId(), 0u) << "the report timer starts with StartMt";
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
    EXPECT_NE(pComm->pMtPriv->GetTimerId(), 0u);

    // A second user shares the instance and holds its own reference.
    ASSERT_TRUE(CMtIntf::CreateMt());
    EXPECT_EQ(CSingleton<CMtComm>::m_pInstance, pComm);
    EXPECT_EQ(CSingleton<CMtComm>::m_nRef, 2);
    // The counter lives in the shared instance. Setting it to 5 answers 5, and it survives the
    // first release, so accumulating 1 later gives 6.
    EXPECT_EQ(CMtIntf::SetMtCounter("x", 5, false, false), 5);

    CMtIntf::ReleaseMt();
    ASSERT_EQ(CSingleton<CMtComm>::m_pInstance, pComm) << "the other user still holds a reference";
    EXPECT_EQ(CSingleton<CMtComm>::m_nRef, 1);
    // Releasing any reference stops the report timer, even though the instance remains.
    EXPECT_EQ(pComm->pMtPriv->GetTimerId(), 0u) << "ReleaseMt stops the report timer";
    EXPECT_EQ(CMtIntf::SetMtCounter("x", 1, true, false), 6);

    CMtIntf::ReleaseMt();
    EXPECT_EQ(CSingleton<CMtComm>::m_pInstance, nullptr);
    EXPECT_EQ(CSingleton<CMtComm>::m_nRef, 0);
}

TEST_F(MtFixture, CountersSetAccumulateAndAnswerTheNewValue)
{
    // The steps run in order on the same counters. Accumulating adds to the current value,
    // otherwise the value is replaced. The reset flag does not change the answer, and INT64_MAX
    // plus 1 wraps to INT64_MIN.
    const struct {
        const char* name;
        int64_t value;
        bool accumulate;
        bool reset;
        int64_t expect;
    } steps[] = {
        {"c", 5, true, false, 5},     // absent: inserted as given, even when accumulating
        {"c", 3, true, false, 8},
        {"c", -10, true, false, -2},
        {"c", 4, false, false, 4},    // plain set
        {"c", 0, true, true, 4},      // adding 0 reads the value
        {"d", INT64_MAX, false, false, INT64_MAX},
        {"d", 1, true, false, INT64_MIN}, // wraps, no undefined overflow
    };
    for (const auto& s : steps)
        EXPECT_EQ(CMtIntf::SetMtCounter(s.name, s.value, s.accumulate, s.reset), s.expect) << s.name << " " << s.value;

    // ReportCommonError adds to the "common_error" counter. Accumulating 0 reads back 4000000000
    // unchanged.
    CMtIntf::ReportCommonError(4000000000u);
    EXPECT_EQ(CMtIntf::SetMtCounter("common_error", 0, true, true), 4000000000);
}

TEST_F(MtFixture, OwnProductReportsAtNextTickThenRandomlyThenHourly)
{
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
    CMtIntf::SetMtCounter("b", 0, false, false);
    CMtIntf::SetMtCounter("a", 3, false, false);

    // The first due time is the second StartMt ran in. A report needs the clock strictly past it.
    Tick(); // same second as StartMt: not yet past the due time
    EXPECT_EQ(sender.GetSentCount(), 0u);

    g_tNow += 30;
    Tick();
    auto vec = sender.GetSent();
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].strType, "T_MSG_CLIENT_STATUS");
    // Keys are sorted, every counter value is quoted as a string, and timer_skew is always
    // present.
    EXPECT_EQ(vec[0].strBody, R"({"a":"3","b":"0","timer_skew":"0"})");
    EXPECT_EQ(vec[0].strExtra, "");
    EXPECT_EQ(vec[0].nParam1, 1);
    EXPECT_EQ(vec[0].nParam2, 0);

    // The second report: 11 to 61 minutes later.
    const time_t tSecond = Priv()->GetNextReport();
    // The second report is due 660 to 3659 seconds later, that is 11 minutes up to just under 61.
    EXPECT_GE(tSecond - g_tNow, 660);
    EXPECT_LE(tSecond - g_tNow, 3659);
    g_tNow = tSecond;
    Tick();
    EXPECT_EQ(sender.GetSentCount(), 1u) << "due only once the clock is past the due time";
    g_tNow = tSecond + 1;
    Tick();
    EXPECT_EQ(sender.GetSentCount(), 2u);
    // Then every hour.
    EXPECT_EQ(Priv()->GetNextReport(), tSecond + 3600);
    TickWhenDue();
    EXPECT_EQ(sender.GetSentCount(), 3u);
    EXPECT_EQ(Priv()->GetNextReport(), tSecond + 7200);
}

TEST(CMtIntfSchedule, OtherProductsStartAtRandomMomentIn11To61Minutes)
{
    g_tNow = kStart;
    zvk::CTimeUtil::SetNowForTest(&FakeNow);
    zvk::CRecordingMsgSender sender;
    std::set<time_t> setDelays;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(CMtIntf::CreateMt());
        ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakestx"));
        // Any product name other than "morvakest" gets its first due time at a random 660 to 3659
        // seconds after StartMt. Forty rounds must give more than 10 distinct delays.
        const time_t tDelay = Priv()->GetNextReport() - kStart;
        EXPECT_GE(tDelay, 660);
        EXPECT_LE(tDelay, 3659);
        setDelays.insert(tDelay);
        if (i == 0) {
            // After the random first moment the engine goes hourly.
            CMtIntf::SetMtItem("k", "v", false);
            const time_t tFirst = Priv()->GetNextReport();
            g_tNow = tFirst;
            Priv()->OnTimer(static_cast<uint32_t>(Priv()->GetTimerId()));
            EXPECT_EQ(sender.GetSentCount(), 0u);
            g_tNow = tFirst + 1;
            Priv()->OnTimer(static_cast<uint32_t>(Priv()->GetTimerId()));
            EXPECT_EQ(sender.GetSentCount(), 1u);
            EXPECT_EQ(Priv()->GetNextReport(), tFirst + 3600);
            // The clock goes back to kStart so the next round's delay is measured from the same
            // start.
            g_tNow = kStart;
        }
        CMtIntf::ReleaseMt();
    }
    EXPECT_GT(setDelays.size(), 10u) << "the first moment is not random";
    zvk::CTimeUtil::SetNowForTest(nullptr);
}

TEST_F(MtFixture, ItemsReportOnceCountersResetOrKeepAndUnchangedIsNotSent)
{
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
    // Items are sent once and then show "N/A". A counter set with reset goes back to 0 after a
    // report, while "keep" keeps its value.
    CMtIntf::SetMtItem("item", "v1", false);
    CMtIntf::SetMtCounter("reset", 5, false, true);
    CMtIntf::SetMtCounter("keep", 7, false, false);

    // Each step runs before, then forces one due tick. A nullptr body means nothing may be sent.
    const struct {
        const char* step;
        std::function<void()> before;
        const char* expectBody; // nullptr: nothing sent
    } steps[] = {
        {"first", [] {}, R"({"item":"v1","keep":"7","reset":"5","timer_skew":"0"})"},
        {"kept counter still counts as a change", [] {}, R"({"item":"N/A","keep":"7","reset":"0","timer_skew":"0"})"},
        {"only N/A and zeros", [] { CMtIntf::SetMtCounter("keep", 0, false, false); }, nullptr},
        {"zero values mark nothing",
         [] {
             // A zero counter with reset, adding 0 and an "N/A" item mark nothing, yet the keys do
             // show up in the next body that is sent.
             CMtIntf::SetMtCounter("zero", 0, false, true);
             CMtIntf::SetMtCounter("keep", 0, true, false);
             CMtIntf::SetMtItem("na", "N/A", false);
         },
         nullptr},
        {"an item set without marking still goes out", [] { CMtIntf::SetMtItem("item", "v2", false); },
         R"({"item":"v2","keep":"0","na":"N/A","reset":"0","timer_skew":"0","zero":"0"})"},
        {"SetMtChanged alone", [] { CMtIntf::SetMtChanged(); },
         R"({"item":"N/A","keep":"0","na":"N/A","reset":"0","timer_skew":"0","zero":"0"})"},
        {"an N/A item marked changed", [] { CMtIntf::SetMtItem("na", "N/A", true); },
         R"({"item":"N/A","keep":"0","na":"N/A","reset":"0","timer_skew":"0","zero":"0"})"},
    };
    for (const auto& s : steps) {
        const size_t nBefore = sender.GetSentCount();
        s.before();
        TickWhenDue();
        if (s.expectBody == nullptr) {
            EXPECT_EQ(sender.GetSentCount(), nBefore) << s.step;
        } else {
            ASSERT_EQ(sender.GetSentCount(), nBefore + 1) << s.step;
            EXPECT_EQ(LastBody(), s.expectBody) << s.step;
        }
    }
}

TEST_F(MtFixture, ProvidersMergeFirstKeyWinsAndEmbedJson)
{
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
    CMapProvider providers[2];
    providers[0].mapValues = {{"a", "p0"}, {"arr", "[1,2]"}, {"obj", R"({"x":1})"}, {"shared", "p0"}};
    providers[1].mapValues = {{"shared", "p1"}, {"b", ""}};
    CMtIntf::RegMtInfoCallback(&providers[1]);
    CMtIntf::RegMtInfoCallback(&providers[0]);
    // Registered twice, this provider is still asked once per report.
    CMtIntf::RegMtInfoCallback(&providers[0]); // a set: asked once
    CMtIntf::SetMtCounter("a", 9, false, false);

    TickWhenDue();
    ASSERT_EQ(sender.GetSentCount(), 1u);
    // Providers come first in address order, then items, then counters.
    EXPECT_EQ(LastBody(), R"({"a":"p0","arr":[1,2],"b":"","obj":{"x":1},"shared":"p0","timer_skew":"0"})");
    EXPECT_EQ(providers[0].nAsked, 1);
    EXPECT_EQ(providers[1].nAsked, 1);

    // A provider answering true is a change on its own; one may unregister
    // itself while it is asked.
    CMtIntf::SetMtCounter("a", 0, false, false);
    TickWhenDue();
    // Providers answering false and a counter of 0 give no send.
    EXPECT_EQ(sender.GetSentCount(), 1u) << "providers answered false, counters 0";
    providers[1].bChangedAnswer = true;
    providers[1].bUnRegSelf = true;
    TickWhenDue();
    EXPECT_EQ(sender.GetSentCount(), 2u);
    TickWhenDue();
    // providers[1] was asked at each of the three ticks and unregistered itself during the third,
    // so the fourth tick leaves it at 3 and nothing is sent.
    EXPECT_EQ(providers[1].nAsked, 3) << "unregistered itself on its third call";
    EXPECT_EQ(sender.GetSentCount(), 2u);

    CMtIntf::UnRegMtInfoCallback(&providers[0]);
    TickWhenDue();
    // providers[0] was asked on four ticks. After unregistering, the fifth tick does not ask it.
    EXPECT_EQ(providers[0].nAsked, 4);
}

// The engine holds its lock while a provider is asked: another thread's
// change waits until the provider has answered, and lands in the next report.
class CSlowProvider : public IMtInfo {
public:
    // On the first call it starts a thread that sets an item, waits 100 ms, and records whether
    // that thread got through. If the engine's lock is held, SetMtItem blocks and bOtherDone is
    // still false.
    bool GetMtInfo(std::map<std::string, std::string>* pInfo) override
    {
        if (!bStarted) {
            bStarted = true;
            thr = std::thread([this] {
                CMtIntf::SetMtItem("late", "x", true);
                bOtherDone = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            bDoneWhileAsked = bOtherDone.load();
        }
        (*pInfo)["slow"] = "1";
        return true;
    }
    bool bStarted = false;
    std::thread thr;
    std::atomic<bool> bOtherDone{false};
    // It starts as true, so a provider that is never asked fails the check.
    bool bDoneWhileAsked = true;
};

TEST_F(MtFixture, ProvidersAreAskedUnderTheEngineLock)
{
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
    CSlowProvider provider;
    CMtIntf::RegMtInfoCallback(&provider);
    TickWhenDue();
    // The join waits for the blocked SetMtItem, which can finish once the tick has released the
    // lock.
    provider.thr.join();
    EXPECT_FALSE(provider.bDoneWhileAsked) << "a change got in while the provider was asked";
    EXPECT_EQ(LastBody(), R"({"slow":"1","timer_skew":"0"})");
    TickWhenDue();
    EXPECT_EQ(LastBody(), R"({"late":"x","slow":"1","timer_skew":"0"})");
    CMtIntf::UnRegMtInfoCallback(&provider);
}

TEST_F(MtFixture, WithoutSenderTheReportIsOnlyLogged)
{
    std::vector<std::string> vecLogs;
    zvk::CLogMessage::GetInstance()->SetSink([&](int level, const std::string& module, int, const std::string& text) {
        // Only INFO lines from the "MtPriv" module are collected.
        if (level == zvk::LOG_INFO && module == "MtPriv")
            vecLogs.push_back(text);
    });
    ASSERT_TRUE(CMtIntf::StartMt(nullptr, "morvakest"));
    CMtIntf::SetMtItem("i", "v", false);
    TickWhenDue();
    zvk::CLogMessage::GetInstance()->SetSink({});
    ASSERT_FALSE(vecLogs.empty());
    // The first collected line names the time GetNextReport gives after the tick, and the last
    // carries the body that would have been sent.
    EXPECT_EQ(vecLogs.front(), "mt report at " + zvk::CTimeUtil::ToString(Priv()->GetNextReport()));
    EXPECT_EQ(vecLogs.back(), R"(exception info: {"i":"v","timer_skew":"0"})");
}

TEST_F(MtFixture, StartLoadsTheConfigurationSingletonOnce)
{
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "x"));
    CMtConfig* pConfig = CSingleton<CMtConfig>::m_pInstance;
    ASSERT_NE(pConfig, nullptr);
    EXPECT_EQ(pConfig->GetWebPath(), zvk::CToolUtil::GetApplicationDirPath() + "/data/web_path");
    const int32_t nRef = CSingleton<CMtConfig>::m_nRef;
    // A second StartMt reuses the configuration instance and takes no extra reference.
    EXPECT_GE(nRef, 1);
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "x"));
    EXPECT_EQ(CSingleton<CMtConfig>::m_pInstance, pConfig);
    EXPECT_EQ(CSingleton<CMtConfig>::m_nRef, nRef);
}

TEST(CMtIntfDaily, TimerSkewOnlyForTicksBetween26HoursAnd30Days)
{
    // The delta is the time between StartMt and the daily tick. The skew flag is 1 only for 93601
    // to 2592000 seconds. For 1<<32 only the low 32 bits count, and those are 0, so there is no
    // skew.
    const struct {
        int64_t delta;
        int64_t expectSkew;
    } cases[] = {
        {86400, 0},       // a normal day
        {93600, 0},       // 26 hours exactly
        {93601, 1},       // 26 hours and a second
        {2592000, 1},     // 30 days
        {2592001, 0},     // beyond 30 days: a clock reset
        {0, 0},
        {-1, 0},          // backwards
        {-200000, 0},
        {int64_t(1) << 32, 0}, // only the low 32 bits count
    };
    zvk::CRecordingMsgSender sender;
    for (const auto& c : cases) {
        g_tNow = kStart;
        zvk::CTimeUtil::SetNowForTest(&FakeNow);
        ASSERT_TRUE(CMtIntf::CreateMt());
        ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
        g_tNow = kStart + c.delta;
        Sys()->OnTimer(static_cast<uint32_t>(Sys()->GetTimerId()));
        // Accumulating 0 reads the timer_skew counter without changing it.
        EXPECT_EQ(CMtIntf::SetMtCounter("timer_skew", 0, true, true), c.expectSkew) << c.delta;
        CMtIntf::ReleaseMt();
    }
    zvk::CTimeUtil::SetNowForTest(nullptr);
}

TEST_F(MtFixture, SkewIsReportedOnceAndDailyCallbacksAreCalled)
{
    ASSERT_TRUE(CMtIntf::StartMt(&sender, "morvakest"));
    CDailyCounter callbacks[2];
    callbacks[1].bUnRegSelf = true;
    CMtIntf::RegDailyCallback(&callbacks[0]);
    CMtIntf::RegDailyCallback(&callbacks[1]);

    // The machine slept for two days: the next tick flags it.
    g_tNow += 2 * 86400;
    Sys()->OnTimer(static_cast<uint32_t>(Sys()->GetTimerId()));
    EXPECT_EQ(callbacks[0].nTicks, 1);
    EXPECT_EQ(callbacks[1].nTicks, 1);
    Tick();
    // No other counter or item is set, so the body holds only the skew.
    EXPECT_EQ(LastBody(), R"({"timer_skew":"1"})");

    // A normal day later: no skew, reported once as 0 is not a change.
    g_tNow += 86400;
    Sys()->OnTimer(static_cast<uint32_t>(Sys()->GetTimerId()));
    EXPECT_EQ(callbacks[0].nTicks, 2);
    EXPECT_EQ(callbacks[1].nTicks, 1) << "unregistered itself";
    const size_t nSent = sender.GetSentCount();
    TickWhenDue();
    EXPECT_EQ(sender.GetSentCount(), nSent);

    CMtIntf::UnRegDailyCallback(&callbacks[0]);
    g_tNow += 86400;
    Sys()->OnTimer(static_cast<uint32_t>(Sys()->GetTimerId()));
    // Once unregistered, callbacks[0] no longer ticks.
    EXPECT_EQ(callbacks[0].nTicks, 2);
}

} // namespace
