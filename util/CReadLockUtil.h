#pragma once
// Scoped shared (reader) lock over a std::shared_mutex.
#include <shared_mutex>

namespace zvk {

class CReadLockUtil {
public:
    explicit CReadLockUtil(std::shared_mutex& mtx) : m_mtx(mtx) { m_mtx.lock_shared(); }
    ~CReadLockUtil() { m_mtx.unlock_shared(); }
    CReadLockUtil(const CReadLockUtil&) = delete;
    CReadLockUtil& operator=(const CReadLockUtil&) = delete;

private:
    std::shared_mutex& m_mtx;
};

} // namespace zvk
