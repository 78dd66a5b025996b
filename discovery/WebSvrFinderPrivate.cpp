/*
 * Implements the parser registry. The constructor fills the map once, through CreateKnownParsers
 * and RegisterParser. Each lookup walks the map in ascending id and stops at the first parser that
 * accepts the process. The pointers it hands out stay owned by the map and are valid until the
 * destructor.
 */
#include "WebSvrFinderPrivate.h"

#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "ParserList.h"
#include "util/CFileInfo.h"
#include "util/CLogMessage.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

WebSvrFinderPrivate::WebSvrFinderPrivate() : WebSvrFinderPrivate(true) {}

WebSvrFinderPrivate::WebSvrFinderPrivate(bool bRegisterKnown)
{
    if (!bRegisterKnown) {
        return;
    }
    for (auto& pParser : CreateKnownParsers()) {
        RegisterParser(std::move(pParser));
    }
}

WebSvrFinderPrivate::~WebSvrFinderPrivate()
{
    // Destroyed in id order through the virtual destructor.
    for (auto& entry : m_mapParsers) {
        entry.second.reset();
    }
    m_mapParsers.clear();
}

void WebSvrFinderPrivate::RegisterParser(std::unique_ptr<CSvrParseBase> pParser)
{
    if (!pParser) {
        return;
    }
    // The id is read before the move, because pParser is null afterwards.
    int nId = pParser->GetSvrTypeId();
    m_mapParsers.emplace(nId, std::move(pParser));
}

bool WebSvrFinderPrivate::FindParserByPid(uint64_t pid, int* pTypeId, CSvrParseBase** ppParser)
{
    // A replaced binary keeps the " (deleted)" suffix in its file name, e.g. "/usr/sbin/nginx
    // (deleted)" gives "nginx (deleted)", which the check below sees.
    std::string strExePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 0);
    std::string strName = zvk::CFileInfo(strExePath).fileName();
    CStringUtil::stringToLower(strName);

    for (auto& entry : m_mapParsers) {
        CSvrParseBase* pParser = entry.second.get();
        if (!pParser->IsMatchByExeName(strName, pid)) {
            continue;
        }
        // Asked after the match so a replaced binary is logged once per
        // family that would have claimed it, never parsed: its path on disk
        // is no longer the file the process runs.
        if (CStringUtil::stringEndWith(strName, " (deleted)", false)) {
            KORVO_LOG(zvk::LOG_WARN, "WebSvrFinder", "deleted proc:%s,pid:%s", strName.c_str(),
                      CStringUtil::UIntToString(pid).c_str());
            // Goes on to the next family, so the same deleted process logs once per family that
            // accepts its name, and the result is still false.
            continue;
        }
        if (pTypeId) {
            *pTypeId = entry.first;
        }
        if (ppParser) {
            *ppParser = pParser;
        }
        // The first accepting id wins; parsers with higher ids are never asked.
        return true;
    }
    return false;
}

bool WebSvrFinderPrivate::FindParserByProc(CProcInfo*& pProc, CSvrParseBase** ppParser)
{
    if (!pProc) {
        return false;
    }
    // Copied so that lower-casing leaves the caller's record untouched.
    std::string strName = pProc->strExeName;
    CStringUtil::stringToLower(strName);
    for (auto& entry : m_mapParsers) {
        if (entry.second->IsMatchByProcName(strName, pProc)) {
            if (ppParser) {
                *ppParser = entry.second.get();
            }
            return true;
        }
    }
    return false;
}

void WebSvrFinderPrivate::ClearAllParsedCache()
{
    for (auto& entry : m_mapParsers) {
        entry.second->ClearParsedCache();
    }
}

CSvrParseBase* WebSvrFinderPrivate::GetParserByType(int nTypeId)
{
    auto it = m_mapParsers.find(nTypeId);
    // Unregistered ids give nullptr; the parser remains owned by the map.
    return it == m_mapParsers.end() ? nullptr : it->second.get();
}
