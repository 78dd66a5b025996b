#pragma once
// Gogs: recognised by its executable name (gogs, or gogs.exe under Wine-like
// setups). Its static web content is the "public" entry next to, or above,
// the executable. No configuration file is read.
#include <cstdint>
#include <set>
#include <string>

#include "CSvrParseBase.h"

class CGogsSvrParse : public CSvrParseBase {
public:
    CGogsSvrParse() = default;
    ~CGogsSvrParse() override = default;

    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override;
    std::string GetSvrTypeName() override { return "GOGS"; }
    int GetSvrTypeId() override { return SVR_TYPE_GOGS; }

    static bool IsGogsName(const std::string& exeName);
    // The web root found above the executable. False when the only entry is
    // /public (a stray directory at the root says nothing about Gogs);
    // true with an empty `publicDir` when there is none at all.
    static bool FindPublicDir(const std::string& exePath, std::string& publicDir);
};
