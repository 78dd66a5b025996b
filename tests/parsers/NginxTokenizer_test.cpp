// The nginx tokenizer over literal text: token rules, the read window and
// its limits. No file system is involved.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parsers/CNginxConfParse.h"

namespace {

struct Tok {
    int rc;
    std::vector<std::string> words;
};

// Every token of `text` up to and including the first TokError/TokFileDone.
std::vector<Tok> Tokenize(const std::string& text)
{
    auto pFile = stNginxConfFile::FromText("mem.conf", text);
    std::vector<Tok> out;
    for (int guard = 0; guard < 100000; ++guard) {
        Tok t;
        t.rc = CNginxConfParse::ReadToken(*pFile, t.words);
        out.push_back(t);
        if (t.rc == TokError || t.rc == TokFileDone) {
            break;
        }
    }
    return out;
}

std::string Show(const std::vector<Tok>& toks)
{
    std::string s;
    for (const Tok& t : toks) {
        s += std::to_string(t.rc) + "[";
        for (const std::string& w : t.words) {
            s += "<" + w + ">";
        }
        s += "] ";
    }
    return s;
}

TEST(NginxTokenizer, TokenRules)
{
    const int E = TokError, S = TokStatementEnd, B = TokBlockStart, C = TokBlockEnd, D = TokFileDone;
    struct Case {
        const char* text;
        std::vector<Tok> want;
    } cases[] = {
        {"", {{D, {}}}},
        {"# only a comment", {{D, {}}}},
        {"root /x;\n# trailing comment", {{S, {"root", "/x"}}, {D, {}}}},
        {"root /x", {{E, {"root"}}}},
        {"root /x;   ", {{S, {"root", "/x"}}, {D, {}}}},
        {"http {\n root html; }\n", {{B, {"http"}}, {S, {"root", "html"}}, {C, {}}, {D, {}}}},
        {"root \"/my site\";", {{S, {"root", "/my site"}}, {D, {}}}},
        {"root '/a b'{", {{B, {"root", "/a b"}}, {D, {}}}},
        {"root \\\"x;", {{S, {"root", "\"x"}}, {D, {}}}},
        {"root \"a\\tb\";", {{S, {"root", "a\tb"}}, {D, {}}}},
        {"root 'a\\'b' ;", {{S, {"root", "a'b"}}, {D, {}}}},
        {"root a\\qb;", {{S, {"root", "a\\qb"}}, {D, {}}}},
        {"root a\\;b;", {{S, {"root", "a\\;b"}}, {D, {}}}},
        {"root \"x\"y;", {{E, {"root", "x"}}}},
        {"if ($a = \"b\")", {{E, {"if", "($a", "=", "b"}}}},
        {"if ($a = \"b\") {", {{B, {"if", "($a", "=", "b", ")"}}, {D, {}}}},
        {"root a${b}c;", {{S, {"root", "a${b}c"}}, {D, {}}}},
        {"root ${b}c;", {{B, {"root", "$"}}, {S, {"b}c"}}, {D, {}}}},
        {";", {{E, {}}}},
        {"{", {{E, {}}}},
        {"root x }", {{E, {"root", "x"}}}},
        {"a b;}", {{S, {"a", "b"}}, {C, {}}, {D, {}}}},
        {"root /x};", {{S, {"root", "/x}"}}, {D, {}}}},
        {"a #c\n b;", {{S, {"a", "b"}}, {D, {}}}},
        {"a\"b\";", {{S, {"a\"b\""}}, {D, {}}}},
        {"w 1 2 3 4 5 6 7 8 9 10 11;", {{S, {"w", "1", "2", "3", "4", "5", "6", "7", "8", "9"}}, {D, {}}}},
        {"root \xc3\xa9\x80;", {{S, {"root", "\xc3\xa9\x80"}}, {D, {}}}},
        {"a\r\n\tb;", {{S, {"a", "b"}}, {D, {}}}},
    };
    for (const Case& c : cases) {
        std::vector<Tok> got = Tokenize(c.text);
        EXPECT_EQ(Show(got), Show(c.want)) << "input: " << c.text;
    }
}

// A word must fit in the 4096-byte window wherever it falls; one byte more
// is an error. The same holds for a comment line and a run of blanks.
TEST(NginxTokenizer, WindowLimits)
{
    for (size_t lead : {0, 1, 7, 100, 2048, 4000, 4095, 4096, 4097, 9000}) {
        // Pad with statements instead of blanks so the blank run stays short.
        std::string filler;
        while (filler.size() + 3 <= lead) {
            filler += "a;\n";
        }
        std::string word4095(4095, 'w');
        auto toks = Tokenize(filler + "root " + word4095 + ";");
        ASSERT_GE(toks.size(), 2u);
        const Tok& last = toks[toks.size() - 2];
        EXPECT_EQ(last.rc, TokStatementEnd) << "lead " << lead;
        ASSERT_EQ(last.words.size(), 2u);
        EXPECT_EQ(last.words[1], word4095);
        EXPECT_EQ(toks.back().rc, TokFileDone);

        std::string word4096(4096, 'w');
        toks = Tokenize(filler + "root " + word4096 + ";");
        EXPECT_EQ(toks.back().rc, TokError) << "lead " << lead;

        // Quoted: the window holds the word and its closing quote, not the
        // opening one.
        std::string word4094(4094, 'q');
        toks = Tokenize(filler + "root \"" + word4094 + "\";");
        ASSERT_GE(toks.size(), 2u);
        EXPECT_EQ(toks[toks.size() - 2].rc, TokStatementEnd) << "lead " << lead;
        EXPECT_EQ(toks[toks.size() - 2].words.at(1), word4094);
    }
    // The comment line counts with its line feed.
    EXPECT_EQ(Tokenize("#" + std::string(4093, 'c') + "\na;").front().rc, TokStatementEnd);
    EXPECT_EQ(Tokenize("#" + std::string(4094, 'c') + "\na;").front().rc, TokError);
    EXPECT_EQ(Tokenize("a;" + std::string(4095, ' ') + "b;")[1].rc, TokStatementEnd);
    EXPECT_EQ(Tokenize("a;" + std::string(4096, '\n') + "b;")[1].rc, TokError);
    // Long but legal text streams through the window.
    std::string many;
    for (int i = 0; i < 20000; ++i) {
        many += "location /l" + std::to_string(i) + " { root /srv/" + std::to_string(i) + "; }\n";
    }
    auto toks = Tokenize(many);
    EXPECT_EQ(toks.size(), 60001u);
    EXPECT_EQ(toks.back().rc, TokFileDone);
    EXPECT_EQ(toks[toks.size() - 3].words.at(1), "/srv/19999");
}

// Random bytes from the token alphabet: every call ends, the words are
// bounded by the window and the count, and the stream ends in Error/Done.
TEST(NginxTokenizer, RandomInputIsBounded)
{
    const char alphabet[] = "ab$\\\"'{};# \t\n\r(){}x\x80";
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t len = rng() % 9000;
        for (size_t i = 0; i < len; ++i) {
            text.push_back(alphabet[rng() % (sizeof(alphabet) - 1)]);
        }
        auto toks = Tokenize(text);
        ASSERT_FALSE(toks.empty());
        EXPECT_TRUE(toks.back().rc == TokError || toks.back().rc == TokFileDone);
        EXPECT_LE(toks.size(), len + 1);
        for (const Tok& t : toks) {
            EXPECT_LE(t.words.size(), NGX_CONF_MAX_ARGS);
            for (const std::string& w : t.words) {
                EXPECT_LT(w.size(), NGX_CONF_BUFFER);
            }
        }
    }
}

} // namespace
