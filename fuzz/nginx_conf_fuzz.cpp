// Feeds arbitrary text to the nginx reader as a main configuration file:
// the tokenizer, the directive handlers and include expansion together. The
// scratch tree beside the file gives includes something real to find,
// among it a symbolic-link loop; absolute includes reach the host's files
// as they would a container's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzScratch.h"
#include "parsers/CNginxConfParse.h"

namespace {

std::string MakeTree()
{
    using namespace fuzzscratch;
    MakeDir("html");
    MakeDir("conf");
    MakeDir("conf/sites");
    WriteFile("conf/sites/a.conf", "server { root html; location /s { alias /srv/static; } }\n");
    WriteFile("conf/sites/b.conf", "set $base /var/www; root $base;\ninclude sites/a.conf;\n");
    WriteFile("conf/mime.types", "types { text/html html; }\n");
    symlink(".", (Dir() + "/conf/loop").c_str());
    return Dir() + "/conf/nginx.conf";
}

// The tokenizer alone over the same bytes: every call takes at least one
// byte, so the statements cannot outnumber the bytes, and no word outgrows
// the window.
void CheckTokenizer(const uint8_t* data, size_t size)
{
    std::unique_ptr<stNginxConfFile> file =
        stNginxConfFile::FromText("fuzz.conf", std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> args;
    size_t calls = 0;
    for (;;) {
        int rc = CNginxConfParse::ReadToken(*file, args);
        if (++calls > size + 1 || args.size() > NGX_CONF_MAX_ARGS) {
            abort();
        }
        for (const std::string& word : args) {
            if (word.size() >= NGX_CONF_BUFFER) {
                abort();
            }
        }
        if (rc == TokError || rc == TokFileDone) {
            break;
        }
        if (rc == TokBlockEnd && !args.empty()) {
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string confPath = MakeTree();
    fuzzscratch::WriteFile("conf/nginx.conf", data, size);

    CNginxConfParse parse;
    parse.Parse(confPath, fuzzscratch::Dir());
    if (parse.nGlobEntries > CNginxConfParse::kMaxGlobEntries || parse.setConfFiles.count(confPath) != 1) {
        abort();
    }
    for (const std::string& path : parse.setWebPaths) {
        // Relative roots are joined to the (absolute) prefix; absolute ones
        // are taken as written.
        if (path.empty() || path[0] != '/') {
            abort();
        }
    }
    CheckTokenizer(data, size);
    return 0;
}
