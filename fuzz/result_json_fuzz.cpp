// Feeds arbitrary text to the reader of the finder's result JSON (the agent
// reads it back from a program running inside a container). An accepted
// document must survive writing and reading again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "discovery/WebSvrFinder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    stWebSvrRootConf conf;
    std::set<std::string> mounts;
    if (!WebSvrFinder::JsonToWebSvrRootConf(text, conf, mounts)) {
        return 0;
    }
    std::string json;
    if (!WebSvrFinder::WebSvrRootConfToJson(conf, json, conf.filterNFS, mounts) ||
        json.find('\n') != std::string::npos) {
        abort();
    }
    stWebSvrRootConf back;
    std::set<std::string> backMounts;
    if (!WebSvrFinder::JsonToWebSvrRootConf(json, back, backMounts)) {
        abort();
    }
    if (back.pid != conf.pid || back.port != conf.port || back.strSvrBinPath != conf.strSvrBinPath ||
        back.strCmdLine != conf.strCmdLine || back.strVersion != conf.strVersion ||
        back.strSvrType != conf.strSvrType || back.webPaths != conf.webPaths || back.confSets != conf.confSets ||
        back.filterNFS != conf.filterNFS || backMounts != mounts) {
        abort();
    }
    std::string again;
    if (!WebSvrFinder::WebSvrRootConfToJson(back, again, back.filterNFS, backMounts) || again != json) {
        abort();
    }
    return 0;
}
