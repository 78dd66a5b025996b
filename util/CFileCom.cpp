#include "CFileCom.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvk {

CFileCom::~CFileCom()
{
    close();
}

int CFileCom::open(int mode)
{
    close();
    if (mode != OpenRead || m_strName.empty()) {
        return 0;
    }
    // O_NONBLOCK so that opening a FIFO without a writer cannot hang us; the
    // type is then checked on the descriptor itself, not on the name, so a
    // file swapped in between cannot slip through.
    int fd = ::open(m_strName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    // O_NONBLOCK stays set. It changes nothing for files on disk, but a few
    // pseudo files look regular and block in read(): /proc/kmsg waits for
    // the next kernel message. A configuration may name one; its read then
    // fails with EAGAIN instead of hanging the reader.
    m_nFd = fd;
    m_nSizeAtOpen = static_cast<int64_t>(st.st_size);
    return 1;
}

int64_t CFileCom::read(void* buf, uint64_t len)
{
    if (m_nFd < 0) {
        return -1;
    }
    // A single read(2) never moves more than SSIZE_MAX-ish bytes; cap it.
    const uint64_t kMaxChunk = 1u << 30;
    if (len > kMaxChunk) {
        len = kMaxChunk;
    }
    while (true) {
        ssize_t n = ::read(m_nFd, buf, static_cast<size_t>(len));
        if (n >= 0) {
            return static_cast<int64_t>(n);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int64_t CFileCom::size() const
{
    if (m_nFd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(m_nFd, &st) != 0) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

void CFileCom::close()
{
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
        m_nSizeAtOpen = -1;
    }
}

} // namespace zvk
