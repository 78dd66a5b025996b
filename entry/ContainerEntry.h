#pragma once
// Moving the finder into the container of its target. No namespace is
// joined: the finder only changes its root to the target's root, where the
// container's own /proc supplies the container-side pids.
#include <cstdint>
#include <string>

// True when the finder and the target share a PID namespace, and also
// whenever that cannot be told (links unreadable, target gone).
bool IsSamePidNamespace(uint32_t nPid);

// On success the root (and working directory) is the target's root and nPid
// holds the container-side pid. On failure one reason line is printed (or
// none when no container process matches) and nPid is unchanged; a root
// change already made stays in place.
bool EnterContainerRoot(uint32_t& nPid);

// The first NUL-terminated element of /proc/<pid>/cmdline.
bool ReadCmdlineHead(uint32_t nPid, std::string& strHead);
