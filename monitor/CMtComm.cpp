#include "CMtComm.h"

CMtComm::CMtComm()
{
    pMtPriv = std::make_unique<CMtPriv>();
    pMtSys = std::make_unique<CMtSys>();
    // Published once both engines exist, so a failed allocation leaves no
    // dangling instance behind.
    m_pInstance = this;
}

CMtComm::~CMtComm()
{
    // The daily engine goes first: its callback reaches the report engine
    // through this instance, and its destructor waits for a running one.
    pMtSys.reset();
    pMtPriv.reset();
    if (m_pInstance == this)
        m_pInstance = nullptr;
}
