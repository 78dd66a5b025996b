#include "ContainerEntry.h"

#include <unistd.h>

#include <cstdio>
#include <list>

#include "ModuleMetadata/korvoProcMng/BootTime.h"
#include "ModuleMetadata/korvoProcMng/CProcItem.h"
#include "ModuleMetadata/korvoProcMng/Proc_linux.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

namespace {

constexpr size_t kNsLinkBufSize = 256;   // a longer link target is cut at 256 bytes
constexpr size_t kCmdlineHeadBufSize = 512; // at most 511 bytes read; the head is the first element within them
constexpr int32_t kMaxContainerProcs = 256; // container processes compared at most

bool ReadNsLink(const std::string& strPath, std::string& strOut)
{
    char buf[kNsLinkBufSize];
    ssize_t n = readlink(strPath.c_str(), buf, sizeof(buf));
    if (n < 0) {
        return false;
    }
    strOut.assign(buf, static_cast<size_t>(n));
    return true;
}

} // namespace

bool IsSamePidNamespace(uint32_t nPid)
{
    std::string strTarget;
    if (!CStringUtil::strprintf(strTarget, "/proc/%u/ns/pid", nPid)) {
        return true;
    }
    std::string strOwn;
    std::string strOther;
    if (!ReadNsLink("/proc/self/ns/pid", strOwn) || !ReadNsLink(strTarget, strOther)) {
        return true;
    }
    return strOwn.empty() || strOther.empty() || strOwn == strOther;
}

bool ReadCmdlineHead(uint32_t nPid, std::string& strHead)
{
    std::string strPath;
    if (!CStringUtil::strprintf(strPath, "/proc/%u/cmdline", nPid)) {
        return false;
    }
    // The container's /proc may be a tree its owner wrote: ReadSmallFile
    // opens without blocking and only a regular file, so a FIFO there cannot
    // hold us in open(), nor a device feed us.
    char buf[kCmdlineHeadBufSize];
    size_t n = sizeof(buf);
    if (!ReadSmallFile(strPath, buf, n)) {
        return false;
    }
    strHead.assign(buf);
    return true;
}

bool EnterContainerRoot(uint32_t& nPid)
{
    // Boot time, tick rate and the terminal table come from the host's /proc,
    // before the root changes.
    InitBootTime();

    CProcItem target;
    target.nPid = nPid;
    if (!FillProcItem(target)) {
        std::printf("get docker inner proc info failed\n");
        return false;
    }
    std::string strHead;
    if (!ReadCmdlineHead(nPid, strHead)) {
        std::printf("failed get cmdline of %u\n", nPid);
        return false;
    }
    std::string strRoot;
    CStringUtil::strprintf(strRoot, "/proc/%u/root", nPid);
    // Without the chdir the working directory stays on the host: relative
    // paths would resolve there and ".." would climb out of the new root.
    if (chroot(strRoot.c_str()) != 0 || chdir("/") != 0) {
        std::printf("failed to chroot%s\n", strRoot.c_str());
        return false;
    }

    std::list<CProcItem> lstItems;
    ListProcItems(lstItems, kMaxContainerProcs, true, 0);
    if (lstItems.empty()) {
        std::printf("failed to get proc list inner docker namespace\n");
        return false;
    }
    // Both executable paths are the container's view: the target's exe link
    // was read from the host, but the kernel resolves it against the
    // target's root.
    for (const auto& item : lstItems) {
        if (item.strExePath != target.strExePath) {
            continue;
        }
        std::string strItemHead;
        if (!ReadCmdlineHead(item.nPid, strItemHead)) {
            continue;
        }
        if (strItemHead == strHead) {
            nPid = item.nPid;
            return true;
        }
    }
    return false;
}
