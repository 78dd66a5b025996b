#include "ProcInfo.h"

#include <algorithm>

#include <json/json.h>

#include "ProcMngPri.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

std::atomic<int32_t> g_nProcInfoNum{0};
std::atomic<int64_t> g_nCmdChainTooLongCount{0};

namespace {
const char* const kModule = "ProcInfo";
constexpr size_t kHostCgroupMinLen = 200;   // shorter texts are never kept
constexpr size_t kHostDevicesLineMax = 64;  // a container's devices line carries a long path
} // namespace

CProcInfo::CProcInfo(uint32_t pid, uint32_t ppid, uint32_t serial)
    : nPid(pid), nPPid(ppid), nSerial(serial)
{
    ++g_nProcInfoNum;
}

CProcInfo::CProcInfo(uint32_t pid, uint32_t serial)
    : nPid(pid), nPPid(0), nSerial(serial)
{
    ++g_nProcInfoNum;
}

CProcInfo::CProcInfo(const CProcInfo& other)
    : CListNode(), nPid(other.nPid), nPPid(other.nPPid), nSerial(other.nSerial), nDepth(other.nDepth)
{
    ++g_nProcInfoNum;
}

CProcInfo::~CProcInfo()
{
    delete pUserInfo;
    pUserInfo = nullptr;
    // The links hold references; give them back through the table, which
    // may destroy those records in turn. Without a table there is nobody to
    // give them to (only a record built outside the table gets here).
    CProcMngPri* pTable = CProcMng::m_pPriv;
    if (pParent != nullptr && pParent != this && pTable != nullptr) {
        pTable->DecProcInfoRef(pParent);
    }
    pParent = nullptr;
    if (pChainRoot != nullptr && pChainRoot != this && pTable != nullptr) {
        pTable->DecProcInfoRef(pChainRoot);
    }
    pChainRoot = nullptr;
    --g_nProcInfoNum;
}

bool CProcInfo::IsChainEnd() const
{
    return nPid < 2 || nPPid < 2;
}

bool CProcInfo::BuildChain(std::vector<uint32_t>& vecVisited)
{
    vecVisited.push_back(nPid);
    if (pChainRoot != nullptr) {
        return true;
    }
    if (IsChainEnd()) {
        EndChainHere();
        return true;
    }
    if (std::find(vecVisited.begin(), vecVisited.end(), nPPid) != vecVisited.end()) {
        std::string strPids;
        for (uint32_t nVisited : vecVisited) {
            strPids += CStringUtil::UIntToString(nVisited);
            strPids += ' ';
        }
        KORVO_LOG(zvk::LOG_WARN, kModule, "pid loop:%s", strPids.c_str());
        // The parent link that closes the loop would keep the records of the
        // loop alive forever (each holds the next); drop it.
        if (pParent != nullptr && pParent != this && CProcMng::m_pPriv != nullptr) {
            CProcInfo* pOld = pParent;
            pParent = nullptr;
            CProcMng::m_pPriv->DecProcInfoRef(pOld);
        }
        return false;
    }
    if (vecVisited.size() > kMaxChainWalk) {
        KORVO_LOG(zvk::LOG_WARN, kModule, "pid chain too large:%u", nPid);
        EndChainHere();
        return false;
    }
    CProcMngPri* pTable = CProcMng::m_pPriv;
    if (pParent == nullptr) {
        if (pTable != nullptr) {
            // Both hand over a counted reference, which pParent keeps.
            if (!pTable->GetProcInfoByStartKey(nPPid, nParentStartKey, pParent, bVerifyExe != 0)) {
                pTable->CreateProcInfoByStartKey(nPPid, nParentStartKey, pParent);
            }
        }
        if (pParent == nullptr) {
            EndChainHere();
            return false;
        }
        nDepth = pParent->nDepth + 1;
    }
    if (pParent->pChainRoot == nullptr) {
        pParent->BuildChain(vecVisited);
    }
    if (pParent->pChainRoot != nullptr) {
        AdoptParentChain(pParent);
        return true;
    }
    return false;
}

void CProcInfo::EndChainHere()
{
    pChainRoot = this; // no reference on itself
    lstChain.clear();
    lstChain.push_back(stProcChainNode{nPid, strCmdLine});
    if (!strChainJson.empty()) {
        strChainJson = ChainToJson(lstChain);
    }
}

bool CProcInfo::AdoptParentChain(CProcInfo* pParentInfo)
{
    if (pParentInfo == nullptr || pChainRoot != nullptr || pParentInfo->pChainRoot == nullptr) {
        return false;
    }
    ++pParentInfo->pChainRoot->nRefCount;
    pChainRoot = pParentInfo->pChainRoot;
    lstChain.clear();
    lstChain.push_back(stProcChainNode{nPid, strCmdLine});
    size_t nCopied = 0;
    for (const stProcChainNode& node : pParentInfo->lstChain) {
        if (nCopied == kMaxChainAncestors) {
            // A node is being dropped: the chain is cut at the limit.
            bChainTooLong = 1;
            break;
        }
        lstChain.push_back(node);
        ++nCopied;
    }
    if (bChainTooLong) {
        if (++g_nCmdChainTooLongCount == kChainTooLongExeCheck && CProcMng::m_pPriv != nullptr) {
            // Many deep chains in one statistics period point at pid reuse
            // confusing the parent links: make lookups check the executable.
            CProcMng::m_pPriv->SetExeCheck(true);
        }
    }
    if (!strChainJson.empty()) {
        strChainJson = ChainToJson(lstChain);
    }
    return true;
}

std::string CProcInfo::ChainToJson(const std::list<stProcChainNode>& lstNodes)
{
    if (lstNodes.empty()) {
        return std::string();
    }
    Json::Value root; // null; becomes an array with the first append
    for (const stProcChainNode& node : lstNodes) {
        Json::Value item;
        item[CStringUtil::UIntToString(node.nPid)] = Json::Value(node.strCmdLine);
        root.append(item);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    std::string strText = writer.write(root);
#pragma GCC diagnostic pop
    if (!strText.empty() && strText.back() == '\n') {
        strText.pop_back();
    }
    return strText;
}

void CProcInfo::EnsureChainJson()
{
    if (strChainJson.empty()) {
        strChainJson = ChainToJson(lstChain);
    }
}

void CProcInfo::ReleaseChainRoot()
{
    if (pChainRoot != nullptr && pChainRoot != this) {
        CProcInfo* pOld = pChainRoot;
        pChainRoot = nullptr;
        // Given back through the table: a root that nobody else holds any
        // more must die here, or it would be lost with a count of 0.
        if (CProcMng::m_pPriv != nullptr) {
            CProcMng::m_pPriv->DecProcInfoRef(pOld);
        }
    } else if (pChainRoot == this) {
        // A root drops its own mark too (it holds no reference on itself):
        // otherwise a cleared chain would never be rebuilt, as BuildChain
        // takes a set root for a finished chain.
        pChainRoot = nullptr;
    }
}

void CProcInfo::ReleaseParent()
{
    if (pParent != nullptr && pParent != this) {
        CProcInfo* pOld = pParent;
        pParent = nullptr;
        if (CProcMng::m_pPriv != nullptr) {
            CProcMng::m_pPriv->DecProcInfoRef(pOld);
        }
    }
    nPPid = 0;
}

void CProcInfo::GetCmdLineText(std::string& out) const
{
    out = strCmdLine;
}

void CProcInfo::GetIdentityTexts(std::string& strCmd, std::string& strName, std::string& strAltExe) const
{
    strCmd = strCmdLine;
    strName = strExeName;
    strAltExe = strAltExePath;
}

bool IsHostCgroupText(const std::string& strCgroup)
{
    if (strCgroup.size() < kHostCgroupMinLen) {
        return false;
    }
    for (const std::string& strLine : CStringUtil::stringSplit(strCgroup, "\n", false)) {
        if (strLine.size() < kHostDevicesLineMax && CStringUtil::stringContains(strLine, "devices:")) {
            return true;
        }
    }
    return false;
}
