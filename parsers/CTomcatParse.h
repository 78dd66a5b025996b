#pragma once
// Tomcat: a Java process started with -Dcatalina.home, or any process whose
// executable name mentions tomcat. The web roots are the application bases of
// the Hosts and the docBases of their Contexts in <base>/conf/server.xml.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CSvrParseBase.h"

namespace tinyxml2 {
class XMLElement;
}

class CTomcatParse : public CSvrParseBase {
public:
    // server.xml larger than this is refused: a real one is a few KiB, and
    // the DOM of a file this size already costs tens of MiB.
    static constexpr int64_t kMaxServerXmlBytes = 1048576;
    // Throttle: sleep kThrottleSleepMs after every kThrottleEvery visited
    // Service, Host and Context elements.
    static constexpr int32_t kThrottleEvery = 128;
    static constexpr uint32_t kThrottleSleepMs = 20;

    CTomcatParse();
    ~CTomcatParse() override;

    bool IsMatchByExeName(const std::string& exeName, uint64_t pid) override;
    bool IsMatchByProcName(const std::string& exeName, CProcInfo*& pProc) override;
    bool ParseRootConf(uint64_t pid, stWebSvrRootConf& conf) override;
    std::string GetSvrTypeName() override { return "TOMCAT"; }
    int GetSvrTypeId() override { return SVR_TYPE_TOMCAT; }

    // The matching rule on plain texts (both match operations use it).
    static bool IsTomcatProcess(const std::string& exeName, const std::string& cmdLine);

    // Fills mapProps with "${catalina.base}" / "${catalina.home}" -> value.
    void ReadCatalinaProps(const std::string& cmdLine);
    // Locates relPath through the -D option `optPrefix` ("-Dcatalina.base=").
    std::string FindServerXml(const std::string& exePath, const std::vector<std::string>& words,
                              const std::string& relPath, const std::string& optPrefix, std::string& baseDir);
    bool ReadServerXml(const std::string& baseDir, const std::string& path, std::set<std::string>& webPaths);
    // The walk over server.xml text already read (bounded by the caller).
    bool ParseServerXmlText(const std::string& baseDir, const std::string& text, std::set<std::string>& webPaths);
    bool CheckServerXmlSize(const std::string& path);
    void ParseHosts(const std::string& baseDir, const tinyxml2::XMLElement* pHost, std::set<std::string>& webPaths);
    void ParseContexts(const std::string& baseDir, const tinyxml2::XMLElement* pHost, std::set<std::string>& webPaths);

    const std::map<std::string, std::string>& GetProps() const { return mapProps; }

private:
    // Counts one visited element and sleeps on every kThrottleEvery-th.
    void CountElement();
    // A relative path inside the base directory, or "" when the base does not
    // look like a Tomcat base (missing, or without a conf entry).
    static std::string ResolveInBase(const std::string& baseDir, const std::string& rel);
    // The Host's application base as a path ("" when it has none we can use).
    static std::string HostAppBase(const std::string& baseDir, const tinyxml2::XMLElement* pHost);

    int32_t nElemCount = 0; // never reset: the throttle spans parses
    std::map<std::string, std::string> mapProps; // rebuilt by every parse
};
