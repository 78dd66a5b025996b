/*
 * Tests CSvrParseBase on several fronts: its static command-line helpers (splitting, quote
 * stripping, option lookup and option values), searching parent directories for a file, and
 * reading /proc data for a forked child and for this process. It also covers the per-parser
 * bookkeeping: visited configuration paths with their byte cap, the parsed-key set and the bounded
 * result cache. CTestParser stubs the overridden hooks and exposes protected state for inspection.
 * Tests that install a log sink clear it before leaving, and the container test points the
 * DockerMng singleton at a local object for one call only.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "parsers/CSvrParseBase.h"
#include "util/CLogMessage.h"

namespace {

// The smallest concrete parser: exposes the protected bookkeeping.
class CTestParser : public CSvrParseBase {
public:
    bool IsMatchByExeName(const std::string&, uint64_t) override { return false; }
    bool IsMatchByProcName(const std::string&, CProcInfo*&) override { return false; }
    bool ParseRootConf(uint64_t, stWebSvrRootConf&) override { return false; }
    std::string GetSvrTypeName() override { return "TEST"; }
    int GetSvrTypeId() override { return 0; }

    // Returns the protected set by reference, so tests can read the recorded paths without copying
    // them.
    const std::set<std::string>& ConfFiles() const { return setConfFiles; }
    using CSvrParseBase::kMaxConfPathBytes;
    size_t CacheSize() const { return mapResultCache.size(); }
};

using Words = std::vector<std::string>;

// /proc/self/cmdline ends each argument with NUL. This turns "a\0b\0" into "a b", the form
// GetCmdLine is expected to return.
std::string ReadSelfCmdline()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text) {
        if (c == '\0') {
            c = ' ';
        }
    }
    if (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

} // namespace

// Words split on runs of spaces. Double quotes group a word and stay in it, and an unclosed quote
// runs to the end. Backslash-space outside quotes becomes a plain space, but inside quotes it is
// kept. In a\" b" c, the backslash does not stop the quote from opening, so a\" b" is one word.
TEST(CSvrParseBase, SplitCmdLine)
{
    struct Case {
        std::string text;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"abc", {"abc"}},
        {"a b ", {"a", "b"}},
        {"  a   b", {"a", "b"}},
        {"x \"p q\" y", {"x", "\"p q\"", "y"}},
        {"a\\ b c", {"a b", "c"}},                   // escaped space outside quotes
        {"\"a\\ b\" c", {"\"a\\ b\"", "c"}},         // kept inside a quoted word
        {"-Dx=\"a b\" -Dy=1", {"-Dx=\"a b\"", "-Dy=1"}},
        {"a\\\" b\" c", {"a\\\" b\"", "c"}},         // an escaped quote still opens a quote
        {"\"open quote never closed", {"\"open quote never closed"}},
        {"tail\\ ", {"tail "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSvrParseBase::SplitCmdLine(c.text), c.words) << c.text;
    }
}

// StripQuotes removes at most one double quote from each end, each side checked on its own, so
// ""x"" keeps its inner quotes and single quotes are left alone. TrimAndUnquote trims whitespace
// first, then unquotes, so spaces inside the quotes survive.
TEST(CSvrParseBase, StripQuotesAndTrimAndUnquote)
{
    const std::pair<std::string, std::string> strip[] = {
        {"\"abc\"", "abc"}, {"\"abc", "abc"}, {"abc\"", "abc"}, {"\"", ""},
        {"\"\"", ""},       {"'a'", "'a'"},   {"", ""},         {"\"\"x\"\"", "\"x\""},
    };
    for (const auto& c : strip) {
        std::string text = c.first;
        CSvrParseBase::StripQuotes(text);
        EXPECT_EQ(text, c.second) << c.first;
    }
    EXPECT_EQ(CSvrParseBase::TrimAndUnquote(" \t\"x y\"\n"), "x y");
    EXPECT_EQ(CSvrParseBase::TrimAndUnquote("\" x \""), " x ");
}

// With exact set, the whole word must equal the option, quotes included, so -Dx=1 misses the
// quoted word. Otherwise the first word matches whose quote-stripped text starts with the option,
// ignoring case: -f finds -fconf at 0, and -dx= finds index 1 before -DX=2.
TEST(CSvrParseBase, FindArgIndexAndGetArgAt)
{
    const Words words = {"-fconf", "\"-Dx=1\"", "-f", "-DX=2"};
    struct Case {
        std::string option;
        bool exact;
        int index;
    };
    const Case cases[] = {
        {"-f", true, 2},     {"-f", false, 0},     {"-Dx=", false, 1}, {"-dx=", false, 1},
        {"-Dx=1", true, -1}, {"\"-Dx=1\"", true, 1}, {"-z", false, -1}, {"-DX=2", true, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSvrParseBase::FindArgIndex(words, c.option, c.exact), c.index) << c.option << " " << c.exact;
    }
    EXPECT_EQ(CSvrParseBase::FindArgIndex({}, "-f", false), -1);
    EXPECT_EQ(CSvrParseBase::GetArgAt(words, 1), "-Dx=1");
    // GetArgAt strips the word's quotes and returns an empty string past the end.
    EXPECT_EQ(CSvrParseBase::GetArgAt(words, 4), "");
}

// The value is the text after "=", with its quotes and surrounding spaces removed. A word with no
// "=", or with an empty value, comes back whole, and an index past the end gives an empty string.
TEST(CSvrParseBase, GetOptionValue)
{
    const Words words = {"-Djboss.home.dir=/opt/jboss", "\"-Dx=\"/a b\"\"", "-Dx=a=b", "-Dflag", "-Dx=", "-Dx= \"/v\" "};
    const std::string expected[] = {"/opt/jboss", "/a b", "ab", "-Dflag", "-Dx=", "/v"};
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(CSvrParseBase::GetOptionValue(words, i), expected[i]) << words[i];
    }
    EXPECT_EQ(CSvrParseBase::GetOptionValue(words, 99), "");
}

// Tries start/rel, then each parent in turn, up to and including "/". A directory counts as a hit,
// and a trailing slash on start is accepted. On a hit, found is set to the directory tried; on a
// miss the function returns "" and leaves found untouched. The cases depend on the fixture tree
// and on the host having /etc/passwd.
TEST(CSvrParseBase, FindFileUpward)
{
    const std::string root = std::string(KORVO_FIXTURES_DIR) + "/CSvrParseBase/upward";
    struct Case {
        std::string start;
        std::string rel;
        std::string path;  // expected result ("" = not found)
        std::string found; // expected found directory
    };
    const Case cases[] = {
        {root + "/opt/app/bin/deep", "conf/x.conf", root + "/opt/app/conf/x.conf", root + "/opt/app"},
        {root + "/opt/app/bin", "conf/x.conf", root + "/opt/app/conf/x.conf", root + "/opt/app"},
        {root + "/opt/app", "conf", root + "/opt/app/conf", root + "/opt/app"},  // a directory counts too
        {root + "/opt/app/bin/", "x.conf.d", root + "/opt/x.conf.d", root + "/opt"},
        {root + "/opt/app/bin", "etc/passwd", "/etc/passwd", "/"},              // "/" itself is tried
        {root + "/opt/app/bin", "no/such/korvo-file", "", "unchanged"},
        {root + "/missing", "conf/x.conf", "", "unchanged"},
    };
    for (const auto& c : cases) {
        std::string found = "unchanged";
        EXPECT_EQ(CSvrParseBase::FindFileUpward(c.start, c.rel, found), c.path) << c.start << " " << c.rel;
        EXPECT_EQ(found, c.found) << c.start << " " << c.rel;
    }
}

TEST(CSvrParseBase, ReadProcEnvironOfAChild)
{
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    // The environment holds a duplicate name, padded spaces, an empty value, an empty name and an
    // entry with no "=", each of which is handled or dropped.
    char* const envp[] = {const_cast<char*>("A=1"),      const_cast<char*>("B=x=y"),  const_cast<char*>("A=2"),
                          const_cast<char*>(" C = 3 "),  const_cast<char*>("EMPTY="), const_cast<char*>("=novalue"),
                          const_cast<char*>("NOEQUALS"), const_cast<char*>("PATH=/usr/bin"), nullptr};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve("/bin/sleep", argv, envp);
        // Only reached if the exec fails; _exit ends the child without running the parent's exit
        // handlers.
        _exit(127);
    }
    // The environment is the child's own only once the exec has set it up,
    // which is a moment after its executable link already changed.
    const std::string strEnvPath = "/proc/" + std::to_string(pid) + "/environ";
    // Polls at most 500 times at 10 ms each, about 5 seconds in all, until the child's own
    // environment is visible.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(strEnvPath, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("PATH=/usr/bin") != std::string::npos) {
            break;
        }
        usleep(10000);
    }
    CTestParser parser;
    std::map<std::string, std::string> env;
    EXPECT_TRUE(parser.ReadProcEnviron(static_cast<uint64_t>(pid), env));
    // The child is killed and reaped before the result is checked, so no sleeping process or
    // zombie is left behind when a check fails.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The first of two duplicates wins, names and values are trimmed, and entries with an empty
    // name, an empty value or no "=" are dropped.
    const std::map<std::string, std::string> expected = {{"A", "1"}, {"C", "3"}, {"PATH", "/usr/bin"}};
    EXPECT_EQ(env, expected);

    std::map<std::string, std::string> none;
    // For a pid with no /proc entry, the call fails and adds nothing to the map.
    EXPECT_FALSE(parser.ReadProcEnviron(4294967290ULL, none));
    EXPECT_TRUE(none.empty());
}

// MarkConfVisited returns true only when the same path was already marked for the same owner. A
// new owner gets false, so it reads the file again, but the path set still holds one entry per
// path.
TEST(CSvrParseBase, ConfVisitedAndParsedKeys)
{
    CTestParser parser;
    EXPECT_FALSE(parser.MarkConfVisited("/etc/a.conf", "/usr/sbin/x"));
    EXPECT_TRUE(parser.MarkConfVisited("/etc/a.conf", "/usr/sbin/x"));
    EXPECT_FALSE(parser.MarkConfVisited("/etc/a.conf", "/opt/y")); // another owner reads it again
    EXPECT_FALSE(parser.MarkConfVisited("/etc/b.conf", "/usr/sbin/x"));
    EXPECT_EQ(parser.ConfFiles(), (std::set<std::string>{"/etc/a.conf", "/etc/b.conf"}));

    EXPECT_FALSE(parser.CheckAndMarkParsed("k"));
    EXPECT_TRUE(parser.CheckAndMarkParsed("k"));
    EXPECT_FALSE(parser.CheckAndMarkParsed("k2"));

    // ClearParsedCache forgets parsed keys and visit marks but keeps the recorded file list.
    parser.ClearParsedCache();
    EXPECT_FALSE(parser.CheckAndMarkParsed("k"));
    EXPECT_FALSE(parser.MarkConfVisited("/etc/a.conf", "/usr/sbin/x"));
    EXPECT_EQ(parser.ConfFiles().size(), 2u); // the file list is never emptied
}

TEST(CSvrParseBase, ConfPathsStopAtTheirByteCap)
{
    int nLogs = 0;
    zvk::CLogMessage::GetInstance()->SetSink([&](int level, const std::string&, int, const std::string&) {
        nLogs += level == zvk::LOG_WARN;
    });
    CTestParser parser;
    // "/" plus 995 bytes plus "/" is 997 bytes. A 4-digit name makes 1001 bytes, and adding the
    // fixed 3 gives a cost of 1004.
    const std::string dir = "/" + std::string(995, 'd') + "/"; // with a 4-digit name: 1001 bytes, cost 1004
    uint64_t nCost = 0;
    int nTaken = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string path = dir + std::to_string(i + 1000);
        if (!parser.MarkConfVisited(path, "/usr/sbin/x")) {
            nCost += CPathBudget::Cost(path);
            ++nTaken;
        }
    }
    EXPECT_EQ(static_cast<size_t>(nTaken), parser.ConfFiles().size());
    EXPECT_LE(nCost, CTestParser::kMaxConfPathBytes);
    // Together with the previous check, this shows recording stopped only when the next 1004-byte
    // path no longer fit.
    EXPECT_GT(nCost + 1004, CTestParser::kMaxConfPathBytes); // filled up to the last path that fits
    EXPECT_LT(nTaken, 2000);
    EXPECT_EQ(nLogs, 1);
    // A path already recorded is read again for another owner; a new one
    // (longer than what is left) is skipped.
    EXPECT_FALSE(parser.MarkConfVisited(dir + "1000", "/opt/y"));
    EXPECT_TRUE(parser.MarkConfVisited(dir + "new.conf", "/opt/y"));
    EXPECT_EQ(parser.ConfFiles().count(dir + "new.conf"), 0u);
    // The next cycle says so again, once.
    parser.ClearParsedCache();
    EXPECT_TRUE(parser.MarkConfVisited(dir + "new.conf", "/opt/y"));
    EXPECT_TRUE(parser.MarkConfVisited(dir + "new2.conf", "/opt/y"));
    EXPECT_EQ(nLogs, 2);
    zvk::CLogMessage::GetInstance()->SetSink({});
}

TEST(CSvrParseBase, CmdLineAndProcKeyOfThisProcess)
{
    CTestParser parser;
    const std::string cmd = ReadSelfCmdline();
    EXPECT_EQ(parser.GetCmdLine(getpid()), cmd);
    EXPECT_EQ(parser.GetCmdLine(4294967290ULL), "");
    // A pid of 2^32 plus this process's pid would land on this process if cut to 32 bits. The
    // empty result shows it is rejected instead.
    EXPECT_EQ(parser.GetCmdLine((1ULL << 32) + getpid()), ""); // never wraps onto another pid

    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe));
    ASSERT_GT(n, 0);
    // The key is the executable path, "_", the command line and, when a passwd entry exists, "_"
    // and the user name.
    std::string expected = std::string(exe, n) + "_" + cmd;
    if (struct passwd* pw = getpwuid(getuid())) {
        expected += std::string("_") + pw->pw_name;
    }
    std::string key;
    ASSERT_TRUE(parser.GetProcKey(getpid(), key));
    EXPECT_EQ(key, expected);

    key = "untouched";
    // A failed lookup leaves the caller's key as it was.
    EXPECT_FALSE(parser.GetProcKey(4294967290ULL, key));
    EXPECT_EQ(key, "untouched");

    // A process the container registry knows is keyed by its host-side path.
    DockerMng docker;
    stDockerInfo info;
    info.strDockerId = "c0ffee";
    info.nInitPid = 900;
    ASSERT_TRUE(docker.addContainerProc(static_cast<uint32_t>(getpid()), info));
    // The registry pointer is set to a local object, and it is cleared before the ASSERT. An early
    // return on failure would otherwise leave the singleton pointing at a dead stack object.
    CSingleton<DockerMng>::m_pInstance = &docker;
    std::string containerKey;
    bool ok = parser.GetProcKey(getpid(), containerKey);
    CSingleton<DockerMng>::m_pInstance = nullptr;
    ASSERT_TRUE(ok);
    // The container's init pid 900 gives the prefix /proc/900/root, placed before the host-side
    // key.
    EXPECT_EQ(containerKey, "/proc/900/root" + expected);
}

TEST(CSvrParseBase, ResultCacheIsBoundedAndOwnerChecked)
{
    CTestParser parser;
    int owner = 0;
    int other = 0;
    std::string text;
    // An empty key or a null owner is ignored, so nothing is stored.
    parser.CacheResult("", &owner, "x");
    parser.CacheResult("k", nullptr, "x");
    EXPECT_EQ(parser.CacheSize(), 0u);

    char key[16];
    for (int i = 0; i < 1026; ++i) {
        // Zero padding makes the byte order of the keys match the order they were inserted, so the
        // lowest keys are also the oldest.
        snprintf(key, sizeof(key), "k%04d", i);
        parser.CacheResult(key, &owner, std::to_string(i));
    }
    // The 1026th entry found 1025 stored and first dropped the 203 lowest keys.
    EXPECT_EQ(parser.CacheSize(), 1026u - 203u);
    EXPECT_FALSE(parser.LookupCachedResult("k0202", &owner, text));
    ASSERT_TRUE(parser.LookupCachedResult("k0203", &owner, text));
    EXPECT_EQ(text, "203");
    // A lookup succeeds only for the owner that stored the entry. Caching the same key under
    // another owner replaces the entry.
    EXPECT_FALSE(parser.LookupCachedResult("k0203", &other, text));
    EXPECT_FALSE(parser.LookupCachedResult("", &owner, text));
    parser.CacheResult("k0203", &other, "new");
    ASSERT_TRUE(parser.LookupCachedResult("k0203", &other, text));
    EXPECT_EQ(text, "new");
}

TEST(CSvrParseBase, FindProgramInPath)
{
    std::string path;
    // A path given with a slash is accepted only if it names a regular file, so /etc is refused. A
    // bare name that cannot be found gives false.
    EXPECT_TRUE(CSvrParseBase::FindProgramInPath("/bin/sh", path));
    EXPECT_EQ(path, "/bin/sh");
    path.clear();
    EXPECT_FALSE(CSvrParseBase::FindProgramInPath("/etc", path)); // not a regular file
    path.clear();
    EXPECT_FALSE(CSvrParseBase::FindProgramInPath("korvo-no-such-program", path));
}
