#include "firmcomp.h"

#include <new>

#include "SystemRom.h"

CRomComponent::CRomComponent() {}

// The base class destroys the ROM object.
CRomComponent::~CRomComponent() {}

int CRomComponent::Initialize()
{
    // A ROM object of an earlier call is replaced, not leaked.
    delete m_pROM;
    m_pROM = nullptr;

    // Whether this machine may be updated is asked later, by the install-state
    // query and the install; here only the set-up counts.
    CSystemROM* pROM = new (std::nothrow) CSystemROM();
    if (pROM == nullptr)
        return 0;
    if (pROM->Initialize() == 0)
    {
        delete pROM;
        return 0;
    }
    pROM->SetUpdateRecorder(m_pRecorder);
    pROM->SetNoBackup(m_bNoBackup);
    m_pROM = pROM;
    return 1;
}
