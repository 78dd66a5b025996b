#include "WebSvrFinder.h"

#include <cstdio>
#include <limits>

// RapidJSON 1.1's internal stack computes "null + n" on its first push, which
// clang's pointer-overflow check (on in the sanitizer and fuzz builds, where
// it aborts) reports although the code behaves. Exempt only that check, and
// only for the library's own functions (the standard headers it uses come
// first so that they stay outside the exemption).
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "ModuleMetadata/korvoProcMng/NfsMount.h"
#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "WebSvrFinderPrivate.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

WebSvrFinder::WebSvrFinder() : m_pPriv(std::make_unique<WebSvrFinderPrivate>()) {}

WebSvrFinder::WebSvrFinder(std::unique_ptr<WebSvrFinderPrivate> pPriv) : m_pPriv(std::move(pPriv)) {}

WebSvrFinder::~WebSvrFinder()
{
    m_pPriv.reset();
}

bool WebSvrFinder::GetWebSvrRootConfJson(uint64_t viewPid, uint64_t reportPid, std::string& json)
{
    if (!m_pPriv) {
        return false;
    }
    CSvrParseBase* pParser = nullptr;
    if (!m_pPriv->FindParserByPid(viewPid, nullptr, &pParser)) {
        return false;
    }
    stWebSvrRootConf conf;
    conf.pid = viewPid;
    pParser->BeginParse();
    if (!pParser->ParseRootConf(viewPid, conf)) {
        return false;
    }

    // Web roots on network or memory-backed mounts are not local content,
    // and "/" is never a web root worth reporting. Without any such mount
    // nothing is removed, not even "/".
    std::set<std::string> setMounts;
    bool bRemoved = false;
    if (GetNfsMounts(setMounts)) {
        for (auto it = conf.webPaths.begin(); it != conf.webPaths.end();) {
            if (IsPathOnMounts(*it, setMounts) || CStringUtil::stringTrimmed(*it) == "/") {
                it = conf.webPaths.erase(it);
                bRemoved = true;
            } else {
                ++it;
            }
        }
    }
    conf.strSvrType = pParser->GetSvrTypeName();
    conf.pid = reportPid;
    return WebSvrRootConfToJson(conf, json, bRemoved, setMounts);
}

namespace {

// Only with a registry: without one every process is parsed directly.
bool IsContainerProc(uint64_t pid)
{
    DockerMng* pDocker = CSingleton<DockerMng>::m_pInstance;
    stDockerInfo info;
    return pDocker != nullptr && pDocker->getDockerInfo(static_cast<uint32_t>(pid), info);
}

} // namespace

bool WebSvrFinder::GetWebSvrRootConfByPid(uint64_t pid, stWebSvrRootConf& conf)
{
    if (!m_pPriv) {
        return false;
    }
    CSvrParseBase* pParser = nullptr;
    if (!m_pPriv->FindParserByPid(pid, nullptr, &pParser)) {
        return false;
    }
    std::string strKey;
    if (!pParser->GetProcKey(pid, strKey)) {
        return false;
    }
    if (pParser->CheckAndMarkParsed(strKey)) {
        return false;
    }
    conf.pid = pid;
    // A container's files resolve only inside its root: the finder
    // executable does the reading there.
    if (IsContainerProc(pid)) {
        return GetDockerWebSvrRootConf(pid, conf);
    }
    pParser->BeginParse();
    if (!pParser->ParseRootConf(pid, conf)) {
        return false;
    }
    conf.strSvrType = pParser->GetSvrTypeName();
    return true;
}

bool WebSvrFinder::GetWebSvrRootConfByProc(CProcInfo*& pProc, stWebSvrRootConf& conf)
{
    if (!m_pPriv || !pProc) {
        return false;
    }
    CSvrParseBase* pParser = nullptr;
    if (!m_pPriv->FindParserByProc(pProc, &pParser)) {
        return false;
    }
    // Unlike GetProcKey this key carries no user name, so the two agent
    // operations each skip only what they handled themselves.
    std::string strKey = (pProc->strAltExePath.empty() ? pProc->strExePath : pProc->strAltExePath) + "_" +
                         pProc->strCmdLine;
    if (pParser->CheckAndMarkParsed(strKey)) {
        return false;
    }
    uint64_t pid = pProc->nPid;
    conf.pid = pid;
    KORVO_LOG(zvk::LOG_INFO, "WebSvrFinder", "web %s", pProc->strExePath.c_str());
    if (IsContainerProc(pid)) {
        return GetDockerWebSvrRootConf(pid, conf);
    }
    pParser->BeginParse();
    if (!pParser->ParseRootConf(pid, conf)) {
        return false;
    }
    conf.strSvrType = pParser->GetSvrTypeName();
    return true;
}

std::string WebSvrFinder::GetSvrTypeNameByPid(uint64_t pid)
{
    CSvrParseBase* pParser = nullptr;
    if (!m_pPriv || !m_pPriv->FindParserByPid(pid, nullptr, &pParser)) {
        return std::string();
    }
    return pParser->GetSvrTypeName();
}

void WebSvrFinder::ClearAllParsedCache()
{
    if (m_pPriv) {
        m_pPriv->ClearAllParsedCache();
    }
}

// ---------------------------------------------------------------- JSON form

namespace {

using JsonAlloc = rapidjson::Document::AllocatorType;

// Array elements are copied up to their first NUL byte (C-string copy).
rapidjson::Value SetToJsonArray(const std::set<std::string>& setItems, JsonAlloc& alloc)
{
    rapidjson::Value arr(rapidjson::kArrayType);
    for (const auto& item : setItems) {
        arr.PushBack(rapidjson::Value(item.c_str(), alloc), alloc);
    }
    return arr;
}

// Record strings are copied with their full length.
bool AddStringMember(rapidjson::Document& doc, const char* pName, const std::string& strValue)
{
    if (strValue.size() > std::numeric_limits<rapidjson::SizeType>::max()) {
        return false;
    }
    auto& alloc = doc.GetAllocator();
    doc.AddMember(rapidjson::StringRef(pName),
                  rapidjson::Value(strValue.data(), static_cast<rapidjson::SizeType>(strValue.size()), alloc),
                  alloc);
    return true;
}

// An integer in 0..4294967295: fractions, exponents, negatives and larger
// values are refused.
bool GetUint32Member(const rapidjson::Value& obj, const char* pName, uint32_t& nOut)
{
    auto it = obj.FindMember(pName);
    if (it == obj.MemberEnd() || !it->value.IsUint()) {
        return false;
    }
    nOut = it->value.GetUint();
    return true;
}

// The value up to its first NUL character.
bool GetStringMember(const rapidjson::Value& obj, const char* pName, std::string& strOut)
{
    auto it = obj.FindMember(pName);
    if (it == obj.MemberEnd() || !it->value.IsString()) {
        return false;
    }
    strOut.assign(it->value.GetString());
    return true;
}

// Every element must be a string; the first one that is not stops the read
// (elements before it stay inserted).
bool GetStringArrayMember(const rapidjson::Value& obj, const char* pName, std::set<std::string>& setOut)
{
    auto it = obj.FindMember(pName);
    if (it == obj.MemberEnd() || !it->value.IsArray()) {
        return false;
    }
    for (const auto& elem : it->value.GetArray()) {
        if (!elem.IsString()) {
            return false;
        }
        setOut.insert(elem.GetString());
    }
    return true;
}

} // namespace

bool WebSvrFinder::WebSvrRootConfToJson(const stWebSvrRootConf& conf, std::string& json, bool filterNFS,
                                        const std::set<std::string>& nfsMntSets)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    auto& alloc = doc.GetAllocator();
    rapidjson::Value webPaths = SetToJsonArray(conf.webPaths, alloc);
    rapidjson::Value confSets = SetToJsonArray(conf.confSets, alloc);
    rapidjson::Value mntSets = SetToJsonArray(nfsMntSets, alloc);

    doc.AddMember("Pid", rapidjson::Value(static_cast<uint32_t>(conf.pid)), alloc);
    doc.AddMember("Port", rapidjson::Value(static_cast<unsigned>(conf.port)), alloc);
    if (!AddStringMember(doc, "SvrBinPath", conf.strSvrBinPath) || !AddStringMember(doc, "CmdLine", conf.strCmdLine) ||
        !AddStringMember(doc, "Version", conf.strVersion) || !AddStringMember(doc, "SvrType", conf.strSvrType)) {
        return false;
    }
    doc.AddMember("WebPaths", webPaths, alloc);
    doc.AddMember("ConfSets", confSets, alloc);
    doc.AddMember("FilterNFS", rapidjson::Value(filterNFS), alloc);
    doc.AddMember("NfsMntSets", mntSets, alloc);

    // Compact writer, default flags: no blanks, control bytes escaped (so the
    // document is always one line), bytes >= 0x80 passed through unchecked.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!doc.Accept(writer)) {
        return false;
    }
    json.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

bool WebSvrFinder::JsonToWebSvrRootConf(const std::string& json, stWebSvrRootConf& conf,
                                        std::set<std::string>& nfsMntSets)
{
    // The length-bounded parser takes a NUL byte for the end of input and
    // would accept "{...}\0trailing"; a raw NUL is never valid JSON anyway.
    if (json.find('\0') != std::string::npos) {
        return false;
    }
    rapidjson::Document doc;
    // Iterative: the default parser recurses once per nesting level, and a
    // text of a million "[" would overflow the stack. Same grammar either way.
    doc.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return false;
    }

    uint32_t nValue = 0;
    if (!GetUint32Member(doc, "Pid", nValue)) {
        return false;
    }
    conf.pid = nValue;
    if (!GetUint32Member(doc, "Port", nValue)) {
        return false;
    }
    conf.port = static_cast<uint16_t>(nValue);
    if (!GetStringMember(doc, "SvrBinPath", conf.strSvrBinPath) || !GetStringMember(doc, "CmdLine", conf.strCmdLine) ||
        !GetStringMember(doc, "Version", conf.strVersion) || !GetStringMember(doc, "SvrType", conf.strSvrType)) {
        return false;
    }
    auto itFilter = doc.FindMember("FilterNFS");
    if (itFilter == doc.MemberEnd() || !itFilter->value.IsBool()) {
        return false;
    }
    conf.filterNFS = itFilter->value.GetBool();
    if (!GetStringArrayMember(doc, "WebPaths", conf.webPaths) || !GetStringArrayMember(doc, "ConfSets", conf.confSets)) {
        return false;
    }
    // Optional: older writers did not send it; stray element types are skipped.
    auto itMnt = doc.FindMember("NfsMntSets");
    if (itMnt != doc.MemberEnd() && itMnt->value.IsArray()) {
        for (const auto& elem : itMnt->value.GetArray()) {
            if (elem.IsString()) {
                nfsMntSets.insert(elem.GetString());
            }
        }
    }
    return true;
}

bool WebSvrFinder::DumpWebSvrRootConfJson(const std::string& json)
{
    stWebSvrRootConf conf;
    std::set<std::string> setMounts;
    if (!JsonToWebSvrRootConf(json, conf, setMounts)) {
        std::printf("failed parse json to stWebSvrRootConf\n");
        return false;
    }
    std::printf("Success parse json to stWebSvrRootConf\n");
    std::printf("pid: %llu port:%u strSvrBinPath:%s strCmdLine:%s strSvrType:%s strVersion:%s\n",
                static_cast<unsigned long long>(conf.pid), static_cast<unsigned>(conf.port),
                conf.strSvrBinPath.c_str(), conf.strCmdLine.c_str(), conf.strSvrType.c_str(),
                conf.strVersion.c_str());
    std::printf(" webPath: ");
    for (const auto& path : conf.webPaths) {
        std::printf("%s,", path.c_str());
    }
    std::printf("\n confSet: ");
    for (const auto& path : conf.confSets) {
        std::printf("%s,", path.c_str());
    }
    std::printf("\n");
    return true;
}
