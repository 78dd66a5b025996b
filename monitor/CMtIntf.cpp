#include "CMtIntf.h"

#include <mutex>

#include "CMtComm.h"

namespace {

// Serialises CreateMt and ReleaseMt against each other. The other
// operations do not take it: timer callbacks use them while ReleaseMt
// waits for those callbacks to end.
std::mutex g_mtxLifecycle;

CMtPriv* Priv()
{
    CMtComm* pComm = CSingleton<CMtComm>::m_pInstance;
    return pComm != nullptr ? pComm->pMtPriv.get() : nullptr;
}

CMtSys* Sys()
{
    CMtComm* pComm = CSingleton<CMtComm>::m_pInstance;
    return pComm != nullptr ? pComm->pMtSys.get() : nullptr;
}

void ReleaseLocked()
{
    CMtComm* pComm = CSingleton<CMtComm>::m_pInstance;
    if (pComm == nullptr)
        return;
    if (pComm->pMtPriv)
        pComm->pMtPriv->StopTimer();
    int32_t& nRef = CSingleton<CMtComm>::m_nRef;
    if (nRef == 0 || --nRef == 0) {
        // The singleton's lifetime is counted by hand: created in CreateMt,
        // deleted here and nowhere else.
        delete pComm;
        CSingleton<CMtComm>::m_pInstance = nullptr;
        nRef = 0;
    }
}

} // namespace

bool CMtIntf::CreateMt()
{
    std::lock_guard<std::mutex> lk(g_mtxLifecycle);
    if (CSingleton<CMtComm>::m_pInstance == nullptr)
        new CMtComm(); // publishes itself in m_pInstance
    // Every successful call holds one reference, so one user's ReleaseMt
    // cannot delete the engine from under another user.
    ++CSingleton<CMtComm>::m_nRef;
    if (!CSingleton<CMtComm>::m_pInstance->pMtPriv) {
        ReleaseLocked();
        return false;
    }
    return true;
}

bool CMtIntf::StartMt(zvk::IMsgSender* pSender, const std::string& strProduct)
{
    CMtPriv* pPriv = Priv();
    if (pPriv == nullptr)
        return false;
    pPriv->SetCounter("timer_skew", 0, false, true);
    return pPriv->Start(pSender, strProduct);
}

void CMtIntf::ReleaseMt()
{
    std::lock_guard<std::mutex> lk(g_mtxLifecycle);
    ReleaseLocked();
}

void CMtIntf::RegMtInfoCallback(IMtInfo* pInfo)
{
    if (CMtPriv* pPriv = Priv())
        pPriv->RegProvider(pInfo);
}

void CMtIntf::UnRegMtInfoCallback(IMtInfo* pInfo)
{
    if (CMtPriv* pPriv = Priv())
        pPriv->UnRegProvider(pInfo);
}

int64_t CMtIntf::SetMtCounter(const std::string& strName, int64_t nValue, bool bAccumulate, bool bResetAfterReport)
{
    CMtPriv* pPriv = Priv();
    return pPriv != nullptr ? pPriv->SetCounter(strName, nValue, bAccumulate, bResetAfterReport) : 0;
}

void CMtIntf::SetMtItem(const std::string& strKey, const std::string& strValue, bool bMarkChanged)
{
    if (CMtPriv* pPriv = Priv())
        pPriv->SetItem(strKey, strValue, bMarkChanged);
}

void CMtIntf::SetMtChanged()
{
    if (CMtPriv* pPriv = Priv())
        pPriv->SetChanged();
}

void CMtIntf::ReportCommonError(uint32_t nCode)
{
    SetMtCounter("common_error", static_cast<int64_t>(nCode), false, true);
}

void CMtIntf::RegDailyCallback(IMtDailyCallback* pCallback)
{
    if (CMtSys* pSys = Sys())
        pSys->RegDailyCallback(pCallback);
}

void CMtIntf::UnRegDailyCallback(IMtDailyCallback* pCallback)
{
    if (CMtSys* pSys = Sys())
        pSys->UnRegDailyCallback(pCallback);
}
