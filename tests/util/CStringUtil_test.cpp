/*
 * Table tests for CStringUtil's splitting, trimming, case-aware comparison, replacement,
 * lowercasing, integer parsing and formatting, and printf-style building, plus CExpandEnv's
 * expansion of environment variables. Each row lists an input and its expected result, and the
 * loops print the input with any failure.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "util/CExpandEnv.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

namespace {

TEST(CStringUtil, SplitKeepsOrDropsEmptyPieces)
{
    using V = std::vector<std::string>;
    // Separators may be several characters long; with keep false empty pieces are dropped, with
    // keep true leading, trailing and doubled separators give empty strings. An empty separator
    // returns the text whole, or nothing when the text is empty too; NUL bytes are ordinary
    // characters.
    const struct {
        std::string text;
        std::string sep;
        bool keep;
        V want;
    } cases[] = {
        {"a b  c", " ", false, V{"a", "b", "c"}},
        {"a b  c", " ", true, V{"a", "b", "", "c"}},
        {" a ", " ", true, V{"", "a", ""}},
        {" a ", " ", false, V{"a"}},
        {"", " ", true, V{""}},
        {"", " ", false, V{}},
        {"x#*#y#*##*#z", "#*#", false, V{"x", "y", "z"}},
        {"x#*#y#*##*#z", "#*#", true, V{"x", "y", "", "z"}},
        {"abc", "", false, V{"abc"}},
        {"", "", true, V{}},
        {std::string("a\0b\nc", 5), "\n", false, V{std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, CStringUtil::stringSplit(c.text, c.sep, c.keep)) << "'" << c.text << "' sep '" << c.sep << "'";
    }
}

TEST(CStringUtil, Trimmed)
{
    // All six ASCII whitespace characters go from both ends; inner spaces stay.
    EXPECT_EQ("a b", CStringUtil::stringTrimmed(" \t\r\n\f\va b\n "));
    EXPECT_EQ("", CStringUtil::stringTrimmed(" \t "));
    EXPECT_EQ("x", CStringUtil::stringTrimmed("x"));
}

TEST(CStringUtil, CompareCaseRules)
{
    // cs selects case-sensitive comparison; an empty part counts as prefix, suffix and contained
    // but is not equal to "abc". The "a[b" row guards against folding by the 0x20 bit alone, since
    // '[' and '{' differ only in that bit.
    const struct {
        std::string text, part;
        bool cs;
        bool start, end, equal, contains;
    } cases[] = {
        {"Hello World", "hello", true, false, false, false, false},
        {"Hello World", "hello", false, true, false, false, true},
        {"Hello World", "WORLD", false, false, true, false, true},
        {"Hello World", "World", true, false, true, false, true},
        {"abc", "abc", true, true, true, true, true},
        {"abc", "ABC", false, true, true, true, true},
        {"abc", "ABC", true, false, false, false, false},
        {"ab", "abc", false, false, false, false, false},
        {"abc", "", true, true, true, false, true},
        // Only ASCII letters fold: bytes >= 0x80 compare as they are.
        {"\xc3\x84x", "\xc3\xa4x", false, false, false, false, false},
        {"a[b", "A{B", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.part + (c.cs ? " cs" : " ci"));
        EXPECT_EQ(c.start, CStringUtil::stringStartWith(c.text, c.part, c.cs));
        EXPECT_EQ(c.end, CStringUtil::stringEndWith(c.text, c.part, c.cs));
        EXPECT_EQ(c.equal, CStringUtil::stringEqual(c.text, c.part, c.cs));
        EXPECT_EQ(c.contains, CStringUtil::stringContains(c.text, c.part, c.cs));
    }
}

TEST(CStringUtil, ReplaceAndLower)
{
    std::string s = "${a}/${a}${b}";
    // Both non-overlapping occurrences are replaced, and the count is returned.
    EXPECT_EQ(2u, CStringUtil::stringReplace(s, "${a}", "/x"));
    EXPECT_EQ("/x//x${b}", s);
    std::string t = "aaa";
    EXPECT_EQ(1u, CStringUtil::stringReplace(t, "aa", "a")); // non-overlapping, no rescan
    EXPECT_EQ("aa", t);
    std::string u = "abc";
    // An empty search string changes nothing and returns 0.
    EXPECT_EQ(0u, CStringUtil::stringReplace(u, "", "x"));
    EXPECT_EQ("abc", u);
    std::string l = "NgInX-\xc3\x84";
    // Only ASCII letters are lowered; the two bytes at or above 0x80 stay as they are.
    CStringUtil::stringToLower(l);
    EXPECT_EQ("nginx-\xc3\x84", l);
}

TEST(CStringUtil, StringToInt)
{
    // Leading whitespace and a sign, and trailing whitespace, are accepted; other trailing
    // characters, an empty or sign-only string, or an embedded NUL fail. Overflow clamps to
    // INT64_MAX or INT64_MIN and reports failure, and "12abc" still returns the parsed 12.
    const struct {
        std::string text;
        int base;
        int64_t value;
        bool ok;
    } cases[] = {
        {"42", 10, 42, true},
        {"  -17", 10, -17, true},
        {"12 \n", 10, 12, true},
        {"+5", 10, 5, true},
        {"12abc", 10, 12, false},
        {"", 10, 0, false},
        {"   ", 10, 0, false},
        {"-", 10, 0, false},
        {"abc", 10, 0, false},
        {"ff", 16, 255, true},
        {"9223372036854775807", 10, INT64_MAX, true},
        {"9223372036854775808", 10, INT64_MAX, false},
        {"-9223372036854775809", 10, INT64_MIN, false},
        {std::string("1\0" "2", 3), 10, 0, false},
    };
    for (const auto& c : cases) {
        // ok starts as the opposite of the expected value, so the check shows the call really
        // wrote it.
        bool ok = !c.ok;
        EXPECT_EQ(c.value, CStringUtil::StringToInt(c.text, &ok, c.base)) << "'" << c.text << "'";
        EXPECT_EQ(c.ok, ok) << "'" << c.text << "'";
    }
    EXPECT_EQ(7, CStringUtil::StringToInt("7")); // ok pointer is optional
}

TEST(CStringUtil, IntFormattingAndPrintf)
{
    EXPECT_EQ("-9223372036854775808", CStringUtil::IntToString(INT64_MIN));
    EXPECT_EQ("18446744073709551615", CStringUtil::UIntToString(UINT64_MAX));
    std::string out;
    ASSERT_TRUE(CStringUtil::strprintf(out, "/proc/%u/%s", 12u, "cmdline"));
    EXPECT_EQ("/proc/12/cmdline", out);
    // 10000 characters plus the two brackets check that long output is built whole.
    std::string big(10000, 'x');
    ASSERT_TRUE(CStringUtil::strprintf(out, "<%s>", big.c_str()));
    EXPECT_EQ(10002u, out.size());
}

TEST(CExpandEnv, Table)
{
    // The variables are process-wide, so they are set here and removed at the end.
    setenv("KORVO_T_A", "alpha", 1);
    unsetenv("KORVO_T_UNSET");
    // $NAME and ${NAME} both expand; a name ends at a character such as '/', '.' or '-'; unset
    // names become empty; a '$' not followed by a name and an unterminated "${" are copied
    // unchanged.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"$KORVO_T_A", "alpha"},
        {"${KORVO_T_A}/bin:$KORVO_T_A.x", "alpha/bin:alpha.x"},
        {"a$KORVO_T_UNSET-b", "a-b"},
        {"${KORVO_T_UNSET}", ""},
        {"cost $5 and $", "cost $5 and $"},
        {"${unterminated", "${unterminated"},
        {"no vars", "no vars"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, zvk::CExpandEnv::ExpandEnvString(c.in)) << c.in;
    }
    unsetenv("KORVO_T_A");
}

} // namespace
