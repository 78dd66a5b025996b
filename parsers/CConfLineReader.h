#pragma once
// Line reader for configuration files with a hard byte budget. The file's
// size cannot be trusted to bound the read: files under /proc or /sys report
// 0 or 4096 and may yield gigabytes (one endless "line"), and a file may grow
// while it is read. This reader never reads more than the budget, however
// the bytes are split into lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvk {
class CFileCom;
}

class CConfLineReader {
public:
    static constexpr size_t kBufSize = 64 * 1024;    // read window
    static constexpr size_t kMaxLine = 1024 * 1024;  // longer lines are cut here, the rest is skipped

    // `maxBytes`: at most this many bytes are read from the file; reading
    // ends there as if the file ended.
    CConfLineReader(zvk::CFileCom& file, int64_t maxBytes);

    // Next line without its "\n" (and without a "\r" before it). False at the
    // end of the file, on a read error, or when the budget is used up.
    bool readLine(std::string& line);
    int64_t bytesRead() const { return m_nRead; }
    // True when reading stopped because of the budget.
    bool hitLimit() const { return m_bLimit; }

private:
    bool fill();

    zvk::CFileCom& m_file;
    int64_t m_nMaxBytes;
    int64_t m_nRead = 0;
    std::vector<char> m_buf; // kBufSize bytes
    size_t m_nPos = 0;
    size_t m_nLen = 0;
    bool m_bEof = false;
    bool m_bLimit = false;
};
