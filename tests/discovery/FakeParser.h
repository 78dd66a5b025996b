#pragma once
// A parser that claims processes by a fixed set of executable names and
// fills the record from canned values, counting how often it was asked.
#include <set>
#include <string>

#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "parsers/CSvrParseBase.h"

class CFakeParser : public CSvrParseBase {
public:
    CFakeParser(int nId, std::string strName, std::set<std::string> setNames, int* pDestroyed = nullptr)
        : m_nId(nId), m_strName(std::move(strName)), m_setNames(std::move(setNames)), m_pDestroyed(pDestroyed)
    {
    }
    ~CFakeParser() override
    {
        if (m_pDestroyed) {
            ++*m_pDestroyed;
        }
    }

    bool IsMatchByExeName(const std::string& exeName, uint64_t) override
    {
        vecAsked.push_back(exeName);
        return m_setNames.count(exeName) != 0;
    }
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*&) override
    {
        vecAsked.push_back(exeName);
        return m_setNames.count(exeName) != 0;
    }
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override
    {
        ++nParsed;
        nLastParsedPid = pid;
        if (!bParseOk) {
            return false;
        }
        conf.pid = pid;
        conf.strSvrBinPath = "/fake/bin";
        conf.webPaths = setWebPaths;
        if (strConfToRead.empty()) {
            conf.confSets = {"/fake/conf"};
        } else {
            // As the real parsers do: record the file, then copy the set.
            MarkConfVisited(strConfToRead, "/fake/bin");
            conf.confSets = setConfFiles;
        }
        return true;
    }
    std::string GetSvrTypeName() override { return m_strName; }
    int GetSvrTypeId() override { return m_nId; }

    std::vector<std::string> vecAsked;
    std::set<std::string> setWebPaths = {"/var/www"};
    std::string strConfToRead; // when set, recorded through the base class
    bool bParseOk = true;
    int nParsed = 0;
    uint64_t nLastParsedPid = 0;

private:
    int m_nId;
    std::string m_strName;
    std::set<std::string> m_setNames;
    int* m_pDestroyed;
};
