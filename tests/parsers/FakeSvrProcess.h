#pragma once
// Test helper: a live process with a chosen executable path and command
// line. /bin/dash is copied to `exePath` and started as
//   exePath -c "read x" <args...>
// so it stays blocked reading a pipe this object holds, until the destructor
// closes the pipe and kills and reaps it. The parsers see a real /proc entry
// with exactly the executable name and words a test needs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

class FakeSvrProcess {
public:
    FakeSvrProcess(const std::string& exePath, const std::vector<std::string>& args)
    {
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(exePath).parent_path());
        // Several processes may share one executable: copy it once (a running
        // executable cannot be overwritten).
        if (!fs::exists(exePath))
            fs::copy_file("/bin/dash", exePath);
        fs::permissions(exePath, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

        std::vector<std::string> argv = {exePath, "-c", "read x"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);

        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        if (posix_spawn(&m_pid, exePath.c_str(), &fa, nullptr, cargv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        m_nWriteFd = fds[1];
        // posix_spawn returns once the exec has begun, but the new image's
        // arguments show in /proc a moment later: wait for them (up to 5 s).
        for (int i = 0; m_pid > 0 && i < 500 && !CmdLineReady(); ++i)
            usleep(10000);
    }
    ~FakeSvrProcess()
    {
        if (m_nWriteFd >= 0)
            close(m_nWriteFd);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    FakeSvrProcess(const FakeSvrProcess&) = delete;
    FakeSvrProcess& operator=(const FakeSvrProcess&) = delete;

    uint64_t pid() const { return static_cast<uint64_t>(m_pid); }
    bool ok() const { return m_pid > 0; }

private:
    bool CmdLineReady() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("read x") != std::string::npos;
    }

    pid_t m_pid = -1;
    int m_nWriteFd = -1;
};
