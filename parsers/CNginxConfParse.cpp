#include "CNginxConfParse.h"

#include <cstring>
#include <sys/stat.h>

#include "NginxConfNode.h"
#include "util/CDirCom.h"
#include "util/CEnumDirSimple.h"
#include "util/CFileInfo.h"
#include "util/CFnMatch.h"
#include "util/CLogMessage.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

namespace {

const char* const kModule = "NginxConfNode";

inline bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// A word as nginx stores it: \" \' \\ stand for the second character, \t \r
// \n for the control characters; any other backslash stays with its follower.
std::string DecodeWord(const char* begin, const char* end)
{
    std::string word;
    word.reserve(static_cast<size_t>(end - begin));
    for (const char* p = begin; p < end; ++p) {
        if (*p == '\\' && p + 1 < end) {
            switch (p[1]) {
            case '"':
            case '\'':
            case '\\':
                word.push_back(p[1]);
                ++p;
                continue;
            case 't':
                word.push_back('\t');
                ++p;
                continue;
            case 'r':
                word.push_back('\r');
                ++p;
                continue;
            case 'n':
                word.push_back('\n');
                ++p;
                continue;
            default:
                word.push_back(*p);
                word.push_back(p[1]);
                ++p;
                continue;
            }
        }
        word.push_back(*p);
    }
    return word;
}

// Counts one level of nesting for as long as it lives.
class CDepthGuard {
public:
    explicit CDepthGuard(int& depth) : m_nDepth(depth) { ++m_nDepth; }
    ~CDepthGuard() { --m_nDepth; }
    CDepthGuard(const CDepthGuard&) = delete;
    CDepthGuard& operator=(const CDepthGuard&) = delete;

private:
    int& m_nDepth;
};

} // namespace

std::string CNginxConfParse::JoinPath(const std::string& dir, const std::string& name)
{
    // What CDirCom(dir).absoluteFilePath(name) gives for an absolute `dir`,
    // without asking for the working directory on every call.
    if (!name.empty() && name[0] == '/') {
        return zvk::CToolUtil::NormalizePath(name);
    }
    if (name.empty()) {
        return zvk::CToolUtil::NormalizePath(dir);
    }
    return zvk::CToolUtil::NormalizePath(dir + "/" + name);
}

std::unique_ptr<stNginxConfFile> stNginxConfFile::FromText(const std::string& name, const std::string& text)
{
    std::unique_ptr<stNginxConfFile> pFile(new stNginxConfFile());
    pFile->strName = name;
    pFile->strText = text;
    pFile->bMemory = true;
    pFile->nSize = text.size();
    return pFile;
}

int64_t stNginxConfFile::ReadSource(char* buf, uint64_t len)
{
    if (bMemory) {
        if (nReadPos >= strText.size()) {
            return 0;
        }
        uint64_t n = std::min<uint64_t>(len, strText.size() - nReadPos);
        memcpy(buf, strText.data() + nReadPos, n);
        return static_cast<int64_t>(n);
    }
    return file.read(buf, len);
}

CNginxConfParse::CNginxConfParse()
{
    GetNginxCmdTree();
}

CNginxConfParse::~CNginxConfParse() = default;

bool CNginxConfParse::Parse(const std::string& confPath, const std::string& prefix)
{
    strPrefix = prefix;
    ngx_conf_t cf;
    RunParse(cf, nullptr, confPath);
    return true;
}

bool CNginxConfParse::ParseText(const std::string& name, const std::string& text, const std::string& prefix)
{
    strPrefix = prefix;
    ngx_conf_t cf;
    RunParse(cf, stNginxConfFile::FromText(name, text), name);
    return true;
}

int CNginxConfParse::RunParse(ngx_conf_t& cf, std::unique_ptr<stNginxConfFile> pMain, const std::string& path)
{
    setWebPaths.clear();
    setConfFiles.clear();
    nTokenCount = 0;
    nDepthLimitHits = 0;
    nGlobEntries = 0;
    m_nDepth = 0;
    m_setReadIds.clear();
    m_bGlobBudgetLogged = false;
    m_budgetConfPaths.Reset();
    m_budgetWebPaths.Reset();

    cf.strMainConf = path;
    cf.pConfFile = nullptr;
    cf.pNode = &GetNginxCmdTree();
    if (pMain) {
        m_budgetConfPaths.Take(path); // the main file is recorded in any case
        setConfFiles.insert(path);
        return ParseOpened(&cf, std::move(pMain));
    }
    // The record of the outermost file is released by ParseFile itself.
    return ParseFile(&cf, path);
}

int CNginxConfParse::ParseFile(ngx_conf_t* cf, const std::string& path)
{
    if (path.empty()) {
        // A nested block of the current file.
        if (cf->pConfFile == nullptr) {
            return TokError;
        }
        CDepthGuard guard(m_nDepth);
        if (m_nDepth > kMaxParseDepth) {
            // Deeper than any real configuration: treat it as malformed and
            // give up on this file, at every level of it, at once.
            ++nDepthLimitHits;
            cf->pConfFile->bAbandoned = true;
            KORVO_LOG(zvk::LOG_WARN, kModule, "nginx conf %s nested deeper than %d, rest of file skipped",
                      cf->pConfFile->strName.c_str(), kMaxParseDepth);
            return TokError;
        }
        return ParseLoop(cf);
    }

    // No file is read twice within one Parse; this also ends include cycles.
    if (setConfFiles.count(path) != 0) {
        return TokStatementEnd;
    }
    if (!m_budgetConfPaths.Take(path)) {
        return TokStatementEnd; // skipped unread; the including file reads on
    }
    setConfFiles.insert(path);
    if (m_nDepth + 1 > kMaxParseDepth) {
        ++nDepthLimitHits;
        KORVO_LOG(zvk::LOG_WARN, kModule, "nginx include %s nested deeper than %d, skipped", path.c_str(),
                  kMaxParseDepth);
        return TokError;
    }

    std::unique_ptr<stNginxConfFile> pFile(new stNginxConfFile());
    pFile->strName = path;
    pFile->file.setFileName(path);
    // Regular files only, opened without blocking: a FIFO or a device named
    // by an include must neither hang nor feed us endless bytes.
    if (pFile->file.open(zvk::CFileCom::OpenRead) != 1) {
        return TokError;
    }
    int64_t size = pFile->file.size();
    if (size < 0 || size > NGX_CONF_MAX_FILE_SIZE) {
        return TokStatementEnd;
    }
    struct stat st;
    if (fstat(pFile->file.fd(), &st) == 0) {
        std::pair<uint64_t, uint64_t> id(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
        if (!m_setReadIds.insert(id).second) {
            return TokStatementEnd; // the same file under another name
        }
    }
    pFile->nSize = static_cast<uint64_t>(size);
    return ParseOpened(cf, std::move(pFile));
}

int CNginxConfParse::ParseOpened(ngx_conf_t* cf, std::unique_ptr<stNginxConfFile> pFile)
{
    CDepthGuard guard(m_nDepth);
    stNginxConfFile* pPrev = cf->pConfFile;
    cf->pConfFile = pFile.get();
    int rc = ParseLoop(cf);
    cf->pConfFile = pPrev;
    return rc; // pFile is released here, closing the file
}

int CNginxConfParse::ParseLoop(ngx_conf_t* cf)
{
    int rc = TokError;
    std::vector<std::string> words;
    for (;;) {
        rc = ReadToken(*cf->pConfFile, cf->vecArgs);
        // Wraps instead of overflowing; only the low 8 bits matter.
        nTokenCount = static_cast<int32_t>(static_cast<uint32_t>(nTokenCount) + 1u);
        if ((nTokenCount & 0xff) == 0) {
            // A huge configuration must not monopolise a processor.
            zvk::CToolUtil::msleep(kThrottleSleepMs);
        }
        if (rc == TokError || rc == TokFileDone || rc == TokBlockEnd) {
            break;
        }
        // The handler may read nested blocks, which reuse vecArgs; it gets
        // its own copy of the statement.
        words.swap(cf->vecArgs);
        cf->vecArgs.clear();
        HandleStatement(cf, rc, words);
        words.clear();
        if (cf->pConfFile->bAbandoned) {
            rc = TokError;
            break;
        }
    }
    return rc;
}

int CNginxConfParse::ReadToken(stNginxConfFile& f, std::vector<std::string>& args)
{
    args.clear();
    bool bLastSpace = true;     // between words
    bool bNeedSpace = false;    // a closing quote was just read
    bool bSharpComment = false; // inside a # comment
    bool bQuoted = false;       // previous byte was a backslash
    bool bDQuoted = false;
    bool bSQuoted = false;
    bool bVariable = false;     // previous byte was '$' inside a word
    bool bFound = false;        // a word is complete
    const char* pStart = f.pPos; // start of the current word, comment or blank run

    for (;;) {
        if (f.pPos >= f.pLast) {
            if (f.nReadPos >= f.nSize) {
                if (!args.empty() || !bLastSpace) {
                    return TokError; // the file ends inside a statement or a word
                }
                return TokFileDone;
            }
            size_t n = (pStart != nullptr && f.pPos != nullptr) ? static_cast<size_t>(f.pPos - pStart) : 0;
            if (n >= NGX_CONF_BUFFER) {
                return TokError; // word, comment line or blank run too long
            }
            if (f.strBuffer.size() != NGX_CONF_BUFFER) {
                f.strBuffer.resize(NGX_CONF_BUFFER);
            }
            char* pBuf = &f.strBuffer[0];
            if (n != 0) {
                memmove(pBuf, pStart, n);
            }
            uint32_t size = static_cast<uint32_t>(f.nSize - f.nReadPos);
            if (size > NGX_CONF_BUFFER - n) {
                size = static_cast<uint32_t>(NGX_CONF_BUFFER - n);
            }
            // At most the free part of the window; a short read is fine.
            int64_t got = f.ReadSource(pBuf + n, size);
            if (got <= 0) {
                return TokError;
            }
            f.nReadPos += static_cast<uint64_t>(got);
            f.pPos = pBuf + n;
            f.pLast = pBuf + n + got;
            pStart = pBuf;
        }

        char ch = *f.pPos++;

        if (ch == '\n') {
            bSharpComment = false;
        }
        if (bSharpComment) {
            continue;
        }
        if (bQuoted) {
            bQuoted = false;
            continue;
        }

        if (bNeedSpace) {
            if (IsBlank(ch)) {
                bLastSpace = true;
                bNeedSpace = false;
                continue;
            }
            if (ch == ';') {
                return TokStatementEnd;
            }
            if (ch == '{') {
                return TokBlockStart;
            }
            if (ch != ')') {
                return TokError;
            }
            // ')' starts a new word.
            bLastSpace = true;
            bNeedSpace = false;
        }

        if (bLastSpace) {
            if (IsBlank(ch)) {
                continue;
            }
            pStart = f.pPos - 1;
            switch (ch) {
            case ';':
            case '{':
                if (args.empty()) {
                    return TokError;
                }
                return ch == '{' ? TokBlockStart : TokStatementEnd;
            case '}':
                if (!args.empty()) {
                    return TokError;
                }
                return TokBlockEnd;
            case '#':
                bSharpComment = true;
                continue;
            case '\\':
                bQuoted = true;
                bLastSpace = false;
                continue;
            case '"':
                pStart++;
                bDQuoted = true;
                bLastSpace = false;
                continue;
            case '\'':
                pStart++;
                bSQuoted = true;
                bLastSpace = false;
                continue;
            default:
                bLastSpace = false;
                continue;
            }
        }

        // Inside a word.
        if (ch == '{' && bVariable) {
            continue; // ${name} does not end the word
        }
        bVariable = false;
        if (ch == '\\') {
            bQuoted = true;
            continue;
        }
        if (ch == '$') {
            bVariable = true;
            continue;
        }
        if (bDQuoted) {
            if (ch == '"') {
                bDQuoted = false;
                bNeedSpace = true;
                bFound = true;
            }
        } else if (bSQuoted) {
            if (ch == '\'') {
                bSQuoted = false;
                bNeedSpace = true;
                bFound = true;
            }
        } else if (IsBlank(ch) || ch == ';' || ch == '{') {
            bLastSpace = true;
            bFound = true;
        }

        if (bFound) {
            if (args.size() < NGX_CONF_MAX_ARGS) {
                args.push_back(DecodeWord(pStart, f.pPos - 1));
            }
            if (ch == ';') {
                return TokStatementEnd;
            }
            if (ch == '{') {
                return TokBlockStart;
            }
            bFound = false;
        }
    }
}

bool CNginxConfParse::HandleInclude(ngx_conf_t* cf, const std::vector<std::string>& words)
{
    // Relative includes resolve against the main file's directory, also
    // inside included files that lie elsewhere.
    zvk::CDirCom baseDir(zvk::CFileInfo(cf->strMainConf).GetParentDir());
    std::string base = baseDir.absolutePath();
    std::string pattern = words[1];

    if (!zvk::CFnMatch::apr_fnmatch_test(pattern.c_str())) {
        std::string path = zvk::CFileInfo(pattern).isRelative() ? baseDir.absoluteFilePath(pattern) : pattern;
        ParseFile(cf, path);
        return true;
    }

    zvk::CStringUtil::stringReplace(pattern, "\\ ", " ");
    zvk::CStringUtil::stringReplace(pattern, "\\", "/");
    std::vector<std::string> parts = zvk::CStringUtil::stringSplit(pattern, "/", true);
    if (parts.empty()) {
        return true;
    }
    std::string startDir;
    size_t index = 0;
    if (!pattern.empty() && pattern[0] == '/') {
        startDir = parts[0].empty() ? zvk::CDirCom::systemRoot() : parts[0];
        index = 1;
    } else {
        startDir = base;
    }
    if (!startDir.empty()) {
        ExpandInclude(cf, startDir, parts, index);
    }
    return true;
}

std::vector<std::string> CNginxConfParse::ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    zvk::CEnumDirSimple en(dir);
    while (!en.GetNext().empty()) {
        if (nGlobEntries >= kMaxGlobEntries) {
            if (!m_bGlobBudgetLogged) {
                m_bGlobBudgetLogged = true;
                KORVO_LOG(zvk::LOG_WARN, kModule, "nginx include globs examined %u entries, rest skipped",
                          kMaxGlobEntries);
            }
            break;
        }
        ++nGlobEntries;
        const std::string& name = en.lastName();
        if (name == "." || name == "..") {
            continue;
        }
        names.push_back(name);
    }
    return names; // the directory is closed before any match is read
}

bool CNginxConfParse::ExpandInclude(ngx_conf_t* cf, const std::string& dir, const std::vector<std::string>& parts,
                                    size_t index)
{
    // Literal parts are joined in place; only wildcard parts recurse.
    std::string current = dir;
    while (index < parts.size() && !zvk::CFnMatch::apr_fnmatch_test(parts[index].c_str())) {
        current = JoinPath(current, parts[index]);
        ++index;
    }

    CDepthGuard guard(m_nDepth);
    if (m_nDepth > kMaxParseDepth) {
        ++nDepthLimitHits;
        return true;
    }

    if (index == parts.size()) {
        if (zvk::CFileInfo(current).isDir()) {
            for (const std::string& name : ListDir(current)) {
                ParseFile(cf, JoinPath(current, name));
            }
        } else {
            ParseFile(cf, current);
        }
        return true;
    }

    const std::string& part = parts[index];
    for (const std::string& name : ListDir(current)) {
        if (zvk::CFnMatch::apr_fnmatch(part.c_str(), name.c_str(), zvk::CFnMatch::Period) == 0) {
            ExpandInclude(cf, JoinPath(current, name), parts, index + 1);
        }
    }
    return true;
}
