#include "CProcMng.h"

#include "ProcMngPri.h"

CProcMngPri* CProcMng::m_pPriv = nullptr;

bool CProcMng::CreateInstance()
{
    m_pPriv = new CProcMngPri();
    return true;
}

void CProcMng::DestroyInstance()
{
    if (m_pPriv != nullptr) {
        // m_pPriv stays set while the table dies: the records it lets go of
        // give their parent and root references back through it.
        delete m_pPriv;
        m_pPriv = nullptr;
    }
}
