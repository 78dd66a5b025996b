#pragma once
// Observer of the process table, registered with CProcMng::RegProcListener.
// Both calls are made with the table lock held: a listener may call back into
// the table (the lock is re-entrant) but must not block on another thread
// that waits for the table.
#include <cstdint>

class CProcInfo;

class IProcListener {
public:
    // A record became active in a snapshot pass (not during the first pass).
    // Answering true makes the table add one reference on the listener's
    // behalf; the listener gives it back with ReleaseProcInfo.
    virtual bool OnProcActive(CProcInfo*& pInfo) = 0;
    // The last reference of the pid's record is going; the record is
    // destroyed right after. Also called by NotifyProcRemoved.
    virtual void OnProcRemoved(uint32_t nPid) = 0;

protected:
    ~IProcListener() = default; // listeners are never deleted through this interface
};
