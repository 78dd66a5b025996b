/*
 * Tests the logging singleton's replaceable sink, the tick clock and current-time sources that a
 * test can swap, time formatting, and two thread helpers. CLogMessage::GetInstance() is shared by
 * all tests, so each test that installs a sink puts back an empty Sink() before it ends, which
 * also stops delivery of later messages.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "util/CGetTickClock.h"
#include "util/CLogMessage.h"
#include "util/CThreadUtil.h"
#include "util/CTimeUtil.h"

using zvk::CLogMessage;

namespace {

struct Entry {
    int level;
    std::string module;
    int line;
    std::string text;
};

TEST(CLogMessage, SinkReceivesFormattedText)
{
    std::vector<Entry> got;
    CLogMessage::GetInstance()->SetSink([&got](int level, const std::string& module, int line, const std::string& text) {
        got.push_back(Entry{level, module, line, text});
    });
    // The macro is expected to pass the __LINE__ of its own call, which is the next line.
    const int expectLine = __LINE__ + 1;
    KORVO_LOG(zvk::LOG_WARN, "NginxConfNode", "bad token [%s] at %d", "x;y", 12);
    // 5000 characters check that a long formatted message reaches the sink whole.
    CLogMessage::GetInstance()->WriteLogMessage(zvk::LOG_INFO, "%s", std::string(5000, 'q').c_str());
    CLogMessage::GetInstance()->SetSink(CLogMessage::Sink());
    KORVO_LOG(zvk::LOG_ERROR, "Gone", "not delivered");

    ASSERT_EQ(2u, got.size());
    // The sink sees levels as plain ints: LOG_WARN arrives as 3 and LOG_INFO as 4.
    EXPECT_EQ(3, got[0].level);
    EXPECT_EQ("NginxConfNode", got[0].module);
    EXPECT_EQ(expectLine, got[0].line);
    EXPECT_EQ("bad token [x;y] at 12", got[0].text);
    EXPECT_EQ(4, got[1].level);
    EXPECT_EQ(std::string(5000, 'q'), got[1].text);
}

TEST(CLogMessage, SinkMayLogAgain)
{
    int depth = 0;
    std::vector<std::string> texts;
    // The sink logs once more from inside itself; depth stops that after one nested call, and the
    // expected order shows the nested message is delivered after the outer one instead of being
    // lost or blocking.
    CLogMessage::GetInstance()->SetSink([&](int, const std::string&, int, const std::string& text) {
        texts.push_back(text);
        if (depth++ == 0) {
            KORVO_LOG(zvk::LOG_DEBUG, "Inner", "nested");
        }
    });
    KORVO_LOG(zvk::LOG_DEBUG, "Outer", "outer");
    CLogMessage::GetInstance()->SetSink(CLogMessage::Sink());
    EXPECT_EQ((std::vector<std::string>{"outer", "nested"}), texts);
}

// Fixed sources so that the replaced clock and current time return known values.
uint64_t FixedTicks()
{
    return 123456;
}

time_t FixedNow()
{
    return 86400 * 365;
}

TEST(Clocks, ReplaceableSourcesAndFormatting)
{
    zvk::CGetTickClock* clock = zvk::CGetTickClock::GetInstance();
    EXPECT_EQ(clock, zvk::CGetTickClock::GetInstance());
    uint64_t a = clock->GetClock();
    uint64_t b = clock->GetClock();
    EXPECT_LE(a, b);
    clock->SetSourceForTest(&FixedTicks);
    EXPECT_EQ(123456u, clock->GetClock());
    // nullptr restores the real source; its reading must not go back before b, taken from it
    // earlier.
    clock->SetSourceForTest(nullptr);
    EXPECT_GE(clock->GetClock(), b);

    zvk::CTimeUtil::SetNowForTest(&FixedNow);
    EXPECT_EQ(86400 * 365, zvk::CTimeUtil::GetCurrentDetailTm());
    zvk::CTimeUtil::SetNowForTest(nullptr);
    EXPECT_GT(zvk::CTimeUtil::GetCurrentDetailTm(), 86400 * 365);

    // The expected text comes from strftime on the same broken-down time, so the check does not
    // depend on the machine's time zone.
    time_t t = 1700000000;
    struct tm tmv = zvk::CTimeUtil::GetCurrentTm(t);
    char want[64];
    strftime(want, sizeof(want), "%Y-%m-%d %H:%M:%S", &tmv);
    EXPECT_EQ(want, zvk::CTimeUtil::ToString(t));
    EXPECT_EQ(std::to_string(tmv.tm_year + 1900), zvk::CTimeUtil::ToString(t, "%Y"));
}

TEST(CThreadUtil, ThreadIdAndRandom)
{
    // GetCurrOsThreadId must equal the kernel thread id from gettid.
    EXPECT_EQ(static_cast<uint64_t>(syscall(SYS_gettid)), zvk::CThreadUtil::GetCurrOsThreadId());
    std::set<uint32_t> values;
    for (int i = 0; i < 16; ++i) {
        values.insert(zvk::CThreadUtil::GetRandom());
    }
    // Only variety is checked: sixteen equal draws fail, the distribution is not tested.
    EXPECT_GT(values.size(), 1u);
}

} // namespace
