#include "CFileLineReader.h"

#include <cstring>

#include "CFileCom.h"

namespace zvk {

CFileLineReader::CFileLineReader(CFileCom& file) : m_file(file) {}

// Appends up to kBufSize bytes from the file to the unread part of m_buf.
bool CFileLineReader::fill()
{
    if (m_eof) {
        return false;
    }
    if (m_pos != 0) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    size_t old = m_buf.size();
    m_buf.resize(old + kBufSize); // one read window at a time
    int64_t n = m_file.read(&m_buf[old], kBufSize);
    if (n <= 0) {
        m_buf.resize(old);
        m_eof = true;
        return false;
    }
    m_buf.resize(old + static_cast<size_t>(n));
    return true;
}

bool CFileLineReader::readLine(std::string& line)
{
    line.clear();
    bool got = false;     // any byte of this line seen (or its newline)
    bool skipping = false; // past kMaxLine: drop the rest of the line
    while (true) {
        const char* start = m_buf.data() + m_pos;
        size_t avail = m_buf.size() - m_pos;
        const void* nl = avail ? std::memchr(start, '\n', avail) : nullptr;
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : avail;
        if (take != 0 || nl != nullptr) {
            got = true;
        }
        if (!skipping) {
            size_t room = kMaxLine - line.size();
            if (take > room) {
                line.append(start, room);
                skipping = true;
            } else {
                line.append(start, take);
            }
        }
        if (nl != nullptr) {
            m_pos += take + 1;
            break;
        }
        m_pos += take;
        if (!fill()) {
            break;
        }
    }
    if (!got) {
        return false;
    }
    if (!skipping && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

} // namespace zvk
