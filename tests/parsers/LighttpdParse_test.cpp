// lighttpd expressions and configuration reading.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "parsers/CLigHttpdSvrParse.h"

namespace {

// Re-exports base members publicly so the tests can set the working directory, executable path and
// walk limits before a read, and inspect the variables and configuration files afterwards.
class CTestLighttpd : public CLigHttpdSvrParse {
public:
    using CLigHttpdSvrParse::mapVars;
    using CLigHttpdSvrParse::setConfFiles;
    using CLigHttpdSvrParse::stLimits;
    using CLigHttpdSvrParse::strCwd;
    using CLigHttpdSvrParse::strExePath;
};

// KORVO_FIXTURES_DIR comes from the build; the basic tree holds lighttpd.conf and conf.d/mod.conf.
const std::string kBasic = std::string(KORVO_FIXTURES_DIR) + "/lighttpd/basic";

} // namespace

TEST(LighttpdParse, EvaluatesExpressions)
{
    // "q" holds a value that still carries its quotes, so the last case shows they are stripped
    // again when the variable is used.
    const std::map<std::string, std::string> vars = {{"basedir", "/srv/www"}, {"q", "\"quoted\""}};
    struct Case {
        const char* expr;
        const char* want;
    } cases[] = {
        {"\"/srv/www/htdocs/\"", "/srv/www/htdocs/"},
        {"  \"  /padded \"  ", "/padded"},
        {"basedir + \"/htdocs\"", "/srv/www/htdocs"},
        {"var.basedir + \"/htdocs\"", "/srv/www/htdocs"}, // lighttpd takes both spellings
        {"var.CWD", "/opt/lighttpd"},
        {"basedir", "/srv/www"},
        {"CWD + \"/htdocs\"", "/opt/lighttpd/htdocs"},
        {"basedir + nosuch", ""},
        {"basedir +", ""},
        {"+ basedir", ""},
        {"basedir + + \"/x\"", ""},
        {"\"C:\\\\web\\\\root\"", "C://web//root"},
        {"\"a\" + \"b\" + \"c\"", "abc"},
        {"\"a+b\"", ""}, // a "+" inside quotes still splits
        {"q + \"/x\"", "quoted/x"}, // a value is finished again when it is used
        {"", ""},
    };
    for (const Case& c : cases) {
        // The third argument is what CWD evaluates to and the last is the value limit in bytes.
        // Any unknown variable or dangling "+" makes the whole result empty, and each backslash in
        // a quoted string becomes a slash.
        EXPECT_EQ(CLigHttpdSvrParse::EvalExprWith(c.expr, vars, "/opt/lighttpd", 1 << 20), c.want) << c.expr;
    }
}

TEST(LighttpdParse, MillionTermsEvaluateWithoutRecursion)
{
    // One million quoted "a" terms joined by "+", a long chain that the test name says must
    // evaluate without recursion.
    std::string expr = "\"a\"";
    for (int i = 1; i < 1000000; ++i) {
        expr += " + \"a\"";
    }
    // The result is exactly 1000000 bytes, so a limit of 999999 is one byte short and the second
    // call gives "".
    std::string value = CLigHttpdSvrParse::EvalExprWith(expr, {}, "", 1 << 20);
    EXPECT_EQ(value, std::string(1000000, 'a'));
    // Past the value limit the expression has no value.
    EXPECT_EQ(CLigHttpdSvrParse::EvalExprWith(expr, {}, "", 999999), "");
}

TEST(LighttpdParse, VariableDoublingStopsAtTheValueLimit)
{
    CTestLighttpd parser;
    // Starts from 10 bytes; forty doublings would reach 10 * 2^40. The checks expect doubling to
    // stop at 10 * 2^16 = 655360, because the next step, 1310720, would pass 2^20.
    parser.OnVarAssign("var.a = \"0123456789\"");
    for (int i = 0; i < 40; ++i) {
        parser.OnVarAssign("var.a = a + a");
    }
    EXPECT_LE(parser.mapVars["a"].size(), size_t(1) << 20);
    EXPECT_GE(parser.mapVars["a"].size(), size_t(1) << 19);
}

TEST(LighttpdParse, ReadsTheBasicTree)
{
    CTestLighttpd parser;
    parser.strCwd = "/opt/lighttpd";
    parser.strExePath = "/usr/sbin/lighttpd";
    std::set<std::string> web;
    // The roots come from both files; relative roots resolve against the strCwd set above.
    ASSERT_TRUE(parser.ReadLighttpdConf(kBasic + "/lighttpd.conf", web));
    EXPECT_EQ(web, (std::set<std::string>{"/srv/www/htdocs/", "/srv/www/a", "/opt/lighttpd/htdocs",
                                          "/srv/www/sub/dir", "/srv/www/mod", "/srv/www/b"}));
    EXPECT_EQ(parser.setConfFiles,
              (std::set<std::string>{kBasic + "/lighttpd.conf", kBasic + "/conf.d/mod.conf"}));
    // Reading a file that is already in setConfFiles returns false.
    EXPECT_FALSE(parser.ReadLighttpdConf(kBasic + "/lighttpd.conf", web));
}

// An include with "*" or "?" reads every match in sorted order, as
// lighttpd's glob does: no hidden files for "*", wildcards in directory
// components too, and a pattern without matches adds nothing (no
// configuration file named after the pattern).
TEST(LighttpdParse, WildcardIncludesReadEveryMatchInOrder)
{
    const std::string dir = std::string(KORVO_FIXTURES_DIR) + "/lighttpd/glob";
    CTestLighttpd parser;
    parser.strExePath = "/usr/sbin/lighttpd";
    std::set<std::string> web;
    ASSERT_TRUE(parser.ReadLighttpdConf(dir + "/lighttpd.conf", web));
    EXPECT_EQ(web, (std::set<std::string>{"/srv/main", "/srv/a", "/srv/b", "/srv/subA", "/srv/subB"}));
    EXPECT_EQ(parser.setConfFiles,
              (std::set<std::string>{dir + "/lighttpd.conf", dir + "/conf-enabled/10-a.conf",
                                     dir + "/conf-enabled/20-b.conf", dir + "/subA/x.conf",
                                     dir + "/subB-dir/x.conf"}));
    // Matches are read in sorted order, so the assignment in 20-b.conf comes last and wins.
    EXPECT_EQ(parser.mapVars["order"], "b");

    // The directory entries looked at count against the walk budget.
    CTestLighttpd starved;
    starved.strExePath = "/usr/sbin/lighttpd";
    // With a budget of zero entries no glob can match, so only the main file's own root is
    // recorded.
    starved.stLimits.nMaxWalkEntries = 0;
    std::set<std::string> none;
    ASSERT_TRUE(starved.ReadLighttpdConf(dir + "/lighttpd.conf", none));
    EXPECT_EQ(none, (std::set<std::string>{"/srv/main"}));
    EXPECT_EQ(starved.setConfFiles, (std::set<std::string>{dir + "/lighttpd.conf"}));
}

TEST(LighttpdParse, IncludesOfFifosDevicesAndDeepChainsEnd)
{
    char tmpl[] = "/tmp/korvo-lig-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // Each c<i>.conf includes c<i+1>.conf before its own root, forming a 200-file chain.
    for (int i = 0; i < 200; ++i) {
        std::ofstream(dir + "/c" + std::to_string(i) + ".conf")
            << "include \"c" << (i + 1) << ".conf\"\nserver.document-root = \"/srv/c" << i << "\"\n";
    }
    // main.conf includes a FIFO, a device, itself and then the chain; each read must end without
    // hanging.
    std::ofstream(dir + "/main.conf") << "include \"fifo\"\ninclude \"/dev/zero\"\ninclude \"main.conf\"\n"
                                         "include \"c0.conf\"\nserver.document-root = \"/srv/main\"\n";
    CTestLighttpd parser;
    parser.strExePath = "/usr/sbin/lighttpd";
    std::set<std::string> web;
    ASSERT_TRUE(parser.ReadLighttpdConf(dir + "/main.conf", web));
    EXPECT_TRUE(web.count("/srv/main"));
    // main.conf plus c0 through c126 make 128 nested files; c127 would be the 129th and is not
    // read.
    EXPECT_TRUE(web.count("/srv/c126"));
    EXPECT_FALSE(web.count("/srv/c127"));
    // The FIFO is recorded as a configuration file even though it is not read.
    EXPECT_TRUE(parser.setConfFiles.count(dir + "/fifo"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(LighttpdParse, MatchesByName)
{
    CLigHttpdSvrParse parser;
    // A null process pointer: the proc-name match below is decided by the name alone.
    CProcInfo* none = nullptr;
    EXPECT_TRUE(parser.IsMatchByExeName("lighttpd", 1));
    // A suffix after "lighttpd" is accepted here; a character before it is not.
    EXPECT_TRUE(parser.IsMatchByExeName("lighttpd-angel", 1));
    EXPECT_FALSE(parser.IsMatchByExeName("xlighttpd", 1));
    EXPECT_TRUE(parser.IsMatchByProcName("lighttpd", none));
    EXPECT_EQ(parser.GetSvrTypeName(), "LIGHTTPD");
    EXPECT_EQ(parser.GetSvrTypeId(), 7);
}
