#pragma once
// JBoss: a Java process whose command line mentions jboss. The web root comes
// from -Djboss.home.dir / -Djboss.server.home.dir, or two levels above
// -Djava.endorsed.dirs. No configuration file is read.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CSvrParseBase.h"

class CJbossParse : public CSvrParseBase {
public:
    CJbossParse() = default;
    ~CJbossParse() override = default;

    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override;
    std::string GetSvrTypeName() override { return "JBOSS"; }
    int GetSvrTypeId() override { return SVR_TYPE_JBOSS; }

    // The matching rule on plain texts.
    static bool IsJbossProcess(const std::string& exeName, const std::string& cmdLine);
    // Adds the web root the command-line words name, if any.
    static void CollectWebPaths(const std::vector<std::string>& words, std::set<std::string>& webPaths);
};
