#pragma once
// Shared pieces of the maintenance report tests: a clock the tests move,
// a fixture that creates the singleton and ticks the report engine by hand,
// and a reader of the report text.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <ctime>
#include <map>
#include <string>

#include "monitor/CMtComm.h"
#include "monitor/CMtIntf.h"
#include "util/CRecordingMsgSender.h"
#include "util/CTimeUtil.h"

namespace mttest {

// 2026-12-15 09:00:00 UTC.
constexpr time_t kStart = 1797325200;

inline std::atomic<time_t> g_tNow{kStart};
inline time_t FakeNow() { return g_tNow.load(); }

inline CMtPriv* Priv() { return CSingleton<CMtComm>::m_pInstance->pMtPriv.get(); }
inline CMtSys* Sys() { return CSingleton<CMtComm>::m_pInstance->pMtSys.get(); }

// Reads a report into key -> value; string values as they are, embedded
// objects and arrays written back as compact JSON. Fails the test when the
// text is not JSON.
inline std::map<std::string, std::string> ParseReport(const std::string& strText)
{
    std::map<std::string, std::string> mapOut;
    rapidjson::Document doc;
    doc.Parse(strText.c_str(), strText.size());
    EXPECT_FALSE(doc.HasParseError()) << "not JSON: " << strText;
    if (doc.HasParseError() || !doc.IsObject())
        return mapOut;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        std::string strKey(it->name.GetString(), it->name.GetStringLength());
        if (it->value.IsString()) {
            mapOut[strKey] = std::string(it->value.GetString(), it->value.GetStringLength());
        } else {
            rapidjson::StringBuffer buf;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
            it->value.Accept(writer);
            mapOut[strKey] = buf.GetString();
        }
    }
    return mapOut;
}

class MtFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_tNow = kStart;
        zvk::CTimeUtil::SetNowForTest(&FakeNow);
        ASSERT_EQ(CSingleton<CMtComm>::m_pInstance, nullptr);
        ASSERT_TRUE(CMtIntf::CreateMt());
    }

    void TearDown() override
    {
        while (CSingleton<CMtComm>::m_pInstance != nullptr)
            CMtIntf::ReleaseMt();
        zvk::CTimeUtil::SetNowForTest(nullptr);
    }

    // One 30-second tick of the report engine at the current fake time.
    static void Tick() { Priv()->OnTimer(static_cast<uint32_t>(Priv()->GetTimerId())); }
    // The first tick after the report falls due.
    static void TickWhenDue()
    {
        g_tNow = Priv()->GetNextReport() + 1;
        Tick();
    }
    // The body of the last message, or "" when none was sent.
    std::string LastBody() const
    {
        const auto vec = sender.GetSent();
        return vec.empty() ? std::string() : vec.back().strBody;
    }

    zvk::CRecordingMsgSender sender;
};

} // namespace mttest
