// Feeds arbitrary bytes to the parsers of one process's /proc texts: the
// stat line, the status file, the namespace link and the raw command line.
// The command-line join is checked against its own contract.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModuleMetadata/korvoProcMng/Proc_linux.h"

namespace {

void CheckCmdLine(const char* data, size_t size)
{
    if (size >= kProcTextBufSize) {
        size = kProcTextBufSize - 1; // the reader never hands over more
    }
    std::string cmd;
    std::string offsets;
    JoinCmdLineWithOffsets(data, size, cmd, offsets);
    if (cmd.size() > size || cmd.find('\0') != std::string::npos) {
        abort();
    }
    if (size == 0) {
        if (!cmd.empty() || !offsets.empty()) {
            abort();
        }
        return;
    }
    // Offsets come in (start, end) pairs that point at word bytes in order.
    std::vector<long> nums;
    const char* p = offsets.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        nums.push_back(strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
    }
    if (cmd.empty()) {
        return; // only empty arguments: "0" alone
    }
    if (nums.size() % 2 != 0) {
        abort();
    }
    long prev = -2;
    for (size_t i = 0; i < nums.size(); i += 2) {
        long s = nums[i];
        long e = nums[i + 1];
        if (s < prev + 2 || e < s || e >= static_cast<long>(cmd.size())) {
            abort();
        }
        prev = e;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string text(bytes, size);

    uint64_t ticks = 0;
    uint32_t ppid = 0;
    ParseStatPpidStartTicks(text, ticks, ppid);
    int32_t a = 0, b = 0, c = 0, d = 0;
    ParseStatSessionTty(text, a, b);
    ParseStatusUidGid(text, a, b, c, d);
    ParseStatusRuid(text, a);
    std::string out;
    ParseNsIdLink(text, out);
    ProcBytesToText(bytes, size, out);
    CheckCmdLine(bytes, size);
    return 0;
}
