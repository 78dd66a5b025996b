/*
 * Reads httpd-style configuration text line by line and gathers web roots from it. ReadConfFile
 * hands each trimmed line to ClassifyLine and then to one On* handler. The handlers share the
 * parser's server root, Define table, environment map and byte budgets, so ServerRoot and Define
 * lines affect only the lines read after them. Include and IncludeOptional recurse through
 * ResolveInclude and WalkInclude back into ReadConfFile, bounded by the visited set, the include
 * depth, the pattern component limit and the walk-entry budget.
 */
#include "HttpdConfReader.h"

#include <algorithm>
#include <cstring>

#include "CHttpdSvrParse.h"
#include "util/CDirCom.h"
#include "util/CEnumDirSimple.h"
#include "util/CFileInfo.h"
#include "util/CFnMatch.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

using zvk::CDirCom;
using zvk::CEnumDirSimple;
using zvk::CFileInfo;
using zvk::CFnMatch;
using zvk::CStringUtil;

namespace HttpdConfReader {

namespace {

// The prefix carries its trailing space, so "includeoptional" can never match the shorter "include
// " entry.
struct stPrefix {
    const char* szPrefix;
    EDirective eDirective;
};

// Checked in this order; the first match wins.
const stPrefix kPrefixes[] = {
    {"serverroot ", EDirective::ServerRoot},
    {"documentroot ", EDirective::DocumentRoot},
    {"alias ", EDirective::Alias},
    {"include ", EDirective::Include},
    {"includeoptional ", EDirective::IncludeOptional},
    {"define ", EDirective::Define},
};

// The text from `from` on; an offset past the end gives "" instead of throwing, so a bare
// directive yields an empty argument.
std::string Tail(const std::string& text, size_t from)
{
    return from < text.size() ? text.substr(from) : std::string();
}

} // namespace

// argOffset is the prefix length, e.g. 13 for "documentroot ", so trimmed.substr(argOffset) is the
// argument; it is 0 for a line that is no known directive.
EDirective ClassifyLine(const std::string& trimmedLine, size_t& argOffset)
{
    for (const stPrefix& p : kPrefixes) {
        if (CStringUtil::stringStartWith(trimmedLine, p.szPrefix, false)) {
            argOffset = std::strlen(p.szPrefix);
            return p.eDirective;
        }
    }
    argOffset = 0;
    return EDirective::None;
}

bool ParseDefine(const std::string& line, std::string& name, std::string& value)
{
    // 7 is the length of "define "; the argument splits at its first space, so "define ROOT
    // /srv/my site" gives name ROOT and value "/srv/my site". A Define without a value, or whose
    // value unquotes to nothing, is rejected.
    std::string text = CStringUtil::stringTrimmed(Tail(line, 7));
    size_t sp = text.find(' ');
    if (sp == std::string::npos) {
        return false;
    }
    std::string n = text.substr(0, sp);
    std::string v = CSvrParseBase::TrimAndUnquote(text.substr(sp + 1));
    if (n.empty() || v.empty()) {
        return false;
    }
    name = n;
    value = v;
    return true;
}

// The offsets here (11, 13, 6) must equal the lengths of the matching kPrefixes entries, because
// these helpers get the whole trimmed line.
std::string ServerRootArg(const std::string& line)
{
    return CStringUtil::stringTrimmed(CSvrParseBase::TrimAndUnquote(Tail(line, 11)));
}

std::string DocumentRootArg(const std::string& line)
{
    return CStringUtil::stringTrimmed(CSvrParseBase::TrimAndUnquote(Tail(line, 13)));
}

std::string AliasPathArg(const std::string& line)
{
    // Alias takes a URL and then a path, so "alias /icons /usr/share/icons" yields
    // /usr/share/icons as word 1.
    std::vector<std::string> words = CSvrParseBase::SplitCmdLine(Tail(line, 6));
    return CSvrParseBase::GetArgAt(words, 1);
}

std::string IncludeArg(const std::string& arg)
{
    std::string text = CStringUtil::stringTrimmed(CSvrParseBase::TrimAndUnquote(arg));
    CStringUtil::stringReplace(text, "\\ ", " ");
    CStringUtil::stringReplace(text, "\\", "/");
    return CStringUtil::stringTrimmed(text);
}

bool ReplaceAllBounded(std::string& text, const std::string& from, const std::string& to, size_t maxLen)
{
    // An empty `from` would be found at the same position forever, so it counts as nothing to
    // replace.
    if (from.empty()) {
        return true;
    }
    size_t count = 0;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + from.size())) {
        ++count;
    }
    if (count == 0) {
        return true;
    }
    // Length check before building, so an oversized result is never
    // allocated (count and sizes are bounded by memory, no overflow here).
    if (text.size() - count * from.size() + count * to.size() > maxLen) {
        // E.g. "${R}/htdocs" (11 bytes) with one "${R}" (4) replaced by "/srv" (4) gives 11 - 4 +
        // 4 = 11 bytes, refused only if maxLen is below 11; a refused text is left untouched.
        return false;
    }
    CStringUtil::stringReplace(text, from, to);
    return true;
}

bool ExpandDefinesOnce(std::string& text, const std::map<std::string, std::string>& defines, size_t maxLen)
{
    // Defines apply in key order; a value holding ${B} is expanded in this same pass only when B
    // sorts after the key that brought it in, otherwise on the next pass. A refusal stops at once
    // and leaves the text partly expanded.
    for (const auto& kv : defines) {
        if (!ReplaceAllBounded(text, "${" + kv.first + "}", kv.second, maxLen)) {
            return false;
        }
    }
    return true;
}

bool ExpandDefines(std::string& text, const std::map<std::string, std::string>& defines, int maxPasses,
                   size_t maxLen)
{
    // Stops early once no '$' is left; an unknown name or a self-referring define keeps a '$' and
    // uses up every pass.
    for (int pass = 0; pass < maxPasses && text.find('$') != std::string::npos; ++pass) {
        if (!ExpandDefinesOnce(text, defines, maxLen)) {
            return false;
        }
    }
    return true;
}

bool ExpandFirstEnv(std::string& text, const std::map<std::string, std::string>& env, size_t maxLen)
{
    if (text.find('$') == std::string::npos) {
        return true;
    }
    // Only the first variable in key order whose ${name} occurs is replaced, all its occurrences;
    // references to other variables stay as written.
    for (const auto& kv : env) {
        std::string ref = "${" + kv.first + "}";
        if (CStringUtil::stringContains(text, ref)) {
            return ReplaceAllBounded(text, ref, kv.second, maxLen);
        }
    }
    return true;
}

std::vector<std::string> ParseBuildDefines(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t pos = 0;
    // Collects NUL-terminated "-D..." strings, at most kMaxBuildDefines: "x-DFOO\0-DBAR=1\0" gives
    // "-DFOO" and "-DBAR=1".
    while (out.size() < kMaxBuildDefines) {
        size_t start = bytes.find("-D", pos);
        if (start == std::string::npos) {
            break;
        }
        size_t window = bytes.size() - start;
        // The NUL must lie within kMaxBuildDefineLen bytes of the "-D", the "-D" included; near
        // the buffer's end the window shrinks so memchr stays inside it.
        if (window > kMaxBuildDefineLen) {
            window = kMaxBuildDefineLen;
        }
        const void* nul = std::memchr(bytes.data() + start, '\0', window);
        if (nul == nullptr) {
            // No terminator in reach: the search resumes right after this "-D", so a later "-D"
            // inside the long run can still match.
            pos = start + 2;
            continue;
        }
        size_t end = static_cast<size_t>(static_cast<const char*>(nul) - bytes.data());
        out.push_back(bytes.substr(start, end - start));
        pos = end + 1;
    }
    return out;
}

stIncludeStart SplitIncludePattern(const std::string& pattern, const std::string& serverRoot)
{
    stIncludeStart start;
    // A wildcard pattern is walked component by component from the server root, or from the system
    // root when absolute; a plain pattern gets no components, so WalkInclude reads its start path
    // at once.
    if (CFnMatch::apr_fnmatch_test(pattern.c_str())) {
        start.vecComponents = CStringUtil::stringSplit(pattern, "/", false);
        start.strStartDir = serverRoot;
        if (!CFileInfo(pattern).isRelative()) {
            start.strStartDir = CDirCom::systemRoot();
        }
        return start;
    }
    // E.g. "conf/extra.conf" with server root /etc/httpd starts at /etc/httpd/conf/extra.conf.
    if (CFileInfo(pattern).isRelative()) {
        start.strStartDir = CDirCom(serverRoot).absoluteFilePath(pattern);
    } else {
        start.strStartDir = pattern;
    }
    return start;
}

} // namespace HttpdConfReader

using namespace HttpdConfReader;

// ---------------------------------------------------------------- the reader

bool CHttpdSvrParse::ReadConfFile(const std::string& path, const std::string& owner,
                                  std::set<std::string>& webPaths)
{
    // A refusal here, like an already visited path, reads as a failed read to WalkInclude, so
    // nothing from that file is merged.
    if (nIncludeDepth >= stLimits.nMaxIncludeDepth) {
        return false;
    }
    if (MarkConfVisited(path, owner)) {
        return false;
    }
    int64_t lines = ForEachConfLine(path, [&](std::string& line) {
        // nLineCount spans every file this parser reads, so the 100 ms pause every 512 lines
        // throttles a whole include chain, not each file.
        ++nLineCount;
        if (nLineCount % 512 == 0) {
            zvk::CToolUtil::msleep(100);
        }
        if (nLineCount == INT32_MAX) {
            nLineCount = 0; // keeps the throttle going without signed overflow
        }
        if (line.empty()) {
            return;
        }
        std::string trimmed = CStringUtil::stringTrimmed(line);
        if (trimmed.empty()) {
            return;
        }
        size_t argOffset = 0;
        // Include lines pass only the argument after the prefix; the other handlers get the whole
        // trimmed line and cut their prefix themselves.
        switch (ClassifyLine(trimmed, argOffset)) {
        case EDirective::ServerRoot:
            OnServerRoot(trimmed);
            break;
        case EDirective::DocumentRoot:
            OnDocumentRoot(trimmed, webPaths);
            break;
        case EDirective::Alias:
            OnAlias(trimmed, webPaths);
            break;
        case EDirective::Include:
        case EDirective::IncludeOptional:
            OnInclude(trimmed.substr(argOffset), owner, webPaths);
            break;
        case EDirective::Define:
            OnDefine(trimmed);
            break;
        case EDirective::None:
            break;
        }
    });
    // Only a negative count from ForEachConfLine is failure; zero lines still counts as read.
    return lines >= 0;
}

void CHttpdSvrParse::OnDefine(const std::string& line)
{
    std::string name, value;
    // A Define the value budget refuses is dropped; a repeated name overwrites the earlier value.
    if (ParseDefine(line, name, value) && TakeValueBytes(name.size() + value.size())) {
        mapDefines[name] = value;
    }
}

void CHttpdSvrParse::OnServerRoot(const std::string& line)
{
    std::string root = ServerRootArg(line);
    // ServerRoot gets one define pass and no environment expansion, unlike DocumentRoot; a
    // successful expansion is charged the larger of the sizes before and after.
    if (root.find('$') != std::string::npos) {
        if (!TakeValueBytes(0)) {
            return;
        }
        size_t before = root.size();
        bool ok = ExpandDefinesOnce(root, mapDefines, stLimits.nMaxValueLen);
        // A refused expansion did up to nMaxValueLen of work too.
        if (!TakeValueBytes(ok ? std::max(before, root.size()) : stLimits.nMaxValueLen) || !ok) {
            return;
        }
    }
    // A relative root is resolved against the current server root; if cd fails the relative text
    // itself becomes the root, and an empty result keeps the old root.
    if (CFileInfo(root).isRelative()) {
        CDirCom dir(strServerRoot);
        if (dir.cd(root)) {
            root = dir.absolutePath();
        }
    }
    if (!root.empty()) {
        strServerRoot = root;
    }
}

void CHttpdSvrParse::OnDocumentRoot(const std::string& line, std::set<std::string>& webPaths)
{
    std::string root = DocumentRootArg(line);
    if (root.find('$') != std::string::npos) {
        if (!TakeValueBytes(0)) {
            return;
        }
        size_t before = root.size();
        bool ok = ExpandDefines(root, mapDefines, 4, stLimits.nMaxValueLen) &&
                  ExpandFirstEnv(root, mapEnv, stLimits.nMaxValueLen);
        if (!TakeValueBytes(ok ? std::max(before, root.size()) : stLimits.nMaxValueLen) || !ok) {
            return;
        }
    }
    if (root.empty()) {
        return;
    }
    // A relative DocumentRoot is kept only when it exists under the server root; an absolute one
    // is kept as written, unchecked.
    if (CFileInfo(root).isRelative()) {
        std::string abs = CDirCom(strServerRoot).absoluteFilePath(root);
        if (CDirCom(abs).exists() && TakeValueBytes(abs.size())) {
            webPaths.insert(CFileInfo(abs).absoluteFilePath());
        }
        return;
    }
    if (TakeValueBytes(root.size())) {
        webPaths.insert(root);
    }
}

void CHttpdSvrParse::OnAlias(const std::string& line, std::set<std::string>& webPaths)
{
    std::string path = AliasPathArg(line);
    // Alias paths get no ${} expansion; only an existing directory is recorded.
    if (CFileInfo(path).isRelative()) {
        path = CDirCom(strServerRoot).absoluteFilePath(path);
    }
    if (!path.empty()) {
        CDirCom dir(path);
        if (dir.exists() && TakeValueBytes(path.size())) {
            webPaths.insert(dir.absolutePath());
        }
    }
}

void CHttpdSvrParse::OnInclude(const std::string& arg, const std::string& owner, std::set<std::string>& webPaths)
{
    ResolveInclude(IncludeArg(arg), owner, webPaths);
}

void CHttpdSvrParse::ResolveInclude(const std::string& pattern, const std::string& owner,
                                    std::set<std::string>& webPaths)
{
    stIncludeStart start = SplitIncludePattern(pattern, strServerRoot);
    // A pattern with more components than the limit is skipped before any directory is read.
    if (start.vecComponents.size() > stLimits.nMaxPatternComponents) {
        return;
    }
    std::set<std::string> found;
    WalkInclude(start.strStartDir, owner, start.vecComponents, start.nStartIndex, found);
    webPaths.insert(found.begin(), found.end());
}

bool CHttpdSvrParse::WalkInclude(const std::string& path, const std::string& owner,
                                 const std::vector<std::string>& components, size_t index,
                                 std::set<std::string>& webPaths)
{
    // All components matched: each entry of a directory goes straight to ReadConfFile, anything
    // else is read as one file. Paths are merged only when that read succeeds.
    if (index >= components.size()) {
        if (CFileInfo(path).isDir()) {
            CEnumDirSimple dir(path);
            for (std::string entry = dir.GetNext(); !entry.empty(); entry = dir.GetNext()) {
                if (dir.lastName() == "." || dir.lastName() == "..") {
                    continue;
                }
                if (!TakeWalkEntry()) {
                    break;
                }
                std::set<std::string> fresh;
                if (ReadConfFile(entry, owner, fresh)) {
                    webPaths.insert(fresh.begin(), fresh.end());
                }
            }
        } else {
            std::set<std::string> fresh;
            if (ReadConfFile(path, owner, fresh)) {
                webPaths.insert(fresh.begin(), fresh.end());
            }
        }
        return true;
    }
    const std::string& component = components[index];
    if (CFnMatch::apr_fnmatch_test(component.c_str())) {
        CEnumDirSimple dir(CFileInfo(path).absoluteFilePath());
        for (std::string entry = dir.GetNext(); !entry.empty(); entry = dir.GetNext()) {
            const std::string& name = dir.lastName();
            if (name == "." || name == "..") {
                continue;
            }
            // Every listed entry is charged before the name test, so non-matching names cost
            // budget too; a refusal ends the listing.
            if (!TakeWalkEntry()) {
                break;
            }
            if (CFnMatch::apr_fnmatch(component.c_str(), name.c_str(), CFnMatch::Period) == 0) {
                WalkInclude(entry, owner, components, index + 1, webPaths);
            }
        }
    } else {
        // A literal component is appended without checking it exists; a missing path is only met
        // further down, when listed or read.
        WalkInclude(CDirCom(path).absoluteFilePath(component), owner, components, index + 1, webPaths);
    }
    return true;
}
