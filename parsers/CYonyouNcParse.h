#pragma once
// Yonyou NC: a Java process started with -Dnc.server.location; its web root
// is <location>/webapps. The location is often written Windows-style, with
// backslashes. No configuration file is read.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CSvrParseBase.h"

class CYonyouNcParse : public CSvrParseBase {
public:
    CYonyouNcParse() = default;
    ~CYonyouNcParse() override = default;

    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override;
    std::string GetSvrTypeName() override { return "YONYOU"; }
    int GetSvrTypeId() override { return SVR_TYPE_YONYOU; }

    static bool IsYonyouProcess(const std::string& exeName, const std::string& cmdLine);
    // <location>/webapps from the words, or "" when there is no usable option.
    static std::string WebappsFromWords(const std::vector<std::string>& words);
};
