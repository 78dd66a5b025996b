/*
 * Appends each sent message to a vector under a mutex and always reports success. The readers and
 * Clear take the same lock, and GetSent returns a copy.
 */
#include "CRecordingMsgSender.h"

namespace zvk {

bool CRecordingMsgSender::SendMsg(const std::string& strType, const std::string& strBody,
                                  const std::string& strExtra, int32_t nParam1, int32_t nParam2)
{
    std::lock_guard<std::mutex> lk(mtx);
    // Stored in call order, which is why GetSent returns the oldest first.
    vecSent.push_back(stSentMsg{strType, strBody, strExtra, nParam1, nParam2});
    return true;
}

std::vector<CRecordingMsgSender::stSentMsg> CRecordingMsgSender::GetSent() const
{
    std::lock_guard<std::mutex> lk(mtx);
    return vecSent;
}

size_t CRecordingMsgSender::GetSentCount() const
{
    std::lock_guard<std::mutex> lk(mtx);
    return vecSent.size();
}

void CRecordingMsgSender::Clear()
{
    std::lock_guard<std::mutex> lk(mtx);
    vecSent.clear();
}

} // namespace zvk
