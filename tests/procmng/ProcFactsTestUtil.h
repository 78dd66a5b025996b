#pragma once
// Test helpers for the /proc readers: a child process that stays alive until
// the test ends, and a capture of log messages.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/CLogMessage.h"

namespace procfacts_test {

// A child that runs `setup` (after fork, before exec) and then either execs
// argv[0] with argv, or, with an empty argv, blocks until the test ends.
// It reports readiness through a pipe so that the parent only looks at it
// once setup is done. Killed and reaped on destruction.
class CChild {
public:
    CChild(const std::vector<std::string>& argv, const std::function<void()>& setup = {})
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe(m_hold) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(m_hold[1]);
            if (setup) {
                setup();
            }
            // stdin is the hold pipe: "read x" in a shell blocks on it, and so
            // does the plain read below.
            dup2(m_hold[0], 0);
            if (argv.empty()) {
                (void)!write(ready[1], "r", 1);
                char c;
                (void)!read(0, &c, 1);
                _exit(0);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data()); // ready[1] is closed by exec (O_CLOEXEC)
            _exit(127);
        }
        close(ready[1]);
        close(m_hold[0]);
        char c;
        (void)!read(ready[0], &c, 1); // returns at the write, the exec, or the exit
        close(ready[0]);
        if (!argv.empty()) {
            // After exec the kernel has the new command line; give the shell a
            // moment to reach its blocking read.
            usleep(100 * 1000);
        }
    }
    ~CChild()
    {
        if (m_hold[1] >= 0) {
            close(m_hold[1]);
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_hold[2] = {-1, -1};
};

// Runs `body` in a forked child and answers its exit status; -1 when the
// child died of a signal or had not ended within nSeconds (it is killed
// then). A reader that blocks thus fails its test instead of hanging the
// suite. The body may chroot: only the child changes its root.
inline int RunInChild(const std::function<int()>& body, int nSeconds = 30)
{
    pid_t pid = fork();
    if (pid < 0) {
        return -2;
    }
    if (pid == 0) {
        _exit(body());
    }
    for (int i = 0; i < nSeconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A named check for RunChecksInChild.
struct stChildCheck {
    const char* pName;
    std::function<bool()> fn;
};

// Runs `setup` and then the checks in one guarded child. Answers "" when
// every check held, else what went wrong: the first failing check's name,
// "setup" when setup failed, or "timeout or signal".
inline std::string RunChecksInChild(const std::function<bool()>& setup, const std::vector<stChildCheck>& checks,
                                    int nSeconds = 30)
{
    int rc = RunInChild(
        [&]() {
            if (!setup()) {
                return 255;
            }
            for (size_t i = 0; i < checks.size() && i < 200; ++i) {
                if (!checks[i].fn()) {
                    return static_cast<int>(i) + 1;
                }
            }
            return 0;
        },
        nSeconds);
    if (rc == 0) {
        return "";
    }
    if (rc == 255) {
        return "setup";
    }
    if (rc > 0 && static_cast<size_t>(rc) <= checks.size()) {
        return checks[rc - 1].pName;
    }
    return "timeout or signal";
}

// Records every log message while alive.
class CLogCapture {
public:
    struct stMsg {
        int nLevel;
        std::string strModule;
        std::string strText;
    };
    CLogCapture()
    {
        zvk::CLogMessage::GetInstance()->SetSink([this](int level, const std::string& module, int, const std::string& text) {
            std::lock_guard<std::mutex> g(m_mtx);
            m_msgs.push_back({level, module, text});
        });
    }
    ~CLogCapture() { zvk::CLogMessage::GetInstance()->SetSink({}); }
    std::vector<stMsg> messages()
    {
        std::lock_guard<std::mutex> g(m_mtx);
        return m_msgs;
    }
    bool contains(const std::string& text)
    {
        for (const stMsg& m : messages()) {
            if (m.strText.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_mtx;
    std::vector<stMsg> m_msgs;
};

} // namespace procfacts_test
