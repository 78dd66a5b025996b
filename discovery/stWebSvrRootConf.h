#pragma once
// The discovery result for one web-server process. Sets order their
// elements byte-wise (std::string's operator<), which the JSON form keeps.
#include <cstdint>
#include <set>
#include <string>

struct stWebSvrRootConf {
    uint64_t pid = 0;
    uint16_t port = 0;             // never determined by the parsers
    std::string strSvrBinPath;
    std::string strCmdLine;
    std::string strVersion;        // never filled by the parsers
    std::string strSvrType;
    std::set<std::string> webPaths;
    std::set<std::string> confSets;
    bool filterNFS = false;
};
