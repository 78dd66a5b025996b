#pragma once
// Apache httpd processes: finds the server root and the main configuration
// the way httpd does (-C, -d, -f, the settings compiled into the executable,
// the executable's directory) and reads that configuration with the reader
// in HttpdConfReader.cpp. The lighttpd parser derives from this class for
// its reading limits and leaves the httpd state alone.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CSvrParseBase.h"

// Limits on what one parse may read. The configuration files of a server in
// a container belong to whoever controls the container, while the finder runs
// as root on the host; these bounds make every parse end in bounded time and
// memory. Each is far above what a real configuration needs.
struct stConfReadLimits {
    int nMaxIncludeDepth = 128;                 // nested includes; httpd itself stops at 128
    int64_t nMaxFileBytes = 64LL << 20;         // one file: larger ones are not read, a read stops here
    int64_t nMaxParseBytes = 256LL << 20;       // all files of one parse together
    uint64_t nMaxParseLines = 1u << 20;         // lines of one parse, all files together
    uint64_t nMaxWalkEntries = 1u << 18;        // directory entries looked at by include walks per parse
    size_t nMaxPatternComponents = 64;          // components of one include pattern (keeps recursion shallow)
    size_t nMaxValueLen = 1u << 20;             // longest expanded or evaluated value
    // Bytes of values one parse may expand, evaluate and keep (web paths,
    // definitions, variables). A short line can name a value of nMaxValueLen
    // bytes, so without this a file of a few megabytes would make one parse
    // copy terabytes and keep much of it; past it, values are dropped.
    int64_t nMaxValueBytes = 64LL << 20;
};

class CHttpdSvrParse : public CSvrParseBase {
public:
    CHttpdSvrParse();
    ~CHttpdSvrParse() override;

    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override;
    std::string GetSvrTypeName() override;
    int GetSvrTypeId() override;

    void FindServerRoot(uint64_t pid, const std::vector<std::string>& words);
    bool FindMainConfFile(const std::string& exePath, uint64_t pid, std::string& path);
    std::string GetDefaultConfFile(const std::string& exePath, uint64_t pid);
    // Every NUL-terminated "-D" text of the executable (see ParseBuildDefines).
    static std::vector<std::string> ReadBuildDefines(const std::string& exePath);
    static bool FindBuildDefine(const std::vector<std::string>& defines, const std::string& key, std::string& value);
    bool GetBuildDefine(uint64_t pid, const std::string& key, std::string& value);

    // ---- the configuration reader (HttpdConfReader.cpp) ----
    bool ReadConfFile(const std::string& path, const std::string& owner, std::set<std::string>& webPaths);
    void OnServerRoot(const std::string& line);
    void OnDocumentRoot(const std::string& line, std::set<std::string>& webPaths);
    void OnAlias(const std::string& line, std::set<std::string>& webPaths);
    void OnInclude(const std::string& arg, const std::string& owner, std::set<std::string>& webPaths);
    void OnDefine(const std::string& line);
    void ResolveInclude(const std::string& pattern, const std::string& owner, std::set<std::string>& webPaths);
    bool WalkInclude(const std::string& path, const std::string& owner, const std::vector<std::string>& components,
                     size_t index, std::set<std::string>& webPaths);

protected:
    // Starts the per-parse budgets of stLimits afresh.
    void ResetReadBudget();
    // Opens a regular file within the budgets and hands each line (without its
    // end) to onLine. -1 when the file is not read (cannot be opened, too
    // large, nesting too deep); otherwise the count of lines handed over.
    // Reading stops early when a budget runs out.
    int64_t ForEachConfLine(const std::string& path, const std::function<void(std::string&)>& onLine);
    // Whether one more directory entry may be looked at by an include walk.
    bool TakeWalkEntry();
    // Whether `bytes` more may be expanded or kept (see nMaxValueBytes);
    // counts them when so. TakeValueBytes(0): whether any budget is left.
    bool TakeValueBytes(size_t bytes);

    std::map<std::string, std::string> mapDefines;
    std::map<std::string, std::string> mapEnv;
    std::string strServerRoot;
    std::vector<std::string> vecBuildDefines;
    int32_t nLineCount = 0;

    stConfReadLimits stLimits;
    int nIncludeDepth = 0;       // files being read right now (nesting)
    int64_t nParseBytes = 0;     // bytes read in this parse
    uint64_t nParseLines = 0;    // lines read in this parse
    uint64_t nWalkEntries = 0;   // directory entries looked at in this parse
    int64_t nValueBytes = 0;     // bytes of values expanded or kept in this parse
};
