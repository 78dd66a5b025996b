#include "CToolUtil.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace zvk {

namespace {
std::atomic<CToolUtil::SleepHook> g_sleepHook{nullptr};
}

void CToolUtil::SetSleepHookForTest(SleepHook hook)
{
    g_sleepHook.store(hook);
}

void CToolUtil::msleep(uint32_t ms)
{
    if (SleepHook hook = g_sleepHook.load()) {
        hook(ms);
        return;
    }
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000);
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

std::string CToolUtil::NormalizePath(const std::string& path)
{
    if (path.empty()) {
        return std::string();
    }
    const bool absolute = (path[0] == '/');
    // Parts are appended to `out` as they come and cut off again by "..";
    // a part never holds "/", so the last one starts after the last "/".
    // (Configuration readers normalise a path or two per included file, so
    // no string per part.)
    const size_t base = absolute ? 1 : 0;
    std::string out(absolute ? "/" : "");
    out.reserve(path.size() + 1);
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        const char* part = path.data() + pos;
        const size_t len = slash - pos;
        pos = slash + 1;
        if (len == 0 || (len == 1 && part[0] == '.')) {
            continue;
        }
        if (len == 2 && part[0] == '.' && part[1] == '.') {
            if (out.size() > base) {
                const size_t lastSlash = out.rfind('/');
                const size_t lastStart = (lastSlash == std::string::npos) ? 0 : lastSlash + 1;
                if (out.compare(lastStart, std::string::npos, "..") != 0) {
                    out.resize(lastStart == base ? base : lastStart - 1); // the part and the "/" before it
                    continue;
                }
            }
            if (absolute) {
                continue; // an absolute path never climbs above "/"
            }
            // A relative path keeps the ".." it cannot fold.
        }
        if (out.size() > base) {
            out += '/';
        }
        out.append(part, len);
    }
    if (out.empty()) {
        out = ".";
    }
    return out;
}

std::string CToolUtil::GetApplicationDirPath()
{
    char buf[PATH_MAX + 1]; // the link text is cut at PATH_MAX bytes
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) {
        return std::string();
    }
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    if (slash == 0) {
        return "/";
    }
    return exe.substr(0, slash);
}

} // namespace zvk
