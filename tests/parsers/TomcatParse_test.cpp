// Tomcat parser: matching, command-line properties, locating server.xml,
// reading it (hosts, contexts, property references) and refusing bad files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FakeSvrProcess.h"
#include "parsers/CTomcatParse.h"
#include "util/CLogMessage.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(KORVO_FIXTURES_DIR) + "/tomcat";

// Collects the log lines of one test.
class LogCapture {
public:
    LogCapture()
    {
        zvk::CLogMessage::GetInstance()->SetSink(
            [this](int level, const std::string&, int, const std::string& text) { lines.push_back({level, text}); });
    }
    ~LogCapture() { zvk::CLogMessage::GetInstance()->SetSink(nullptr); }
    bool Has(int level, const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.first == level && l.second.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> lines;
};

class TomcatParseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvo-tomcat-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
    }
    void TearDown() override { fs::remove_all(tmp); }

    void Write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A copy of a fixture base directory under tmp.
    std::string CopyBase(const std::string& fixture, const std::string& dest)
    {
        fs::create_directories(dest);
        fs::copy(kFixtures + "/" + fixture, dest, fs::copy_options::recursive);
        return dest;
    }

    std::string tmp;
};

TEST(TomcatMatch, JavaNeedsCatalinaHomeOtherNamesNeedTomcat)
{
    struct Case {
        const char* name;
        const char* cmd;
        bool match;
    } cases[] = {
        {"java", "/usr/bin/java -Dcatalina.home=/opt/tc org.apache.catalina.startup.Bootstrap start", true},
        {"java", "java -DCATALINA.HOME=/opt/tc", true},           // command line is lower-cased
        {"JAVA", "java -Dcatalina.home=/opt/tc", true},           // name is lower-cased again
        {"java", "java -Dcatalina.base=/opt/tc /opt/tomcat/bin/bootstrap.jar", false},
        {"java", "", false},
        {"java8", "java8 -Dcatalina.home=/x", true},
        {"tomcat8", "", true},
        {"TomCat9-run", "whatever", true},
        {"nginx", "nginx -Dcatalina.home=/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTomcatParse::IsTomcatProcess(c.name, c.cmd), c.match) << c.name << " | " << c.cmd;
}

TEST(TomcatProps, CatalinaPropertiesFromCommandLine)
{
    using Props = std::map<std::string, std::string>;
    struct Case {
        const char* cmd;
        Props expected;
    } cases[] = {
        {"java -Dcatalina.base=/b -Dcatalina.home=/h x", {{"${catalina.base}", "/b"}, {"${catalina.home}", "/h"}}},
        {"java \"-Dcatalina.home=/h\"", {{"${catalina.home}", "/h"}}},
        {"java -Dcatalina.home=", {}},
        {"java -Dcatalina.home=/a=b", {}},                         // a value with "=" is not used
        {"java -Dcatalina.home=/first -Dcatalina.home=/second", {{"${catalina.home}", "/first"}}},
        {"", {}},
    };
    CTomcatParse parser;
    for (const auto& c : cases) {
        parser.ReadCatalinaProps("java -Dcatalina.base=/stale"); // must not survive the next call
        parser.ReadCatalinaProps(c.cmd);
        EXPECT_EQ(parser.GetProps(), c.expected) << c.cmd;
    }
}

TEST_F(TomcatParseTest, HostsAndContextsOfEveryServiceAndEngine)
{
    const std::string base = CopyBase("basic", tmp + "/base");
    CTomcatParse parser;
    parser.ReadCatalinaProps("java -Dcatalina.base=" + base + " -Dcatalina.home=/opt/tc-home");
    std::set<std::string> paths;
    ASSERT_TRUE(parser.ReadServerXml(base, base + "/conf/server.xml", paths));
    const std::set<std::string> expected = {
        base + "/webapps",                  // relative appBase
        "/opt/tc-home/homeapp",             // ${catalina.home}
        base + "/x/${catalina.home}",       // only the first property found is expanded
        base + "/webapps/relapp",           // relative docBase lives in the host's appBase
        "/srv/ctx/absapp",                  // absolute docBase, normalised
        "/srv/absolute-base",               // absolute appBase, need not exist
        base + "/fallback",                 // Host docBase when appBase is absent
        "/srv/second-engine",               // second Engine of the first Service
        base + "/baseapp",                  // ${catalina.base}
        "/srv/other-service",               // second Service
    };
    EXPECT_EQ(paths, expected);
}

TEST_F(TomcatParseTest, RelativeBasesNeedABaseDirectoryWithConf)
{
    const std::string base = CopyBase("basic", tmp + "/base");
    const std::string xml = base + "/conf/server.xml";
    const std::string noConf = tmp + "/noconf";
    fs::create_directories(noConf);
    CTomcatParse parser;
    for (const std::string& dir : {noConf, tmp + "/missing", std::string()}) {
        std::set<std::string> paths;
        ASSERT_TRUE(parser.ReadServerXml(dir, xml, paths)) << dir;
        for (const auto& p : paths) {
            EXPECT_EQ(p[0], '/') << dir << ": " << p;
        }
        EXPECT_EQ(paths.count("/srv/absolute-base"), 1u);
        EXPECT_EQ(paths.count(dir + "/webapps"), 0u) << dir;
        EXPECT_EQ(paths.count(dir + "/fallback"), 0u) << dir;
    }
}

TEST_F(TomcatParseTest, BadFilesGiveFalseOrNothing)
{
    // A FIFO and a device would block or never end if read.
    const std::string fifo = tmp + "/fifo/conf/server.xml";
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dev = tmp + "/dev/conf/server.xml";
    fs::create_directories(fs::path(dev).parent_path());
    fs::create_symlink("/dev/zero", dev);
    const std::string dir = tmp + "/dir/conf/server.xml";
    fs::create_directories(dir);

    struct Case {
        std::string path;
        bool result;
        const char* log; // expected level-2 text, or nullptr
    } cases[] = {
        {kFixtures + "/empty/conf/server.xml", false, "tomcat config file is too big 0"},
        {kFixtures + "/malformed/conf/server.xml", false, nullptr},
        {kFixtures + "/nohost/conf/server.xml", true, nullptr},
        {tmp + "/absent/conf/server.xml", false, "open tc cfg fail."},
        {fifo, false, "open tc cfg fail."},
        {dev, false, "open tc cfg fail."},
        {dir, false, "open tc cfg fail."},
    };
    for (const auto& c : cases) {
        LogCapture log;
        CTomcatParse parser;
        std::set<std::string> paths;
        EXPECT_EQ(parser.ReadServerXml(tmp, c.path, paths), c.result) << c.path;
        EXPECT_TRUE(paths.empty()) << c.path;
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Has(zvk::LOG_ERROR, c.log)) << c.path;
        }
    }
}

TEST_F(TomcatParseTest, EntityDeclarationsAreNeverExpanded)
{
    // Declared entities stay as written; only the predefined ones expand.
    CTomcatParse parser;
    std::set<std::string> paths;
    ASSERT_TRUE(parser.ReadServerXml(tmp, kFixtures + "/entities/conf/server.xml", paths));
    EXPECT_EQ(paths, (std::set<std::string>{"/srv/&lol9;&", "/srv/ctx/&lol9;"}));
}

TEST_F(TomcatParseTest, SizeLimitIsOneMebibyte)
{
    const std::string head = "<Server><Service><Engine><Host appBase=\"/srv/limit\"/></Engine></Service></Server>\n<!--";
    const std::string tail = "-->\n";
    const size_t limit = static_cast<size_t>(CTomcatParse::kMaxServerXmlBytes);
    ASSERT_EQ(limit, 1048576u);
    for (size_t size : {limit, limit + 1}) {
        const std::string path = tmp + "/s" + std::to_string(size) + "/conf/server.xml";
        Write(path, head + std::string(size - head.size() - tail.size(), 'x') + tail);
        ASSERT_EQ(fs::file_size(path), size);
        LogCapture log;
        CTomcatParse parser;
        std::set<std::string> paths;
        const bool ok = parser.ReadServerXml(tmp, path, paths);
        if (size == limit) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(paths, std::set<std::string>{"/srv/limit"});
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(paths.empty());
            EXPECT_TRUE(log.Has(zvk::LOG_ERROR, "tomcat config file is too big 100001")) << log.lines.size();
        }
    }
}

TEST_F(TomcatParseTest, FindServerXmlFromOptions)
{
    const std::string base = CopyBase("basic", tmp + "/base");
    Write(base + "/conf/catalina.properties", "x=1\n");
    CTomcatParse parser;
    struct Case {
        std::string exe;
        std::vector<std::string> words;
        std::string option;
        std::string path;
        std::string baseDir;
    } cases[] = {
        {"/usr/bin/java", {"/usr/bin/java", "-Dcatalina.base=" + base}, "-Dcatalina.base=",
         base + "/conf/server.xml", base},
        // A file as the base: the search starts in its directory.
        {"/usr/bin/java", {"/usr/bin/java", "-Dcatalina.base=" + base + "/conf/catalina.properties"},
         "-Dcatalina.base=", base + "/conf/server.xml", base},
        // The value names a path inside a root the executable path carries.
        {tmp + "/usr/bin/java", {"/usr/bin/java", "-Dcatalina.home=/base"}, "-Dcatalina.home=",
         base + "/conf/server.xml", base},
        {"/usr/bin/java", {"/usr/bin/java", "-Dcatalina.home=/base"}, "-Dcatalina.home=", "", ""},
        {"/usr/bin/java", {"/usr/bin/java", "-Dcatalina.home=" + base}, "-Dcatalina.base=", "", ""},
    };
    for (const auto& c : cases) {
        std::string baseDir;
        EXPECT_EQ(parser.FindServerXml(c.exe, c.words, "conf/server.xml", c.option, baseDir), c.path) << c.words[1];
        EXPECT_EQ(baseDir, c.baseDir) << c.words[1];
    }
}

TEST_F(TomcatParseTest, ParseRootConfOfALiveJavaProcess)
{
    const std::string base = CopyBase("basic", tmp + "/base");
    FakeSvrProcess proc(tmp + "/jvm/bin/java",
                        {"-Dcatalina.base=" + base, "-Dcatalina.home=/opt/tc-home",
                         "org.apache.catalina.startup.Bootstrap", "start"});
    ASSERT_TRUE(proc.ok());
    CTomcatParse parser;
    EXPECT_TRUE(parser.IsMatchByExeName("java", proc.pid()));

    stWebSvrRootConf conf;
    ASSERT_TRUE(parser.ParseRootConf(proc.pid(), conf));
    EXPECT_EQ(conf.pid, proc.pid());
    EXPECT_EQ(conf.port, 0);
    EXPECT_EQ(conf.strSvrBinPath, tmp + "/jvm/bin/java");
    EXPECT_EQ(conf.strCmdLine, tmp + "/jvm/bin/java -c read x -Dcatalina.base=" + base +
                                   " -Dcatalina.home=/opt/tc-home org.apache.catalina.startup.Bootstrap start");
    EXPECT_EQ(conf.confSets, std::set<std::string>{base + "/conf/server.xml"});
    EXPECT_EQ(conf.webPaths.count(base + "/webapps"), 1u);
    EXPECT_EQ(conf.webPaths.count("/opt/tc-home/homeapp"), 1u);
    EXPECT_TRUE(conf.strVersion.empty());

    // The same server.xml for the same base is read once per cycle.
    stWebSvrRootConf again;
    EXPECT_FALSE(parser.ParseRootConf(proc.pid(), again));
    parser.ClearParsedCache();
    EXPECT_TRUE(parser.ParseRootConf(proc.pid(), again));
    EXPECT_EQ(again.webPaths, conf.webPaths);
}

TEST_F(TomcatParseTest, ParseRootConfSearchesUpwardFromTheExecutable)
{
    const std::string home = CopyBase("basic", tmp + "/tc");
    FakeSvrProcess proc(home + "/bin/tomcat9", {});
    ASSERT_TRUE(proc.ok());
    CTomcatParse parser;
    EXPECT_TRUE(parser.IsMatchByExeName("tomcat9", proc.pid()));
    stWebSvrRootConf conf;
    ASSERT_TRUE(parser.ParseRootConf(proc.pid(), conf));
    EXPECT_EQ(conf.confSets, std::set<std::string>{home + "/conf/server.xml"});
    EXPECT_EQ(conf.webPaths.count(home + "/webapps"), 1u);
    EXPECT_EQ(conf.webPaths.count(home + "/fallback"), 1u);
}

TEST_F(TomcatParseTest, ParseRootConfFailsWithoutServerXml)
{
    FakeSvrProcess proc(tmp + "/bin/java", {"-Dcatalina.home=" + tmp + "/nothing"});
    ASSERT_TRUE(proc.ok());
    CTomcatParse parser;
    stWebSvrRootConf conf;
    EXPECT_FALSE(parser.ParseRootConf(proc.pid(), conf));
    EXPECT_FALSE(parser.ParseRootConf(999999999, conf));
}

} // namespace
