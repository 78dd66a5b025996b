// The httpd configuration reader on fixture trees, and its limits on
// hostile input (FIFOs, devices, cycles, deep nesting, huge files and globs).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "parsers/CHttpdSvrParse.h"

namespace {

// This subclass only brings protected state and the budget reset into public view, so the tests
// can set the limits and the server root and read back the counters.
class CTestHttpd : public CHttpdSvrParse {
public:
    using CHttpdSvrParse::mapDefines;
    using CHttpdSvrParse::mapEnv;
    using CHttpdSvrParse::nParseBytes;
    using CHttpdSvrParse::nParseLines;
    using CHttpdSvrParse::ResetReadBudget;
    using CHttpdSvrParse::setConfFiles;
    using CHttpdSvrParse::stLimits;
    using CHttpdSvrParse::strServerRoot;
};

const std::string kBasic = std::string(KORVO_FIXTURES_DIR) + "/httpd/basic";
const std::string kOwner = "/usr/sbin/httpd";

// A scratch directory removed with everything in it.
class CTempDir {
public:
    CTempDir()
    {
        char tmpl[] = "/tmp/korvo-httpd-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~CTempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }
    // Creates each missing parent directory below the scratch root and then writes the file. The
    // search for '/' starts past the root's own path, so the root is never passed to mkdir. mkdir
    // errors, such as an existing directory, are ignored.
    std::string write(const std::string& rel, const std::string& text) const
    {
        std::string p = m_path + "/" + rel;
        for (size_t slash = p.find('/', m_path.size() + 1); slash != std::string::npos;
             slash = p.find('/', slash + 1)) {
            mkdir(p.substr(0, slash).c_str(), 0755);
        }
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::string m_path;
};

} // namespace

TEST(HttpdReader, ReadsTheBasicTree)
{
    CTestHttpd parser;
    parser.strServerRoot = kBasic;
    parser.mapEnv = {{"KORVO_A", "/env/a"}, {"KORVO_B", "/env/b"}};
    std::set<std::string> web;
    // The expected sets show what the reader does. Includes are followed, relative roots are
    // joined to the server root, and defines are expanded. A file that is named but missing still
    // appears in setConfFiles.
    ASSERT_TRUE(parser.ReadConfFile(kBasic + "/httpd.conf", kOwner, web));

    EXPECT_EQ(web, (std::set<std::string>{
                       "/var/www/html",
                       "/srv/lower",
                       "/srv/site/public",
                       "/srv/site/nested/deep",
                       "/env/a/${KORVO_B}", // only the first environment variable is replaced
                       kBasic + "/htdocs",
                       kBasic + "/my icons",
                       "/srv/from-a",
                       "/srv/from-b",
                       "/srv/from-extra",
                   }));
    EXPECT_EQ(parser.setConfFiles, (std::set<std::string>{
                                       kBasic + "/httpd.conf",
                                       kBasic + "/conf.d/a.conf",
                                       kBasic + "/conf.d/b.conf",
                                       kBasic + "/does/not/exist.conf",
                                       kBasic + "/other/conf/extra.conf",
                                   }));
    // A ServerRoot directive met during the parse replaces the root the test set.
    EXPECT_EQ(parser.strServerRoot, kBasic + "/other");
    // Read once per owner until the cache is cleared.
    EXPECT_FALSE(parser.ReadConfFile(kBasic + "/httpd.conf", kOwner, web));
    parser.ClearParsedCache();
    parser.strServerRoot = kBasic;
    EXPECT_TRUE(parser.ReadConfFile(kBasic + "/httpd.conf", kOwner, web));
}

TEST(HttpdReader, IncludeOfDirectoryReadsEveryEntryAndWildcardsWorkInAnyComponent)
{
    CTempDir t;
    t.write("a/one/x.conf", "DocumentRoot /srv/one\n");
    t.write("a/two/x.conf", "DocumentRoot /srv/two\n");
    t.write("a/.three/x.conf", "DocumentRoot /srv/three\n");
    t.write("d/.hidden", "DocumentRoot /srv/hidden-in-dir\n");
    t.write("d/plain", "DocumentRoot /srv/plain-in-dir\n");
    std::string main = t.write("main.conf", "Include " + t.path() + "/a/*/x.conf\n"
                                            "Include \"" + t.path() + "/d\"\n");
    CTestHttpd parser;
    parser.strServerRoot = t.path();
    std::set<std::string> web;
    ASSERT_TRUE(parser.ReadConfFile(main, kOwner, web));
    // A wildcard component skips names that begin with '.', so /srv/three is missing. Including a
    // directory reads every entry in it, .hidden included.
    EXPECT_EQ(web, (std::set<std::string>{"/srv/one", "/srv/two", "/srv/hidden-in-dir", "/srv/plain-in-dir"}));
}

TEST(HttpdReader, DevicesFifosCyclesAndDepthEndPromptly)
{
    CTempDir t;
    ASSERT_EQ(mkfifo((t.path() + "/fifo").c_str(), 0600), 0);
    t.write("cycle-a.conf", "Include cycle-b.conf\nDocumentRoot /srv/a\n");
    t.write("cycle-b.conf", "Include cycle-a.conf\nInclude cycle-b.conf\nDocumentRoot /srv/b\n");
    // A chain of 200 nested files: reading stops at the nesting limit.
    for (int i = 0; i < 200; ++i) {
        t.write("chain/" + std::to_string(i) + ".conf",
                "Include chain/" + std::to_string(i + 1) + ".conf\nDocumentRoot /srv/chain" + std::to_string(i) + "\n");
    }
    std::string main = t.write("main.conf", "Include fifo\nInclude /dev/zero\nInclude /dev/null\n"
                                            "Include /dev/tty\nInclude cycle-a.conf\nInclude chain/0.conf\n"
                                            "DocumentRoot /srv/main\n");
    CTestHttpd parser;
    parser.strServerRoot = t.path();
    std::set<std::string> web;
    // Each hostile include only has to end: the FIFO, the devices, and the cycle in which b
    // includes a and itself. After each one, reading goes on to the lines that follow.
    ASSERT_TRUE(parser.ReadConfFile(main, kOwner, web));
    EXPECT_TRUE(web.count("/srv/main"));
    EXPECT_TRUE(web.count("/srv/a"));
    EXPECT_TRUE(web.count("/srv/b"));
    EXPECT_TRUE(web.count("/srv/chain0"));
    // main.conf is level 1, so chain/0 .. chain/126 make up the 128 levels.
    EXPECT_TRUE(web.count("/srv/chain126"));
    EXPECT_FALSE(web.count("/srv/chain127"));
    // Named files are listed even when they were not read.
    EXPECT_TRUE(parser.setConfFiles.count(t.path() + "/fifo"));
    EXPECT_TRUE(parser.setConfFiles.count("/dev/zero"));
}

TEST(HttpdReader, GlobOverThousandsOfFilesReadsThemAll)
{
    CTempDir t;
    for (int i = 0; i < 3000; ++i) {
        t.write("many/f" + std::to_string(i) + ".conf", "DocumentRoot /srv/m" + std::to_string(i) + "\n");
    }
    std::string main = t.write("main.conf", "IncludeOptional many/*.conf\n");
    CTestHttpd parser;
    parser.strServerRoot = t.path();
    std::set<std::string> web;
    ASSERT_TRUE(parser.ReadConfFile(main, kOwner, web));
    EXPECT_EQ(web.size(), 3000u);
    // That is the 3000 matched files plus main.conf.
    EXPECT_EQ(parser.setConfFiles.size(), 3001u);

    // With a small walk budget the glob stops early instead.
    CTestHttpd limited;
    // The walk stops after 100 entries, so only 100 roots are collected.
    limited.stLimits.nMaxWalkEntries = 100;
    limited.strServerRoot = t.path();
    web.clear();
    ASSERT_TRUE(limited.ReadConfFile(main, kOwner, web));
    EXPECT_EQ(web.size(), 100u);
}

TEST(HttpdReader, PatternsOfTooManyComponentsAreIgnored)
{
    // The pattern has 101 components: 100 of "*" plus x.conf. The reader skips it whole and goes
    // on to the next line.
    std::string pattern = "/";
    for (int i = 0; i < 100; ++i) {
        pattern += "*/";
    }
    CTempDir t;
    std::string main = t.write("main.conf", "Include " + pattern + "x.conf\nDocumentRoot /srv/after\n");
    CTestHttpd parser;
    std::set<std::string> web;
    ASSERT_TRUE(parser.ReadConfFile(main, kOwner, web));
    EXPECT_EQ(web, (std::set<std::string>{"/srv/after"}));
}

TEST(HttpdReader, FileAndLineBudgetsStopReading)
{
    CTempDir t;
    // A file above the per-file limit is not read at all.
    t.write("huge.conf", std::string(2 << 20, 'x') + "\nDocumentRoot /srv/after-huge\n");
    std::string lines;
    for (int i = 0; i < 20; ++i) {
        lines += "DocumentRoot /srv/l" + std::to_string(i) + "\n";
    }
    t.write("lines.conf", lines);
    CTestHttpd parser;
    parser.stLimits.nMaxFileBytes = 1 << 20;
    parser.strServerRoot = t.path();
    std::set<std::string> web;
    // The file is 2 MiB and more, above the 1 MiB limit. It is refused before any line is read, so
    // it returns false and nothing is collected.
    EXPECT_FALSE(parser.ReadConfFile(t.path() + "/huge.conf", kOwner, web));
    EXPECT_TRUE(web.empty());

    // The same parser is used again with a 10-line budget. Of the 20 lines, only the first 10 give
    // roots.
    parser.stLimits.nMaxParseLines = 10;
    ASSERT_TRUE(parser.ReadConfFile(t.path() + "/lines.conf", kOwner, web));
    EXPECT_EQ(web.size(), 10u);
}

TEST(HttpdReader, FileLongerThanItsSizeStopsAtTheLimit)
{
    // /proc/self/pagemap reports size 0 and yields gigabytes.
    if (access("/proc/self/pagemap", R_OK) != 0) {
        GTEST_SKIP() << "no pagemap";
    }
    CTestHttpd parser;
    parser.stLimits.nMaxFileBytes = 4 << 20;
    std::set<std::string> web;
    // The reported size is 0, but reading stops near the file limit. The lower bound shows the
    // read did go past 1 MiB.
    EXPECT_TRUE(parser.ReadConfFile("/proc/self/pagemap", kOwner, web));
    EXPECT_LE(parser.nParseBytes, 4 << 20);
    // That shows the size of 0 was not used as the limit.
    EXPECT_GT(parser.nParseBytes, 1 << 20);
}
