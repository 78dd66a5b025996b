#pragma once
// A stand-in for the agent's message channel: it keeps every message it is
// given so that tests (and the finder's own diagnostics) can look at what
// would have been sent.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "IMsgSender.h"

namespace zvk {

class CRecordingMsgSender : public IMsgSender {
public:
    struct stSentMsg {
        std::string strType;
        std::string strBody;
        std::string strExtra;
        int32_t nParam1 = 0;
        int32_t nParam2 = 0;
    };

    bool SendMsg(const std::string& strType, const std::string& strBody, const std::string& strExtra,
                 int32_t nParam1, int32_t nParam2) override;

    std::vector<stSentMsg> GetSent() const; // a copy, oldest first
    size_t GetSentCount() const;
    void Clear();

private:
    mutable std::mutex mtx;          // guards vecSent
    std::vector<stSentMsg> vecSent;  // grows with every call; tests clear it
};

} // namespace zvk
