#pragma once
// The agent's message channel as this program sees it. The channel itself
// lives in the agent; only the one call the maintenance report makes is
// modelled here.
#include <cstdint>
#include <string>

namespace zvk {

class IMsgSender {
public:
    virtual ~IMsgSender() = default;

    // Hands one message to the channel. The two integers are the channel's
    // own delivery parameters; the maintenance report passes 1 and 0.
    // Called from the timer service's thread: implementations must be
    // thread-safe.
    virtual bool SendMsg(const std::string& strType, const std::string& strBody, const std::string& strExtra,
                         int32_t nParam1, int32_t nParam2) = 0;
};

} // namespace zvk
