// Hostile configurations found by fuzzing and by the hostile-container test,
// kept as regression cases: small lines that expand into large values, and
// includes of pseudo files whose reads block.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "parsers/CConfLineReader.h"
#include "parsers/CHttpdSvrParse.h"
#include "parsers/CLigHttpdSvrParse.h"
#include "parsers/CNginxConfParse.h"

namespace {

class CHostileHttpd : public CHttpdSvrParse {
public:
    using CHttpdSvrParse::mapDefines;
    using CHttpdSvrParse::nParseBytes;
    using CHttpdSvrParse::stLimits;
    using CHttpdSvrParse::strServerRoot;
};

class CHostileLighttpd : public CLigHttpdSvrParse {
public:
    using CLigHttpdSvrParse::mapVars;
    using CLigHttpdSvrParse::stLimits;
    using CLigHttpdSvrParse::strExePath;
};

class CScratch {
public:
    CScratch()
    {
        char tmpl[] = "/tmp/korvo-hostile-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~CScratch() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text) const
    {
        std::string p = m_path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::string m_path;
};

size_t Bytes(const std::set<std::string>& set)
{
    size_t n = 0;
    for (const std::string& s : set) {
        n += s.size();
    }
    return n;
}

size_t Bytes(const std::map<std::string, std::string>& map)
{
    size_t n = 0;
    for (const auto& kv : map) {
        n += kv.first.size() + kv.second.size();
    }
    return n;
}

// Runs `read` on its own thread and answers whether it came back within a
// minute: a hang guard, far above the milliseconds such a read takes.
bool EndsAtAll(const std::function<void()>& read)
{
    std::packaged_task<void()> task(read);
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

constexpr size_t kValue = 64 << 10;  // one expanded value
constexpr int64_t kKept = 1 << 20;   // what the test lets one parse keep
constexpr int kCopies = 1000;        // kCopies * kValue is far above kKept

} // namespace

// A 64 KiB definition named by a thousand short lines is a thousand 64 KiB
// values: kept (distinct web roots) they cost memory, thrown away again
// (the same root each time) they cost copying. With the real limits either
// reaches terabytes. The parse keeps and copies a bounded amount, then drops
// values, so a small root named at the end is dropped too.
TEST(HostileConf, HttpdExpandsBoundedBytes)
{
    const std::string big(kValue, 'b');
    const char* lines[] = {"DocumentRoot /${BIG}/%d\n", "DocumentRoot /${BIG}\n", "ServerRoot /${BIG}\n"};
    for (const char* line : lines) {
        CScratch dir;
        std::string conf = "Define BIG " + big + "\n";
        for (int i = 0; i < kCopies; ++i) {
            char buf[64];
            snprintf(buf, sizeof(buf), line, i);
            conf += buf;
        }
        conf += "DocumentRoot /srv/late\n";
        std::string path = dir.write("httpd.conf", conf);
        CHostileHttpd parser;
        parser.strServerRoot = "/";
        parser.stLimits.nMaxValueBytes = kKept;
        std::set<std::string> web;
        ASSERT_TRUE(parser.ReadConfFile(path, "/usr/sbin/httpd", web)) << line;
        EXPECT_LE(Bytes(web) + Bytes(parser.mapDefines), static_cast<size_t>(kKept)) << line;
        EXPECT_FALSE(web.count("/srv/late")) << line;
        if (line == lines[1]) {
            EXPECT_TRUE(web.count("/" + big)) << line; // the first ones are kept
        }
    }
}

TEST(HostileConf, LighttpdEvaluatesBoundedBytes)
{
    const std::string big(kValue, 'v');
    const char* lines[] = {"var.copy%d = var.big\n", "var.same = var.big + \"%d\"\n",
                           "server.document-root = big + \"/%d\"\n"};
    for (const char* line : lines) {
        CScratch dir;
        std::string conf = "var.big = \"" + big + "\"\n";
        for (int i = 0; i < kCopies; ++i) {
            char buf[64];
            snprintf(buf, sizeof(buf), line, i);
            conf += buf;
        }
        conf += "server.document-root = \"/srv/late\"\n";
        std::string path = dir.write("lighttpd.conf", conf);
        CHostileLighttpd parser;
        parser.strExePath = "/usr/sbin/lighttpd";
        parser.stLimits.nMaxValueBytes = kKept;
        std::set<std::string> web;
        ASSERT_TRUE(parser.ReadLighttpdConf(path, web)) << line;
        EXPECT_EQ(parser.mapVars["big"], big) << line;
        EXPECT_LE(Bytes(web) + Bytes(parser.mapVars), static_cast<size_t>(kKept)) << line;
        EXPECT_FALSE(web.count("/srv/late")) << line;
    }
}

// /proc/kmsg is a regular file whose read waits for the next kernel message;
// an include of it must end, not wait.
TEST(HostileConf, IncludeOfBlockingProcFileEnds)
{
    if (access("/proc/kmsg", R_OK) != 0) {
        GTEST_SKIP() << "/proc/kmsg not readable";
    }
    CScratch dir;
    std::string httpdConf = dir.write("httpd.conf", "Include /proc/kmsg\nDocumentRoot /srv/after\n");
    std::string ligConf = dir.write("lighttpd.conf", "include \"/proc/kmsg\"\nserver.document-root = \"/srv/after\"\n");
    std::string ngxConf = dir.write("nginx.conf", "include /proc/kmsg;\nhttp { root /srv/after; }\n");

    auto httpd = std::make_shared<CHostileHttpd>();
    auto httpdWeb = std::make_shared<std::set<std::string>>();
    ASSERT_TRUE(EndsAtAll([=] { httpd->ReadConfFile(httpdConf, "/usr/sbin/httpd", *httpdWeb); }));
    EXPECT_TRUE(httpdWeb->count("/srv/after"));

    auto lig = std::make_shared<CHostileLighttpd>();
    auto ligWeb = std::make_shared<std::set<std::string>>();
    ASSERT_TRUE(EndsAtAll([=] { lig->ReadLighttpdConf(ligConf, *ligWeb); }));
    EXPECT_TRUE(ligWeb->count("/srv/after"));

    auto ngx = std::make_shared<CNginxConfParse>();
    ASSERT_TRUE(EndsAtAll([=] { ngx->Parse(ngxConf, "/"); }));
    EXPECT_TRUE(ngx->setWebPaths.count("/srv/after"));
}

// The parse's byte budget holds across includes: a file whose include used
// it up reads no further window of its own. (Found by httpd_conf_fuzz: each
// open file read on up to the budget it saw when it was opened, so nested
// includes could read the budget many times over.)
TEST(HostileConf, ParseByteBudgetHoldsAcrossIncludes)
{
    if (access("/proc/self/pagemap", R_OK) != 0) {
        GTEST_SKIP() << "no pagemap"; // a file that yields more than its size says
    }
    CScratch dir;
    std::string conf = "Include /proc/self/pagemap\n";
    while (conf.size() < 4 * CConfLineReader::kBufSize) {
        conf += "DocumentRoot /srv/after" + std::to_string(conf.size()) + "\n";
    }
    std::string path = dir.write("httpd.conf", conf);
    CHostileHttpd parser;
    parser.strServerRoot = "/";
    parser.stLimits.nMaxParseBytes = 1 << 20;
    parser.stLimits.nMaxFileBytes = 1 << 20;
    std::set<std::string> web;
    ASSERT_TRUE(parser.ReadConfFile(path, "/usr/sbin/httpd", web));
    EXPECT_LE(parser.nParseBytes, (1 << 20) + static_cast<int64_t>(CConfLineReader::kBufSize));
    EXPECT_LT(web.size(), CConfLineReader::kBufSize / 20); // the first window's lines at most
}
