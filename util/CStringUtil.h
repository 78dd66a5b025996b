#pragma once
// Byte-string helpers. No encoding is assumed anywhere: every comparison is
// on bytes, and the case-insensitive variants fold ASCII letters only.
#include <cstdint>
#include <string>
#include <vector>

namespace zvk {

class CStringUtil {
public:
    // Splits at every occurrence of `sep` (a whole string, not a character
    // set). keepEmpty=true keeps empty pieces, false drops them. An empty
    // separator yields the whole text as one piece (or nothing when empty).
    static std::vector<std::string> stringSplit(const std::string& text, const std::string& sep, bool keepEmpty);

    // Removes leading and trailing blanks: space, \t, \r, \n, \f, \v.
    static std::string stringTrimmed(const std::string& text);

    // caseSensitive=true compares bytes; false folds ASCII case.
    static bool stringStartWith(const std::string& text, const std::string& prefix, bool caseSensitive = true);
    static bool stringEndWith(const std::string& text, const std::string& suffix, bool caseSensitive = true);
    static bool stringEqual(const std::string& a, const std::string& b, bool caseSensitive = true);
    static bool stringContains(const std::string& text, const std::string& part, bool caseSensitive = true);

    // Replaces every non-overlapping occurrence of `from`, left to right;
    // returns how many were replaced. An empty `from` replaces nothing.
    static size_t stringReplace(std::string& text, const std::string& from, const std::string& to);

    static void stringToLower(std::string& text);

    static std::string IntToString(int64_t value);
    static std::string UIntToString(uint64_t value);

    // strtoll semantics on the whole text: leading blanks are skipped, and
    // *ok is true only when at least one digit was read and nothing but
    // blanks follows. Out-of-range values clamp and set *ok to false.
    static int64_t StringToInt(const std::string& text, bool* ok = nullptr, int base = 10);

    // printf into a std::string of any length. False on a format error.
    static bool strprintf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace zvk
