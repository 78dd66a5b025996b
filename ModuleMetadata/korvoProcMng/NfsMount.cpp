#include "NfsMount.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "util/CFileCom.h"
#include "util/CFileInfo.h"
#include "util/CFileLineReader.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

using zvk::CStringUtil;

void GetLocalFsTypes(std::list<std::string>& lst)
{
    for (const char* t : {"ext2", "ext3", "ext4", "xfs"}) {
        lst.emplace_back(t);
    }
}

void GetNfsFsTypes(std::list<std::string>& lst)
{
    for (const char* t : {"nfs", "nfs4", "fuse.drimfs", "tmpfs", "devtmpfs", "fuse.pelko-fuse", "fuse.s3fs"}) {
        lst.emplace_back(t);
    }
}

void GetRemoteFsTypes(std::list<std::string>& lst)
{
    for (const char* t : {"nfs", "nfs4", "fuse.drimfs", "fuse.pelko-fuse", "fuse.s3fs"}) {
        lst.emplace_back(t);
    }
}

namespace {

// The per-line step of a mount scan: counts lines (pausing every 256th),
// takes the mount points of the listed types, and says when the set is full.
class CMountScan {
public:
    CMountScan(const std::list<std::string>& lstTypes, std::set<std::string>& setOut)
        : m_lstTypes(lstTypes), m_setOut(setOut) {}

    // False once the set holds more than kMaxMountPoints entries.
    bool Feed(const std::string& line)
    {
        // A long table is read with pauses so that a host with thousands of
        // mounts does not keep a processor busy.
        if ((++m_nLine & 0xFF) == 0) {
            zvk::CToolUtil::msleep(200);
        }
        std::vector<std::string> fields = CStringUtil::stringSplit(line, " ", false);
        if (fields.size() != 6) {
            return true; // device, mount point, type, options, dump, pass
        }
        const std::string& mountPoint = fields[1];
        if (mountPoint.empty() || mountPoint[0] != '/'
            || std::find(m_lstTypes.begin(), m_lstTypes.end(), fields[2]) == m_lstTypes.end()) {
            return true;
        }
        m_setOut.insert(mountPoint); // kept as written: "\040" is not decoded
        return m_setOut.size() <= kMaxMountPoints;
    }

private:
    const std::list<std::string>& m_lstTypes;
    std::set<std::string>& m_setOut;
    uint32_t m_nLine = 0;
};

} // namespace

bool CollectMountsFromLines(const std::list<std::string>& lstTypes, const std::list<std::string>& lstLines,
                            std::set<std::string>& setOut)
{
    CMountScan scan(lstTypes, setOut);
    for (const std::string& line : lstLines) {
        if (!scan.Feed(line)) {
            break;
        }
    }
    return !setOut.empty();
}

bool CollectMounts(const std::list<std::string>& lstTypes, const std::string& strTablePath,
                   std::set<std::string>& setOut)
{
    if (lstTypes.empty()) {
        return false;
    }
    // Streamed line by line: the table of a busy container host easily
    // exceeds 64 KiB, and refusing it whole would leave every web root on a
    // memory-backed mount unfiltered. At most kMountTableLineLimit lines are
    // looked at, each cut by the line reader's own bound.
    zvk::CFileCom file(strTablePath);
    if (file.open(zvk::CFileCom::OpenRead) != 1) {
        return false;
    }
    zvk::CFileLineReader reader(file);
    CMountScan scan(lstTypes, setOut);
    std::string line;
    for (unsigned nLines = 0; nLines < kMountTableLineLimit && reader.readLine(line); ++nLines) {
        if (!scan.Feed(line)) {
            break;
        }
    }
    return !setOut.empty();
}

bool GetNfsMounts(std::set<std::string>& setOut)
{
    setOut.clear();
    std::list<std::string> types;
    GetNfsFsTypes(types);
    return CollectMounts(types, "/proc/1/mounts", setOut);
}

bool GetRemoteMounts(std::set<std::string>& setOut)
{
    setOut.clear();
    std::list<std::string> types;
    GetRemoteFsTypes(types);
    return CollectMounts(types, "/proc/mounts", setOut);
}

bool IsPathUnderMount(const std::string& strPath, const std::string& strMount)
{
    if (!CStringUtil::stringStartWith(strPath, strMount, true)) {
        return false;
    }
    return strPath.size() == strMount.size() || strPath[strMount.size()] == '/';
}

namespace {

bool OnAnyMount(const std::string& path, const std::set<std::string>& setMounts)
{
    for (const std::string& mount : setMounts) {
        if (IsPathUnderMount(path, mount)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsPathOnMounts(const std::string& strPath, const std::set<std::string>& setMounts)
{
    if (OnAnyMount(strPath, setMounts)) {
        return true;
    }
    std::string resolved = strPath;
    if (!resolved.empty() && resolved.back() == '/') {
        resolved.pop_back();
    }
    struct stat st;
    if (resolved.empty() || lstat(resolved.c_str(), &st) != 0) {
        // No such path (or no path): realpath would fail on the same missing
        // component and leave the text unresolved, so spare its readlink(2)
        // per component. Other errors still go through realpath.
        if (resolved.empty() || errno == ENOENT || errno == ENOTDIR) {
            return OnAnyMount(resolved, setMounts);
        }
    } else if (S_ISLNK(st.st_mode)) {
        std::string target = zvk::CFileInfo(resolved).symLinkTarget();
        // A relative target is relative to the link's directory, not to our
        // working directory.
        if (!target.empty() && target[0] != '/') {
            size_t slash = resolved.rfind('/');
            target = (slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1)) + target;
        }
        resolved = target;
    }
    char buf[PATH_MAX]; // realpath result: 4096 bytes
    if (!resolved.empty() && realpath(resolved.c_str(), buf) != nullptr) {
        resolved = buf;
    }
    return OnAnyMount(resolved, setMounts);
}
