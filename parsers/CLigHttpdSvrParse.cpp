#include "CLigHttpdSvrParse.h"

#include <algorithm>
#include <utility>

#include "util/CDirCom.h"
#include "util/CEnumDirSimple.h"
#include "util/CFileInfo.h"
#include "util/CFnMatch.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

using zvk::CDirCom;
using zvk::CFileInfo;
using zvk::CStringUtil;

namespace {

// The bytes CStringUtil::stringTrimmed removes.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The blanks CStringUtil::stringTrimmed removes, removed from `text` itself.
void TrimInPlace(std::string& text)
{
    size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1])) {
        --e;
    }
    size_t b = 0;
    while (b < e && IsBlank(text[b])) {
        ++b;
    }
    text.erase(e);
    text.erase(0, b);
}

// The keys a line is dispatched on, made once rather than per line.
const std::string kDocRootKey = "server.document-root";
const std::string kVarKey = "var.";
const std::string kIncludeKey = "include";

std::string Tail(const std::string& text, size_t from)
{
    return from < text.size() ? text.substr(from) : std::string();
}

// Narrows [b, e) of `text` by the blanks stringTrimmed removes.
void TrimBounds(const std::string& text, size_t& b, size_t& e)
{
    while (e > b && IsBlank(text[e - 1])) {
        --e;
    }
    while (b < e && IsBlank(text[b])) {
        ++b;
    }
}

// stringTrimmed(text.substr(from, to - from)) with one copy, not two.
std::string TrimmedPart(const std::string& text, size_t from, size_t to)
{
    TrimBounds(text, from, to);
    return text.substr(from, to - from);
}

// Length of the "var." prefix when `text` has it at `at` (case-sensitive).
size_t VarPrefixLen(const std::string& text, size_t at)
{
    return text.compare(at, 4, "var.") == 0 ? 4 : 0;
}

// Quotes stripped, blanks trimmed, backslashes made "/": the last step of
// every evaluation.
std::string Finish(std::string value)
{
    CSvrParseBase::StripQuotes(value);
    TrimInPlace(value);
    std::replace(value.begin(), value.end(), '\\', '/');
    return value;
}

// stringEqual(text.substr(at), "cwd", false) without the copy.
bool IsCwdWord(const std::string& text, size_t at)
{
    if (text.size() - at != 3) {
        return false;
    }
    const char* word = "cwd";
    for (size_t i = 0; i < 3; ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// One term without "+": a quoted string, cwd or a variable name. lighttpd
// takes a variable with or without its "var." prefix (var.basedir and
// basedir alike), so both are looked up by the bare name.
std::string EvalTerm(const std::string& written, const std::map<std::string, std::string>& vars,
                     const std::string& cwd)
{
    const size_t off = VarPrefixLen(written, 0); // the term starts here
    std::string value;
    if (off < written.size() && written[off] == '"') {
        value = written.substr(off);
        CSvrParseBase::StripQuotes(value);
        TrimInPlace(value);
    } else if (IsCwdWord(written, off)) {
        value = cwd;
    } else {
        auto it = off == 0 ? vars.find(written) : vars.find(written.substr(off));
        if (it != vars.end()) {
            value = it->second;
        }
    }
    return Finish(std::move(value));
}

} // namespace

std::string CLigHttpdSvrParse::EvalExprWith(const std::string& expr, const std::map<std::string, std::string>& vars,
                                            const std::string& cwd, size_t maxLen)
{
    std::string text = CStringUtil::stringTrimmed(expr);
    if (text.empty()) {
        return std::string();
    }
    // "a + b + c" means a + (b + c): each "+" joins its left term with the
    // value of everything to its right, and every joined value is finished
    // again. Fold from the right. The value is kept reversed in `rev` from
    // `begin` on, so that prepending a term and finishing the ends (which is
    // all finishing does to a join of finished values: they hold no
    // backslash) cost only the bytes they touch.
    if (text.find('+') == std::string::npos) {
        std::string v = EvalTerm(text, vars, cwd);
        return v.size() > maxLen ? std::string() : v;
    }

    std::string rev;
    size_t begin = 0;
    // Terms from the last to the first: [start, end), `end` at the "+"
    // after the term (or the end of the text).
    size_t end = text.size();
    for (bool bLast = true;; bLast = false) {
        const size_t plus = end == 0 ? std::string::npos : text.rfind('+', end - 1);
        const size_t start = plus == std::string::npos ? 0 : plus + 1;
        std::string term = TrimmedPart(text, start, end);
        if (term.empty()) {
            return std::string(); // "a +", "+ b" and "a + + b" have no value
        }
        std::string v = EvalTerm(term, vars, cwd);
        if (v.empty() || v.size() > maxLen - (rev.size() - begin)) {
            return std::string();
        }
        if (bLast) {
            rev.assign(v.rbegin(), v.rend());
        } else {
            rev.append(v.rbegin(), v.rend());
            // Finish the join: one leading quote, one trailing quote, then blanks.
            if (rev.size() > begin && rev.back() == '"') {
                rev.pop_back();
            }
            if (rev.size() > begin && rev[begin] == '"') {
                ++begin;
            }
            while (rev.size() > begin && IsBlank(rev.back())) {
                rev.pop_back();
            }
            while (rev.size() > begin && IsBlank(rev[begin])) {
                ++begin;
            }
            if (rev.size() == begin) {
                return std::string();
            }
        }
        if (plus == std::string::npos) {
            break;
        }
        end = plus;
    }
    return std::string(rev.rbegin(), rev.rend() - static_cast<std::ptrdiff_t>(begin));
}

std::string CLigHttpdSvrParse::EvalExpr(const std::string& expr)
{
    // The work of an evaluation is copying the expression and the values of
    // the variables it names; it stops past nMaxValueLen, one term late at
    // most. Charged before evaluating, so that once the budget is spent a
    // line naming a huge variable costs only its own length.
    size_t work = expr.size();
    const size_t maxWork = expr.size() + 2 * stLimits.nMaxValueLen;
    for (size_t start = 0; work < maxWork;) {
        size_t plus = expr.find('+', start);
        size_t b = start;
        size_t e = plus == std::string::npos ? expr.size() : plus;
        TrimBounds(expr, b, e);
        if (e - b >= 4) {
            b += VarPrefixLen(expr, b);
        }
        auto it = mapVars.find(expr.substr(b, e - b));
        if (it != mapVars.end()) {
            work += it->second.size();
        }
        if (plus == std::string::npos) {
            break;
        }
        start = plus + 1;
    }
    if (!TakeValueBytes(std::min(work, maxWork))) {
        return std::string();
    }
    return EvalExprWith(expr, mapVars, strCwd, stLimits.nMaxValueLen);
}

bool CLigHttpdSvrParse::IsMatchByExeName(const std::string& exeName, uint64_t /*pid*/)
{
    return CStringUtil::stringStartWith(exeName, "lighttpd", true);
}

bool CLigHttpdSvrParse::IsMatchByProcName(const std::string& exeName, CProcInfo*& /*pProc*/)
{
    return CStringUtil::stringStartWith(exeName, "lighttpd", true);
}

std::string CLigHttpdSvrParse::GetSvrTypeName()
{
    return "LIGHTTPD";
}

int CLigHttpdSvrParse::GetSvrTypeId()
{
    return SVR_TYPE_LIGHTTPD;
}

bool CLigHttpdSvrParse::ParseRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    strExePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    if (strExePath.empty()) {
        return false;
    }
    ResetReadBudget();
    std::string confPath = FindLighttpdConf(strExePath, pid);
    if (confPath.empty()) {
        return false;
    }
    bool ok = ReadLighttpdConf(confPath, conf.webPaths);
    if (ok) {
        conf.strSvrBinPath = strExePath;
        conf.pid = pid;
        conf.confSets.insert(setConfFiles.begin(), setConfFiles.end());
        conf.port = 0;
        conf.strCmdLine = GetCmdLine(pid);
    }
    return ok;
}

std::string CLigHttpdSvrParse::FindLighttpdConf(const std::string& exePath, uint64_t pid)
{
    if (exePath.empty()) {
        return std::string();
    }
    std::vector<std::string> words = SplitCmdLine(GetCmdLine(pid));
    std::string path;
    if (!words.empty()) {
        int idx = FindArgIndex(words, "-f", true);
        if (idx >= 0) {
            path = GetArgAt(words, static_cast<size_t>(idx) + 1);
        }
    }
    path = CStringUtil::stringTrimmed(path.empty() ? std::string("conf/lighttpd.conf") : TrimAndUnquote(path));
    if (CFileInfo(path).isRelative()) {
        std::string foundDir;
        path = FindFileUpward(CFileInfo(exePath).GetParentDir(), path, foundDir);
        if (!path.empty()) {
            strCwd = foundDir;
        }
    } else {
        CDirCom dir(exePath);
        dir.cdUp();
        strCwd = dir.absolutePath();
    }
    return path;
}

bool CLigHttpdSvrParse::ReadLighttpdConf(const std::string& path, std::set<std::string>& webPaths)
{
    if (nIncludeDepth >= stLimits.nMaxIncludeDepth) {
        return false;
    }
    if (MarkConfVisited(path, strExePath)) {
        return false;
    }
    // "/" itself has no parent directory and is no file to read.
    if (CDirCom(path).absolutePath() == "/") {
        return false;
    }
    int nLines = 0; // per file: the pause comes every 750 lines of this file
    int64_t read = ForEachConfLine(path, [&](std::string& line) {
        if (++nLines % 750 == 0) {
            zvk::CToolUtil::msleep(25);
        }
        // Trimmed in place: the line is the reader's scratch text, and most
        // lines (comments, other directives) need no copy of their own.
        TrimInPlace(line);
        if (line.empty()) {
            return;
        }
        // Comments and most directives fail on the first byte already.
        const char first = (line[0] >= 'A' && line[0] <= 'Z') ? static_cast<char>(line[0] - 'A' + 'a') : line[0];
        if (first != 's' && first != 'v' && first != 'i') {
            return;
        }
        if (CStringUtil::stringStartWith(line, kDocRootKey, false)) {
            OnServerDocumentRoot(line, webPaths);
        } else if (CStringUtil::stringStartWith(line, kVarKey, false)) {
            OnVarAssign(line);
        } else if (CStringUtil::stringStartWith(line, kIncludeKey, false)) {
            OnLighttpdInclude(line, path, webPaths);
        }
    });
    return read >= 0;
}

void CLigHttpdSvrParse::OnServerDocumentRoot(const std::string& line, std::set<std::string>& webPaths)
{
    std::string text = Tail(line, 20);
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        return;
    }
    std::string value = EvalExpr(TrimmedPart(text, eq + 1, text.size()));
    if (!value.empty() && TakeValueBytes(value.size())) {
        webPaths.insert(value);
    }
}

void CLigHttpdSvrParse::OnVarAssign(const std::string& line)
{
    std::string text = Tail(line, 4);
    TrimInPlace(text);
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        return;
    }
    std::string name = TrimmedPart(text, 0, eq);
    std::string expr = TrimmedPart(text, eq + 1, text.size());
    if (name.empty() || expr.empty()) {
        return;
    }
    std::string value = EvalExpr(expr);
    if (!value.empty() && TakeValueBytes(name.size() + value.size())) {
        mapVars[name] = value;
    }
}

void CLigHttpdSvrParse::OnLighttpdInclude(const std::string& line, const std::string& curFile,
                                          std::set<std::string>& webPaths)
{
    std::string target = EvalExpr(Tail(line, 8));
    if (target.empty()) {
        return;
    }
    if (CFileInfo(target).isRelative()) {
        // A main file of thousands of include lines resolves them all
        // against one directory: worked out once per (absolute) file.
        if (curFile != strIncludeFrom || curFile.empty() || curFile[0] != '/') {
            CDirCom dir(curFile);
            dir.cdUp();
            dirIncludeFrom = dir;
            strIncludeFrom = curFile;
        }
        target = dirIncludeFrom.absoluteFilePath(target);
    }
    // lighttpd hands a name with "*" or "?" to glob(3) and reads every match
    // in sorted order; a pattern that matches nothing is no error. Read as
    // one file name, the stock "conf-enabled/*.conf" would report a file
    // that does not exist and miss the ones the server reads.
    if (target.find_first_of("*?") == std::string::npos) {
        ReadLighttpdConf(target, webPaths);
        return;
    }
    std::vector<std::string> components = CStringUtil::stringSplit(target, "/", false);
    if (components.size() > stLimits.nMaxPatternComponents) {
        return;
    }
    std::vector<std::string> matches;
    GlobInclude("/", components, 0, matches);
    std::sort(matches.begin(), matches.end());
    for (const std::string& match : matches) {
        ReadLighttpdConf(match, webPaths);
    }
}

void CLigHttpdSvrParse::GlobInclude(const std::string& dirPath, const std::vector<std::string>& components,
                                    size_t index, std::vector<std::string>& matches)
{
    while (index < components.size() && components[index].empty()) {
        ++index;
    }
    if (index == components.size()) {
        matches.push_back(dirPath);
        return;
    }
    const std::string& component = components[index];
    if (!zvk::CFnMatch::apr_fnmatch_test(component.c_str())) {
        GlobInclude(CDirCom(dirPath).absoluteFilePath(component), components, index + 1, matches);
        return;
    }
    // Every entry looked at counts against the parse's walk budget, so a
    // directory of millions of names cannot hold the finder.
    zvk::CEnumDirSimple dir(dirPath);
    for (std::string entry = dir.GetNext(); !entry.empty(); entry = dir.GetNext()) {
        const std::string& name = dir.lastName();
        if (name == "." || name == "..") {
            continue;
        }
        if (!TakeWalkEntry()) {
            return;
        }
        // As glob(3): a leading period must be matched by a period.
        if (zvk::CFnMatch::apr_fnmatch(component.c_str(), name.c_str(), zvk::CFnMatch::Period) == 0) {
            GlobInclude(entry, components, index + 1, matches);
        }
    }
}
