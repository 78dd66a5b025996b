/*
 * Checks that CMtPriv::BuildReportText writes a string map as one JSON object. Keys come out in
 * std::map byte order. Values are quoted and escaped, except that a value whose first byte is "{"
 * or "[" is embedded as it stands. The second test builds keys and values from every byte 1 to
 * 255, reads the text back with mttest::ParseReport, and expects the same map.
 */
#include <gtest/gtest.h>

#include "MtTestSupport.h"
#include "monitor/CMtPriv.h"

namespace {

// Each expected text also shows that order comes from the map and not from insertion: "b", "a",
// "n" are written as "a", "b", "n", and "B" (0x42) sorts before "_" (0x5F) and "b" (0x62).
TEST(CMtPrivReportText, KeyOrderQuotingAndEmbeddedJson)
{
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* name;
        Map values;
        const char* expect;
    } cases[] = {
        {"counters and a provider entry", {{"b", "0"}, {"a", "3"}, {"n", "12"}}, R"({"a":"3","b":"0","n":"12"})"},
        {"keys in byte order", {{"b", "1"}, {"B", "2"}, {"_", "3"}}, R"({"B":"2","_":"3","b":"1"})"},
        {"array and object embedded", {{"arr", "[1,\"x\"]"}, {"obj", "{\"k\":\"v\"}"}}, R"({"arr":[1,"x"],"obj":{"k":"v"}})"},
        {"brackets elsewhere are text", {{"v", " [1]"}, {"w", "x{"}}, R"({"v":" [1]","w":"x{"})"},
        {"empty value", {{"e", ""}}, R"({"e":""})"},
        // Escaped so that the channel's reader gets valid JSON.
        {"quote and backslash", {{"q", "say \"hi\""}, {"p", "C:\\dir"}}, R"({"p":"C:\\dir","q":"say \"hi\""})"},
        {"control bytes", {{"c", std::string("a\nb\tc\x01", 6)}}, R"({"c":"a\nb\tc\u0001"})"},
        {"escaped keys", {{"k\"1", "v"}}, R"({"k\"1":"v"})"},
        {"bytes above ASCII pass unchanged", {{"u", "\xc3\xa9"}}, "{\"u\":\"\xc3\xa9\"}"},
        {"nothing", {}, "{}"},
    };
    // The case name is streamed into the failure message so that a failing row can be told apart
    // from the others in the table.
    for (const auto& c : cases)
        EXPECT_EQ(CMtPriv::BuildReportText(c.values), c.expect) << c.name;
}

TEST(CMtPrivReportText, AnyStringValueSurvivesAJsonReader)
{
    // A std::map compares by content in sorted order, so the parsed result can be checked against
    // the input with a single equality.
    std::map<std::string, std::string> mapIn;
    std::string strAll;
    // strAll holds 255 bytes, and index i holds byte i + 1; NUL is never included.
    for (int c = 1; c < 256; ++c)
        strAll += static_cast<char>(c);
    // Index 0x7e holds byte 0x7f, so the first part is bytes 0x7f to 0xff and the second is bytes
    // 0x01 to 0x7e. The value therefore holds every byte 1 to 255 and begins with 0x7f, which is
    // neither a brace nor a bracket.
    mapIn["all bytes"] = std::string(strAll.begin() + 0x7f - 1, strAll.end()) + std::string(strAll.begin(), strAll.begin() + 0x7e);
    // The key and the value consist of quotes and backslashes, so both key escaping and value
    // escaping must round-trip.
    mapIn["quote\"\\key"] = "\"\\\"";
    // This is bytes 0x01 to 0x7f, 127 bytes, covering every control byte below 0x20.
    mapIn["ascii"] = std::string(strAll.begin(), strAll.begin() + 0x7f);
    mapIn["ascii"][0] = 'x'; // not a leading "{" or "["
    // RapidJSON by default does not validate UTF-8, like the agent's reader.
    EXPECT_EQ(mttest::ParseReport(CMtPriv::BuildReportText(mapIn)), mapIn);
}

} // namespace
