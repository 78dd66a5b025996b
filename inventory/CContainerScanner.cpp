/*
 * Groups the given pids by PID namespace and registers each namespace other than the scanner's own
 * with DockerMng, reading it through its initial process. Scan must come first: it rebuilds
 * m_mapPidNs (pid to namespace id), m_mapNs (namespace id to its sorted pids and initial pid) and
 * m_strOwnNs, which NsOf and Register then read. Register fills each container record from the
 * initial process's environ and mountinfo, read under fixed size caps.
 */
#include "CContainerScanner.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <sstream>

#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "ModuleMetadata/korvoProcMng/NfsMount.h"
#include "ModuleMetadata/korvoProcMng/Proc_linux.h"
#include "util/CFileUtil.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

namespace {

const char kModule[] = "WebInventory";
// A status file is about 1.5 KiB; NSpid sits in its first half.
constexpr size_t kStatusReadLimit = 4096;
// The environment of a process lives in its first stack pages, bounded by
// the kernel's argument limit; anything longer is cut.
constexpr size_t kEnvironReadLimit = 4 * 1024 * 1024;
// A container's mount table with a bound /dev stays far below this; a longer
// one is cut and its tail ignored.
constexpr size_t kMountInfoReadLimit = 1024 * 1024;

// A failed read gives empty text, never a partial one, so the parsers then find nothing in it.
std::string ReadBounded(const std::string& strPath, size_t nLimit)
{
    std::string strText;
    if (!zvk::CFileUtil::ReadFullFile(strPath, strText, nLimit)) {
        strText.clear();
    }
    return strText;
}

} // namespace

// NSpid lists the pid in each nested namespace, outermost first, and the last number read is kept:
// the line NSpid: 4120 1 gives 1. Only the first NSpid line counts.
bool CContainerScanner::ParseInnermostNsPid(const std::string& strStatus, uint32_t& nPid)
{
    std::istringstream in(strStatus);
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 6, "NSpid:") != 0) {
            continue;
        }
        std::istringstream fields(strLine.substr(6));
        unsigned long nValue = 0;
        bool bAny = false;
        while (fields >> nValue) {
            bAny = true;
        }
        // A value above UINT32_MAX fails here instead of being cut down by the cast.
        if (!bAny || nValue > UINT32_MAX) {
            return false;
        }
        nPid = static_cast<uint32_t>(nValue);
        return true;
    }
    return false;
}

void CContainerScanner::ParseMountInfo(const std::string& strMountInfo,
                                       std::vector<std::pair<std::string, std::string>>& vecMounts,
                                       std::set<std::string>& setNfsPaths)
{
    std::list<std::string> lstTypes;
    GetNfsFsTypes(lstTypes);
    const std::set<std::string> setTypes(lstTypes.begin(), lstTypes.end());
    std::istringstream in(strMountInfo);
    std::string strLine;
    while (std::getline(in, strLine)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(strLine);
        std::vector<std::string> vecFields;
        std::string strField;
        while (fields >> strField) {
            vecFields.push_back(strField);
        }
        size_t nDash = 0;
        // Fields 0 to 5 are fixed, so the search starts at index 6 and 0 can mark a missing
        // separator. For 10 1 0:5 / /data rw - nfs srv:/x rw the dash is at index 6, so (srv:/x,
        // /data) is kept, and /data is listed when nfs is among the types.
        for (size_t i = 6; i < vecFields.size(); ++i) {
            if (vecFields[i] == "-") {
                nDash = i;
                break;
            }
        }
        if (nDash == 0 || nDash + 2 >= vecFields.size()) {
            continue;
        }
        const std::string& strMountPoint = vecFields[4];
        const std::string& strType = vecFields[nDash + 1];
        vecMounts.emplace_back(vecFields[nDash + 2], strMountPoint);
        if (setTypes.count(strType) != 0) {
            setNfsPaths.insert(strMountPoint);
        }
    }
}

// Entries are separated by NULs. Empty entries are dropped, and a last entry with no NUL after it
// is kept. So A=1, two NULs, then B=2 gives A=1 and B=2.
std::vector<std::string> CContainerScanner::SplitEnviron(const std::string& strEnviron)
{
    std::vector<std::string> vecOut;
    size_t nStart = 0;
    while (nStart < strEnviron.size()) {
        size_t nEnd = strEnviron.find('\0', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strEnviron.size();
        }
        if (nEnd > nStart) {
            vecOut.push_back(strEnviron.substr(nStart, nEnd - nStart));
        }
        nStart = nEnd + 1;
    }
    return vecOut;
}

void CContainerScanner::Scan(const std::vector<uint32_t>& vecPids)
{
    m_mapPidNs.clear();
    m_mapNs.clear();
    m_strOwnNs.clear();
    GetProcNsId(static_cast<uint32_t>(getpid()), "pid", m_strOwnNs);
    for (uint32_t nPid : vecPids) {
        std::string strNs;
        // A pid whose namespace cannot be read, or that shares the scanner's namespace, is left
        // out and so counts as a host process.
        if (!GetProcNsId(nPid, "pid", strNs) || strNs.empty() || strNs == m_strOwnNs) {
            continue;
        }
        m_mapPidNs[nPid] = strNs;
        stNamespace& ns = m_mapNs[strNs];
        ns.strNsId = strNs;
        ns.vecPids.push_back(nPid);
        uint32_t nInner = 0;
        // The status file is read only until a namespace has its initial process; the first pid
        // whose innermost number is 1 becomes that process.
        if (ns.nInitPid == 0 &&
            ParseInnermostNsPid(ReadBounded("/proc/" + std::to_string(nPid) + "/status", kStatusReadLimit), nInner) &&
            nInner == 1) {
            ns.nInitPid = nPid;
        }
    }
    for (auto& kv : m_mapNs) {
        // Sorted so that Register adds the other processes in ascending pid order.
        std::sort(kv.second.vecPids.begin(), kv.second.vecPids.end());
    }
}

// A pid that was not recorded answers the scanner's own namespace id; the reference stays valid
// until the next Scan.
const std::string& CContainerScanner::NsOf(uint32_t nPid) const
{
    auto it = m_mapPidNs.find(nPid);
    return it == m_mapPidNs.end() ? m_strOwnNs : it->second;
}

// Counts only namespaces whose initial process DockerMng accepted. When it refuses one, that
// namespace's other pids are not added either.
size_t CContainerScanner::Register(DockerMng& docker) const
{
    size_t nRegistered = 0;
    for (const auto& kv : m_mapNs) {
        const stNamespace& ns = kv.second;
        if (ns.nInitPid == 0) {
            // Its initial process is not visible from here (a namespace
            // nested in one we cannot see into): there is no root to read
            // it through, so its processes are parsed like host processes.
            KORVO_LOG(zvk::LOG_WARN, kModule, "pid namespace %s has no visible initial process", ns.strNsId.c_str());
            continue;
        }
        const std::string strInit = "/proc/" + std::to_string(ns.nInitPid);
        stDockerInfo info;
        info.strDockerId = "pidns-" + ns.strNsId;
        info.nInitPid = ns.nInitPid;
        info.vecEnv = SplitEnviron(ReadBounded(strInit + "/environ", kEnvironReadLimit));
        ParseMountInfo(ReadBounded(strInit + "/mountinfo", kMountInfoReadLimit), info.vecMounts, info.setMountPaths);
        if (!docker.addContainerProc(ns.nInitPid, info)) {
            continue;
        }
        for (uint32_t nPid : ns.vecPids) {
            if (nPid != ns.nInitPid) {
                docker.tryAddContainerProc(info.strDockerId, nPid);
            }
        }
        ++nRegistered;
    }
    return nRegistered;
}
