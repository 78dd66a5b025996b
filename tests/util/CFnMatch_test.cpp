/*
 * Checks CFnMatch's shell-style pattern matcher against a table of pattern, text and flag rows, a
 * heavy backtracking input, and the check for whether a pattern holds any wildcard at all.
 * apr_fnmatch returns 0 on a match, so each check compares r == 0 with the expected outcome. The
 * letters P, N, E and C stand for the Period, PathName, NoEscape and CaseBlind flags and are or-ed
 * together where a row needs several.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/CFnMatch.h"

using zvk::CFnMatch;

namespace {

// One table row: flags is a bitwise or of CFnMatch flag values and match the expected outcome.
struct MatchCase {
    const char* pattern;
    const char* text;
    int flags;
    bool match;
};

TEST(CFnMatch, Table)
{
    const int P = CFnMatch::Period;
    const int N = CFnMatch::PathName;
    const int E = CFnMatch::NoEscape;
    const int C = CFnMatch::CaseBlind;
    // Rules the table pins down: "]" right after "[" or "[!" is a member, not the close; both "!"
    // and "^" negate; "-" at the end of a set is literal; an unclosed "[" matches itself; a
    // trailing backslash matches a backslash; with NoEscape a backslash is an ordinary character;
    // with PathName no wildcard or set matches "/".
    const MatchCase cases[] = {
        // literals, "*", "?"
        {"abc", "abc", 0, true},
        {"abc", "abd", 0, false},
        {"abc", "ab", 0, false},
        {"ab", "abc", 0, false},
        {"", "", 0, true},
        {"", "a", 0, false},
        {"*", "", 0, true},
        {"*", "anything", 0, true},
        {"*.conf", "site.conf", 0, true},
        {"*.conf", "site.conf.bak", 0, false},
        {"a*b*c", "aXXbYYc", 0, true},
        {"a*b*c", "aXXbYY", 0, false},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, false},
        {"?", "", 0, false},
        {"??", "ab", 0, true},
        {"a?c", "abc", 0, true},
        {"***x", "abx", 0, true},
        // bracket expressions
        {"[abc]", "b", 0, true},
        {"[abc]", "d", 0, false},
        {"[a-z]x", "qx", 0, true},
        {"[a-z]", "Q", 0, false},
        {"[!a-z]", "Q", 0, true},
        {"[^a-z]", "q", 0, false},
        {"[]]", "]", 0, true},
        {"[!]]", "]", 0, false},
        {"[a-]", "-", 0, true},
        {"[abc", "[abc", 0, true},   // unclosed "[" is literal
        {"[abc", "a", 0, false},
        {"x[\\]]", "x]", 0, true},
        // escapes
        {"\\*", "*", 0, true},
        {"\\*", "x", 0, false},
        {"a\\?", "a?", 0, true},
        {"a\\?", "ab", 0, false},
        {"\\*", "x", E, false},
        {"\\*", "\\anything", E, true},
        {"a\\", "a\\", 0, true},     // trailing backslash is itself
        // case
        {"ABC", "abc", 0, false},
        {"ABC", "abc", C, true},
        {"[A-C]x", "bX", C, true},
        // "/" with PathName
        {"a*b", "a/b", N, false},
        {"a*b", "a/b", 0, true},
        {"a?b", "a/b", N, false},
        {"a[/]b", "a/b", N, false},
        {"*/*.conf", "sites/x.conf", N, true},
        {"*/x", "a/b/x", N, false},
        {"*/*/x", "a/b/x", N, true},
        // leading period with Period
        {"*", ".hidden", P, false},
        {".*", ".hidden", P, true},
        {"?hidden", ".hidden", P, false},
        {"[.]hidden", ".hidden", P, false},
        {"*", ".hidden", 0, true},
        {"*.conf", "a.conf", P, true},
        {"a*", "a.b", P, true},     // only a leading period is special
        {"*/.*", "d/.x", P | N, true},
        {"*/*", "d/.x", P | N, false},
        {"*", "x/.y", P, true},     // without PathName only position 0 counts
    };
    for (const MatchCase& c : cases) {
        // A nonzero result means no match; the message carries pattern, text and flags so that a
        // failing row can be found.
        int r = CFnMatch::apr_fnmatch(c.pattern, c.text, c.flags);
        EXPECT_EQ(c.match, r == 0) << "pattern '" << c.pattern << "' text '" << c.text << "' flags " << c.flags;
    }
}

TEST(CFnMatch, LongPathologicalInputStaysFast)
{
    // Exponential backtracking would not finish; the bounded matcher does
    // at most pattern x text steps.
    std::string pattern;
    // 200 "*a" groups then "*b": the text of 5000 'a' has no 'b', so every placement of the stars
    // has to be ruled out before the call can fail.
    for (int i = 0; i < 200; ++i) {
        pattern += "*a";
    }
    pattern += "*b";
    std::string text(5000, 'a');
    EXPECT_NE(0, CFnMatch::apr_fnmatch(pattern.c_str(), text.c_str(), 0));
    // Appending a 'b' turns the same input into a match, showing the step bound does not cost
    // correct results.
    text += 'b';
    EXPECT_EQ(0, CFnMatch::apr_fnmatch(pattern.c_str(), text.c_str(), 0));
}

TEST(CFnMatch, FnmatchTestTable)
{
    // Per the table, only an unescaped '*', '?' or a '[' with a later ']' makes a pattern wild;
    // escaped characters and a lone '[' or ']' count as plain text.
    const struct {
        const char* pattern;
        bool wild;
    } cases[] = {
        {"plain.conf", false},
        {"", false},
        {"*.conf", true},
        {"conf/?.conf", true},
        {"[ab].conf", true},
        {"[ab.conf", false},
        {"ab].conf", false},
        {"\\*.conf", false},
        {"\\[a]", false}, // an escaped "[" opens no bracket
        {"x\\", false},
        {"\\?\\*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.wild, CFnMatch::apr_fnmatch_test(c.pattern)) << c.pattern;
    }
}

} // namespace
