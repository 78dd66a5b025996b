#include "NfsMount.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "util/CFileInfo.h"
#include "util/CFileUtil.h"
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

bool CollectMountsFromLines(const std::list<std::string>& lstTypes, const std::list<std::string>& lstLines,
                            std::set<std::string>& setOut)
{
    uint32_t nLine = 0;
    for (const std::string& line : lstLines) {
        // A long table is read with pauses so that a host with thousands of
        // mounts does not keep a processor busy.
        if ((++nLine & 0xFF) == 0) {
            zvk::CToolUtil::msleep(200);
        }
        std::vector<std::string> fields = CStringUtil::stringSplit(line, " ", false);
        if (fields.size() != 6) {
            continue; // device, mount point, type, options, dump, pass
        }
        const std::string& mountPoint = fields[1];
        if (mountPoint.empty() || mountPoint[0] != '/'
            || std::find(lstTypes.begin(), lstTypes.end(), fields[2]) == lstTypes.end()) {
            continue;
        }
        setOut.insert(mountPoint); // kept as written: "\040" is not decoded
        if (setOut.size() > kMaxMountPoints) {
            break;
        }
    }
    return !setOut.empty();
}

bool CollectMounts(const std::list<std::string>& lstTypes, const std::string& strTablePath,
                   std::set<std::string>& setOut)
{
    std::list<std::string> lines;
    if (zvk::CFileUtil::ReadFileLineToList(strTablePath, lines, kMountTableReadLimit) != 1 || lstTypes.empty()) {
        return false;
    }
    return CollectMountsFromLines(lstTypes, lines, setOut);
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
    zvk::CFileInfo info(resolved);
    if (info.isSymLink()) {
        std::string target = info.symLinkTarget();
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
