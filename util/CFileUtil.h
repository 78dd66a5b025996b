#pragma once
// Whole-file readers. Every reader takes an explicit byte bound; nothing is
// read from a file that is not a regular file (a FIFO or a device would block
// or never end), and files are opened with O_NONBLOCK so that a FIFO swapped
// in between the check and the open cannot hang the caller.
#include <cstdint>
#include <list>
#include <string>

namespace zvk {

class CFileUtil {
public:
    // Reads at most maxBytes bytes of a regular file into `out`. A file
    // larger than maxBytes is refused (false, out untouched) rather than cut.
    static bool ReadFullFile(const std::string& path, std::string& out, uint64_t maxBytes);

    // Splits a regular file of at most maxBytes bytes into lines at "\n".
    // Lines keep every other byte, NUL bytes included; a trailing "\r" is
    // kept too. A last line without its newline is still a line.
    // Returns 1 on success, 0 when the file is missing, not regular, larger
    // than maxBytes or unreadable.
    static int ReadFileLineToList(const std::string& path, std::list<std::string>& lines, uint64_t maxBytes);

    // Size in bytes following symbolic links, or -1 when it cannot be stat'ed.
    static int64_t GetFileSize(const std::string& path);

    // True for a regular file (after following symbolic links).
    static bool IsFile(const std::string& path);
};

} // namespace zvk
