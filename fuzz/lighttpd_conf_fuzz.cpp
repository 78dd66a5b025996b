// Feeds arbitrary text to the lighttpd reader as a main configuration file
// (var. assignments, "+" concatenation, include, server.document-root), and
// to the expression evaluation on its own. The reading budgets are lowered
// so that one input stays fast; their enforcement is what is checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include "FuzzScratch.h"
#include "parsers/CConfLineReader.h"
#include "parsers/CLigHttpdSvrParse.h"

namespace {

const size_t kMaxValue = 1 << 16;

class CFuzzLighttpd : public CLigHttpdSvrParse {
public:
    explicit CFuzzLighttpd(const std::string& cwd)
    {
        strCwd = cwd;
        strExePath = "/usr/sbin/lighttpd";
        stLimits.nMaxFileBytes = 1 << 20;
        stLimits.nMaxParseBytes = 4 << 20;
        stLimits.nMaxParseLines = 1 << 16;
        stLimits.nMaxWalkEntries = 1 << 14;
        stLimits.nMaxValueBytes = 1 << 20;
        stLimits.nMaxValueLen = kMaxValue;
        ResetReadBudget();
    }

    void Check() const
    {
        // The byte budget may be passed by one read window per open file.
        const int64_t maxBytes =
            stLimits.nMaxParseBytes + stLimits.nMaxIncludeDepth * static_cast<int64_t>(CConfLineReader::kBufSize);
        if (nIncludeDepth != 0 || nParseBytes > maxBytes || nParseLines > stLimits.nMaxParseLines) {
            abort();
        }
        size_t kept = 0;
        for (const auto& kv : mapVars) {
            if (kv.second.empty() || kv.second.size() > kMaxValue) {
                abort();
            }
            kept += kv.first.size() + kv.second.size();
        }
        if (kept > static_cast<size_t>(stLimits.nMaxValueBytes)) {
            abort();
        }
    }
};

std::string MakeTree()
{
    using namespace fuzzscratch;
    MakeDir("conf.d");
    MakeDir("htdocs");
    WriteFile("conf.d/a.conf", "var.base = \"/srv\"\nserver.document-root = var.base + \"/a\"\n");
    WriteFile("conf.d/b.conf", "include \"a.conf\"\ninclude \"../lighttpd.conf\"\n");
    symlink(".", (Dir() + "/loop").c_str());
    return Dir() + "/lighttpd.conf";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string confPath = MakeTree();
    fuzzscratch::WriteFile("lighttpd.conf", data, size);

    CFuzzLighttpd parse(fuzzscratch::Dir());
    std::set<std::string> webPaths;
    parse.ReadLighttpdConf(confPath, webPaths);
    parse.Check();
    for (const std::string& path : webPaths) {
        if (path.empty() || path.size() > kMaxValue) {
            abort();
        }
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::map<std::string, std::string> vars = {
        {"var.a", "\"/srv\""}, {"var.b", std::string(100, 'b')}, {"var.CWD", "/x"}};
    for (size_t maxLen : {size_t(0), size_t(64), kMaxValue}) {
        if (CLigHttpdSvrParse::EvalExprWith(text, vars, "/cwd", maxLen).size() > maxLen) {
            abort();
        }
    }
    return 0;
}
