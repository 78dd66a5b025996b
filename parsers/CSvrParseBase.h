#pragma once
// Base of every web-server parser. The driver owns one object per family and
// reaches it only through the virtual operations; the helpers below are the
// command-line, environment and file-search tools all families share.
// A parser object is used by one thread at a time and holds no lock.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CPathBudget.h"
#include "discovery/stWebSvrRootConf.h"

class CProcInfo;

// Server type ids. No family has the id 5.
enum ESvrTypeId {
    SVR_TYPE_APACHE = 1,
    SVR_TYPE_HTTPD = 2,
    SVR_TYPE_NGINX = 3,
    SVR_TYPE_JBOSS = 4,
    SVR_TYPE_TOMCAT = 6,
    SVR_TYPE_LIGHTTPD = 7,
    SVR_TYPE_GOGS = 8,
    SVR_TYPE_YONYOU = 9,
};

class CSvrParseBase {
public:
    CSvrParseBase();
    virtual ~CSvrParseBase();

    // `exeName` is the lower-cased file name of the process's executable.
    virtual bool IsMatchByExeName(const std::string& exeName, uint64_t pid) = 0;
    // The same test on a process-table record (agent path).
    virtual bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) = 0;
    virtual bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) = 0;
    virtual std::string GetSvrTypeName() = 0;
    virtual int GetSvrTypeId() = 0;

    // Empties the visited-configuration keys and the parsed-process keys.
    virtual void ClearParsedCache();
    // True when the key was already marked; otherwise marks it.
    virtual bool CheckAndMarkParsed(const std::string& key);
    // executable path + "_" + command line [+ "_" + user name].
    virtual bool GetProcKey(uint64_t pid, std::string& key);
    // /proc/<pid>/cmdline, NULs as spaces, trailing space removed.
    virtual std::string GetCmdLine(uint64_t pid);

    // Called by the driver before every ParseRootConf: the configuration
    // files a record lists are those of its own parse, not every file this
    // parser object has read since it was made (a resident driver parses
    // many servers with one object).
    void BeginParse();

    // ---- helpers shared by the parsers ----
    // True when path+owner was already handed to a reader (skip it);
    // otherwise records it (setConfFiles gets the path) and answers false.
    // Also true, without recording, once the recorded paths would pass
    // kMaxConfPathBytes: that file is skipped.
    bool MarkConfVisited(const std::string& path, const std::string& owner);
    // /proc/<pid>/environ into name -> value (first occurrence wins).
    bool ReadProcEnviron(uint64_t pid, std::map<std::string, std::string>& env);
    static std::vector<std::string> SplitCmdLine(const std::string& text);
    static void StripQuotes(std::string& text);
    static std::string TrimAndUnquote(const std::string& text);
    static std::string GetArgAt(const std::vector<std::string>& words, size_t index);
    static int FindArgIndex(const std::vector<std::string>& words, const std::string& option, bool exact);
    // Looks for relPath in startDir and each ancestor up to "/".
    static std::string FindFileUpward(const std::string& startDir, const std::string& relPath, std::string& foundDir);
    static std::string GetOptionValue(const std::vector<std::string>& words, size_t index);
    // Java-based families: the executable's name starts with "java" (any
    // case) and the command line holds `lowerMarker` (compared lower-cased).
    static bool IsJavaExeName(const std::string& exeName);
    static bool IsJavaCommandWith(const std::string& exeName, const std::string& cmdLine, const char* lowerMarker);

    // ---- further operations no parser calls ----
    static bool FindProgramInPath(const std::string& program, std::string& path);
    static std::string RunWithTestOption(const std::string& program, int value, bool flag);
    void CacheResult(const std::string& key, const void* owner, const std::string& text);
    void TrimResultCache();
    bool LookupCachedResult(const std::string& key, const void* owner, std::string& text) const;

protected:
    struct stCachedResult {
        const void* pOwner = nullptr;
        std::string strText;
    };

    std::set<std::string> setVisitedConfKeys;
    std::set<std::string> setConfFiles;
    // What setConfFiles may hold, counted as JSON text: 1 MiB (10,000 files
    // of 100-byte paths fit). A configuration of endless includes would
    // otherwise make a result line no reader takes whole. The count follows
    // the set and starts over when the set has been emptied.
    static constexpr uint64_t kMaxConfPathBytes = 1048576;
    CPathBudget budgetConfPaths{kMaxConfPathBytes, "SvrParseBase", "configuration paths"};
    std::set<std::string> setParsedProcKeys;
    std::map<std::string, stCachedResult> mapResultCache;
    int32_t nResultCacheLimit = 1024;
};
