/*
 * Reads whole regular files under a caller's byte bound through CFileCom, which refuses
 * non-regular files and opens non-blocking. The line splitter reads the whole file first and then
 * cuts it at newlines. Two stat helpers report size and regular-file status.
 */
#include "CFileUtil.h"

#include <sys/stat.h>

#include "CFileCom.h"

namespace zvk {

bool CFileUtil::ReadFullFile(const std::string& path, std::string& out, uint64_t maxBytes)
{
    CFileCom file(path);
    if (file.open(CFileCom::OpenRead) != 1) {
        return false;
    }
    int64_t size = file.size();
    // The reported size refuses an obviously oversized file before any read; the chunk loop below
    // still enforces the bound.
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes) {
        return false;
    }
    // The buffer holds at most maxBytes bytes. /proc-style files report size 0
    // yet have content, and a file may grow while we read: read in chunks and
    // refuse once more than maxBytes arrive.
    std::string data;
    const size_t kChunk = 64 * 1024;
    while (true) {
        size_t old = data.size();
        data.resize(old + kChunk);
        int64_t n = file.read(&data[old], kChunk);
        if (n < 0) {
            return false;
        }
        data.resize(old + static_cast<size_t>(n));
        if (n == 0) {
            break;
        }
        // With maxBytes 100 and a /proc file reporting size 0 that yields 150 bytes, the first
        // chunk leaves 150 bytes and the read is refused.
        if (data.size() > maxBytes) {
            return false;
        }
    }
    out.swap(data);
    return true;
}

int CFileUtil::ReadFileLineToList(const std::string& path, std::list<std::string>& lines, uint64_t maxBytes)
{
    std::string data;
    if (!ReadFullFile(path, data, maxBytes)) {
        return 0;
    }
    lines.clear();
    size_t start = 0;
    // A trailing newline ends the loop without adding an empty line: "a\nb\n" gives two lines, and
    // an empty file gives none.
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        if (nl == std::string::npos) {
            lines.emplace_back(data, start, std::string::npos);
            break;
        }
        lines.emplace_back(data, start, nl - start);
        start = nl + 1;
    }
    return 1;
}

int64_t CFileUtil::GetFileSize(const std::string& path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool CFileUtil::IsFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace zvk
