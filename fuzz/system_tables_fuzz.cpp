// Feeds arbitrary text to the parsers of system-wide tables: the terminal
// driver table, mount tables, /proc/stat's btime and /proc/uptime.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <set>
#include <string>

#include "ModuleMetadata/korvoProcMng/BootTime.h"
#include "ModuleMetadata/korvoProcMng/NfsMount.h"
#include "ModuleMetadata/korvoProcMng/TtyName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::list<std::string> lines;
    size_t start = 0;
    // The <= keeps a last, empty line after a final newline or for empty input: a followed by a
    // newline gives a and an empty line.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (lines.size() >= 255) {
        return 0; // the mount scan pauses every 256 lines by design
    }

    std::list<stTtyDriver> drivers;
    ParseTtyDrivers(lines, drivers);
    // A parsed driver name is a single field and never holds a space.
    for (const stTtyDriver& drv : drivers) {
        if (drv.strName.find(' ') != std::string::npos) {
            abort();
        }
    }

    std::list<std::string> types;
    GetNfsFsTypes(types);
    std::set<std::string> mounts;
    CollectMountsFromLines(types, lines, mounts);
    // At most kMaxMountPoints plus one mount points are kept, and each one is an absolute path.
    if (mounts.size() > kMaxMountPoints + 1) {
        abort();
    }
    for (const std::string& m : mounts) {
        if (m.empty() || m[0] != '/') {
            abort();
        }
        // The result is unused; the call runs only to surface crashes, with the whole input as the
        // path.
        IsPathUnderMount(text, m);
    }

    ParseBootTimeFromStatText(text);
    ParseUptimeText(text);
    std::string cand;
    // The first four bytes, most significant first, form the major number: 00 00 01 0A gives 266.
    if (size >= 4) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) {
            n = (n << 8) | data[i];
        }
        TtyCandidateFromMajor(n, cand);
    }
    return 0;
}
