#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "entry/ContainerEntry.h"
#include "entry/FinderMain.h"
#include "tests/procmng/ProcFactsTestUtil.h"

TEST(FinderEntry, ConvertPidArg)
{
    struct Case {
        const char* arg;
        int32_t pid;
    };
    const Case cases[] = {
        {"123", 123},
        {"123abc", 123},        // digits up to the first non-digit
        {" 123", 0},            // no blanks skipped
        {"+5", 0},              // no plus sign
        {"-5", -5},
        {"-", 0},
        {"0", 0},
        {"00042", 42},
        {"abc", 0},
        {"", 0},
        {"4294967297", 1},      // 32-bit wrap-around
        {"4294967296", 0},
        {"4294967295", -1},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MIN},
        {"-2147483648", INT32_MIN},
        {"99999999999", 1215752191},
        {"-4294967297", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertPidArg(c.arg), c.pid) << "'" << c.arg << "'";
    }
    EXPECT_EQ(ConvertPidArg(nullptr), 0);
}

TEST(FinderEntry, SetEnvPairs)
{
    struct Case {
        const char* pairs;
        const char* a; // expected KORVO_A (nullptr = unset)
        const char* b;
    };
    const Case cases[] = {
        {"KORVO_A=1#*#KORVO_B=2", "1", "2"},
        {"KORVO_A=1=2", nullptr, nullptr},
        {"KORVO_A", nullptr, nullptr},
        {"KORVO_A=1#*#KORVO_A=2", "2", nullptr},
        {"", nullptr, nullptr},
        {"#*##*#KORVO_B=2#*#", nullptr, "2"},
        {"KORVO_A=#*#KORVO_B=x y", nullptr, "x y"},
        {"KORVO_A=1#*KORVO_B=2", nullptr, nullptr}, // not a separator: "1#*KORVO_B" has two "="
        // More than one "=" even where the split would hide one behind an
        // empty part: skipped, the next piece still applied.
        {"KORVO_A==B#*#KORVO_B=2", nullptr, "2"},
        {"KORVO_A=x=#*#KORVO_B==#*#=KORVO_B=y", nullptr, nullptr},
        {"=KORVO_A=1#*#KORVO_B=2=", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        unsetenv("KORVO_A");
        unsetenv("KORVO_B");
        SetEnvPairs(c.pairs);
        const char* a = getenv("KORVO_A");
        const char* b = getenv("KORVO_B");
        EXPECT_EQ(a ? std::string(a) : "<unset>", c.a ? std::string(c.a) : "<unset>") << c.pairs;
        EXPECT_EQ(b ? std::string(b) : "<unset>", c.b ? std::string(c.b) : "<unset>") << c.pairs;
    }
    setenv("KORVO_A", "before", 1);
    SetEnvPairs("KORVO_A=after");
    EXPECT_STREQ(getenv("KORVO_A"), "after"); // existing values are overwritten
    unsetenv("KORVO_A");
}

TEST(ContainerEntry, ReadCmdlineHead)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string self;
    std::getline(in, self, '\0');
    std::string head;
    ASSERT_TRUE(ReadCmdlineHead(getpid(), head));
    EXPECT_EQ(head, self);

    // A first element longer than the 511 bytes read is cut there.
    std::string longName(700, 'n');
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sleep", longName.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string childHead;
    for (int i = 0; i < 300 && childHead.size() != 511; ++i) {
        usleep(10000);
        ReadCmdlineHead(pid, childHead);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(childHead, std::string(511, 'n'));

    head = "untouched";
    EXPECT_FALSE(ReadCmdlineHead(4294967290u, head));
    EXPECT_EQ(head, "untouched");
}

// Inside a container without proc, "/proc/<pid>/cmdline" may be a FIFO or a
// directory: refused at once, the head untouched.
TEST(ContainerEntry, ReadCmdlineHeadRefusesFifoAndDirectory)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing the root needs privilege";
    }
    char tmpl[] = "/tmp/korvo-entry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    for (const char* d : {"/proc", "/proc/7", "/proc/9", "/proc/9/cmdline"}) {
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
    }
    ASSERT_EQ(mkfifo((root + "/proc/7/cmdline").c_str(), 0600), 0);
    const std::vector<procfacts_test::stChildCheck> checks = {
        {"fifo", [] { std::string h = "kept"; return !ReadCmdlineHead(7, h) && h == "kept"; }},
        {"directory", [] { std::string h = "kept"; return !ReadCmdlineHead(9, h) && h == "kept"; }},
    };
    EXPECT_EQ(procfacts_test::RunChecksInChild([&] { return chroot(root.c_str()) == 0 && chdir("/") == 0; }, checks), "");
    (void)!system(("rm -rf '" + root + "'").c_str());
}

TEST(ContainerEntry, SameNamespaceWhenItCannotBeTold)
{
    EXPECT_TRUE(IsSamePidNamespace(getpid()));
    EXPECT_TRUE(IsSamePidNamespace(1)); // the test runs in the host's namespace
    EXPECT_TRUE(IsSamePidNamespace(4294967290u)); // no such process
}
