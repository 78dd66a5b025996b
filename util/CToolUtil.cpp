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
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                // A relative path keeps the ".." it cannot fold.
                parts.push_back(part);
            }
            // An absolute path never climbs above "/".
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    if (absolute) {
        out = "/";
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            out += '/';
        }
        out += parts[i];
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
