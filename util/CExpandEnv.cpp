/*
 * Expands environment references in one left-to-right pass. A "$" followed by a name, or by
 * "{name}", is replaced by the getenv value, and any "$" that does not start a valid reference is
 * copied as text.
 */
#include "CExpandEnv.h"

#include <cstdlib>

namespace zvk {

namespace {

inline bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

inline bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

std::string EnvValue(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? std::string(v) : std::string();
}

} // namespace

std::string CExpandEnv::ExpandEnvString(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // A "$" as the last character has nothing to name, so it is kept: "cost$" stays "cost$".
        if (c != '$' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        if (text[i + 1] == '{') {
            size_t close = text.find('}', i + 2);
            // An unclosed "${" yields an empty name, which fails the validity check below.
            std::string name = (close == std::string::npos) ? std::string() : text.substr(i + 2, close - i - 2);
            bool valid = !name.empty() && IsNameStart(name[0]);
            for (char nc : name) {
                valid = valid && IsNameChar(nc);
            }
            if (!valid) {
                // Not a variable reference: keep the "$" as text.
                out += c;
                ++i;
                continue;
            }
            out += EnvValue(name);
            i = close + 1;
            continue;
        }
        if (!IsNameStart(text[i + 1])) {
            out += c;
            ++i;
            continue;
        }
        // The bare form takes the longest run of name characters: with X=1, "$X_Y" looks up X_Y,
        // not X.
        size_t end = i + 1;
        while (end < text.size() && IsNameChar(text[end])) {
            ++end;
        }
        out += EnvValue(text.substr(i + 1, end - i - 1));
        i = end;
    }
    return out;
}

} // namespace zvk
