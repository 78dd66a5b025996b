/*
 * Tests WebSvrFinderPrivate, the registry that owns parsers under integer ids and picks one for a
 * process by asking them in ascending id order whether they accept its lower-cased executable
 * name. It also tests WebSvrFinder, which drives such a registry to produce root records. Fake
 * parsers from FakeParser.h record the names they are asked about and count their parses.
 * CSleepCopy starts a real process under a chosen name, so lookups through /proc and the
 * deleted-executable case can be checked, and log lines are captured through the logger's sink.
 * The driver tests show that the pid and record operations skip what they handled until
 * ClearAllParsedCache, while the JSON operation parses on every call.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeParser.h"
#include "ModuleMetadata/korvoProcMng/NfsMount.h"
#include "discovery/WebSvrFinder.h"
#include "discovery/WebSvrFinderPrivate.h"
#include "util/CLogMessage.h"

namespace {

// The name the registry sees for this test process.
const std::string kSelfName = "test_discovery";

// Redirects the logger's sink for its lifetime, storing each line as "<level> <module> <text>";
// the destructor installs a null sink, not the one that was there before.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture()
    {
        zvk::CLogMessage::GetInstance()->SetSink([this](int level, const std::string& module, int, const std::string& text) {
            lines.push_back(std::to_string(level) + " " + module + " " + text);
        });
    }
    ~LogCapture() { zvk::CLogMessage::GetInstance()->SetSink(nullptr); }
};

// A child process running a private copy of /bin/sleep under `name`.
class CSleepCopy {
public:
    // Copies /bin/sleep under the given name into a fresh temporary directory and runs it for 60
    // seconds with argv[0] set to that name.
    explicit CSleepCopy(const std::string& name)
    {
        char tmpl[] = "/tmp/korvo-reg-XXXXXX";
        m_strDir = mkdtemp(tmpl);
        m_strPath = m_strDir + "/" + name;
        std::ifstream src("/bin/sleep", std::ios::binary);
        std::ofstream dst(m_strPath, std::ios::binary);
        dst << src.rdbuf();
        dst.close();
        chmod(m_strPath.c_str(), 0755);
        m_nPid = fork();
        if (m_nPid == 0) {
            execl(m_strPath.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit leaves the forked child without running the
            // parent's exit handlers.
            _exit(127);
        }
        // Wait until the exec has happened: the exe link then names the copy.
        for (int i = 0; i < 200; ++i) {
            char buf[512];
            ssize_t n = readlink(("/proc/" + std::to_string(m_nPid) + "/exe").c_str(), buf, sizeof(buf));
            if (n > 0 && std::string(buf, n) == m_strPath) {
                break;
            }
            usleep(10000);
        }
    }
    ~CSleepCopy()
    {
        // The child is killed and reaped before its binary and directory are removed.
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, nullptr, 0);
        unlink(m_strPath.c_str());
        rmdir(m_strDir.c_str());
    }
    // Unlinking a running binary makes Linux append " (deleted)" to its exe link, which the
    // deleted-executable test relies on.
    void RemoveBinary() { unlink(m_strPath.c_str()); }
    pid_t pid() const { return m_nPid; }

private:
    std::string m_strDir;
    std::string m_strPath;
    pid_t m_nPid = -1;
};

// The registry takes ownership; the returned pointer stays valid while the registry lives, unless
// the parser was dropped as a duplicate id.
CFakeParser* File(WebSvrFinderPrivate& reg, int id, const std::string& name, std::set<std::string> names,
                  int* pDestroyed = nullptr)
{
    auto parser = std::make_unique<CFakeParser>(id, name, std::move(names), pDestroyed);
    CFakeParser* raw = parser.get();
    reg.RegisterParser(std::move(parser));
    return raw;
}

} // namespace

TEST(WebSvrFinderPrivate, FirstAcceptingParserInAscendingIdWins)
{
    struct Case {
        std::vector<int> acceptingIds; // filed in this order, all accept the name
        int expectedId;
    };
    // Each case lists the accepting ids in filing order; the lowest one must win.
    const Case cases[] = {
        {{2, 1}, 1},       // APACHE before HTTPD
        {{6, 4}, 4},       // JBOSS before TOMCAT
        {{9, 6}, 6},       // TOMCAT before YONYOU
        {{9, 8, 7, 3}, 3}, // filing order is irrelevant
    };
    for (const auto& c : cases) {
        WebSvrFinderPrivate reg(false);
        File(reg, 5, "NOPE", {"other"}); // a refusing parser with a lower id
        for (int id : c.acceptingIds) {
            File(reg, id, "T" + std::to_string(id), {kSelfName});
        }
        int id = -1;
        CSvrParseBase* parser = nullptr;
        ASSERT_TRUE(reg.FindParserByPid(getpid(), &id, &parser));
        EXPECT_EQ(id, c.expectedId);
        EXPECT_EQ(parser, reg.GetParserByType(c.expectedId));
        EXPECT_TRUE(reg.FindParserByPid(getpid())); // outputs are optional

        CProcInfo info(1, 0);
        // The record's name is used, matched after lower-casing, so the mixed-case spelling still
        // finds the same parser.
        info.strExeName = "Test_Discovery";
        CProcInfo* pInfo = &info;
        parser = nullptr;
        ASSERT_TRUE(reg.FindParserByProc(pInfo, &parser));
        EXPECT_EQ(parser, reg.GetParserByType(c.expectedId));
    }
}

TEST(WebSvrFinderPrivate, NameIsLowerCasedAndDeletedExecutableNeverClaimed)
{
    CSleepCopy proc("MYSRV");
    WebSvrFinderPrivate reg(false);
    // Parser 3 accepts the live name and its deleted form, 7 only the deleted form, 8 neither.
    CFakeParser* p3 = File(reg, 3, "A", {"mysrv", "mysrv (deleted)"});
    File(reg, 7, "B", {"mysrv (deleted)"});
    File(reg, 8, "C", {"other"});

    int id = -1;
    ASSERT_TRUE(reg.FindParserByPid(proc.pid(), &id, nullptr));
    EXPECT_EQ(id, 3);
    // The executable copied as "MYSRV" is offered to parsers as "mysrv".
    EXPECT_EQ(p3->vecAsked.back(), "mysrv");

    proc.RemoveBinary();
    LogCapture log;
    id = -1;
    CSvrParseBase* parser = nullptr;
    // Both 3 and 7 accept the " (deleted)" name, yet the lookup fails, leaves both outputs
    // untouched and logs a warning for each accepting parser.
    EXPECT_FALSE(reg.FindParserByPid(proc.pid(), &id, &parser));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(parser, nullptr);
    const std::string line = "3 WebSvrFinder deleted proc:mysrv (deleted),pid:" + std::to_string(proc.pid());
    EXPECT_EQ(log.lines, (std::vector<std::string>{line, line})); // once per accepting parser
}

TEST(WebSvrFinderPrivate, GoneProcessOffersAnEmptyName)
{
    WebSvrFinderPrivate reg(false);
    CFakeParser* p = File(reg, 1, "A", {"x"});
    // No process has this pid: parsers are still asked, with an empty name, and the lookup fails.
    EXPECT_FALSE(reg.FindParserByPid(4294967290u));
    EXPECT_EQ(p->vecAsked, std::vector<std::string>{""});
}

TEST(WebSvrFinderPrivate, OwnsParsersAndFilesEachIdOnce)
{
    int destroyed = 0;
    {
        WebSvrFinderPrivate reg(false);
        CFakeParser* first = File(reg, 4, "FIRST", {kSelfName}, &destroyed);
        // A second parser under an existing id is destroyed at once and the first stays filed.
        File(reg, 4, "SECOND", {kSelfName}, &destroyed);
        EXPECT_EQ(destroyed, 1); // the duplicate went at once
        EXPECT_EQ(reg.GetParserByType(4), first);
        EXPECT_EQ(reg.GetParserByType(5), nullptr);
        File(reg, 1, "A", {}, &destroyed);
        EXPECT_EQ(reg.ParserCount(), 2u);
    }
    // Destroying the registry destroys its two remaining parsers, giving three in all.
    EXPECT_EQ(destroyed, 3);
}

TEST(WebSvrFinderPrivate, KnownParsersAreFiledUnderTheirIds)
{
    // Built without the false argument, the registry holds its built-in parsers: eight ids, with 5
    // left unused.
    WebSvrFinderPrivate reg;
    const std::map<int, std::string> names = {{1, "APACHE"}, {2, "HTTPD"},    {3, "NGINX"}, {4, "JBOSS"},
                                              {6, "TOMCAT"}, {7, "LIGHTTPD"}, {8, "GOGS"},  {9, "YONYOU"}};
    size_t found = 0;
    for (const auto& entry : names) {
        CSvrParseBase* parser = reg.GetParserByType(entry.first);
        if (parser) {
            ++found;
            EXPECT_EQ(parser->GetSvrTypeName(), entry.second);
        }
    }
    EXPECT_EQ(found, reg.ParserCount());
    EXPECT_EQ(reg.ParserCount(), 8u);
    EXPECT_EQ(reg.GetParserByType(5), nullptr);
}

namespace {

// One fake parser at id 3 that accepts this test's name, handed with its registry to a
// WebSvrFinder; pParser stays valid because the finder keeps the registry.
struct DriverFixture {
    CFakeParser* pParser = nullptr;
    std::unique_ptr<WebSvrFinder> pFinder;
    DriverFixture()
    {
        auto reg = std::make_unique<WebSvrFinderPrivate>(false);
        pParser = File(*reg, 3, "NGINX", {kSelfName});
        pFinder = std::make_unique<WebSvrFinder>(std::move(reg));
    }
};

} // namespace

TEST(WebSvrFinder, AgentOperationsSkipWhatWasHandledUntilCleared)
{
    DriverFixture f;
    stWebSvrRootConf conf;
    ASSERT_TRUE(f.pFinder->GetWebSvrRootConfByPid(getpid(), conf));
    EXPECT_EQ(conf.strSvrType, "NGINX");
    EXPECT_EQ(conf.pid, static_cast<uint64_t>(getpid()));
    EXPECT_EQ(f.pParser->nParsed, 1);

    stWebSvrRootConf again;
    // The same pid again returns false without calling the parser.
    EXPECT_FALSE(f.pFinder->GetWebSvrRootConfByPid(getpid(), again));
    EXPECT_EQ(f.pParser->nParsed, 1);

    // The record key has no user part, so it is a different key from the
    // pid operation's: it is parsed once on its own.
    CProcInfo info(static_cast<uint32_t>(getpid()), 0);
    info.strExeName = kSelfName;
    info.strExePath = "/x/" + kSelfName;
    info.strCmdLine = "cmd";
    CProcInfo* pInfo = &info;
    stWebSvrRootConf byProc;
    EXPECT_TRUE(f.pFinder->GetWebSvrRootConfByProc(pInfo, byProc));
    EXPECT_EQ(byProc.strSvrType, "NGINX");
    EXPECT_FALSE(f.pFinder->GetWebSvrRootConfByProc(pInfo, byProc));
    info.strAltExePath = "/alt/" + kSelfName; // the alternative path makes a new key
    EXPECT_TRUE(f.pFinder->GetWebSvrRootConfByProc(pInfo, byProc));
    // Three parses: the pid call, the first record call and the record with an alternative path.
    EXPECT_EQ(f.pParser->nParsed, 3);

    f.pFinder->ClearAllParsedCache();
    EXPECT_TRUE(f.pFinder->GetWebSvrRootConfByPid(getpid(), again));
    // After clearing, the same pid is parsed again.
    EXPECT_EQ(f.pParser->nParsed, 4);

    f.pParser->bParseOk = false;
    f.pFinder->ClearAllParsedCache();
    stWebSvrRootConf failed;
    EXPECT_FALSE(f.pFinder->GetWebSvrRootConfByPid(getpid(), failed));
    // A failed parse leaves the output record's type empty.
    EXPECT_TRUE(failed.strSvrType.empty());
}

TEST(WebSvrFinder, EachRecordListsOnlyTheFilesOfItsOwnParse)
{
    // One driver for many servers, as the resident agent keeps it: the
    // second server's record must not inherit the first one's files.
    DriverFixture f;
    f.pParser->strConfToRead = "/srv/a/server.conf";
    stWebSvrRootConf first;
    ASSERT_TRUE(f.pFinder->GetWebSvrRootConfByPid(getpid(), first));
    EXPECT_EQ(first.confSets, std::set<std::string>{"/srv/a/server.conf"});

    CProcInfo info(static_cast<uint32_t>(getpid()), 0);
    info.strExeName = kSelfName;
    info.strExePath = "/x/" + kSelfName;
    CProcInfo* pInfo = &info;
    f.pParser->strConfToRead = "/srv/b/server.conf";
    stWebSvrRootConf second;
    ASSERT_TRUE(f.pFinder->GetWebSvrRootConfByProc(pInfo, second));
    EXPECT_EQ(second.confSets, std::set<std::string>{"/srv/b/server.conf"});

    // A file already read for this owner is not read again before the next
    // ClearAllParsedCache, yet it is still listed for the server using it.
    std::string json;
    // The pid reported in the JSON is 1, not the parsed process's, and the conf file already read
    // still appears in the list.
    ASSERT_TRUE(f.pFinder->GetWebSvrRootConfJson(getpid(), 1, json));
    EXPECT_NE(json.find("\"ConfSets\":[\"/srv/b/server.conf\"]"), std::string::npos) << json;
}

TEST(WebSvrFinder, UnclaimedProcessFailsEveryOperation)
{
    WebSvrFinder finder(std::make_unique<WebSvrFinderPrivate>(false));
    stWebSvrRootConf conf;
    std::string json = "untouched";
    EXPECT_FALSE(finder.GetWebSvrRootConfJson(getpid(), getpid(), json));
    // On failure the output string is left as it was.
    EXPECT_EQ(json, "untouched");
    EXPECT_FALSE(finder.GetWebSvrRootConfByPid(getpid(), conf));
    EXPECT_EQ(finder.GetSvrTypeNameByPid(getpid()), "");
    CProcInfo info(1, 0);
    CProcInfo* pInfo = &info;
    EXPECT_FALSE(finder.GetWebSvrRootConfByProc(pInfo, conf));
}

TEST(WebSvrFinder, JsonOperationReportsThePidGivenAndFiltersMounts)
{
    DriverFixture f;
    std::set<std::string> mounts;
    // The mounts depend on the host, so both outcomes are checked below.
    const bool haveMounts = GetNfsMounts(mounts);
    std::string mountPath = haveMounts ? *mounts.begin() + "/site" : "/nowhere";
    // The root, a padded root, an ordinary path and, if the host has NFS mounts, a path under one.
    f.pParser->setWebPaths = {"/", " / ", "/var/www", mountPath};

    std::string json;
    ASSERT_TRUE(f.pFinder->GetWebSvrRootConfJson(getpid(), 777, json));
    // The parser is asked about the real pid; 777 appears only in the JSON.
    EXPECT_EQ(f.pParser->nLastParsedPid, static_cast<uint64_t>(getpid()));
    // Every call parses afresh: no de-duplication on this path.
    ASSERT_TRUE(f.pFinder->GetWebSvrRootConfJson(getpid(), 777, json));
    EXPECT_EQ(f.pParser->nParsed, 2);

    stWebSvrRootConf conf;
    std::set<std::string> readMounts;
    ASSERT_TRUE(WebSvrFinder::JsonToWebSvrRootConf(json, conf, readMounts));
    EXPECT_EQ(conf.pid, 777u);
    EXPECT_EQ(conf.strSvrType, "NGINX");
    EXPECT_EQ(readMounts, mounts);
    // With mounts, both roots and the path under the mount are dropped, leaving "/var/www";
    // without them, FilterNFS is false and every path stays as given, padding included.
    if (haveMounts) {
        EXPECT_TRUE(conf.filterNFS);
        EXPECT_EQ(conf.webPaths, std::set<std::string>{"/var/www"});
    } else {
        EXPECT_FALSE(conf.filterNFS);
        EXPECT_EQ(conf.webPaths, (std::set<std::string>{"/", " / ", "/var/www", "/nowhere"}));
    }
}
