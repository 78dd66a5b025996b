#pragma once
// The nginx configuration reader: a character-level tokenizer with nginx's
// own token rules, the statement loop, and `include` expansion (plain paths
// and glob patterns). Statements are handed to the directive dispatcher in
// NginxConfNode.cpp, which collects web root directories.
//
// The tokenizer (ReadToken over a stNginxConfFile) touches no file system
// itself: its bytes come from the record's source, an open file or a text in
// memory, so it can be fed literal text by tests and fuzzers.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CPathBudget.h"
#include "util/CFileCom.h"

struct stNginxCmdNode;

// Result of one ReadToken call:
//   TokStatementEnd  the statement in vecArgs was ended by ';'
//   TokBlockStart    the statement in vecArgs was ended by '{'
//   TokBlockEnd      a '}' outside any word (vecArgs empty)
//   TokFileDone      clean end of the file between statements
//   TokError         malformed text, an over-long word, a read failure or an
//                    end of file inside a statement; ends the current block
enum ENginxTokResult {
    TokError = -1,
    TokStatementEnd = 0,
    TokBlockStart = 1,
    TokBlockEnd = 2,
    TokFileDone = 3,
};

// The read window. A word (or a comment line, or a run of blanks after the
// last word start) must fit in it: 4096 bytes or more is TokError, never a
// reallocation, so a file costs this much memory whatever its content.
constexpr size_t NGX_CONF_BUFFER = 4096;
// Statements keep at most this many words; later words are dropped.
constexpr size_t NGX_CONF_MAX_ARGS = 10;
// Files larger than this are skipped unread.
constexpr int64_t NGX_CONF_MAX_FILE_SIZE = 5242880;

// Reading state of one configuration file.
struct stNginxConfFile {
    std::string strName;     // the path used to open the file
    zvk::CFileCom file;      // the open file (unused for a memory source)
    std::string strText;     // the whole text, for a memory source only
    bool bMemory = false;
    uint64_t nSize = 0;      // size at open; nothing past it is read
    uint64_t nReadPos = 0;   // bytes taken from the source so far
    std::string strBuffer;   // the window: NGX_CONF_BUFFER bytes, allocated on the first refill
    std::map<std::string, std::string> mapVars; // `set` variables of this file only
    const char* pPos = nullptr;  // next byte to tokenize
    const char* pLast = nullptr; // end of valid bytes in strBuffer
    // Set when the file nests deeper than the reader allows: every level of
    // this file then stops, so a hostile file cannot make us walk it block
    // by block. The including file reads on.
    bool bAbandoned = false;

    // A record that reads `text` instead of a file.
    static std::unique_ptr<stNginxConfFile> FromText(const std::string& name, const std::string& text);
    // Reads up to `len` bytes at nReadPos; the count, 0 at the end, -1 on error.
    int64_t ReadSource(char* buf, uint64_t len);
};

// Parse context, one per Parse call.
struct ngx_conf_t {
    std::vector<std::string> vecArgs;      // words of the statement being read
    stNginxConfFile* pConfFile = nullptr;  // current file; owned by the ParseFile that opened it
    std::string strMainConf;               // main file; relative includes resolve against its directory
    const stNginxCmdNode* pNode = nullptr; // directive context in force, none inside ignored blocks
};

class CNginxConfParse {
public:
    CNginxConfParse();
    ~CNginxConfParse();
    CNginxConfParse(const CNginxConfParse&) = delete;
    CNginxConfParse& operator=(const CNginxConfParse&) = delete;

    // Reads `confPath` and everything it includes; relative roots resolve
    // against `prefix` and its ancestors. Always true: an unreadable file
    // just leaves the result sets as they are.
    bool Parse(const std::string& confPath, const std::string& prefix);
    // The same over a main configuration held in memory; `name` stands for
    // its path (includes resolve against its directory).
    bool ParseText(const std::string& name, const std::string& text, const std::string& prefix);

    // Tokenizes one statement of `file` into `args`. Pure over the record.
    static int ReadToken(stNginxConfFile& file, std::vector<std::string>& args);

    // ---- directive handlers (NginxConfNode.cpp); results are ignored ----
    bool On_Http_Root_Node(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);
    bool On_Http_Close_Node(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);
    bool On_Http_Server_Root_Node(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);
    bool On_Http_Server_Location_Root_Node(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);
    bool On_Http_Server_Location_Alias_Node(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);
    bool On_Http_Server_Set_Node(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);
    bool On_Http_Server_Location_fastcgi_param_Node(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);

    // Results, read after Parse.
    std::set<std::string> setWebPaths;  // web root directories found
    std::string strPrefix;              // base of relative roots
    int32_t nTokenCount = 0;            // ReadToken calls since Parse began; drives the throttle
    std::set<std::string> setConfFiles; // every path the reader tried to open

    // Bounds that keep a hostile or huge configuration cheap:
    // nesting of blocks, includes and glob levels together (each include
    // level holds an open descriptor and a window; each level is a few
    // stack frames);
    static constexpr int kMaxParseDepth = 100;
    // directory entries a Parse may examine while expanding include globs
    // (a pattern over a symbolic-link loop would otherwise branch forever);
    static constexpr uint32_t kMaxGlobEntries = 100000;
    // `set` variables kept per file.
    static constexpr size_t kMaxVarsPerFile = 4096;
    // JSON text that setConfFiles and setWebPaths may each take (costs as
    // CPathBudget counts them): 1 MiB apiece, so that endless includes or
    // roots (absolute ones are taken without a look at the disk) still make
    // one result line of bounded size. Past it an include is skipped unread
    // and a root is left out.
    static constexpr uint64_t kMaxConfPathBytes = 1048576;
    static constexpr uint64_t kMaxWebPathBytes = 1048576;
    // Throttle: sleep this long after every 256th token.
    static constexpr uint32_t kThrottleSleepMs = 50;

    // Limits hit during the last Parse (visible to tests and logs).
    uint32_t nDepthLimitHits = 0;
    uint32_t nGlobEntries = 0;

private:
    int RunParse(ngx_conf_t& cf, std::unique_ptr<stNginxConfFile> pMain, const std::string& path);
    int ParseFile(ngx_conf_t* cf, const std::string& path);
    int ParseOpened(ngx_conf_t* cf, std::unique_ptr<stNginxConfFile> pFile);
    int ParseLoop(ngx_conf_t* cf);
    bool HandleStatement(ngx_conf_t* cf, int rc, const std::vector<std::string>& words);
    bool HandleInclude(ngx_conf_t* cf, const std::vector<std::string>& words);
    bool ExpandInclude(ngx_conf_t* cf, const std::string& dir, const std::vector<std::string>& parts, size_t index);
    // Entry names of a directory, "." and ".." left out, within the glob budget.
    std::vector<std::string> ListDir(const std::string& dir);
    void AddWebRoot(const std::string& path);
    // `name` against the absolute directory `dir`, normalised.
    static std::string JoinPath(const std::string& dir, const std::string& name);
    bool TryWebRootAt(const std::string& base, const std::string& path);
    // Every web root goes into setWebPaths through here, within its budget.
    void RecordWebPath(const std::string& path);

    int m_nDepth = 0;
    // (device, inode) of every file read in this Parse: a file reached again
    // under another name (a symbolic link, a link loop) is not read twice.
    std::set<std::pair<uint64_t, uint64_t>> m_setReadIds;
    bool m_bGlobBudgetLogged = false;
    CPathBudget m_budgetConfPaths{kMaxConfPathBytes, "NginxConfNode", "nginx configuration paths"};
    CPathBudget m_budgetWebPaths{kMaxWebPathBytes, "NginxConfNode", "nginx web roots"};
};
