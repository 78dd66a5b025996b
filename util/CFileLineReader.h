#pragma once
// Reads lines from an open CFileCom through a fixed buffer.
// A line is returned without its "\n" (a "\r" before it is dropped too).
// A line longer than kMaxLine bytes is cut: the first kMaxLine bytes are
// returned and the rest of that line is skipped, so one endless line costs
// bounded memory.
#include <cstddef>
#include <string>

namespace zvk {

class CFileCom;

class CFileLineReader {
public:
    static constexpr size_t kBufSize = 64 * 1024;     // read window
    static constexpr size_t kMaxLine = 1024 * 1024;   // longest line kept

    explicit CFileLineReader(CFileCom& file);
    // False at end of file (or on a read error) with nothing returned.
    bool readLine(std::string& line);

private:
    bool fill();
    CFileCom& m_file;
    std::string m_buf;
    size_t m_pos = 0;
    bool m_eof = false;
};

} // namespace zvk
