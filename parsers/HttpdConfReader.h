#pragma once
// The httpd configuration reader. This header holds its pure parts: they work
// on strings only, so they are unit-tested and fuzzed without files. The
// reading itself (ReadConfFile and the On* handlers, ResolveInclude,
// WalkInclude) is a member of CHttpdSvrParse and is defined in
// HttpdConfReader.cpp next to these functions.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace HttpdConfReader {

// The six directives the reader follows; everything else is ignored.
enum class EDirective { None, ServerRoot, DocumentRoot, Alias, Include, IncludeOptional, Define };

// Classifies a trimmed line by its start, ignoring case. Each directive name
// must be followed by one space: a tab, or a longer name such as AliasMatch
// or ScriptAlias, matches nothing. `argOffset` receives the length of the
// matched prefix.
EDirective ClassifyLine(const std::string& trimmedLine, size_t& argOffset);

// "Define name value": false when the name or the value is missing.
bool ParseDefine(const std::string& line, std::string& name, std::string& value);

// The argument texts of the directives, quotes and blanks stripped.
std::string ServerRootArg(const std::string& line);
std::string DocumentRootArg(const std::string& line);
std::string AliasPathArg(const std::string& line);   // second word, empty when missing
std::string IncludeArg(const std::string& arg);      // backslashes made "/", "\ " made " "

// Replaces every `from` with `to`, left to right. Refuses (false, text
// untouched) when the result would be longer than maxLen: a definition that
// refers to itself several times would otherwise grow without bound.
bool ReplaceAllBounded(std::string& text, const std::string& from, const std::string& to, size_t maxLen);

// One pass over the definitions in name order, each "${name}" replaced.
bool ExpandDefinesOnce(std::string& text, const std::map<std::string, std::string>& defines, size_t maxLen);
// Passes while a "$" is left, at most maxPasses.
bool ExpandDefines(std::string& text, const std::map<std::string, std::string>& defines, int maxPasses,
                   size_t maxLen);
// The first environment variable (in name order) whose "${NAME}" occurs is
// replaced everywhere; no other variable is touched.
bool ExpandFirstEnv(std::string& text, const std::map<std::string, std::string>& env, size_t maxLen);

// The compile-time definitions in an executable's bytes: every text that
// starts with "-D" and ends at a NUL byte at most 4096 bytes further on.
// Reading every such text, not only the first of each line, matters: the
// strings of an executable sit next to each other with NULs between them
// and no line end, so HTTPD_ROOT and SERVER_CONFIG_FILE share a "line".
constexpr size_t kMaxBuildDefineLen = 4096;   // a definition needs its NUL within this
constexpr size_t kMaxBuildDefines = 65536;    // more are not collected
std::vector<std::string> ParseBuildDefines(const std::string& bytes);

// Where an include pattern's walk starts.
struct stIncludeStart {
    std::string strStartDir;
    std::vector<std::string> vecComponents;  // empty: the pattern has no wildcard
    size_t nStartIndex = 0;
};
// A pattern with wildcards is split at "/"; an absolute one is walked from
// "/" so that its first component may hold wildcards too, a relative one from
// the server root. A pattern without wildcards is one path (relative ones
// taken inside the server root).
stIncludeStart SplitIncludePattern(const std::string& pattern, const std::string& serverRoot);

} // namespace HttpdConfReader
