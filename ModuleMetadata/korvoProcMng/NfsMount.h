#pragma once
// Mount classification: which file systems count as local, network or
// memory-backed, the mount points of the not-local kinds, and whether a path
// lies under one of them. Discovery drops web roots found on such mounts.
#include <list>
#include <set>
#include <string>

// Each appends its types to the caller's list, in table order.
void GetLocalFsTypes(std::list<std::string>& lst);   // ext2 ext3 ext4 xfs
void GetNfsFsTypes(std::list<std::string>& lst);     // network + memory-backed, used by discovery
void GetRemoteFsTypes(std::list<std::string>& lst);  // network only

// At most 17 mount points are collected; the scan stops at the 17th.
constexpr size_t kMaxMountPoints = 16;
// Mount tables are streamed; at most this many lines are looked at.
constexpr unsigned kMountTableLineLimit = 65536;

// Scans a mount table file; true when the set is non-empty afterwards.
// An unreadable table or an empty type list gives false, set untouched.
bool CollectMounts(const std::list<std::string>& lstTypes, const std::string& strTablePath,
                   std::set<std::string>& setOut);
// Clears the set, then CollectMounts(GetNfsFsTypes, "/proc/1/mounts").
bool GetNfsMounts(std::set<std::string>& setOut);
// Clears the set, then CollectMounts(GetRemoteFsTypes, "/proc/mounts").
bool GetRemoteMounts(std::set<std::string>& setOut);

// True when the path (as given, then resolved: one trailing "/" dropped,
// a symbolic link replaced by its target, realpath) is a mount point of the
// set or lies below one.
bool IsPathOnMounts(const std::string& strPath, const std::set<std::string>& setMounts);

// ---- pure helpers ----

// The line loop of CollectMounts on given lines (6 space-separated fields;
// mount points kept exactly as written, octal escapes not decoded). Sleeps
// 200 ms every 256 lines. True when the set is non-empty afterwards.
bool CollectMountsFromLines(const std::list<std::string>& lstTypes, const std::list<std::string>& lstLines,
                            std::set<std::string>& setOut);
// The mount-point test on an already resolved path.
bool IsPathUnderMount(const std::string& strPath, const std::string& strMount);
