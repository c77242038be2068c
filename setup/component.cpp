#include "component.h"

#include "SignalGuard.h"
#include "TextCopy.h"
#include "rombase.h"

namespace
{

const char* const DVK_START_NAME = "Drovik Server System Firmware Update";
const char* const DVK_START_DESCRIPTION = "Provides system-level BIOS support for Drovik servers";
const char* const DVK_UNKNOWN_VERSION = "Unknown";

// Lets the ROM object write a version text into a scratch buffer of the largest
// size its version operations write, then hands the text cut to ulSize bytes to
// the caller.
typedef int (CROM_BASE::*PROMVERSIONFN)(char* szVersion);

void DvkGetROMVersion(CROM_BASE* pROM, PROMVERSIONFN pfnVersion, char* szVersion, size_t ulSize)
{
    static_assert(ROM_CURVERSION_SIZE >= ROM_NEWVERSION_SIZE, "scratch too small");
    char szScratch[ROM_CURVERSION_SIZE];
    DvkCopyText(szScratch, sizeof(szScratch), DVK_UNKNOWN_VERSION);
    if (pROM != nullptr)
    {
        (pROM->*pfnVersion)(szScratch);
        szScratch[sizeof(szScratch) - 1] = '\0';
    }
    DvkCopyText(szVersion, ulSize, szScratch);
}

} // namespace

CComponent::CComponent()
    : m_pROM(nullptr), m_sName(DVK_START_NAME), m_sDescription(DVK_START_DESCRIPTION),
      m_pProgressObserver(nullptr), m_pRecorder(nullptr), m_bNoBackup(0)
{
}

CComponent::~CComponent()
{
    delete m_pROM;
}

int CComponent::Initialize()
{
    int nNumROMs = m_ROMArray.GetSize();
    CROM_BASE* pPrevious = m_pROM;
    m_pROM = nullptr;
    bool bFoundSupportedROM = false;
    bool bPreviousListed = false;

    for (int i = 0; i < nNumROMs; i++)
    {
        CROM_BASE* pROM = static_cast<CROM_BASE*>(m_ROMArray[i]);
        if (pROM == nullptr)
            continue;
        if (pROM == pPrevious)
            bPreviousListed = true;
        if (!bFoundSupportedROM && pROM->IsSupported(nullptr))
        {
            m_pROM = pROM;
            m_pROM->SetUpdateRecorder(m_pRecorder);
            m_pROM->SetNoBackup(m_bNoBackup);
            bFoundSupportedROM = true;
        }
        else
        {
            delete pROM;
        }
    }
    // A ROM object taken by an earlier call is still owned here; the candidates
    // are destroyed or taken, so the list would only hold stale pointers.
    if (pPrevious != nullptr && !bPreviousListed)
        delete pPrevious;
    m_ROMArray.RemoveAll();
    return 1;
}

int CComponent::GetProperty(unsigned long ulProperty, void* pData, unsigned long ulDataSize,
                            const char* pszLangCode)
{
    (void)ulDataSize;
    (void)pszLangCode;
    switch (ulProperty)
    {
    case PROPERTY_NAME:
        return GetName(static_cast<char*>(pData));
    case PROPERTY_DESCRIPTION:
        return GetDescription(static_cast<char*>(pData));
    case PROPERTY_CURRENT_VERSION:
        return GetCurrentVersion(static_cast<char*>(pData));
    case PROPERTY_NEW_VERSION:
        return GetNewVersion(static_cast<char*>(pData));
    case PROPERTY_INSTALL_STATE:
        return GetInstallState(static_cast<DVKINSTALLSTATE*>(pData));
    case PROPERTY_SILENT_INSTALL:
        return SupportsSilentInstall(static_cast<int*>(pData));
    case PROPERTY_SILENT_UPDATE:
        return SupportsSilentUpdate(static_cast<int*>(pData));
    case PROPERTY_DOWNGRADE:
        return SupportsDowngrade(static_cast<int*>(pData));
    default:
        return 0;
    }
}

int CComponent::GetName(char* szName)
{
    if (szName == nullptr)
        return 0;
    if (m_pROM != nullptr)
    {
        CStr sROMName = m_pROM->GetName();
        CStr sName("Drovik ");
        sName += sROMName;
        sName += " System Firmware Update";
        m_sName = sName;
    }
    DvkCopyText(szName, DVK_NAME_SIZE, m_sName);
    return 1;
}

int CComponent::GetDescription(char* szDescription)
{
    if (szDescription == nullptr)
        return 0;
    if (m_pROM != nullptr)
    {
        CStr sROMName = m_pROM->GetName();
        CStr sDescription("Provides system-level BIOS support for Drovik ");
        sDescription += sROMName;
        sDescription += " servers";
        m_sDescription = sDescription;
    }
    DvkCopyText(szDescription, DVK_NAME_SIZE, m_sDescription);
    return 1;
}

int CComponent::GetCurrentVersion(char* szVersion)
{
    if (szVersion == nullptr)
        return 0;
    DvkGetROMVersion(m_pROM, &CROM_BASE::GetCurrentVersion, szVersion, DVK_CURVERSION_SIZE);
    return 1;
}

int CComponent::GetNewVersion(char* szVersion)
{
    if (szVersion == nullptr)
        return 0;
    DvkGetROMVersion(m_pROM, &CROM_BASE::GetNewVersion, szVersion, DVK_NEWVERSION_SIZE);
    return 1;
}

int CComponent::GetInstallState(DVKINSTALLSTATE* pInstallState)
{
    if (pInstallState == nullptr)
        return 0;
    pInstallState->nState = INSTALLSTATE_UNDETERMINED;
    pInstallState->szMessage[0] = '\0';

    if (m_pROM == nullptr || !m_pROM->IsSupported(pInstallState->szMessage))
    {
        pInstallState->szMessage[sizeof(pInstallState->szMessage) - 1] = '\0';
        pInstallState->nState = INSTALLSTATE_NOT_SUPPORTED;
        return 1;
    }

    // The version status compares the image's date with the installed one.
    switch (m_pROM->GetVersionStatus())
    {
    case ROM_VERSION_OLDER: // the installed firmware is newer
        pInstallState->nState = INSTALLSTATE_NEWER;
        break;
    case ROM_VERSION_NEWER: // the installed firmware is older
        pInstallState->nState = INSTALLSTATE_OLDER;
        break;
    case ROM_VERSION_SAME:
        pInstallState->nState = INSTALLSTATE_CURRENT;
        break;
    default:
        break;
    }
    return 1;
}

int CComponent::SupportsSilentInstall(int* bFlag)
{
    if (bFlag == nullptr)
        return 0;
    *bFlag = 1;
    return 1;
}

int CComponent::SupportsSilentUpdate(int* bFlag)
{
    if (bFlag == nullptr)
        return 0;
    *bFlag = 1;
    return 1;
}

int CComponent::SupportsDowngrade(int* bFlag)
{
    if (bFlag == nullptr)
        return 0;
    *bFlag = 1;
    return 1;
}

int CComponent::HasImage()
{
    return m_pROM != nullptr ? m_pROM->HasImage() : 1;
}

unsigned long CComponent::Install(int bSilent, PLOGFN logger, char* pszResultStr,
                                  unsigned long ulLength, const char* pszLanguage)
{
    (void)pszResultStr;
    (void)ulLength;
    (void)pszLanguage;

    if (m_pROM == nullptr)
        return INSTALL_FAILED;
    // Without a session's preflight (a host installer), Install takes the lock and the
    // image itself, before its support check, and lets them go when it is done.
    const int bOwnPreflight = !m_pROM->IsImageHeld();
    if (bOwnPreflight)
        m_pROM->Preflight(1);
    if (!m_pROM->IsSupported(nullptr))
    {
        if (bOwnPreflight)
            m_pROM->EndPreflight();
        return INSTALL_FAILED;
    }

    // A signal held by the update waits until its texts are handed on.
    CSignalKeeper keeper;
    m_pROM->m_bSilent = bSilent;
    // The observer hears of this update only.
    m_pROM->SetProgressObserver(m_pProgressObserver);
    int bUpdated = m_pROM->UpdateROM();
    m_pROM->SetProgressObserver(nullptr);
    if (bOwnPreflight)
        m_pROM->EndPreflight();
    for (int nNotice = 0; logger != nullptr && nNotice < m_pROM->GetNoticeCount(); nNotice++)
    {
        int bConsole = 0;
        CStr sNotice = m_pROM->GetNotice(nNotice, bConsole);
        logger("%s", static_cast<const char*>(sNotice));
    }
    if (bUpdated)
        return INSTALL_REBOOT_REQUIRED;

    CStr sMessage = m_pROM->GetMessage();
    if (!sMessage.IsEmpty() && logger != nullptr)
        logger("%s", static_cast<const char*>(sMessage));
    return INSTALL_FAILED;
}

int CComponent::GetNoticeCount() const
{
    return m_pROM != nullptr ? m_pROM->GetNoticeCount() : 0;
}

CStr CComponent::GetNotice(int nIndex, int& bConsole) const
{
    bConsole = 0;
    return m_pROM != nullptr ? m_pROM->GetNotice(nIndex, bConsole) : CStr();
}

void CComponent::SetProgressObserver(CProgressObserver* pObserver)
{
    m_pProgressObserver = pObserver;
}

CProgressObserver* CComponent::GetProgressObserver() const
{
    return m_pProgressObserver;
}

int CComponent::Preflight()
{
    return m_pROM != nullptr ? m_pROM->Preflight(0) : 1;
}

void CComponent::EndPreflight()
{
    if (m_pROM != nullptr)
        m_pROM->EndPreflight();
}

void CComponent::SetUpdateRecorder(CUpdateRecorder* pRecorder)
{
    m_pRecorder = pRecorder;
    if (m_pROM != nullptr)
        m_pROM->SetUpdateRecorder(pRecorder);
}

void CComponent::SetNoBackup(int bNoBackup)
{
    m_bNoBackup = bNoBackup;
    if (m_pROM != nullptr)
        m_pROM->SetNoBackup(bNoBackup);
}

void CComponent::SetImageFile(const char* szImageFile)
{
    if (m_pROM != nullptr)
        m_pROM->SetImageFile(szImageFile != nullptr ? szImageFile : "");
}

void CComponent::SetOnlyChanged(int bOnlyChanged)
{
    if (m_pROM != nullptr)
        m_pROM->SetOnlyChanged(bOnlyChanged);
}
