#pragma once
// A re-entrant mutex (the same thread may lock it again) and its scoped
// holder. Re-entrancy matters: listener callbacks made under the process
// table's lock may call back into the table.
#include <mutex>

namespace zvk {

class CMutexUtil {
public:
    void lock() { m_mtx.lock(); }
    void unlock() { m_mtx.unlock(); }
    bool tryLock() { return m_mtx.try_lock(); }

private:
    std::recursive_mutex m_mtx;
};

class CMutexLockUtil {
public:
    explicit CMutexLockUtil(CMutexUtil& mtx) : m_mtx(mtx) { m_mtx.lock(); }
    ~CMutexLockUtil() { m_mtx.unlock(); }
    CMutexLockUtil(const CMutexLockUtil&) = delete;
    CMutexLockUtil& operator=(const CMutexLockUtil&) = delete;

private:
    CMutexUtil& m_mtx;
};

} // namespace zvk
