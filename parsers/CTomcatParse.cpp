#include "CTomcatParse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>

#include <tinyxml2.h>

#include "ModuleMetadata/korvoProcMng/ProcInfo.h"
#include "util/CDirCom.h"
#include "util/CFileCom.h"
#include "util/CFileInfo.h"
#include "util/CLogMessage.h"
#include "util/CProcessUtil.h"
#include "util/CStringUtil.h"
#include "util/CToolUtil.h"

using zvk::CStringUtil;

namespace {

const char kModule[] = "TomcatParse";
const char kServerXmlRel[] = "conf/server.xml";

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens a regular file as a C stream without ever blocking: a FIFO or a
// device swapped in for server.xml is refused, not waited on.
FilePtr OpenRegularStream(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FilePtr();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FilePtr();
    }
    FILE* fp = ::fdopen(fd, "rb");
    if (fp == nullptr) {
        ::close(fd);
        return FilePtr();
    }
    return FilePtr(fp);
}

// The value of a -Dname=value word; "" when nothing follows the "=" (the
// shared helper then hands back the whole word, which is no path).
std::string OptionValueOrEmpty(const std::vector<std::string>& words, size_t index)
{
    std::string value = CSvrParseBase::GetOptionValue(words, index);
    return value == CSvrParseBase::GetArgAt(words, index) ? std::string() : value;
}

} // namespace

CTomcatParse::CTomcatParse() = default;
CTomcatParse::~CTomcatParse() = default;

bool CTomcatParse::IsTomcatProcess(const std::string& exeName, const std::string& cmdLine)
{
    if (IsJavaExeName(exeName)) {
        return IsJavaCommandWith(exeName, cmdLine, "-dcatalina.home");
    }
    std::string name = exeName;
    CStringUtil::stringToLower(name);
    return CStringUtil::stringContains(name, "tomcat", true);
}

bool CTomcatParse::IsMatchByExeName(const std::string& exeName, uint64_t pid)
{
    // Only a Java process needs its command line read.
    return IsTomcatProcess(exeName, IsJavaExeName(exeName) ? GetCmdLine(pid) : std::string());
}

bool CTomcatParse::IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc)
{
    return IsTomcatProcess(exeName, pProc != nullptr ? pProc->strCmdLine : std::string());
}

bool CTomcatParse::ParseRootConf(uint64_t pid, stWebSvrRootConf& conf)
{
    const std::string relPath = kServerXmlRel;
    std::string baseDir;
    std::string confPath;

    const std::string exePath = zvk::GetProcessUtil()->GetProcessExePath(pid, 1, 0);
    const std::string cmdLine = GetCmdLine(pid);
    const std::vector<std::string> words = SplitCmdLine(cmdLine);

    ReadCatalinaProps(cmdLine);

    if (!exePath.empty() && !words.empty()) {
        confPath = FindServerXml(exePath, words, relPath, "-Dcatalina.base=", baseDir);
        if (confPath.empty())
            confPath = FindServerXml(exePath, words, relPath, "-Dcatalina.home=", baseDir);
    }
    zvk::CFileInfo exeInfo(exePath);
    if (confPath.empty() && !exePath.empty() && exeInfo.exists())
        confPath = FindFileUpward(exeInfo.GetParentDir(), relPath, baseDir);

    bool bOk = false;
    if (!confPath.empty() && !MarkConfVisited(confPath, baseDir))
        bOk = ReadServerXml(baseDir, confPath, conf.webPaths);

    if (bOk) {
        conf.strSvrBinPath = exePath;
        conf.pid = pid;
        conf.confSets.insert(confPath);
        conf.port = 0;
        conf.strCmdLine = GetCmdLine(pid);
    }
    return bOk;
}

void CTomcatParse::ReadCatalinaProps(const std::string& cmdLine)
{
    mapProps.clear();
    if (cmdLine.empty())
        return;
    const std::vector<std::string> words = SplitCmdLine(cmdLine);
    if (words.empty())
        return;

    static const char* const kNames[] = {"catalina.base", "catalina.home"};
    for (const char* name : kNames) {
        const std::string option = std::string("-D") + name + "=";
        int idx = FindArgIndex(words, option, false);
        if (idx < 0)
            continue;
        std::vector<std::string> pieces = CStringUtil::stringSplit(GetArgAt(words, static_cast<size_t>(idx)), "=", false);
        if (pieces.size() != 2 || pieces[1].empty())
            continue;
        mapProps.emplace(std::string("${") + name + "}", CStringUtil::stringTrimmed(pieces[1]));
    }
}

std::string CTomcatParse::FindServerXml(const std::string& exePath, const std::vector<std::string>& words,
                                        const std::string& relPath, const std::string& optPrefix, std::string& baseDir)
{
    int idx = FindArgIndex(words, optPrefix, false);
    if (idx < 0)
        return std::string();
    std::string value = OptionValueOrEmpty(words, static_cast<size_t>(idx));
    if (value.empty())
        return std::string();

    if (!zvk::CFileInfo(value).exists()) {
        // The executable path may carry a root the command line does not
        // (/proc/42/root/usr/bin/java started as /usr/bin/java): try the
        // value under that root.
        std::string program = GetArgAt(words, 0);
        if (program.empty())
            return std::string();
        size_t pos = exePath.find(program);
        if (pos == std::string::npos || pos == 0)
            return std::string();
        value = exePath.substr(0, pos) + value;
        if (!zvk::CFileInfo(value).exists())
            return std::string();
    }

    zvk::CFileInfo info(value);
    const std::string startDir = info.isDir() ? value : info.GetParentDir();
    return FindFileUpward(startDir, relPath, baseDir);
}

bool CTomcatParse::CheckServerXmlSize(const std::string& path)
{
    FilePtr fp = OpenRegularStream(path);
    if (!fp)
        return false;
    off_t size = -1;
    if (::fseeko(fp.get(), 0, SEEK_END) == 0)
        size = ::ftello(fp.get());
    if (size >= 0 && size < kMaxServerXmlBytes + 1)
        return true;
    KORVO_LOG(zvk::LOG_ERROR, kModule, "tomcat config file %s is too big %lx fp = %p!!", path.c_str(),
              static_cast<unsigned long>(size), static_cast<void*>(fp.get()));
    return false;
}

bool CTomcatParse::ReadServerXml(const std::string& baseDir, const std::string& path, std::set<std::string>& webPaths)
{
    // CFileCom opens without blocking and only a regular file, so a FIFO or
    // a device named server.xml fails here instead of hanging the finder.
    zvk::CFileCom file(path);
    if (file.open(zvk::CFileCom::OpenRead) != 1) {
        zvk::CLogMessage::GetInstance()->WriteLogMessage(zvk::LOG_ERROR, "open tc cfg fail.");
        return false;
    }
    const int64_t size = file.size();
    if (size > kMaxServerXmlBytes || size <= 0) {
        KORVO_LOG(zvk::LOG_ERROR, kModule, "tomcat config file is too big %x", static_cast<unsigned>(size));
        return false;
    }
    if (!CheckServerXmlSize(path))
        return false;

    // Read through the descriptor already checked, at most one byte past the
    // limit, so that a file growing after the size checks is still refused
    // instead of being loaded whole.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        int64_t n = file.read(&text[got], text.size() - got);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        if (got == text.size() && got <= static_cast<size_t>(kMaxServerXmlBytes))
            text.resize(static_cast<size_t>(kMaxServerXmlBytes) + 1); // grew, still within the limit
    }
    file.close();
    if (got > static_cast<size_t>(kMaxServerXmlBytes) || got == 0) {
        KORVO_LOG(zvk::LOG_ERROR, kModule, "tomcat config file is too big %x", static_cast<unsigned>(got));
        return false;
    }
    text.resize(got);
    return ParseServerXmlText(baseDir, text, webPaths);
}

bool CTomcatParse::ParseServerXmlText(const std::string& baseDir, const std::string& text,
                                      std::set<std::string>& webPaths)
{
    // tinyxml2 knows no DTD entities: only the five predefined ones and
    // character references are expanded, so an entity bomb stays text. Its
    // element depth limit keeps deep nesting from exhausting the stack.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return false;

    const tinyxml2::XMLElement* pServer = doc.FirstChildElement("Server");
    if (pServer == nullptr)
        return true;
    for (const tinyxml2::XMLElement* pService = pServer->FirstChildElement("Service"); pService != nullptr;
         pService = pService->NextSiblingElement("Service")) {
        CountElement();
        for (const tinyxml2::XMLElement* pEngine = pService->FirstChildElement("Engine"); pEngine != nullptr;
             pEngine = pEngine->NextSiblingElement("Engine")) {
            const tinyxml2::XMLElement* pHost = pEngine->FirstChildElement("Host");
            if (pHost != nullptr)
                ParseHosts(baseDir, pHost, webPaths);
        }
    }
    return true;
}

void CTomcatParse::ParseHosts(const std::string& baseDir, const tinyxml2::XMLElement* pHost,
                              std::set<std::string>& webPaths)
{
    for (const tinyxml2::XMLElement* pCur = pHost; pCur != nullptr; pCur = pCur->NextSiblingElement("Host")) {
        CountElement();
        const std::string appBase = HostAppBase(baseDir, pCur);
        if (!appBase.empty())
            webPaths.insert(appBase);
        ParseContexts(baseDir, pCur, webPaths);
    }
}

void CTomcatParse::ParseContexts(const std::string& baseDir, const tinyxml2::XMLElement* pHost,
                                 std::set<std::string>& webPaths)
{
    for (const tinyxml2::XMLElement* pCtx = pHost->FirstChildElement("Context"); pCtx != nullptr;
         pCtx = pCtx->NextSiblingElement("Context")) {
        CountElement();
        const char* pDocBase = pCtx->Attribute("docBase");
        if (pDocBase == nullptr || *pDocBase == '\0')
            continue;
        std::string docBase = pDocBase;
        if (CStringUtil::stringContains(docBase, "${", true)) {
            // Only the first property (in key order) found in the value is
            // expanded.
            for (const auto& prop : mapProps) {
                if (CStringUtil::stringContains(docBase, prop.first, true)) {
                    CStringUtil::stringReplace(docBase, prop.first, prop.second);
                    break;
                }
            }
        }
        if (zvk::CFileInfo(docBase).isRelative()) {
            // Tomcat takes a relative docBase inside the Host's appBase; only
            // a Host without one falls back to the base directory.
            const std::string hostBase = HostAppBase(baseDir, pHost);
            const std::string full = hostBase.empty() ? ResolveInBase(baseDir, docBase)
                                                      : zvk::CToolUtil::NormalizePath(hostBase + "/" + docBase);
            if (!full.empty())
                webPaths.insert(full);
        } else {
            webPaths.insert(zvk::CToolUtil::NormalizePath(docBase));
        }
    }
}

std::string CTomcatParse::HostAppBase(const std::string& baseDir, const tinyxml2::XMLElement* pHost)
{
    const char* pValue = pHost->Attribute("appBase");
    if (pValue == nullptr)
        pValue = pHost->Attribute("docBase");
    if (pValue == nullptr || *pValue == '\0')
        return std::string();
    const std::string value = pValue;
    if (zvk::CFileInfo(value).isRelative())
        return ResolveInBase(baseDir, value);
    return value; // absolute: taken as written, whether or not it exists yet
}

std::string CTomcatParse::ResolveInBase(const std::string& baseDir, const std::string& rel)
{
    if (baseDir.empty())
        return std::string();
    zvk::CDirCom dir(baseDir);
    if (!dir.exists() || !zvk::CFileInfo(dir.absoluteFilePath("conf")).exists())
        return std::string();
    return dir.absoluteFilePath(rel);
}

void CTomcatParse::CountElement()
{
    // The count lives as long as the agent: wrap instead of overflowing.
    nElemCount = nElemCount == INT32_MAX ? 1 : nElemCount + 1;
    if (nElemCount % kThrottleEvery == 0)
        zvk::CToolUtil::msleep(kThrottleSleepMs);
}
