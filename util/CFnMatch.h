#pragma once
// Glob matching with the rules of the Apache Portable Runtime's fnmatch:
// "*", "?", bracket expressions with ranges and "!"/"^" negation, and
// backslash escapes unless NoEscape is given.
#include <string>

namespace zvk {

class CFnMatch {
public:
    enum Flags {
        NoEscape = 0x01,    // backslash is an ordinary character
        PathName = 0x02,    // "/" is matched only by a literal "/"
        Period = 0x04,      // a leading "." must be matched by a literal "."
        CaseBlind = 0x10,   // ASCII case is ignored
    };
    // 0 when `text` matches `pattern`, non-zero otherwise.
    static int apr_fnmatch(const char* pattern, const char* text, int flags);
    // True when the pattern holds an unescaped "*", "?" or a bracket
    // expression that is closed.
    static bool apr_fnmatch_test(const char* pattern);
};

} // namespace zvk
