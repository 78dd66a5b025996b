#pragma once
// Runs a program as a child process with one numeric argument and an
// optional text argument (the helper executable's command-line shape) and
// collects what the child writes on standard output and standard error,
// within a size limit and a time limit; then the child is terminated.
//
// One runner serves one child and one calling thread:
//   ProcExeHelperUtil runner;
//   pid_t pid; runner.StartChild(pid, path, number, extra);
//   runner.ReadChildOutput(pid, output);
//   runner.ClosePipe();
// The pipe descriptors are owned by the runner and closed by ClosePipe or
// the destructor. A child the runner started is never left behind: it is
// reaped by ReadChildOutput or, failing that, by the destructor.
#include <sys/types.h>

#include <cstdint>
#include <string>

class ProcExeHelperUtil {
public:
    ProcExeHelperUtil();
    ~ProcExeHelperUtil();
    ProcExeHelperUtil(const ProcExeHelperUtil&) = delete;
    ProcExeHelperUtil& operator=(const ProcExeHelperUtil&) = delete;

    // Closes each open pipe end and marks it closed (0).
    void ClosePipe();
    // Creates the pipe (both ends close-on-exec) and makes the read end
    // non-blocking. Descriptors created before a failure stay in the fields
    // until ClosePipe.
    bool InitPipe();
    // Starts `path` with argv {path, number, [extra]}; `extra` is passed only
    // when not empty. The child keeps the parent's environment. `pid` gets
    // fork's result (-1 when fork failed).
    bool StartChild(pid_t& pid, const std::string& path, uint32_t number, const std::string& extra);
    // Appends the child's output (stdout and stderr interleaved, raw bytes)
    // until the child ends, 10240 bytes have been collected (exceeded by at
    // most one read) or timeoutMs has passed on the tick clock (re-checked at
    // least every 5 seconds). A child still running is then sent SIGTERM and
    // reaped (SIGKILL after a grace period). Always true.
    bool ReadChildOutput(pid_t pid, std::string& output);

    // What happened to the child at the end of ReadChildOutput (or the
    // destructor): whether it had to be signalled, whether it is gone (reaped
    // here, or no longer our child), and its wait status when reaped here
    // (-1 otherwise).
    bool WasTermSent() const { return bTermSent; }
    bool WasKillSent() const { return bKillSent; }
    bool IsChildReaped() const { return bChildReaped; }
    int GetChildWaitStatus() const { return nChildWaitStatus; }

    int32_t readFd;    // read end of the output pipe; 0 when not open
    int32_t writeFd;   // write end of the output pipe; 0 when not open
    int32_t timeoutMs; // time limit for collecting output, tick-clock ms

private:
    // Signals `pid` only while it is this process's unreaped child (so its
    // pid cannot have been reused), then reaps it.
    void TerminateAndReap(pid_t pid);
    // Non-blocking wait that records the status when the child was reaped.
    // Returns waitpid's result (EINTR retried).
    pid_t TryReap(pid_t pid);

    pid_t nChildPid;      // child started by StartChild; 0 when none
    bool bChildReaped;    // nChildPid was reaped by this runner, or waitpid
                          // denied it was our child: never signal it again
    int nChildWaitStatus; // its wait status once reaped; -1 before
    bool bTermSent;       // the final SIGTERM was sent
    bool bKillSent;       // SIGTERM was ignored past the grace period
};
