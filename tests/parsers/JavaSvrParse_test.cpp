// JBoss, Yonyou NC and Gogs: matching and the web roots they derive from the
// command line or from the executable's location.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FakeSvrProcess.h"
#include "parsers/CGogsSvrParse.h"
#include "parsers/CJbossParse.h"
#include "parsers/CTomcatParse.h"
#include "parsers/CYonyouNcParse.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own fresh directory under /tmp, and the whole tree is removed after the test.
class TmpDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvo-javasvr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
    }
    void TearDown() override { fs::remove_all(tmp); }
    std::string tmp;
};

TEST(JavaSvrMatch, EachFamilyByNameAndCommandLine)
{
    // Each row says which family checks take a process name and command line.
    struct Case {
        const char* name;
        const char* cmd;
        bool jboss, tomcat, yonyou, gogs;
    } cases[] = {
        {"java", "java -Djboss.home.dir=/opt/jboss org.jboss.Main", true, false, false, false},
        {"java", "java -DJBOSS.x=1", true, false, false, false},
        // Overlaps: the registry offers JBoss (4) before Tomcat (6) before Yonyou NC (9).
        {"java", "java -Dcatalina.home=/opt/tc -Djboss.server.base.dir=/x", true, true, false, false},
        {"java", "java -Dcatalina.home=/opt/tc -Dnc.server.location=/opt/nc", false, true, true, false},
        {"java", "java -Dnc.server.location=C:\\nc", false, false, true, false},
        {"jbossd", "jbossd -Dnc.server.location=/x", false, false, false, false},
        {"gogs", "gogs web", false, false, false, true},
        {"Gogs.exe", "", false, false, false, true},
        {"gogs-web", "", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CJbossParse::IsJbossProcess(c.name, c.cmd), c.jboss) << c.cmd;
        EXPECT_EQ(CTomcatParse::IsTomcatProcess(c.name, c.cmd), c.tomcat) << c.cmd;
        EXPECT_EQ(CYonyouNcParse::IsYonyouProcess(c.name, c.cmd), c.yonyou) << c.cmd;
        EXPECT_EQ(CGogsSvrParse::IsGogsName(c.name), c.gogs) << c.name;
    }
}

TEST_F(TmpDirTest, JbossWebRootFromOptions)
{
    fs::create_directories(tmp + "/jb/lib/endorsed");
    // Each row pairs command-line words with the web roots expected from them. Besides the
    // jboss.home.dir cases, a java.endorsed.dirs value gives the directory two levels above it,
    // but only when that directory exists. The root, with nothing above it, gives no root.
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> expected;
    } cases[] = {
        // The home directory wins over the server home, whatever the order.
        {{"java", "-Djboss.server.home.dir=/opt/jboss/server", "-Djboss.home.dir=/opt/jboss"}, {"/opt/jboss"}},
        {{"java", "-Djboss.server.home.dir=/opt/jboss/server/default"}, {"/opt/jboss/server/default"}},
        {{"java", "\"-Djboss.home.dir=/opt/q\""}, {"/opt/q"}},
        {{"java", "-Djboss.home.dir="}, {}},
        {{"java", "-Djava.endorsed.dirs=" + tmp + "/jb/lib/endorsed"}, {tmp + "/jb"}},
        {{"java", "-Djava.endorsed.dirs=" + tmp + "/missing/lib/endorsed"}, {}},
        {{"java", "-Djava.endorsed.dirs=/"}, {}}, // no two levels above the root
        {{"java"}, {}},
    };
    for (const auto& c : cases) {
        std::set<std::string> paths;
        CJbossParse::CollectWebPaths(c.words, paths);
        EXPECT_EQ(paths, c.expected) << c.words.back();
    }
}

TEST_F(TmpDirTest, YonyouWebappsFromLocation)
{
    // Each row pairs words with the webapps path expected. Backslashes become slashes and a
    // trailing separator is dropped before /webapps is added. A value holding '=' or an empty
    // value gives an empty result.
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    } cases[] = {
        {{"java", "-Dnc.server.location=/opt/nc"}, "/opt/nc/webapps"},
        {{"java", "-Dnc.server.location=/opt/nc/"}, "/opt/nc/webapps"},
        {{"java", "-Dnc.server.location=\\opt\\nc"}, "/opt/nc/webapps"},
        {{"java", "-Dnc.server.location=C:\\yonyou\\home\\"}, "C:/yonyou/home/webapps"},
        {{"java", "-Dnc.server.location=/opt/a=b"}, ""},
        {{"java", "-Dnc.server.location="}, ""},
        {{"java"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CYonyouNcParse::WebappsFromWords(c.words), c.expected) << c.words.back();
}

TEST_F(TmpDirTest, JbossAndYonyouParseLiveProcesses)
{
    fs::create_directories(tmp + "/nc/webapps");
    const std::string ncLocation = tmp + "/nc";
    std::string ncBackslash = ncLocation;
    for (auto& ch : ncBackslash)
        if (ch == '/')
            ch = '\\';

    // All three share one copied executable. Each command line starts with "-c read x" from
    // FakeSvrProcess, and that shows in strCmdLine.
    FakeSvrProcess jboss(tmp + "/jdk/bin/java", {"-Djboss.home.dir=/opt/jboss", "org.jboss.Main"});
    FakeSvrProcess nc(tmp + "/jdk/bin/java", {"-Dnc.server.location=" + ncBackslash, "nc.Main"});
    FakeSvrProcess ncMissing(tmp + "/jdk/bin/java", {"-Dnc.server.location=" + tmp + "/none"});
    ASSERT_TRUE(jboss.ok() && nc.ok() && ncMissing.ok());

    CJbossParse jbossParser;
    CYonyouNcParse ncParser;
    EXPECT_TRUE(jbossParser.IsMatchByExeName("java", jboss.pid()));
    // Matching reads the live process's command line, so two processes with the same name are told
    // apart.
    EXPECT_FALSE(jbossParser.IsMatchByExeName("java", nc.pid()));
    EXPECT_TRUE(ncParser.IsMatchByExeName("java", nc.pid()));
    EXPECT_FALSE(ncParser.IsMatchByExeName("java", jboss.pid()));

    stWebSvrRootConf conf;
    ASSERT_TRUE(jbossParser.ParseRootConf(jboss.pid(), conf));
    EXPECT_EQ(conf.webPaths, std::set<std::string>{"/opt/jboss"});
    EXPECT_TRUE(conf.confSets.empty());
    EXPECT_EQ(conf.strSvrBinPath, tmp + "/jdk/bin/java");
    EXPECT_EQ(conf.pid, jboss.pid());
    EXPECT_EQ(conf.strCmdLine, tmp + "/jdk/bin/java -c read x -Djboss.home.dir=/opt/jboss org.jboss.Main");

    stWebSvrRootConf ncConf;
    ASSERT_TRUE(ncParser.ParseRootConf(nc.pid(), ncConf));
    // The location was passed with backslashes but is reported with slashes.
    EXPECT_EQ(ncConf.webPaths, std::set<std::string>{ncLocation + "/webapps"});
    EXPECT_TRUE(ncConf.confSets.empty());

    // A location without webapps still identifies the server.
    stWebSvrRootConf missingConf;
    ASSERT_TRUE(ncParser.ParseRootConf(ncMissing.pid(), missingConf));
    EXPECT_TRUE(missingConf.webPaths.empty());

    // A process that is gone has no words: no record.
    stWebSvrRootConf gone;
    // A pid far above any live one stands for a process with no /proc entry.
    EXPECT_FALSE(jbossParser.ParseRootConf(999999999, gone));
    EXPECT_FALSE(ncParser.ParseRootConf(999999999, gone));
}

TEST_F(TmpDirTest, GogsPublicDirectoryAboveTheExecutable)
{
    // public next to the executable, and one found two levels up.
    fs::create_directories(tmp + "/gogs/public");
    fs::create_directories(tmp + "/up/public");
    fs::create_directories(tmp + "/up/a/b");
    std::string publicDir;
    // The public directory is searched for next to the executable and in the directories above it.
    // From up/a/b/gogs, it is found two levels up.
    ASSERT_TRUE(CGogsSvrParse::FindPublicDir(tmp + "/gogs/gogs", publicDir));
    EXPECT_EQ(publicDir, tmp + "/gogs/public");
    ASSERT_TRUE(CGogsSvrParse::FindPublicDir(tmp + "/up/a/b/gogs", publicDir));
    EXPECT_EQ(publicDir, tmp + "/up/public");

    FakeSvrProcess gogs(tmp + "/gogs/Gogs.exe", {"web"});
    ASSERT_TRUE(gogs.ok());
    CGogsSvrParse parser;
    // Matching does not care about case: "gogs.exe" matches an executable named Gogs.exe.
    EXPECT_TRUE(parser.IsMatchByExeName("gogs.exe", gogs.pid()));
    stWebSvrRootConf conf;
    ASSERT_TRUE(parser.ParseRootConf(gogs.pid(), conf));
    EXPECT_EQ(conf.webPaths, std::set<std::string>{tmp + "/gogs/public"});
    EXPECT_EQ(conf.strSvrBinPath, tmp + "/gogs/Gogs.exe");
    EXPECT_TRUE(conf.confSets.empty());

    stWebSvrRootConf gone;
    EXPECT_FALSE(parser.ParseRootConf(999999999, gone));
}

TEST_F(TmpDirTest, GogsWithoutPublicHasNoEmptyWebRoot)
{
    // A public directory anywhere above the executable would be found, so the test is skipped when
    // one exists.
    if (fs::exists("/public") || fs::exists("/tmp/public"))
        GTEST_SKIP() << "a public entry above the test directory decides this case";
    FakeSvrProcess gogs(tmp + "/bare/gogs", {"web"});
    ASSERT_TRUE(gogs.ok());
    CGogsSvrParse parser;
    stWebSvrRootConf conf;
    // The server is still reported, with no web root and not an empty one.
    ASSERT_TRUE(parser.ParseRootConf(gogs.pid(), conf));
    EXPECT_TRUE(conf.webPaths.empty());
    EXPECT_EQ(conf.strSvrBinPath, tmp + "/bare/gogs");
}

} // namespace
