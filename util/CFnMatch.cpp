#include "CFnMatch.h"

#include <cstring>

namespace zvk {

namespace {

inline unsigned char Fold(unsigned char c, bool caseBlind)
{
    return (caseBlind && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

enum BracketResult { BracketMatch, BracketNoMatch, BracketNotABracket };

// Matches one character against the bracket expression that starts at
// `*pp` (just past "["). On success *pp is moved past the closing "]".
// A "[" without a closing "]" is not a bracket expression at all; the
// caller then takes it as a literal "[".
BracketResult MatchBracket(const char** pp, unsigned char c, int flags)
{
    const bool noEscape = (flags & CFnMatch::NoEscape) != 0;
    const bool caseBlind = (flags & CFnMatch::CaseBlind) != 0;
    const char* p = *pp;
    bool negate = false;
    if (*p == '!' || *p == '^') {
        negate = true;
        ++p;
    }
    const unsigned char fc = Fold(c, caseBlind);
    bool matched = false;
    bool first = true;
    while (true) {
        if (*p == '\0') {
            return BracketNotABracket;
        }
        if (*p == ']' && !first) {
            ++p;
            break;
        }
        first = false;
        unsigned char lo = static_cast<unsigned char>(*p);
        if (lo == '\\' && !noEscape && p[1] != '\0') {
            ++p;
            lo = static_cast<unsigned char>(*p);
        }
        ++p;
        unsigned char hi = lo;
        if (*p == '-' && p[1] != ']' && p[1] != '\0') {
            ++p;
            hi = static_cast<unsigned char>(*p);
            if (hi == '\\' && !noEscape && p[1] != '\0') {
                ++p;
                hi = static_cast<unsigned char>(*p);
            }
            ++p;
        }
        unsigned char flo = Fold(lo, caseBlind);
        unsigned char fhi = Fold(hi, caseBlind);
        if ((flo <= fc && fc <= fhi) || (lo <= c && c <= hi)) {
            matched = true;
        }
    }
    *pp = p;
    return (matched != negate) ? BracketMatch : BracketNoMatch;
}

// True when position `i` of `s` holds a period that only a literal "." may
// match: at the start, or (with PathName) right after a "/".
inline bool IsLeadingPeriod(const char* s, size_t i, int flags)
{
    if ((flags & CFnMatch::Period) == 0 || s[i] != '.') {
        return false;
    }
    return i == 0 || ((flags & CFnMatch::PathName) != 0 && s[i - 1] == '/');
}

} // namespace

// Iterative matcher: on a mismatch only the most recent "*" is widened by
// one character, so the cost is bounded by pattern length times text length
// (no exponential backtracking on patterns such as "*a*a*a*b").
int CFnMatch::apr_fnmatch(const char* pattern, const char* text, int flags)
{
    if (pattern == nullptr || text == nullptr) {
        return 1;
    }
    const bool noEscape = (flags & NoEscape) != 0;
    const bool pathName = (flags & PathName) != 0;
    const bool caseBlind = (flags & CaseBlind) != 0;

    const char* p = pattern;
    size_t si = 0;
    const char* starP = nullptr; // pattern just past the last "*"
    size_t starS = 0;            // text position the last "*" is tried up to

    while (true) {
        bool ok = false;     // this step consumed a text character
        bool advanced = false; // a "*" was taken
        unsigned char c = static_cast<unsigned char>(text[si]);

        if (*p == '*') {
            while (*p == '*') {
                ++p;
            }
            starP = p;
            starS = si;
            advanced = true;
        } else if (c == '\0') {
            if (*p == '\0') {
                return 0;
            }
            // Text exhausted but pattern is not: only widening can't help.
            return 1;
        } else if (*p == '?') {
            if (!(pathName && c == '/') && !IsLeadingPeriod(text, si, flags)) {
                ++p;
                ok = true;
            }
        } else if (*p == '[') {
            const char* q = p + 1;
            BracketResult r = BracketNoMatch;
            if (!(pathName && c == '/') && !IsLeadingPeriod(text, si, flags)) {
                r = MatchBracket(&q, c, flags);
            } else {
                // Still find out whether this "[" opens a bracket at all.
                const char* probe = p + 1;
                r = MatchBracket(&probe, 'a', flags) == BracketNotABracket ? BracketNotABracket : BracketNoMatch;
            }
            if (r == BracketMatch) {
                p = q;
                ok = true;
            } else if (r == BracketNotABracket) {
                if (c == '[') {
                    ++p;
                    ok = true;
                }
            }
        } else if (*p != '\0') {
            const char* q = p;
            if (*q == '\\' && !noEscape && q[1] != '\0') {
                ++q;
            }
            if (Fold(static_cast<unsigned char>(*q), caseBlind) == Fold(c, caseBlind)) {
                p = q + 1;
                ok = true;
            }
        }

        if (advanced) {
            continue;
        }
        if (ok) {
            ++si;
            continue;
        }
        // Mismatch: widen the last "*" by one character, if it may take it.
        if (starP == nullptr) {
            return 1;
        }
        unsigned char sc = static_cast<unsigned char>(text[starS]);
        if (sc == '\0' || (pathName && sc == '/') || IsLeadingPeriod(text, starS, flags)) {
            return 1;
        }
        ++starS;
        si = starS;
        p = starP;
    }
}

bool CFnMatch::apr_fnmatch_test(const char* pattern)
{
    if (pattern == nullptr) {
        return false;
    }
    bool openBracket = false;
    for (const char* p = pattern; *p != '\0'; ++p) {
        switch (*p) {
        case '*':
        case '?':
            return true;
        case '\\':
            if (p[1] == '\0') {
                return false;
            }
            ++p; // the escaped character is no wildcard
            break;
        case '[':
            openBracket = true;
            break;
        case ']':
            if (openBracket) {
                return true;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace zvk
