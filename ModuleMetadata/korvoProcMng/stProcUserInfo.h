#pragma once
// Owner and terminal facts of a process; owned by its process record.
#include <cstdint>
#include <ctime>
#include <string>

struct stProcUserInfo {
    int32_t nSession = -1;
    int32_t nExeUid = -1;
    int32_t nExeGid = -1;
    uint32_t nUpdateTime = static_cast<uint32_t>(time(nullptr));
    uint8_t bInherited = 0;     // 1 while the values are copies of the parent's
    std::string strCwd;
    std::string strAux;         // cleared on every refill from an event
    int32_t nRuid = -1;
    int32_t nRgid = -1;
    int32_t nEuid = -1;
    int32_t nEgid = -1;
    uint32_t nExeMode = 0;
    std::string strTtyName;
};
