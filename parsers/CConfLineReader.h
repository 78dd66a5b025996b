#pragma once
// Line reader for configuration files with a hard byte budget. The file's
// size cannot be trusted to bound the read: files under /proc or /sys report
// 0 or 4096 and may yield gigabytes (one endless "line"), and a file may grow
// while it is read. This reader never reads more than the budget, however
// the bytes are split into lines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zvk {
class CFileCom;
}

class CConfLineReader {
public:
    static constexpr size_t kBufSize = 64 * 1024;    // read window
    static constexpr size_t kMaxLine = 1024 * 1024;  // longer lines are cut here, the rest is skipped

    // `maxBytes`: at most this many bytes are read from the file; reading
    // ends there as if the file ended. `sizeHint`: the file's st_size when
    // the caller has it (-1 otherwise). A read that comes back short exactly
    // at that size is taken as the end, which spares the read(2) that would
    // only return 0. Sizes of 0 (as /proc reports) are no hint, and a file
    // that is longer than its size said is read on as usual.
    CConfLineReader(zvk::CFileCom& file, int64_t maxBytes, int64_t sizeHint = -1);

    // Next line without its "\n" (and without a "\r" before it). False at the
    // end of the file, on a read error, or when the budget is used up.
    bool readLine(std::string& line);
    int64_t bytesRead() const { return m_nRead; }
    // True when reading stopped because of the budget.
    bool hitLimit() const { return m_bLimit; }

private:
    // Allocator whose elements start uninitialised. The read window is written
    // by read(2) before any byte of it is looked at; zeroing its 64 KiB for
    // every file cost more than reading a typical included file.
    template <typename T>
    struct CUninitAlloc : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = CUninitAlloc<U>;
        };
        CUninitAlloc() = default;
        template <typename U>
        CUninitAlloc(const CUninitAlloc<U>&) noexcept
        {
        }
        template <typename U>
        void construct(U* p) noexcept
        {
            ::new (static_cast<void*>(p)) U; // default-initialised: left as it is
        }
        template <typename U, typename... Args>
        void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };

    bool fill();

    zvk::CFileCom& m_file;
    int64_t m_nMaxBytes;
    int64_t m_nSizeHint;
    int64_t m_nRead = 0;
    std::vector<char, CUninitAlloc<char>> m_buf; // kBufSize bytes, filled by read(2) only
    size_t m_nPos = 0;
    size_t m_nLen = 0;
    bool m_bEof = false;
    bool m_bLimit = false;
};
