// Feeds arbitrary command lines to the word splitter and the option helpers
// the parsers use on them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "parsers/CSvrParseBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> words = CSvrParseBase::SplitCmdLine(text);
    size_t total = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty()) {
            abort(); // runs of spaces never give empty words
        }
        total += words[i].size();
        std::string value = CSvrParseBase::GetOptionValue(words, i);
        if (value.size() > words[i].size()) {
            abort();
        }
    }
    if (total > size) {
        abort();
    }
    // Trimming and unquoting only cut: the result is a piece of the text.
    const std::string unquoted = CSvrParseBase::TrimAndUnquote(text);
    if (text.find(unquoted) == std::string::npos) {
        abort();
    }
    if (!CSvrParseBase::GetArgAt(words, words.size()).empty() ||
        (!words.empty() && CSvrParseBase::FindArgIndex(words, words[0], true) != 0)) {
        abort();
    }
    int idx = CSvrParseBase::FindArgIndex(words, "-D", false);
    if (idx >= static_cast<int>(words.size()) || idx < -1) {
        abort();
    }
    return 0;
}
