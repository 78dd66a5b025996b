#include "ProcExeHelperUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "util/CGetTickClock.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

namespace {

const char* const kModule = "ProcExeHelperUtil";

const int32_t kDefaultTimeoutMs = 120000;
// One read takes at most this much; the size limit is checked after each
// read, so the output can pass it by at most one block.
const size_t kReadBlockSize = 2048;
// Collection stops once this much has been gathered.
const size_t kOutputLimit = 10240;
// Each readiness wait is bounded so that the time limit is re-checked at
// least this often.
const int kReadyWaitMs = 5000;
// After end of data nothing more can arrive; the loop then only waits for
// the child's end or the time limit, without spinning on the closed pipe.
const uint32_t kEofPauseMs = 10;
// A child gets this long to end after SIGTERM before it is killed.
const int kTermGraceSteps = 100;
const uint32_t kTermGraceStepMs = 10;

const char kExecFailPrefix[] = "fail to execle child , execlp ret:";
const char kExecFailMiddle[] = ", error code:";

// Async-signal-safe: appends the decimal form of `value` at `pos` in `buf`
// (capacity `cap`), returning the new end. Used in the child after fork,
// where neither allocation nor stdio may be used.
size_t AppendDecimal(char* buf, size_t pos, size_t cap, long value)
{
    char digits[24]; // a 64-bit value has at most 20 digits and a sign
    size_t n = 0;
    unsigned long mag = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0 && n < sizeof(digits));
    if (value < 0 && pos < cap) {
        buf[pos++] = '-';
    }
    while (n > 0 && pos < cap) {
        buf[pos++] = digits[--n];
    }
    return pos;
}

size_t AppendText(char* buf, size_t pos, size_t cap, const char* text)
{
    while (*text != '\0' && pos < cap) {
        buf[pos++] = *text++;
    }
    return pos;
}

// Moves a pipe end off descriptors 0-2: 0 means "not open" in the runner's
// fields, and in the child dup2 of an end already sitting on 1 or 2 would be
// a no-op that leaves close-on-exec set on the child's stdout or stderr.
bool MoveAboveStdFds(int& fd)
{
    if (fd > 2) {
        return true;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return false;
    }
    close(fd);
    fd = moved;
    return true;
}

} // namespace

ProcExeHelperUtil::ProcExeHelperUtil()
    : readFd(0),
      writeFd(0),
      timeoutMs(kDefaultTimeoutMs),
      nChildPid(0),
      bChildReaped(false),
      nChildWaitStatus(-1),
      bTermSent(false),
      bKillSent(false)
{
}

ProcExeHelperUtil::~ProcExeHelperUtil()
{
    ClosePipe();
    if (nChildPid > 0 && !bChildReaped) {
        TerminateAndReap(nChildPid);
    }
}

void ProcExeHelperUtil::ClosePipe()
{
    if (readFd != 0) {
        close(readFd);
        readFd = 0;
    }
    if (writeFd != 0) {
        close(writeFd);
        writeFd = 0;
    }
}

bool ProcExeHelperUtil::InitPipe()
{
    int fds[2];
    // Close-on-exec: the ends must not leak into children started elsewhere
    // in the agent; the child's own copies on 1 and 2 are made by dup2,
    // which clears the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readFd = fds[0];
    writeFd = fds[1];
    int r = readFd;
    int w = writeFd;
    bool moved = MoveAboveStdFds(r);
    readFd = r;
    moved = MoveAboveStdFds(w) && moved;
    writeFd = w;
    if (!moved) {
        return false;
    }
    int flags = fcntl(readFd, F_GETFL);
    if (flags == -1) {
        return false;
    }
    if (fcntl(readFd, F_SETFL, flags | O_NONBLOCK) == -1) {
        return false;
    }
    return true;
}

bool ProcExeHelperUtil::StartChild(pid_t& pid, const std::string& path, uint32_t number, const std::string& extra)
{
    // Everything the child needs is prepared here: after fork it may only
    // make async-signal-safe calls.
    const std::string strNumber = zvk::CStringUtil::UIntToString(number);
    if (strNumber.empty()) {
        KORVO_LOG(zvk::LOG_ERROR, kModule, "failed to convert %u to string", number);
        return false;
    }
    if (!InitPipe()) {
        KORVO_LOG(zvk::LOG_ERROR, kModule, "Failed to init pipe");
        return false;
    }
    const char* pPath = path.c_str();
    const char* pNumber = strNumber.c_str();
    const char* pExtra = extra.empty() ? nullptr : extra.c_str();
    char failMsg[128]; // prefix, two numbers and the middle text fit easily

    pid = fork();
    if (pid == -1) {
        KORVO_LOG(zvk::LOG_ERROR, kModule, "syscall fork error, errno %d", errno);
        return false;
    }
    if (pid == 0) {
        close(readFd);
        readFd = 0;
        dup2(writeFd, STDOUT_FILENO);
        dup2(writeFd, STDERR_FILENO);
        close(writeFd);
        writeFd = 0;
        int ret = execl(pPath, pPath, pNumber, pExtra, static_cast<char*>(nullptr));
        int err = errno;
        size_t len = AppendText(failMsg, 0, sizeof(failMsg), kExecFailPrefix);
        len = AppendDecimal(failMsg, len, sizeof(failMsg), ret);
        len = AppendText(failMsg, len, sizeof(failMsg), kExecFailMiddle);
        len = AppendDecimal(failMsg, len, sizeof(failMsg), err);
        ssize_t written = write(STDERR_FILENO, failMsg, len);
        (void)written; // nothing more can be done from here
        close(STDERR_FILENO);
        close(STDOUT_FILENO);
        _exit(0);
    }
    nChildPid = pid;
    bChildReaped = false;
    nChildWaitStatus = -1;
    bTermSent = false;
    bKillSent = false;
    close(writeFd);
    writeFd = 0;
    return true;
}

pid_t ProcExeHelperUtil::TryReap(pid_t pid)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid && pid == nChildPid) {
        bChildReaped = true;
        nChildWaitStatus = status;
    }
    return r;
}

void ProcExeHelperUtil::TerminateAndReap(pid_t pid)
{
    if (pid <= 0) {
        return;
    }
    // Called only for a child not yet reaped by this runner. While waitpid
    // reports it as running it is ours and unreaped, so its pid cannot have
    // been given to another process; once reaped, or when it is not our
    // child at all, it must not be signalled. (This holds as long as SIGCHLD
    // is not ignored and nobody else reaps our children.)
    if (TryReap(pid) != 0) {
        return;
    }
    kill(pid, SIGTERM);
    bTermSent = true;
    for (int i = 0; i < kTermGraceSteps; ++i) {
        zvk::CToolUtil::msleep(kTermGraceStepMs);
        if (TryReap(pid) != 0) {
            return;
        }
    }
    kill(pid, SIGKILL);
    bKillSent = true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid && pid == nChildPid) {
        bChildReaped = true;
        nChildWaitStatus = status;
    }
}

bool ProcExeHelperUtil::ReadChildOutput(pid_t pid, std::string& output)
{
    if (pid <= 0) {
        // waitpid and kill would address a whole process group (or every
        // process) here.
        KORVO_LOG(zvk::LOG_WARN, kModule, "refuse to read child output of pid %d", static_cast<int>(pid));
        return true;
    }
    char buf[kReadBlockSize] = {0}; // one read, at most 2048 bytes
    size_t nCollected = 0;
    zvk::CGetTickClock* pClock = zvk::CGetTickClock::GetInstance();
    const uint64_t nStart = pClock->GetClock();
    uint64_t nNow = nStart;
    const uint64_t nLimitMs = timeoutMs > 0 ? static_cast<uint64_t>(timeoutMs) : 0;
    // False once waitpid has reaped the child or denied it is ours: from
    // then on its pid may name an unrelated process and must not be used.
    bool bUnreaped = true;

    for (;;) {
        bool bEof = readFd == 0; // nothing to read from a closed pipe
        if (!bEof) {
            // poll rather than select: the agent may hold more than
            // FD_SETSIZE descriptors, and an fd_set cannot name those.
            struct pollfd pfd;
            pfd.fd = readFd;
            pfd.events = POLLIN;
            pfd.revents = 0;
            int ready = poll(&pfd, 1, kReadyWaitMs);
            if (ready > 0) {
                ssize_t n = read(readFd, buf, sizeof(buf));
                if (n > 0) {
                    output.append(buf, static_cast<size_t>(n));
                    memset(buf, 0, static_cast<size_t>(n));
                    nCollected += static_cast<size_t>(n);
                } else if (n == -1) {
                    KORVO_LOG(zvk::LOG_ERROR, kModule, "parent proc read error:%d", errno);
                    break;
                } else {
                    bEof = true;
                }
            }
        }
        if (bEof) {
            zvk::CToolUtil::msleep(kEofPauseMs);
        }
        nNow = pClock->GetClock();

        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            bUnreaped = false;
            if (pid == nChildPid) {
                bChildReaped = true;
                nChildWaitStatus = status;
            }
            break;
        }
        if (r < 0) {
            if (errno == EINTR) {
                break; // interrupted: the child is still ours and unreaped
            }
            bUnreaped = false;
            if (pid == nChildPid) {
                bChildReaped = true; // gone from our children; status unknown
            }
            if (errno == ECHILD) {
                KORVO_LOG(zvk::LOG_INFO, kModule, "child proc exit");
                break;
            }
            KORVO_LOG(zvk::LOG_ERROR, kModule, "waitpid err:%d", errno);
            break;
        }
        if (nCollected >= kOutputLimit || nNow - nStart >= nLimitMs) {
            break;
        }
    }

    if (bUnreaped) {
        TerminateAndReap(pid);
    }
    return true;
}
