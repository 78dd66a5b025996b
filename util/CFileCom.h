#pragma once
// An open file descriptor owned by this object (closed in the destructor).
// open() refuses anything but a regular file and never blocks: the open is
// O_NONBLOCK|O_NOCTTY|O_CLOEXEC and the type is checked on the descriptor.
// The descriptor stays non-blocking, so read() of a regular-looking pseudo
// file that would wait (/proc/kmsg) fails with EAGAIN instead.
#include <cstdint>
#include <string>

namespace zvk {

class CFileCom {
public:
    enum { OpenRead = 1 };

    CFileCom() = default;
    explicit CFileCom(const std::string& name) : m_strName(name) {}
    ~CFileCom();
    CFileCom(const CFileCom&) = delete;
    CFileCom& operator=(const CFileCom&) = delete;

    void setFileName(const std::string& name) { m_strName = name; }
    const std::string& fileName() const { return m_strName; }

    // Returns 1 on success; 0 on failure (missing, not a regular file,
    // no permission). Only OpenRead is supported.
    int open(int mode);
    bool isOpen() const { return m_nFd >= 0; }
    // Reads up to `len` bytes at the current position; EINTR is retried.
    // Returns the count read, 0 at end of file, -1 on error.
    int64_t read(void* buf, uint64_t len);
    int64_t size() const; // size of the open file, -1 when not open
    // st_size as open()'s own type check saw it (-1 when not open): spares
    // a caller that wants the size right after opening a second fstat(2).
    int64_t sizeAtOpen() const { return m_nSizeAtOpen; }
    void close();
    int fd() const { return m_nFd; }

private:
    std::string m_strName;
    int m_nFd = -1;
    int64_t m_nSizeAtOpen = -1;
};

} // namespace zvk
