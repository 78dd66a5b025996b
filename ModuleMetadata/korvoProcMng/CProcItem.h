#pragma once
// A plain snapshot of one process as read from /proc.
#include <cstdint>
#include <string>

#include "CListNode.h"

class CProcItem : public CListNode {
public:
    CProcItem() = default;
    ~CProcItem() override = default;
    CProcItem(const CProcItem&) = default;
    CProcItem& operator=(const CProcItem&) = default;

    std::string strExePath;     // /proc/<pid>/exe
    std::string strExeName;     // file name part of strExePath
    std::string strComm;        // /proc/<pid>/comm
    std::string strCmdLine;     // arguments joined by single spaces
    std::string strCgroup;      // /proc/<pid>/cgroup
    std::string strArgOffsets;  // "0,e0,s1,e1,..." word offsets in strCmdLine
    uint64_t nStartTime = 0;    // seconds since the epoch
    uint64_t nStartTicks = 0;   // clock ticks since boot (stat field 22)
    uint32_t nPid = 0;
    uint32_t nPPid = 0;
    std::string strReserved;    // carried, never read
    int32_t nReserved[5] = {-1, -1, -1, -1, -1};
};
