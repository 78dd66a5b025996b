#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/ProcExeHelperUtil.h"
#include "util/CGetTickClock.h"
#include "util/CLogMessage.h"

namespace {

struct LogCapture {
    std::vector<std::string> lines;
    LogCapture()
    {
        zvk::CLogMessage::GetInstance()->SetSink([this](int level, const std::string& module, int, const std::string& text) {
            lines.push_back(std::to_string(level) + " " + module + " " + text);
        });
    }
    ~LogCapture() { zvk::CLogMessage::GetInstance()->SetSink(nullptr); }
    bool Has(const std::string& line) const
    {
        for (const auto& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
};

// Executable shell scripts in a private temporary directory. The runner
// passes the number as $1 and the extra text, when given, as $2.
class CScriptDir {
public:
    CScriptDir()
    {
        char tmpl[] = "/tmp/korvo-runner-XXXXXX";
        m_strDir = mkdtemp(tmpl);
    }
    ~CScriptDir()
    {
        for (const auto& p : m_vecFiles) {
            unlink(p.c_str());
        }
        rmdir(m_strDir.c_str());
    }
    std::string Write(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        std::string path = m_strDir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), mode);
        m_vecFiles.push_back(path);
        return path;
    }
    const std::string& Dir() const { return m_strDir; }

private:
    std::string m_strDir;
    std::vector<std::string> m_vecFiles;
};

bool ProcExists(pid_t pid)
{
    struct stat st;
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

struct RunResult {
    bool bStarted = false;
    pid_t pid = -1;
    std::string output;
    bool bTermSent = false;
    bool bKillSent = false;
    bool bReaped = false;
    int nStatus = -1;
};

RunResult RunChild(const std::string& path, uint32_t number, const std::string& extra, int32_t timeoutMs = 120000)
{
    RunResult res;
    ProcExeHelperUtil runner;
    runner.timeoutMs = timeoutMs;
    res.bStarted = runner.StartChild(res.pid, path, number, extra);
    if (!res.bStarted) {
        return res;
    }
    EXPECT_TRUE(runner.ReadChildOutput(res.pid, res.output));
    runner.ClosePipe();
    res.bTermSent = runner.WasTermSent();
    res.bKillSent = runner.WasKillSent();
    res.bReaped = runner.IsChildReaped();
    res.nStatus = runner.GetChildWaitStatus();
    return res;
}

// Fake tick clock: every reading is a minute later than the one before.
std::atomic<uint64_t> g_fakeTicks{0};
uint64_t MinuteStepClock()
{
    return g_fakeTicks.fetch_add(60000) + 60000;
}

} // namespace

TEST(ProcExeHelperUtil, ConstructedClosedWithDefaultTimeLimit)
{
    ProcExeHelperUtil runner;
    EXPECT_EQ(0, runner.readFd);
    EXPECT_EQ(0, runner.writeFd);
    EXPECT_EQ(120000, runner.timeoutMs);
}

// Children that end by themselves: their output is collected, they are
// reaped by the collection loop and never signalled (after reaping, their
// pid may already belong to an unrelated process).
TEST(ProcExeHelperUtil, ChildThatEndsIsCollectedAndNeverSignalled)
{
    CScriptDir dir;
    const std::string noExec = dir.Write("noexec", "echo never", 0644);
    struct Case {
        const char* name;
        std::string path;
        uint32_t number;
        std::string extra;
        std::string expected;
    } cases[] = {
        {"short line", dir.Write("line", "echo \"line $1 $2\""), 7, "x", "line 7 x\n"},
        {"number is unsigned decimal", dir.Write("num", "echo \"$1\""), 4294967295u, "", "4294967295\n"},
        {"empty extra gives one argument", dir.Write("argc1", "echo \"$#\""), 1, "", "1\n"},
        {"extra with blanks stays one argument", dir.Write("argc2", "echo \"$# [$2]\""), 1, "a b", "2 [a b]\n"},
        {"stderr is collected too", dir.Write("err", "echo out; echo err >&2"), 0, "", "out\nerr\n"},
        {"environment is kept", dir.Write("env", "echo \"$KORVO_RUNNER_TEST\""), 0, "", "kept\n"},
        {"missing program", dir.Dir() + "/missing", 1, "",
         "fail to execle child , execlp ret:-1, error code:" + std::to_string(ENOENT)},
        {"program not executable", noExec, 1, "",
         "fail to execle child , execlp ret:-1, error code:" + std::to_string(EACCES)},
    };
    setenv("KORVO_RUNNER_TEST", "kept", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult res = RunChild(c.path, c.number, c.extra);
        ASSERT_TRUE(res.bStarted);
        EXPECT_EQ(c.expected, res.output);
        EXPECT_FALSE(res.bTermSent);
        EXPECT_TRUE(res.bReaped);
        // A failed exec also ends the child with status 0.
        EXPECT_TRUE(WIFEXITED(res.nStatus));
        EXPECT_EQ(0, WEXITSTATUS(res.nStatus));
        EXPECT_FALSE(ProcExists(res.pid));
    }
    unsetenv("KORVO_RUNNER_TEST");
}

TEST(ProcExeHelperUtil, EndlessOutputStopsAtTheSizeLimit)
{
    CScriptDir dir;
    RunResult res = RunChild(dir.Write("yes", "exec yes 0123456789abcdef"), 1, "");
    ASSERT_TRUE(res.bStarted);
    EXPECT_GE(res.output.size(), 10240u);
    EXPECT_LE(res.output.size(), 10240u + 2047u); // at most one read past it
    EXPECT_EQ(0u, res.output.find("0123456789abcdef\n0123456789abcdef\n"));
    EXPECT_TRUE(res.bTermSent);
    EXPECT_FALSE(res.bKillSent);
    EXPECT_TRUE(res.bReaped);
    EXPECT_TRUE(WIFSIGNALED(res.nStatus));
    EXPECT_EQ(SIGTERM, WTERMSIG(res.nStatus));
    EXPECT_FALSE(ProcExists(res.pid));
}

// A silent child that holds its output open: the limit is seen after the
// bounded readiness wait.
TEST(ProcExeHelperUtil, SilentChildStopsAtTheTimeLimit)
{
    CScriptDir dir;
    RunResult res = RunChild(dir.Write("silent", "exec sleep 100"), 1, "", 100);
    ASSERT_TRUE(res.bStarted);
    EXPECT_EQ("", res.output);
    EXPECT_TRUE(res.bTermSent);
    EXPECT_TRUE(res.bReaped);
    EXPECT_TRUE(WIFSIGNALED(res.nStatus));
    EXPECT_EQ(SIGTERM, WTERMSIG(res.nStatus));
    EXPECT_FALSE(ProcExists(res.pid));
}

// The default limit counts on the agent's tick clock. The child closes its
// output and lives on: the loop must neither end at end of data nor spin,
// and stops once the clock has moved 120 s.
TEST(ProcExeHelperUtil, DefaultTimeLimitFollowsTheTickClock)
{
    CScriptDir dir;
    const std::string path = dir.Write("closed", "exec >/dev/null 2>&1; exec sleep 100");
    zvk::CGetTickClock::GetInstance()->SetSourceForTest(&MinuteStepClock);
    RunResult res = RunChild(path, 1, "");
    zvk::CGetTickClock::GetInstance()->SetSourceForTest(nullptr);
    ASSERT_TRUE(res.bStarted);
    EXPECT_EQ("", res.output);
    EXPECT_TRUE(res.bTermSent);
    EXPECT_TRUE(res.bReaped);
    EXPECT_TRUE(WIFSIGNALED(res.nStatus));
    EXPECT_FALSE(ProcExists(res.pid));
}

// A child ignoring SIGTERM is killed after the grace period and reaped: no
// zombie is left behind.
TEST(ProcExeHelperUtil, ChildIgnoringTermIsKilledAndReaped)
{
    CScriptDir dir;
    const std::string path = dir.Write("stubborn", "trap '' TERM; exec >/dev/null 2>&1; exec sleep 100");
    RunResult res = RunChild(path, 1, "", 1);
    ASSERT_TRUE(res.bStarted);
    EXPECT_TRUE(res.bTermSent);
    EXPECT_TRUE(res.bKillSent);
    EXPECT_TRUE(res.bReaped);
    EXPECT_TRUE(WIFSIGNALED(res.nStatus));
    EXPECT_EQ(SIGKILL, WTERMSIG(res.nStatus));
    EXPECT_FALSE(ProcExists(res.pid));
}

// A pid that is not (or no longer) our child stands for a reused pid: it is
// never signalled. Pids 0 and below would address process groups.
TEST(ProcExeHelperUtil, PidThatIsNotOurChildIsNeverSignalled)
{
    // An unrelated process: a grandchild, re-parented once its parent ends.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t mid = fork();
    ASSERT_GE(mid, 0);
    if (mid == 0) {
        pid_t grand = fork();
        if (grand == 0) {
            execl("/bin/sleep", "sleep", "100", static_cast<char*>(nullptr));
            _exit(127);
        }
        ssize_t n = write(fds[1], &grand, sizeof(grand));
        _exit(n == sizeof(grand) ? 0 : 1);
    }
    pid_t stranger = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(stranger)), read(fds[0], &stranger, sizeof(stranger)));
    close(fds[0]);
    close(fds[1]);
    int st = 0;
    ASSERT_EQ(mid, waitpid(mid, &st, 0));
    ASSERT_GT(stranger, 0);

    LogCapture log;
    {
        ProcExeHelperUtil runner;
        std::string out;
        EXPECT_TRUE(runner.ReadChildOutput(stranger, out));
        EXPECT_FALSE(runner.WasTermSent());
        EXPECT_TRUE(runner.ReadChildOutput(0, out));
        EXPECT_TRUE(runner.ReadChildOutput(-1, out));
        EXPECT_FALSE(runner.WasTermSent());
        EXPECT_EQ("", out);
    }
    EXPECT_TRUE(log.Has("4 ProcExeHelperUtil child proc exit"));
    EXPECT_EQ(0, kill(stranger, 0)) << "the unrelated process was signalled";
    kill(stranger, SIGKILL);
}

// Pipe ends are owned: close-on-exec while open, closed by ClosePipe and by
// the destructor, which also ends and reaps a child never collected.
TEST(ProcExeHelperUtil, PipeAndChildAreReleasedByTheRunner)
{
    CScriptDir dir;
    const std::string path = dir.Write("sleeper", "exec sleep 100");

    ProcExeHelperUtil closer;
    ASSERT_TRUE(closer.InitPipe());
    int r = closer.readFd;
    int w = closer.writeFd;
    EXPECT_GT(r, 2);
    EXPECT_GT(w, 2);
    EXPECT_TRUE(fcntl(r, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(w, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(r, F_GETFL) & O_NONBLOCK);
    closer.ClosePipe();
    EXPECT_EQ(0, closer.readFd);
    EXPECT_EQ(0, closer.writeFd);
    EXPECT_EQ(-1, fcntl(r, F_GETFD));
    EXPECT_EQ(-1, fcntl(w, F_GETFD));

    pid_t pid = -1;
    int readEnd = -1;
    {
        ProcExeHelperUtil runner;
        ASSERT_TRUE(runner.StartChild(pid, path, 1, ""));
        readEnd = runner.readFd;
        EXPECT_EQ(0, runner.writeFd); // the parent keeps only the read end
        EXPECT_TRUE(ProcExists(pid));
    }
    EXPECT_EQ(-1, fcntl(readEnd, F_GETFD));
    EXPECT_FALSE(ProcExists(pid));
}

// With the standard descriptors closed, the pipe would land on 0-2, where 0
// reads as "not open" and the child's dup2 would be a no-op.
TEST(ProcExeHelperUtil, WorksWithStandardDescriptorsClosed)
{
    CScriptDir dir;
    const std::string path = dir.Write("hello", "echo \"hello $1\"; echo oops >&2");
    pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        close(0);
        close(1);
        close(2);
        ProcExeHelperUtil runner;
        pid_t pid = -1;
        if (!runner.StartChild(pid, path, 5, "")) {
            _exit(1);
        }
        std::string out;
        runner.ReadChildOutput(pid, out);
        _exit(out == "hello 5\noops\n" ? 0 : 2);
    }
    int st = 0;
    ASSERT_EQ(tester, waitpid(tester, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

// An agent may hold more descriptors than an fd_set can name.
TEST(ProcExeHelperUtil, WorksWithPipeAboveFdSetSize)
{
    struct rlimit lim;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    const rlim_t needed = FD_SETSIZE + 64;
    if (lim.rlim_max < needed) {
        GTEST_SKIP() << "descriptor limit too low";
    }
    struct rlimit raised = lim;
    if (raised.rlim_cur < needed) {
        raised.rlim_cur = needed;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
    }
    std::vector<int> fillers;
    int fd;
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < FD_SETSIZE + 8) {
        fillers.push_back(fd);
    }
    if (fd >= 0) {
        fillers.push_back(fd);
    }

    CScriptDir dir;
    ProcExeHelperUtil runner;
    pid_t pid = -1;
    ASSERT_TRUE(runner.StartChild(pid, dir.Write("high", "echo high"), 1, ""));
    EXPECT_GE(runner.readFd, FD_SETSIZE);
    std::string out;
    runner.ReadChildOutput(pid, out);
    EXPECT_EQ("high\n", out);
    EXPECT_TRUE(runner.IsChildReaped());

    for (int f : fillers) {
        close(f);
    }
    setrlimit(RLIMIT_NOFILE, &lim);
}

TEST(ProcExeHelperUtil, PipeFailureIsLoggedAndRefused)
{
    struct rlimit lim;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    // Descriptors 0-2 are open, so no new descriptor fits under a limit of 3.
    struct rlimit tight = lim;
    tight.rlim_cur = 3;
    LogCapture log;
    ProcExeHelperUtil runner;
    pid_t pid = 12345;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    bool started = runner.StartChild(pid, "/bin/true", 1, "");
    setrlimit(RLIMIT_NOFILE, &lim);
    EXPECT_FALSE(started);
    EXPECT_EQ(12345, pid); // no fork happened
    EXPECT_TRUE(log.Has("2 ProcExeHelperUtil Failed to init pipe"));
}
