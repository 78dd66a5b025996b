// The nginx reader with its directive handlers: which roots are recorded in
// which block, resolution against the prefix, `set` variables, includes,
// and hostile configurations that must end quickly and boundedly.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parsers/CNginxConfParse.h"
#include "util/CLogMessage.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(KORVO_FIXTURES_DIR) + "/nginx";

void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class NginxConfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvo-nginxconf-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
    }
    void TearDown() override
    {
        zvk::CLogMessage::GetInstance()->SetSink(nullptr);
        fs::remove_all(tmp);
    }
    // Captures every log line as "level text".
    void CaptureLog()
    {
        zvk::CLogMessage::GetInstance()->SetSink(
            [this](int level, const std::string&, int, const std::string& text) {
                logs.push_back(std::to_string(level) + " " + text);
            });
    }
    std::string tmp;
    std::vector<std::string> logs;
};

TEST_F(NginxConfTest, RootsByBlockAndPrefix)
{
    // <tmp>/install/sbin is the prefix; html and www exist one level up.
    const std::string inst = tmp + "/install";
    fs::create_directories(inst + "/sbin");
    fs::create_directories(inst + "/html");
    fs::create_directories(inst + "/www");
    fs::create_directories(tmp + "/var/d");
    const std::string html = inst + "/html";

    struct Case {
        std::string text;
        std::set<std::string> want;
    } cases[] = {
        {"root /top;", {}},
        {"http { root /h; server { root /s; location / { root /l; location /n { root /nested; } } } }",
         {"/h", "/s", "/l"}},
        {"http { server { if ($x) { root /if; } location / { limit_except GET { root /le; } } } }", {html}},
        {"events {} http { server { listen 80; } }", {html}},
        {"mail { server { root /m; } } http { server { root /late; } }", {html, "/late"}},
        {"http { server { root /r; } } events {}", {"/r"}},
        {"http { server { root www; } }", {inst + "/www"}},
        {"http { server { root ./www/../www; } }", {inst + "/www"}},
        {"http { server { set $d " + tmp + "/var/d; root $d; } }", {tmp + "/var/d"}},
        {"http { server { set $d /x; root $d/y; } }", {html}},
        // set outside server defines nothing; "$d" is then a relative path
        // whose last component holds a variable: its directory, the prefix.
        {"http { set $d /x; server { root $d; } }", {inst + "/sbin"}},
        {"http { server { location / { set $d /x; root $d; } } }", {inst + "/sbin"}},
        {"http { server { root " + tmp + "/var/$host; } }", {tmp + "/var"}},
        {"http { server { root " + tmp + "/var/$x/d; } }", {html}},
        {"http { server { root /abs/as/written/; } }", {"/abs/as/written/"}},
        {"http { server { location / { alias /a/; fastcgi_param X y; } } }", {"/a/"}},
        {"http { server; root /read/as/server; }", {"/read/as/server"}},
        // An error ends the block; what was recorded before it stays.
        {"http { server { root /ok; root \"x\"y; root /lost; } }", {"/ok"}},
    };
    for (const Case& c : cases) {
        CNginxConfParse reader;
        reader.ParseText(tmp + "/nginx.conf", c.text, inst + "/sbin");
        EXPECT_EQ(reader.setWebPaths, c.want) << c.text;
        EXPECT_EQ(reader.setConfFiles, std::set<std::string>{tmp + "/nginx.conf"});
    }
}

TEST_F(NginxConfTest, SetVariablesAndTheirMessages)
{
    CaptureLog();
    CNginxConfParse reader;
    reader.ParseText(tmp + "/nginx.conf",
                     "http { server {\n"
                     "  set $a /one; set $a /one; set $a /two;\n"
                     "  set $b; set $b 1 2; set nodollar /x;\n"
                     "  root $a;\n"
                     "} }",
                     tmp);
    EXPECT_EQ(reader.setWebPaths, std::set<std::string>{"/two"});
    std::vector<std::string> want = {
        "4 nginx key:$a,value /one ==> /two",
        "3 Invalid size on nginx set:2",
        "3 Invalid size on nginx set:4",
        "3 Invalid nginx key:nodollar",
    };
    EXPECT_EQ(logs, want);
}

TEST_F(NginxConfTest, VariablesBelongToTheirFile)
{
    WriteFile(tmp + "/conf/nginx.conf", "http { server { set $r /from/main; include inc.conf; } }");
    WriteFile(tmp + "/conf/inc.conf", "root $r;\nset $own /from/inc;\nroot $own;");
    fs::create_directories(tmp + "/p");
    CNginxConfParse reader;
    reader.Parse(tmp + "/conf/nginx.conf", tmp + "/p");
    // $r is not seen in inc.conf: "$r" is taken literally and resolves to
    // the prefix (the directory of a variable last component).
    EXPECT_EQ(reader.setWebPaths, (std::set<std::string>{tmp + "/p", "/from/inc"}));
}

TEST_F(NginxConfTest, IncludesInEveryBlockFromFixture)
{
    const std::string dir = kFixtures + "/includes";
    CNginxConfParse reader;
    reader.Parse(dir + "/nginx.conf", tmp);
    EXPECT_EQ(reader.setWebPaths, (std::set<std::string>{"/srv/a", "/srv/s1", "/srv/loc/", "/srv/nested"}));
    std::set<std::string> files = {"nginx.conf", "snippets/events.conf", "conf.d/a.conf", "snippets/server-1.conf",
                                   "snippets/loc.conf", "snippets/nested.conf"};
    std::set<std::string> want;
    for (const std::string& f : files) {
        want.insert(dir + "/" + f);
    }
    EXPECT_EQ(reader.setConfFiles, want);
}

TEST_F(NginxConfTest, IncludeCycleIsReadOnce)
{
    const std::string dir = kFixtures + "/cycle";
    CNginxConfParse reader;
    reader.Parse(dir + "/nginx.conf", tmp);
    EXPECT_EQ(reader.setWebPaths, (std::set<std::string>{"/srv/a", "/srv/main"}));
    EXPECT_EQ(reader.setConfFiles, (std::set<std::string>{dir + "/nginx.conf", dir + "/sub/a.conf"}));
}

TEST_F(NginxConfTest, IncludePatternsAndMissingFiles)
{
    // An absolute pattern with a wildcard in the middle, a directory matched
    // by the last part (all its entries, hidden ones too), a missing file.
    WriteFile(tmp + "/sites/one/site.conf", "server { root /srv/one; }");
    WriteFile(tmp + "/sites/two/site.conf", "server { root /srv/two; }");
    WriteFile(tmp + "/sites/.off/site.conf", "server { root /srv/off; }");
    fs::create_directories(tmp + "/sites/empty");
    WriteFile(tmp + "/dirs/d1/x", "server { root /srv/x; }");
    WriteFile(tmp + "/dirs/d1/.y", "server { root /srv/y; }");
    WriteFile(tmp + "/with space/s.conf", "server { root /srv/space; }");
    WriteFile(tmp + "/nginx.conf", "http {\n include " + tmp + "/sites/*/site.conf;\n include dirs/d?;\n"
                                       " include missing.conf;\n include \"with\\ space/*.conf\";\n}\n");
    CNginxConfParse reader;
    reader.Parse(tmp + "/nginx.conf", tmp + "/nowhere");
    EXPECT_EQ(reader.setWebPaths,
              (std::set<std::string>{"/srv/one", "/srv/two", "/srv/x", "/srv/y", "/srv/space"}));
    EXPECT_EQ(reader.setConfFiles.count(tmp + "/missing.conf"), 1u);
    EXPECT_EQ(reader.setConfFiles.count(tmp + "/sites/.off/site.conf"), 0u);
    EXPECT_EQ(reader.setConfFiles.count(tmp + "/sites/empty/site.conf"), 1u);
}

// Outside input: every one of these ends at once, and what comes after the
// bad part is still read.
TEST_F(NginxConfTest, HostileIncludesEndAndReadingGoesOn)
{
    const std::string deep = tmp + "/deep.conf";
    {
        std::ofstream out(deep, std::ios::binary);
        std::string opens;
        for (int i = 0; i < 1000000; ++i) {
            opens += "a{";
        }
        out << "http { server { root /before-deep; " << opens;
    }
    ASSERT_EQ(mkfifo((tmp + "/fifo").c_str(), 0600), 0);
    {
        // Over 5 MiB: skipped unread.
        std::ofstream out(tmp + "/big.conf", std::ios::binary);
        out << "http { server { root /big; } }\n" << std::string(5 * 1024 * 1024, '#');
    }
    // A too-long word at the top level ends the file.
    WriteFile(tmp + "/longword.conf", "server_name " + std::string(5000, 'n') + "; http { server { root /lw; } }");
    WriteFile(tmp + "/longcomment.conf",
              "#" + std::string(4096, 'c') + "\nhttp { server { root /lc; } }");
    WriteFile(tmp + "/nginx.conf",
              "include deep.conf;\n"
              "include fifo;\n"
              "include /dev/zero;\n"
              "include /dev/tty;\n"
              "include /dev/null;\n"
              "include big.conf;\n"
              "include longword.conf;\n"
              "include longcomment.conf;\n"
              "include " + tmp + ";\n"
              "http { server { root /after; } }\n");
    CNginxConfParse reader;
    reader.Parse(tmp + "/nginx.conf", tmp);
    EXPECT_EQ(reader.setWebPaths, (std::set<std::string>{"/before-deep", "/after"}));
    EXPECT_GE(reader.nDepthLimitHits, 1u);
    EXPECT_LT(reader.nTokenCount, 1000);
    for (const char* f : {"/deep.conf", "/fifo", "/big.conf", "/longword.conf", "/longcomment.conf", "/nginx.conf"}) {
        EXPECT_EQ(reader.setConfFiles.count(tmp + f), 1u) << f;
    }
    EXPECT_EQ(reader.setConfFiles.count("/dev/zero"), 1u);
}

TEST_F(NginxConfTest, DeepIncludeChainIsCut)
{
    const int kChain = 300;
    for (int i = 0; i < kChain; ++i) {
        WriteFile(tmp + "/c" + std::to_string(i) + ".conf",
                  "include c" + std::to_string(i + 1) + ".conf;\nhttp { server { root /c" + std::to_string(i) +
                      "; } }\n");
    }
    CNginxConfParse reader;
    reader.Parse(tmp + "/c0.conf", tmp);
    EXPECT_GE(reader.nDepthLimitHits, 1u);
    EXPECT_EQ(reader.setWebPaths.count("/c0"), 1u);
    EXPECT_EQ(reader.setWebPaths.count("/c" + std::to_string(kChain - 1)), 0u);
    EXPECT_LE(reader.setWebPaths.size(), static_cast<size_t>(CNginxConfParse::kMaxParseDepth));
}

TEST_F(NginxConfTest, GlobOverLinkLoopsIsBounded)
{
    // Two links back to the directory itself: a pattern of many wildcard
    // levels would name 2^20 paths. The walk stops at its entry budget and
    // the one real file is read once.
    fs::create_directories(tmp + "/loop");
    fs::create_directory_symlink(".", tmp + "/loop/l1");
    fs::create_directory_symlink(".", tmp + "/loop/l2");
    WriteFile(tmp + "/loop/x.conf", "http { server { root /loop; } }");
    std::string pattern = "loop";
    for (int i = 0; i < 20; ++i) {
        pattern += "/*";
    }
    WriteFile(tmp + "/nginx.conf", "include " + pattern + "/x.conf;\nhttp { server { root /after; } }\n");
    CNginxConfParse reader;
    reader.Parse(tmp + "/nginx.conf", tmp);
    EXPECT_EQ(reader.setWebPaths, (std::set<std::string>{"/loop", "/after"}));
    EXPECT_EQ(reader.nGlobEntries, CNginxConfParse::kMaxGlobEntries);
}

TEST_F(NginxConfTest, GlobOverThousandsOfFiles)
{
    const int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(tmp + "/sites/s" + std::to_string(i) + ".conf",
                  "server { listen " + std::to_string(10000 + i) + "; root /srv/" + std::to_string(i) + "; }\n");
    }
    WriteFile(tmp + "/nginx.conf", "http { include sites/*.conf; }");
    CNginxConfParse reader;
    reader.Parse(tmp + "/nginx.conf", tmp);
    EXPECT_EQ(reader.setWebPaths.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(reader.setConfFiles.size(), static_cast<size_t>(kFiles + 1));
}

uint64_t PathsCost(const std::set<std::string>& paths)
{
    uint64_t n = 0;
    for (const std::string& p : paths) {
        n += CPathBudget::Cost(p);
    }
    return n;
}

// Endless includes from a main file deep in the tree, and endless absolute
// roots (taken without a look at the disk): each result set stops at its
// byte cap, filled up to the last path that fits, with one log line each.
TEST_F(NginxConfTest, IncludesAndRootsStopAtTheirByteCaps)
{
    int nLogs = 0;
    zvk::CLogMessage::GetInstance()->SetSink([&](int level, const std::string&, int, const std::string& text) {
        nLogs += level == zvk::LOG_WARN && text.find("bytes") != std::string::npos;
    });
    std::string dir = tmp; // grown to 3775 bytes in components of at most 255
    while (3775 - dir.size() > 255) {
        dir += "/" + std::string(200, 'd');
    }
    dir += "/" + std::string(3775 - dir.size() - 1, 'e');
    fs::create_directories(dir);
    std::string text = "http { server {\n";
    const std::string rootDir = "/" + std::string(3000, 'r') + "/";
    for (int i = 0; i < 1000; ++i) { // 3 MB of roots: the file stays under the size limit
        text += "root " + rootDir + std::to_string(i) + ";\n";
    }
    text += "} }\n";
    for (int i = 0; i < 20000; ++i) {
        text += "include i" + std::to_string(i) + ";\n";
    }
    WriteFile(dir + "/nginx.conf", text);

    CNginxConfParse reader;
    reader.Parse(dir + "/nginx.conf", dir);
    const uint64_t confCost = PathsCost(reader.setConfFiles);
    const uint64_t webCost = PathsCost(reader.setWebPaths);
    EXPECT_LE(confCost, CNginxConfParse::kMaxConfPathBytes);
    EXPECT_GT(confCost + CPathBudget::Cost(dir + "/i20000"), CNginxConfParse::kMaxConfPathBytes);
    EXPECT_LE(webCost, CNginxConfParse::kMaxWebPathBytes);
    EXPECT_GT(webCost + CPathBudget::Cost(rootDir + "1000"), CNginxConfParse::kMaxWebPathBytes);
    EXPECT_EQ(reader.setConfFiles.count(dir + "/nginx.conf"), 1u);
    EXPECT_EQ(reader.setConfFiles.count(dir + "/i0"), 1u);
    EXPECT_EQ(reader.setWebPaths.count(rootDir + "0"), 1u);
    EXPECT_EQ(nLogs, 2);

    // A second Parse starts with full budgets.
    nLogs = 0;
    reader.Parse(dir + "/nginx.conf", dir);
    EXPECT_EQ(PathsCost(reader.setConfFiles), confCost);
    EXPECT_EQ(nLogs, 2);
    zvk::CLogMessage::GetInstance()->SetSink({});
}

TEST_F(NginxConfTest, UnreadableFileIsListedAndSkipped)
{
    WriteFile(tmp + "/secret.conf", "http { server { root /secret; } }");
    ASSERT_EQ(chmod((tmp + "/secret.conf").c_str(), 0), 0);
    WriteFile(tmp + "/nginx.conf", "include secret.conf;\nhttp { server { root /after; } }\n");
    ASSERT_EQ(chmod((tmp + "/nginx.conf").c_str(), 0644), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    CNginxConfParse reader;
    // Root reads everything: check access as an ordinary user would.
    setfsuid(65534);
    setfsgid(65534);
    reader.Parse(tmp + "/nginx.conf", tmp);
    setfsuid(0);
    setfsgid(0);
    EXPECT_EQ(reader.setWebPaths, std::set<std::string>{"/after"});
    EXPECT_EQ(reader.setConfFiles, (std::set<std::string>{tmp + "/nginx.conf", tmp + "/secret.conf"}));
}

} // namespace
