/*
 * Helpers shared by the server parsers. They read a process's command line, environment and
 * identity key from /proc, split and query command-line words, search for files upward or on
 * $PATH, and keep two kinds of memory. setVisitedConfKeys and setParsedProcKeys last across parses
 * until ClearParsedCache. setConfFiles and budgetConfPaths describe the server currently being
 * parsed and are reset by BeginParse, or when MarkConfVisited finds setConfFiles empty.
 * mapResultCache holds text results keyed by string and tied to an owner pointer.
 */
#include "CSvrParseBase.h"

#include <limits>

#include "ModuleMetadata/korvoProcMng/DockerMng.h"
#include "ModuleMetadata/korvoProcMng/Proc_linux.h"
#include "util/CDirCom.h"
#include "util/CExpandEnv.h"
#include "util/CFileInfo.h"
#include "util/CFileUtil.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"

using zvk::CStringUtil;

namespace {

// A process environment is bounded by the kernel's argument limits, far
// below this; the cap only guards against a runaway file.
constexpr uint64_t kEnvironReadLimit = 104857600; // 100 MiB, a larger file is refused (empty map)

// Process ids are 32-bit in every /proc path; a wider value names no process
// and must not wrap around onto an unrelated one.
bool IsProcPid(uint64_t pid)
{
    // For example, 4294967296 is refused rather than cast down to pid 0.
    return pid <= std::numeric_limits<uint32_t>::max();
}

} // namespace

CSvrParseBase::CSvrParseBase() = default;

CSvrParseBase::~CSvrParseBase() = default;

void CSvrParseBase::ClearParsedCache()
{
    setVisitedConfKeys.clear();
    setParsedProcKeys.clear();
    // Only the log line is re-armed here: the bytes already used stay counted until BeginParse.
    budgetConfPaths.RearmLog(); // a later parse that hits the cap says so again
}

bool CSvrParseBase::CheckAndMarkParsed(const std::string& key)
{
    // False on the first sight of a key, which is recorded; true on every later call with the same
    // key.
    return !setParsedProcKeys.insert(key).second;
}

bool CSvrParseBase::GetProcKey(uint64_t pid, std::string& key)
{
    std::string strCmdLine = GetCmdLine(pid);
    if (!IsProcPid(pid)) {
        return false;
    }
    std::string strExePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    if (strExePath.empty()) {
        return false;
    }
    // A container process's exe link names a path inside the container; the
    // key uses the host's view so that two containers running the same image
    // path do not share one key.
    if (DockerMng* pDocker = CSingleton<DockerMng>::m_pInstance) {
        pDocker->getHostPath(static_cast<uint32_t>(pid), strExePath);
    }
    std::string strUser;
    if (!GetProcUserName(static_cast<uint32_t>(pid), strUser)) {
        strUser.clear();
    }
    // The key is executable path, command line and user joined by "_". When the user lookup fails,
    // the key simply has no user part.
    key = strExePath + "_" + strCmdLine;
    if (!strUser.empty()) {
        key += "_" + strUser;
    }
    return true;
}

std::string CSvrParseBase::GetCmdLine(uint64_t pid)
{
    std::string strCmdLine;
    if (!IsProcPid(pid) || !GetProcCmdLine(static_cast<uint32_t>(pid), strCmdLine, 1)) {
        return std::string();
    }
    return strCmdLine;
}

void CSvrParseBase::BeginParse()
{
    setConfFiles.clear();
    budgetConfPaths.Reset();
}

bool CSvrParseBase::MarkConfVisited(const std::string& path, const std::string& owner)
{
    // Path and owner are concatenated with no separator between them.
    std::string strKey = path + owner;
    if (setVisitedConfKeys.count(strKey) != 0) {
        // Not read again until ClearParsedCache, but still one of the files
        // of the server being parsed.
        if (setConfFiles.count(path) == 0 && budgetConfPaths.Take(path)) {
            setConfFiles.insert(path);
        }
        return true;
    }
    // The first file recorded for a new server starts a fresh budget even if BeginParse was not
    // called.
    if (setConfFiles.empty()) {
        budgetConfPaths.Reset();
    }
    // A path already in setConfFiles is not charged a second time.
    if (setConfFiles.count(path) == 0 && !budgetConfPaths.Take(path)) {
        return true; // past the cap: skipped as if already read
    }
    setConfFiles.insert(path);
    setVisitedConfKeys.insert(strKey);
    // False tells the caller to go ahead and read the file.
    return false;
}

bool CSvrParseBase::ReadProcEnviron(uint64_t pid, std::map<std::string, std::string>& env)
{
    std::string strPath;
    std::string strText;
    // A missing process or an unreadable or oversized file leaves the text empty, so the map stays
    // empty and the result is false.
    if (CStringUtil::strprintf(strPath, "/proc/%lld/environ", static_cast<long long>(pid))) {
        if (!zvk::CFileUtil::ReadFullFile(strPath, strText, kEnvironReadLimit)) {
            strText.clear();
        }
    }
    // Turning the NUL separators into newlines lets one split produce the entries.
    for (char& c : strText) {
        if (c == '\0') {
            c = '\n';
        }
    }
    for (const auto& strEntry : CStringUtil::stringSplit(strText, "\n", false)) {
        // A value that itself holds "=" splits into more pieces and is dropped.
        std::vector<std::string> vecParts = CStringUtil::stringSplit(strEntry, "=", false);
        if (vecParts.size() != 2) {
            continue;
        }
        // emplace keeps the first value when a name repeats.
        env.emplace(CStringUtil::stringTrimmed(vecParts[0]), CStringUtil::stringTrimmed(vecParts[1]));
    }
    return !env.empty();
}

std::vector<std::string> CSvrParseBase::SplitCmdLine(const std::string& text)
{
    std::vector<std::string> vecWords;
    bool bInQuote = false;
    bool bHadQuote = false;
    char cPrev = '\0';
    size_t nStart = 0;

    // A word that held a quote keeps its backslashes: they belong to the
    // quoted text. Elsewhere "\ " is an escaped space inside the word.
    auto endWord = [&](size_t nEnd) {
        std::string strWord = text.substr(nStart, nEnd - nStart);
        if (!bHadQuote) {
            CStringUtil::stringReplace(strWord, "\\ ", " ");
        }
        bHadQuote = false;
        if (!strWord.empty()) {
            vecWords.push_back(std::move(strWord));
        }
    };

    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            if (!bInQuote) {
                bHadQuote = true;
            }
            // An unmatched quote keeps the rest of the line in one word.
            bInQuote = !bInQuote;
        } else if (c == ' ' && !bInQuote && cPrev != '\\') {
            endWord(i);
            nStart = i + 1;
        }
        cPrev = c;
    }
    endWord(text.size());
    return vecWords;
}

void CSvrParseBase::StripQuotes(std::string& text)
{
    // At most one quote is removed from each end, and each end is handled on its own, so a lone
    // leading quote is dropped too.
    if (!text.empty() && text.front() == '"') {
        text.erase(0, 1);
    }
    if (!text.empty() && text.back() == '"') {
        text.pop_back();
    }
}

std::string CSvrParseBase::TrimAndUnquote(const std::string& text)
{
    std::string strOut = CStringUtil::stringTrimmed(text);
    StripQuotes(strOut);
    return strOut;
}

std::string CSvrParseBase::GetArgAt(const std::vector<std::string>& words, size_t index)
{
    if (index >= words.size()) {
        return std::string();
    }
    return TrimAndUnquote(words[index]);
}

int CSvrParseBase::FindArgIndex(const std::vector<std::string>& words, const std::string& option, bool exact)
{
    // Exact matching compares the raw word, including any quotes or blanks. Inexact matching tests
    // the prefix of the trimmed, unquoted word. The index is capped so it fits the int result.
    for (size_t i = 0; i < words.size() && i <= static_cast<size_t>(std::numeric_limits<int>::max()); ++i) {
        bool bMatch = exact ? words[i] == option : CStringUtil::stringStartWith(TrimAndUnquote(words[i]), option, false);
        if (bMatch) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string CSvrParseBase::FindFileUpward(const std::string& startDir, const std::string& relPath, std::string& foundDir)
{
    zvk::CDirCom dir(startDir);
    if (!dir.exists()) {
        return std::string();
    }
    while (true) {
        std::string strPath = dir.absoluteFilePath(relPath);
        if (zvk::CFileInfo(strPath).exists()) {
            // foundDir is written only when a file is found.
            foundDir = dir.absolutePath();
            return strPath;
        }
        if (!dir.cdUp()) {
            return std::string(); // "/" was the last directory tried
        }
    }
}

bool CSvrParseBase::IsJavaExeName(const std::string& exeName)
{
    std::string name = exeName;
    CStringUtil::stringToLower(name);
    return CStringUtil::stringStartWith(name, "java", true);
}

bool CSvrParseBase::IsJavaCommandWith(const std::string& exeName, const std::string& cmdLine,
                                      const char* lowerMarker)
{
    if (!IsJavaExeName(exeName)) {
        return false;
    }
    std::string cmd = cmdLine;
    CStringUtil::stringToLower(cmd);
    // lowerMarker must already be lowercase, because only the command line is lowered.
    return CStringUtil::stringContains(cmd, lowerMarker, true);
}

// For example, -Dhome=/opt/x gives /opt/x. A word without "=", or with nothing after it, is
// returned whole, only trimmed and unquoted.
std::string CSvrParseBase::GetOptionValue(const std::vector<std::string>& words, size_t index)
{
    std::string strWord = GetArgAt(words, index);
    std::vector<std::string> vecParts = CStringUtil::stringSplit(strWord, "=", false);
    std::string strResult = strWord;
    if (!vecParts.empty()) {
        // -Dname=a=b gives "ab": the value's own "=" are lost, as the
        // launchers we read never put one there.
        std::string strValue;
        for (size_t i = 1; i < vecParts.size(); ++i) {
            strValue += vecParts[i];
        }
        if (!strValue.empty()) {
            strResult = TrimAndUnquote(strValue);
        }
    }
    return strResult;
}

bool CSvrParseBase::FindProgramInPath(const std::string& program, std::string& path)
{
    if (program.empty()) {
        return false;
    }
    // Three cases: an absolute path must be a regular file; a bare name is looked up in each $PATH
    // directory; a relative path with a slash is resolved from the current directory. path is
    // written only when a file is found.
    if (program.front() == '/') {
        zvk::CFileInfo info(program);
        if (info.isFile()) {
            path = info.absoluteFilePath();
        }
    } else if (program.find('/') == std::string::npos) {
        std::string strSearch = zvk::CExpandEnv::ExpandEnvString("$PATH");
        // Directories are tried in $PATH order, and the first one holding a regular file wins.
        for (const auto& strDir : CStringUtil::stringSplit(strSearch, ":", false)) {
            std::string strCandidate = zvk::CDirCom(strDir).absoluteFilePath(program);
            if (zvk::CFileInfo(strCandidate).isFile()) {
                path = strCandidate;
                break;
            }
        }
    } else {
        zvk::CDirCom dir(zvk::CDirCom::currentPath());
        size_t nSlash = program.rfind('/');
        // For bin/x, this enters bin under the current directory and checks bin/x there. It fails
        // when that directory does not exist.
        if (dir.cd(program.substr(0, nSlash))) {
            std::string strCandidate = dir.absoluteFilePath(program.substr(nSlash + 1));
            if (zvk::CFileInfo(strCandidate).isFile()) {
                path = strCandidate;
            }
        }
    }
    return !path.empty();
}

std::string CSvrParseBase::RunWithTestOption(const std::string& program, int value, bool flag)
{
    (void)value;
    (void)flag;
    zvk::CFileInfo info(program);
    if (!info.isFile()) {
        return std::string();
    }
    // Runs the file with "-t" and "2>&1" as its arguments, under the 60000 bound given to
    // RunAndCapture, and returns the captured text.
    return zvk::GetProcessUtil()->RunAndCapture(info.absoluteFilePath(), {"-t", "2>&1"}, 60000);
}

void CSvrParseBase::CacheResult(const std::string& key, const void* owner, const std::string& text)
{
    if (key.empty() || owner == nullptr) {
        return;
    }
    // The trim runs before insertion, only once the size is over the limit. An existing key is
    // overwritten in place.
    if (mapResultCache.size() > static_cast<size_t>(nResultCacheLimit)) {
        TrimResultCache();
    }
    stCachedResult& entry = mapResultCache[key];
    entry.pOwner = owner;
    entry.strText = text;
}

void CSvrParseBase::TrimResultCache()
{
    if (mapResultCache.size() < static_cast<size_t>(nResultCacheLimit)) {
        return;
    }
    // Drops the first fifth (minus one) in key order.
    const size_t nDropBelow = static_cast<size_t>(nResultCacheLimit / 5);
    size_t nPos = 1;
    for (auto it = mapResultCache.begin(); it != mapResultCache.end() && nPos < nDropBelow; ++nPos) {
        it = mapResultCache.erase(it);
    }
}

bool CSvrParseBase::LookupCachedResult(const std::string& key, const void* owner, std::string& text) const
{
    if (key.empty() || owner == nullptr) {
        return false;
    }
    auto it = mapResultCache.find(key);
    // A hit needs the same owner pointer. An entry stored under the same key by another owner
    // counts as a miss.
    if (it == mapResultCache.end() || it->second.pOwner != owner) {
        return false;
    }
    text = it->second.strText;
    return true;
}
