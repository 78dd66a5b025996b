#include "CProcessUtil.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CEnumDirSimple.h"
#include "CStringUtil.h"

extern char** environ;

namespace zvk {

namespace {

uint64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Owns one descriptor.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// A started child. The destructor kills and reaps a child that is still
// ours, so no path out of RunAndCapture leaves a zombie or a runaway. The
// pid is signalled only while it is not yet reaped: after a successful
// waitpid the number may already belong to another process.
class CChild {
public:
    explicit CChild(pid_t pid) : m_pid(pid) {}
    ~CChild()
    {
        if (!m_bReaped) {
            kill();
            waitBlocking();
        }
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // True once the child has exited and been reaped.
    bool poll()
    {
        if (m_bReaped) {
            return true;
        }
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            // ECHILD: someone else (SIGCHLD ignored) already collected it.
            m_bReaped = true;
        }
        return m_bReaped;
    }
    void kill()
    {
        if (!m_bReaped) {
            ::kill(m_pid, SIGKILL);
        }
    }
    void waitBlocking()
    {
        while (!m_bReaped) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, 0);
            if (r == m_pid || (r < 0 && errno != EINTR)) {
                m_bReaped = true;
            }
        }
    }

private:
    pid_t m_pid;
    bool m_bReaped = false;
};

// The child's environment: ours, with every NAME given in envAdd replaced
// by the added entry (so the added value is the one getenv finds).
std::vector<std::string> BuildEnv(const std::vector<std::string>& envAdd)
{
    std::vector<std::string> names;
    for (const std::string& e : envAdd) {
        size_t eq = e.find('=');
        if (eq != std::string::npos && eq != 0) {
            names.push_back(e.substr(0, eq + 1)); // "NAME="
        }
    }
    std::vector<std::string> env;
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
        bool replaced = false;
        for (const std::string& n : names) {
            if (std::strncmp(*p, n.c_str(), n.size()) == 0) {
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            env.emplace_back(*p);
        }
    }
    for (const std::string& e : envAdd) {
        size_t eq = e.find('=');
        if (eq != std::string::npos && eq != 0) {
            env.push_back(e);
        }
    }
    return env;
}

std::vector<char*> ToCharVec(std::vector<std::string>& strs)
{
    std::vector<char*> out;
    out.reserve(strs.size() + 1);
    for (std::string& s : strs) {
        out.push_back(&s[0]);
    }
    out.push_back(nullptr);
    return out;
}

// Keeps posix_spawn file actions alive for the duration of one spawn.
class CSpawnActions {
public:
    CSpawnActions() { m_ok = posix_spawn_file_actions_init(&m_fa) == 0; }
    ~CSpawnActions()
    {
        if (m_ok) {
            posix_spawn_file_actions_destroy(&m_fa);
        }
    }
    CSpawnActions(const CSpawnActions&) = delete;
    CSpawnActions& operator=(const CSpawnActions&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_fa; }

private:
    posix_spawn_file_actions_t m_fa;
    bool m_ok = false;
};

} // namespace

std::string CProcessUtil::GetProcessExePath(uint64_t pid, int /*flag1*/, int /*flag2*/)
{
    std::string link = "/proc/" + CStringUtil::UIntToString(pid) + "/exe";
    char buf[PATH_MAX + 64]; // PATH_MAX plus room for " (deleted)"; longer is refused
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) {
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n));
}

long CProcessUtil::GetClockTicks()
{
    long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? ticks : 0;
}

std::vector<uint64_t> CProcessUtil::GetThreadIds(uint64_t pid)
{
    std::vector<uint64_t> ids;
    CEnumDirSimple dir("/proc/" + CStringUtil::UIntToString(pid) + "/task");
    while (true) {
        std::string entry = dir.GetNext();
        if (entry.empty()) {
            break;
        }
        const std::string& name = dir.lastName();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        bool ok = false;
        int64_t tid = CStringUtil::StringToInt(name, &ok);
        if (ok && tid > 0) {
            ids.push_back(static_cast<uint64_t>(tid));
        }
    }
    return ids;
}

std::string CProcessUtil::RunAndCapture(const std::string& program, const std::vector<std::string>& args,
                                        uint32_t timeoutMs, const std::vector<std::string>& envAdd)
{
    if (program.empty()) {
        return std::string();
    }
    // Everything the child needs is built before it starts: posix_spawn runs
    // no code of ours in the child, which keeps it safe in threaded callers.
    std::vector<std::string> argStrs;
    argStrs.reserve(args.size() + 1);
    argStrs.push_back(program);
    argStrs.insert(argStrs.end(), args.begin(), args.end());
    std::vector<char*> argv = ToCharVec(argStrs);
    std::vector<std::string> envStrs = BuildEnv(envAdd);
    std::vector<char*> envp = ToCharVec(envStrs);

    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        return std::string();
    }
    CFd readEnd(pfd[0]);
    CFd writeEnd(pfd[1]);

    CSpawnActions fa;
    if (!fa.ok() ||
        posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(fa.get(), writeEnd.get(), STDOUT_FILENO) != 0 ||
        // Nothing of ours beyond stdin/stdout/stderr reaches the child, even
        // descriptors that other threads opened without O_CLOEXEC.
        posix_spawn_file_actions_addclosefrom_np(fa.get(), STDERR_FILENO + 1) != 0) {
        return std::string();
    }

    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), fa.get(), nullptr, argv.data(), envp.data()) != 0 || pid <= 0) {
        return std::string();
    }
    CChild child(pid);
    writeEnd.reset(); // EOF on readEnd once the child (and its heirs) close stdout

    std::string out;
    char buf[64 * 1024]; // one read; the total kept is bounded by kMaxCapture
    const uint64_t deadline = NowMs() + timeoutMs;
    bool eof = false;
    bool timedOut = false;
    while (!eof) {
        uint64_t now = NowMs();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        struct pollfd p;
        p.fd = readEnd.get();
        p.events = POLLIN;
        p.revents = 0;
        uint64_t wait = deadline - now;
        int r = ::poll(&p, 1, static_cast<int>(wait > 1000 ? 1000 : wait));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (r == 0) {
            continue;
        }
        ssize_t n = ::read(readEnd.get(), buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            break;
        }
        if (n == 0) {
            eof = true;
            break;
        }
        size_t room = kMaxCapture - out.size();
        size_t keep = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        out.append(buf, keep);
        if (out.size() >= kMaxCapture) {
            // Enough kept: a child that keeps writing is not waited for.
            child.kill();
            break;
        }
    }
    readEnd.reset();

    // Stdout is closed (or we gave up on it); the child still gets the rest
    // of its time to exit before it is killed.
    if (!timedOut) {
        while (!child.poll()) {
            if (NowMs() >= deadline) {
                timedOut = true;
                break;
            }
            struct timespec ts = {0, 5 * 1000000L};
            nanosleep(&ts, nullptr);
        }
    }
    if (timedOut) {
        child.kill();
    }
    child.waitBlocking();
    return out;
}

CProcessUtil* GetProcessUtil()
{
    static CProcessUtil s_instance;
    return &s_instance;
}

} // namespace zvk
