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
