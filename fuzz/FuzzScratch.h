#pragma once
// Shared by the fuzz targets that hand their input to a file reader: a
// scratch directory made once per process (removed at exit), the reader
// throttle switched off, and the input written to a file in it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "util/CToolUtil.h"

namespace fuzzscratch {

inline void NoSleep(uint32_t) {}

inline int RemoveOne(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

inline std::string& DirRef()
{
    static std::string dir;
    return dir;
}

inline void RemoveDir()
{
    if (!DirRef().empty()) {
        nftw(DirRef().c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// The scratch directory (no trailing "/"); aborts when it cannot be made.
inline const std::string& Dir()
{
    std::string& dir = DirRef();
    if (dir.empty()) {
        zvk::CToolUtil::SetSleepHookForTest(&NoSleep);
        char tmpl[] = "/tmp/korvo-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            abort();
        }
        dir = tmpl;
        atexit(RemoveDir);
    }
    return dir;
}

// Writes `size` bytes to Dir()/name (replaced whole) and answers the path.
inline std::string WriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    std::string path = Dir() + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        abort();
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            abort();
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

inline std::string WriteFile(const std::string& name, const std::string& text)
{
    return WriteFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline void MakeDir(const std::string& name)
{
    mkdir((Dir() + "/" + name).c_str(), 0700);
}

} // namespace fuzzscratch
