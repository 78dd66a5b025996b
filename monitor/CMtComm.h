#pragma once
// The maintenance report's singleton: owns the report engine and the daily
// engine. Reached through CSingleton<CMtComm>::m_pInstance; created and
// released only by CMtIntf.
#include <memory>

#include "CMtPriv.h"
#include "CMtSys.h"
#include "util/CSingleton.h"

class CMtComm : public CSingleton<CMtComm> {
public:
    CMtComm();           // stores this into m_pInstance, creates both engines
    ~CMtComm() override; // daily engine first (its timer stops), then the report engine

    CMtComm(const CMtComm&) = delete;
    CMtComm& operator=(const CMtComm&) = delete;

    std::unique_ptr<CMtPriv> pMtPriv;
    std::unique_ptr<CMtSys> pMtSys;
};
