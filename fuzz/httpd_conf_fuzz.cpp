// Feeds arbitrary text to the httpd configuration reader as a main
// configuration file (Include, Define, ServerRoot, DocumentRoot, Alias with
// the expansion of ${...}), and to the pure helpers on strings: definition
// expansion and the scan of an executable for compiled-in definitions.
// The reading budgets are lowered so that one input stays fast; their
// enforcement is what is checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzScratch.h"
#include "parsers/CConfLineReader.h"
#include "parsers/CHttpdSvrParse.h"
#include "parsers/HttpdConfReader.h"

namespace {

// Reaches the parser's settings and read counters, so the limits can be lowered before a read and
// the counters checked after it.
class CFuzzHttpd : public CHttpdSvrParse {
public:
    explicit CFuzzHttpd(const std::string& serverRoot)
    {
        // The scratch directory serves as ServerRoot, so relative paths such as
        // conf-enabled/a.conf and htdocs resolve inside the tree that MakeTree built.
        strServerRoot = serverRoot;
        mapEnv["APACHE_RUN_DIR"] = "/var/run/apache2";
        // A 300-byte value gives inputs something long to refer to.
        mapEnv["LONG"] = std::string(300, 'L');
        stLimits.nMaxFileBytes = 1 << 20;
        stLimits.nMaxParseBytes = 4 << 20;
        stLimits.nMaxParseLines = 1 << 16;
        stLimits.nMaxWalkEntries = 1 << 14;
        stLimits.nMaxValueBytes = 1 << 20;
        stLimits.nMaxValueLen = 1 << 16;
        ResetReadBudget();
    }

    void Check() const
    {
        // The byte budget may be passed by one read window per open file.
        const int64_t maxBytes =
            stLimits.nMaxParseBytes + stLimits.nMaxIncludeDepth * static_cast<int64_t>(CConfLineReader::kBufSize);
        // Once ReadConfFile has returned, every include level must be closed again and no counter
        // may exceed its limit. Bytes may run past 4194304 by one read window for each include
        // level.
        if (nIncludeDepth != 0 || nParseBytes > maxBytes || nParseLines > stLimits.nMaxParseLines ||
            nWalkEntries > stLimits.nMaxWalkEntries) {
            abort();
        }
        size_t kept = 0;
        // Every kept definition has a non-empty name and value, and together they fit in
        // nMaxValueBytes, which is 1048576 bytes here.
        for (const auto& kv : mapDefines) {
            if (kv.first.empty() || kv.second.empty()) {
                abort();
            }
            kept += kv.first.size() + kv.second.size();
        }
        if (kept > static_cast<size_t>(stLimits.nMaxValueBytes)) {
            abort();
        }
    }
};

// Builds the fixed tree once. a.conf defines DOCS and uses it, and b.conf includes a.conf and a
// glob whose match points ServerRoot back at the tree. loop links the directory to itself, and the
// returned path is the file that each input overwrites.
std::string MakeTree()
{
    using namespace fuzzscratch;
    MakeDir("htdocs");
    MakeDir("conf-enabled");
    MakeDir("mods-enabled");
    WriteFile("conf-enabled/a.conf", "Define DOCS /srv/docs\nDocumentRoot ${DOCS}/site\nAlias /i htdocs\n");
    WriteFile("conf-enabled/b.conf", "Include conf-enabled/a.conf\nIncludeOptional mods-enabled/*.load\n");
    WriteFile("mods-enabled/x.load", "ServerRoot \"" + Dir() + "\"\n");
    symlink(".", (Dir() + "/loop").c_str());
    return Dir() + "/apache2.conf";
}

void CheckPureHelpers(const std::string& text)
{
    const size_t kMax = 4096;
    std::map<std::string, std::string> defines = {
        {"A", "${A}${A}"}, {"B", text.substr(0, 64)}, {"C", "/srv/${B}"}};
    std::string expanded = text;
    // A's value names A twice, so unbounded expansion would never end. The 4 and the 4096 are the
    // bounds, and a changed text reported as expanded must fit within 4096 bytes.
    if (HttpdConfReader::ExpandDefines(expanded, defines, 4, kMax) && expanded != text && expanded.size() > kMax) {
        abort();
    }
    std::vector<std::string> builds = HttpdConfReader::ParseBuildDefines(text);
    if (builds.size() > HttpdConfReader::kMaxBuildDefines) {
        abort();
    }
    for (const std::string& d : builds) {
        if (d.size() >= HttpdConfReader::kMaxBuildDefineLen || d.compare(0, 2, "-D") != 0 ||
            d.find('\0') != std::string::npos) {
            abort();
        }
    }
    std::string name, value;
    if (HttpdConfReader::ParseDefine(text, name, value) && (name.empty() || value.empty())) {
        abort();
    }
    // The result is not checked; here only a crash or a sanitizer report counts.
    HttpdConfReader::SplitIncludePattern(HttpdConfReader::IncludeArg(text), "/etc/apache2");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The tree is built once per process; only apache2.conf is rewritten for each input.
    static const std::string confPath = MakeTree();
    fuzzscratch::WriteFile("apache2.conf", data, size);

    // A fresh parser for each input starts with empty counters and definitions.
    CFuzzHttpd parse(fuzzscratch::Dir());
    std::set<std::string> webPaths;
    parse.ReadConfFile(confPath, "/usr/sbin/apache2", webPaths);
    parse.Check();
    for (const std::string& path : webPaths) {
        if (path.empty()) {
            abort();
        }
    }
    CheckPureHelpers(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
