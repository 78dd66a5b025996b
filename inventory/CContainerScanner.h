#pragma once
// Plays the container runtime's watcher: groups processes by PID namespace,
// finds each container's initial process and registers every container, with
// its environment, mounts and processes, in the container registry.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DockerMng;

class CContainerScanner {
public:
    // One PID namespace other than our own, as found in /proc.
    struct stNamespace {
        std::string strNsId;          // "4026532xyz"
        uint32_t nInitPid = 0;        // host pid whose innermost pid is 1; 0 when none is visible
        std::vector<uint32_t> vecPids; // ascending host pids
    };

    // Reads the namespace of every pid; pids whose namespace cannot be read
    // are counted as our own (parsed directly, like host processes).
    void Scan(const std::vector<uint32_t>& vecPids);
    // Registers every namespace that has an initial process in the registry.
    // Answers how many containers were registered.
    size_t Register(DockerMng& docker) const;

    const std::string& OwnNsId() const { return m_strOwnNs; }
    // Namespace id of a scanned pid; our own for pids not seen.
    const std::string& NsOf(uint32_t nPid) const;
    const std::map<std::string, stNamespace>& Namespaces() const { return m_mapNs; }

    // ---- pure parsers ----
    // The last number of the "NSpid:" line of a status text (the pid as the
    // innermost namespace sees it); false without such a line.
    static bool ParseInnermostNsPid(const std::string& strStatus, uint32_t& nPid);
    // mountinfo lines -> (source, mount point) pairs in table order, and the
    // mount points of network and memory-backed file systems. Mount points
    // stay as the kernel escapes them.
    static void ParseMountInfo(const std::string& strMountInfo, std::vector<std::pair<std::string, std::string>>& vecMounts,
                               std::set<std::string>& setNfsPaths);
    // NUL-separated NAME=VALUE entries; empty entries are dropped.
    static std::vector<std::string> SplitEnviron(const std::string& strEnviron);

private:
    std::string m_strOwnNs;
    std::map<uint32_t, std::string> m_mapPidNs;    // every scanned pid not in our own namespace
    std::map<std::string, stNamespace> m_mapNs;    // namespace id -> its processes
};
