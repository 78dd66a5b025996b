/*
 * Implements the byte-level string helpers. Every comparison goes through BytesEqual, which either
 * uses memcmp or folds ASCII letters byte by byte. The blank set in IsBlank is shared by trimming
 * and number parsing. Lengths come from std::string, so embedded NULs are ordinary bytes
 * everywhere except StringToInt, which rejects them.
 */
#include "CStringUtil.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zvk {

namespace {

inline char FoldAscii(char c)
{
    // Only A to Z change; every other byte, including bytes of 128 and above, passes unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool BytesEqual(const char* a, const char* b, size_t n, bool caseSensitive)
{
    if (caseSensitive) {
        // An empty range counts as equal without calling memcmp.
        return n == 0 || std::memcmp(a, b, n) == 0;
    }
    for (size_t i = 0; i < n; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

std::vector<std::string> CStringUtil::stringSplit(const std::string& text, const std::string& sep, bool keepEmpty)
{
    std::vector<std::string> pieces;
    if (sep.empty()) {
        if (!text.empty()) {
            pieces.push_back(text);
        }
        return pieces;
    }
    size_t start = 0;
    while (true) {
        size_t hit = text.find(sep, start);
        size_t end = (hit == std::string::npos) ? text.size() : hit;
        // For example, "a,,b" split at "," gives "a", "", "b" with keepEmpty and "a", "b" without;
        // a trailing separator adds a final empty piece only with keepEmpty.
        if (keepEmpty || end > start) {
            pieces.emplace_back(text, start, end - start);
        }
        if (hit == std::string::npos) {
            break;
        }
        // Skipping the whole separator means overlapping matches are not used twice: "aaa" split
        // at "aa" with keepEmpty gives "" and "a".
        start = hit + sep.size();
    }
    return pieces;
}

std::string CStringUtil::stringTrimmed(const std::string& text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlank(text[b])) {
        ++b;
    }
    // The condition e > b keeps the two scans from crossing, so an all-blank text gives an empty
    // string.
    while (e > b && IsBlank(text[e - 1])) {
        --e;
    }
    return text.substr(b, e - b);
}

bool CStringUtil::stringStartWith(const std::string& text, const std::string& prefix, bool caseSensitive)
{
    // The size check comes first so BytesEqual never reads past the shorter string; an empty
    // prefix always matches.
    return text.size() >= prefix.size() && BytesEqual(text.data(), prefix.data(), prefix.size(), caseSensitive);
}

bool CStringUtil::stringEndWith(const std::string& text, const std::string& suffix, bool caseSensitive)
{
    return text.size() >= suffix.size() &&
           BytesEqual(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size(), caseSensitive);
}

bool CStringUtil::stringEqual(const std::string& a, const std::string& b, bool caseSensitive)
{
    return a.size() == b.size() && BytesEqual(a.data(), b.data(), a.size(), caseSensitive);
}

bool CStringUtil::stringContains(const std::string& text, const std::string& part, bool caseSensitive)
{
    if (caseSensitive) {
        return text.find(part) != std::string::npos;
    }
    if (part.size() > text.size()) {
        return false;
    }
    // Every start offset is tried in turn; an empty part matches at offset 0, even in an empty
    // text, just as find does in the case-sensitive branch.
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (BytesEqual(text.data() + i, part.data(), part.size(), false)) {
            return true;
        }
    }
    return false;
}

size_t CStringUtil::stringReplace(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty()) {
        return 0;
    }
    size_t count = 0;
    std::string out;
    size_t start = 0;
    while (true) {
        // Searching resumes after the replaced source text, so inserted text is never rescanned:
        // replacing "a" with "aa" in "aa" gives "aaaa" and a count of 2.
        size_t hit = text.find(from, start);
        if (hit == std::string::npos) {
            break;
        }
        out.append(text, start, hit - start);
        out.append(to);
        start = hit + from.size();
        ++count;
    }
    // When nothing matched, text is left untouched and the partial output is discarded.
    if (count != 0) {
        out.append(text, start, std::string::npos);
        text.swap(out);
    }
    return count;
}

void CStringUtil::stringToLower(std::string& text)
{
    for (char& c : text) {
        c = FoldAscii(c);
    }
}

std::string CStringUtil::IntToString(int64_t value)
{
    return std::to_string(value);
}

std::string CStringUtil::UIntToString(uint64_t value)
{
    return std::to_string(value);
}

int64_t CStringUtil::StringToInt(const std::string& text, bool* ok, int base)
{
    if (ok != nullptr) {
        *ok = false;
    }
    // strtoll stops at an embedded NUL; such text is never a clean number.
    if (text.find('\0') != std::string::npos) {
        return 0;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(begin, &end, base);
    // When end equals begin, strtoll consumed nothing at all.
    bool good = (end != begin);
    if (good) {
        // strtoll accepts leading blanks and a sign; a digit must have been read.
        const char* p = begin;
        while (IsBlank(*p)) {
            ++p;
        }
        if (*p == '+' || *p == '-') {
            ++p;
        }
        good = (p < end);
    }
    // On overflow strtoll clamps to the long long limit; that clamped value is still returned.
    if (errno == ERANGE) {
        good = false;
    }
    if (good) {
        const char* p = end;
        while (IsBlank(*p)) {
            ++p;
        }
        // Trailing blanks are allowed, so " 42 \n" gives 42 with ok true, while "42x" returns 42
        // with ok false.
        good = (*p == '\0');
    }
    if (ok != nullptr) {
        *ok = good;
    }
    return static_cast<int64_t>(value);
}

bool CStringUtil::strprintf(std::string& out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    // The first pass measures the length with a null buffer. It consumes ap, so the second pass
    // uses the copy ap2.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return false;
    }
    // One extra byte holds the NUL that vsnprintf writes; the resize below drops it.
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    int m = std::vsnprintf(&buf[0], buf.size(), fmt, ap2);
    va_end(ap2);
    if (m < 0) {
        return false;
    }
    buf.resize(static_cast<size_t>(m));
    // out is replaced only on success and is left unchanged on a format error.
    out.swap(buf);
    return true;
}

} // namespace zvk
