#pragma once
// A byte budget for the paths one parse records into its result sets.
//
// A configuration can name paths without end: 20,000 include lines, or web
// roots taken as written without being looked up, each a word of up to 4 KB.
// Every recorded path ends up in the finder's one JSON line, and the agent
// reads that line only up to a bounded size, so a server whose line grows
// past it goes unreported. Each path therefore costs what it adds to that
// line: its bytes with JSON's escapes ("\"", "\\" two bytes, control bytes
// six), its two quotes and a comma. Past the limit a path is refused; the
// first refusal since Reset writes one level-3 log line.
#include <cstdint>
#include <string>

class CPathBudget {
public:
    // pModule and pWhat must outlive the object (string literals).
    CPathBudget(uint64_t nLimit, const char* pModule, const char* pWhat);

    // True when `path` fits in what is left, which it then takes.
    bool Take(const std::string& path);
    // Starts over: nothing used, nothing refused, the log line re-armed.
    void Reset();
    // Re-arms the log line only (the use stays).
    void RearmLog() { m_bLogged = false; }

    uint64_t Limit() const { return m_nLimit; }
    uint64_t Used() const { return m_nUsed; }
    uint64_t Refused() const { return m_nRefused; } // paths refused since Reset

    // What `path` adds to the JSON line.
    static uint64_t Cost(const std::string& path);

private:
    uint64_t m_nLimit;
    uint64_t m_nUsed = 0;
    uint64_t m_nRefused = 0;
    bool m_bLogged = false;
    const char* m_pModule;
    const char* m_pWhat;
};
