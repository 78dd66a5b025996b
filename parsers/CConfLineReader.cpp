/*
 * Splits a file into lines through a 64 KiB window that fill() refills, counting every byte read
 * against the budget so that reading stops at maxBytes whatever the line lengths.
 */
#include "CConfLineReader.h"

#include <cstring>

#include "util/CFileCom.h"

CConfLineReader::CConfLineReader(zvk::CFileCom& file, int64_t maxBytes, int64_t sizeHint)
    : m_file(file), m_nMaxBytes(maxBytes < 0 ? 0 : maxBytes), m_nSizeHint(sizeHint), m_buf(kBufSize)
{
}

bool CConfLineReader::fill()
{
    if (m_bEof) {
        return false;
    }
    if (m_nRead >= m_nMaxBytes) {
        m_bEof = true;
        m_bLimit = true;
        return false;
    }
    uint64_t want = kBufSize;
    // Never ask for more than the budget leaves: with a budget of 100000, the first read asks
    // 65536, the second 34464, and the next fill reports the limit.
    if (static_cast<int64_t>(want) > m_nMaxBytes - m_nRead) {
        want = static_cast<uint64_t>(m_nMaxBytes - m_nRead);
    }
    int64_t n = m_file.read(m_buf.data(), want);
    if (n <= 0) {
        m_bEof = true;
        return false;
    }
    m_nRead += n;
    m_nPos = 0;
    m_nLen = static_cast<size_t>(n);
    // A short read ending exactly at the hinted size marks the end, so the next fill returns false
    // without another read.
    if (m_nSizeHint > 0 && static_cast<uint64_t>(n) < want && m_nRead == m_nSizeHint) {
        m_bEof = true; // these bytes are still handed out; no further read
    }
    return true;
}

bool CConfLineReader::readLine(std::string& line)
{
    line.clear();
    bool got = false;
    bool cut = false;
    while (true) {
        if (m_nPos >= m_nLen && !fill()) {
            break;
        }
        const char* start = m_buf.data() + m_nPos;
        size_t avail = m_nLen - m_nPos;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
        size_t take = nl ? static_cast<size_t>(nl - start) : avail;
        got = true;
        // Past the cut, the rest of the line is still consumed up to its newline but not kept, so
        // the next call starts on the following line.
        if (!cut) {
            size_t room = kMaxLine - line.size();
            if (take > room) {
                line.append(start, room);
                cut = true;
            } else {
                line.append(start, take);
            }
        }
        if (nl) {
            m_nPos += take + 1;
            break;
        }
        m_nPos += take;
    }
    // False only when no bytes at all were left; an empty line before a newline still counts.
    if (!got) {
        return false;
    }
    if (!cut && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}
