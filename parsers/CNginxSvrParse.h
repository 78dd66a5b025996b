#pragma once
// The nginx family: nginx and its fork halvero. Finds the configuration file
// and prefix directory the running master uses (-c, -p, the configure
// arguments compiled into the executable, upward searches), reads the
// configuration with CNginxConfParse and reports its web roots.
#include <cstdint>
#include <string>
#include <vector>

#include "CSvrParseBase.h"

class CNginxSvrParse : public CSvrParseBase {
public:
    CNginxSvrParse();
    ~CNginxSvrParse() override;

    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override;
    std::string GetSvrTypeName() override;
    int GetSvrTypeId() override;

    // The value following `marker` in an executable image: the 4096 bytes
    // from the marker, cut at the first space, split at "=", piece 1; empty
    // when there is no marker or no value. Pure, for tests.
    static std::string ExtractConfigureValue(const std::string& image, const std::string& marker);

    // Executables larger than this are never scanned for configure values.
    static constexpr int64_t kMaxExeScanSize = 10485759;
    // Read bound handed to the whole-file reader for that scan.
    static constexpr uint64_t kExeReadLimit = 104857600;
    // Bytes of configure text examined after a marker.
    static constexpr size_t kConfigureWindow = 4096;

    std::string GetConfFilePath(const std::string& exe, uint64_t pid);
    std::string GetBuiltinConfPath(const std::string& exe);
    std::vector<std::string> GetPrefixCandidates(const std::string& exe, const std::vector<std::string>& words);
    std::string ResolvePrefixPath(const std::string& exe, const std::string& path);
    void ParseWithPrefix(const std::string& prefix, const std::string& conf, stWebSvrRootConf& record);

private:
    // The configure value after `marker` in the executable, or empty.
    std::string ScanExecutable(const std::string& exe, const std::string& marker);
};
