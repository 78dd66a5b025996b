/*
 * Tests CProcessUtil, reached through GetProcessUtil(): reading a process's executable path and
 * thread ids, the clock tick rate, and RunAndCapture, which runs a program with given arguments, a
 * time limit and extra environment entries and returns its standard output. The RunAndCapture
 * tests check that only stdout is captured, stdin is empty, an inherited descriptor does not reach
 * the child, a timeout or the output cap ends the child, and each child is reaped, which
 * ExpectNoChildren confirms after every such test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "UtilTestDir.h"
#include "util/CFileUtil.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"

using zvk::CProcessUtil;
using zvk::GetProcessUtil;

// The process environment, passed unchanged to the program spawned below.
extern char** environ;

namespace {

bool ProcExists(long pid)
{
    struct stat st;
    // The /proc entry stays while the process exists, even as an unreaped zombie, and disappears
    // once it is reaped.
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// Every child RunAndCapture starts must have been reaped when it returns.
void ExpectNoChildren()
{
    errno = 0;
    // waitpid on any child with WNOHANG fails with ECHILD only when this process has no children
    // at all, running or zombie.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

// Goes through /bin/sh -c so tests can use shell syntax; arguments given to RunAndCapture directly
// see no shell.
std::string RunShell(const std::string& script, uint32_t timeoutMs = 10000, const std::vector<std::string>& env = {})
{
    return GetProcessUtil()->RunAndCapture("/bin/sh", {"-c", script}, timeoutMs, env);
}

TEST(CProcessUtil, ExePathKeepsDeletedSuffix)
{
    UtilTestDir dir;
    std::string exe = dir.path() + "/sleeper";
    std::string data;
    // Copies /bin/sleep to a file the test can delete while it runs; 64 MiB only bounds the read.
    ASSERT_TRUE(zvk::CFileUtil::ReadFullFile("/bin/sleep", data, 64u << 20));
    dir.write("sleeper", data);
    ASSERT_EQ(0, chmod(exe.c_str(), 0700));

    std::string arg0 = exe;
    std::string arg1 = "30";
    char* argv[] = {&arg0[0], &arg1[0], nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ));
    // Wait until the exec has happened (the link then names the copy).
    std::string before;
    // Up to 500 tries 2 ms apart, about one second, since posix_spawn may return before the child
    // has executed the copy.
    for (int i = 0; i < 500 && before != exe; ++i) {
        before = GetProcessUtil()->GetProcessExePath(static_cast<uint64_t>(pid), 1, 0);
        usleep(2000);
    }
    EXPECT_EQ(exe, before);
    ASSERT_EQ(0, unlink(exe.c_str()));
    // Once the file is unlinked, the path is expected to carry the " (deleted)" suffix the kernel
    // adds to the link.
    EXPECT_EQ(exe + " (deleted)", GetProcessUtil()->GetProcessExePath(static_cast<uint64_t>(pid), 0));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    // After the child is killed and reaped, and for a pid that cannot exist, the path is empty.
    EXPECT_EQ("", GetProcessUtil()->GetProcessExePath(static_cast<uint64_t>(pid)));
    EXPECT_EQ("", GetProcessUtil()->GetProcessExePath(4294967295ull));
}

TEST(CProcessUtil, TicksAndThreadIds)
{
    EXPECT_GT(GetProcessUtil()->GetClockTicks(), 0);
    std::vector<uint64_t> ids = GetProcessUtil()->GetThreadIds(static_cast<uint64_t>(getpid()));
    uint64_t self = static_cast<uint64_t>(syscall(SYS_gettid));
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), self));
    // An unknown pid yields an empty list.
    EXPECT_TRUE(GetProcessUtil()->GetThreadIds(4294967295ull).empty());
}

TEST(RunAndCapture, CapturesStandardOutputOnly)
{
    EXPECT_EQ("a b\n", GetProcessUtil()->RunAndCapture("/bin/echo", {"a", "b"}, 10000));
    // The shell writes to both streams; only the stdout line comes back.
    EXPECT_EQ("out\n", RunShell("echo out; echo err 1>&2"));
    // Arguments reach the child unchanged, no shell in between.
    EXPECT_EQ("$HOME;2>&1\n", GetProcessUtil()->RunAndCapture("/bin/echo", {"$HOME;2>&1"}, 10000));
    // A nonzero exit, a missing program and an empty path each give an empty string, the same as a
    // program that printed nothing.
    EXPECT_EQ("", RunShell("exit 3"));
    EXPECT_EQ("", GetProcessUtil()->RunAndCapture("/nonexistent/program", {}, 1000));
    EXPECT_EQ("", GetProcessUtil()->RunAndCapture("", {}, 1000));
    ExpectNoChildren();
}

TEST(RunAndCapture, StdinIsEmptyAndOurDescriptorsStayClosed)
{
    // An inherited descriptor without close-on-exec must not reach the child.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Descriptor 57 is opened without close-on-exec, so only RunAndCapture's own closing can keep
    // it from the child.
    ASSERT_EQ(57, dup2(fd, 57));
    close(fd);
    // cat ends only if its stdin is at end of file; the /proc check reports whether descriptor 57
    // reached the shell.
    EXPECT_EQ("eof\nclosed\n", RunShell("cat; echo eof; if [ -e /proc/$$/fd/57 ]; then echo open; else echo closed; fi"));
    close(57);
    ExpectNoChildren();
}

TEST(RunAndCapture, TimeoutKillsAndReaps)
{
    // The shell prints its pid and exec lets sleep keep that pid, so the printed number names the
    // process the 300 ms timeout must kill.
    std::string out = RunShell("echo $$; exec sleep 1000000", 300);
    bool ok = false;
    long pid = static_cast<long>(zvk::CStringUtil::StringToInt(out, &ok));
    ASSERT_TRUE(ok) << out;
    EXPECT_FALSE(ProcExists(pid));
    ExpectNoChildren();

    // A child that closes its output but lingers is still bounded.
    out = RunShell("echo $$; exec sleep 1000000 >&-", 300);
    pid = static_cast<long>(zvk::CStringUtil::StringToInt(out, &ok));
    ASSERT_TRUE(ok) << out;
    EXPECT_FALSE(ProcExists(pid));
    ExpectNoChildren();
}

TEST(RunAndCapture, OutputIsCappedAndEndlessWriterStopped)
{
    // cat /dev/zero writes without end; the result must be exactly kMaxCapture bytes and the
    // writer must be gone afterwards.
    std::string out = RunShell("echo $$; exec cat /dev/zero", 60000);
    ASSERT_EQ(CProcessUtil::kMaxCapture, out.size());
    bool ok = false;
    // The pid is parsed from the first line, before the zero bytes.
    long pid = static_cast<long>(zvk::CStringUtil::StringToInt(out.substr(0, out.find('\n')), &ok));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ProcExists(pid));
    ExpectNoChildren();
}

TEST(RunAndCapture, AddedEnvironmentReachesChildButNotItsCommandLine)
{
    // KORVO_T_OLD already exists in the parent, so the added "KORVO_T_OLD=new" must replace it in
    // the child.
    setenv("KORVO_T_OLD", "old", 1);
    // Three output lines: the expanded variables, the shell's command line with NULs turned into
    // spaces, and how many KORVO_T_OLD entries the child sees; the malformed "not-an-entry" must
    // not stop the run.
    std::string out = RunShell("echo \"$KORVO_T_SECRET|$KORVO_T_OLD|$KORVO_T_KEEP\"; tr '\\0' ' ' < /proc/$$/cmdline; echo;"
                          " env | grep -c '^KORVO_T_OLD='",
                          10000, {"KORVO_T_SECRET=s3cr3t value", "KORVO_T_OLD=new", "not-an-entry"});
    unsetenv("KORVO_T_OLD");
    std::vector<std::string> lines = zvk::CStringUtil::stringSplit(out, "\n", false);
    ASSERT_EQ(3u, lines.size()) << out;
    EXPECT_EQ("s3cr3t value|new|", lines[0]);
    // The secret travels in the environment only, so it must not appear in the child's argument
    // list.
    EXPECT_EQ(std::string::npos, lines[1].find("s3cr3t"));
    EXPECT_EQ("1", lines[2]); // replaced, not doubled
    ExpectNoChildren();
}

} // namespace
