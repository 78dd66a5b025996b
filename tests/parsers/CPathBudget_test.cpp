// The byte budget behind the recorded configuration paths and web roots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/CPathBudget.h"
#include "util/CLogMessage.h"

// Cost adds 3 fixed bytes to the path written as a JSON string. Quote and backslash cost 2 each,
// newline and 0x01 cost 6 each, and other bytes cost 1. For example, "/x\ny\x01" costs 3 + 6 + 6 +
// 3 = 20.
TEST(CPathBudget, CostIsTheJsonTextOfThePath)
{
    struct Case {
        std::string path;
        uint64_t cost;
    };
    const Case cases[] = {
        {"", 3},
        {"/etc/nginx/nginx.conf", 21 + 3},
        {"/a\"b\\c", 6 + 2 + 3},
        {std::string("/x\ny\x01", 5), 3 + 6 + 6 + 3},
        {"/\xc3\xa9t\xff", 5 + 3}, // bytes above 0x7f are written as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPathBudget::Cost(c.path), c.cost) << c.path;
    }
}

// With a limit of 20, "/12345678" costs 9 + 3 = 12. "/123456" would add 10 and reach 22, so it is
// refused. "/1234" adds 8 and reaches exactly 20, which shows the limit is inclusive. After Reset,
// "/123456789012345" costs 19, and "/" at 4 would make 23.
TEST(CPathBudget, RefusesPastTheLimitAndLogsOncePerReset)
{
    std::vector<std::string> logs;
    // The sink captures every log line as level, module and text, so the test can count warnings
    // and check their wording.
    zvk::CLogMessage::GetInstance()->SetSink(
        [&](int level, const std::string& module, int, const std::string& text) {
            logs.push_back(std::to_string(level) + " " + module + " " + text);
        });
    CPathBudget budget(20, "TestModule", "test paths");
    EXPECT_TRUE(budget.Take("/12345678"));  // 12
    EXPECT_FALSE(budget.Take("/123456"));   // 10 would pass 20
    EXPECT_TRUE(budget.Take("/1234"));      // 8: exactly 20
    EXPECT_FALSE(budget.Take(""));          // even the smallest path no longer fits
    EXPECT_EQ(budget.Used(), 20u);
    EXPECT_EQ(budget.Refused(), 2u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("3 TestModule test paths take more than 20 bytes, /123456", 0), 0u) << logs[0];

    // RearmLog lets the next refusal log again. The Reset that follows also rearms the log, since
    // the refusal after it adds a third line.
    budget.RearmLog();
    EXPECT_FALSE(budget.Take("/x"));
    EXPECT_EQ(logs.size(), 2u);
    budget.Reset();
    EXPECT_EQ(budget.Used(), 0u);
    EXPECT_EQ(budget.Refused(), 0u);
    EXPECT_TRUE(budget.Take("/123456789012345")); // 19
    EXPECT_FALSE(budget.Take("/"));
    EXPECT_EQ(logs.size(), 3u);
    // The sink captures logs by reference, and logs goes out of scope when the test ends. Clearing
    // the sink keeps later logging from writing through that reference.
    zvk::CLogMessage::GetInstance()->SetSink({});
}
