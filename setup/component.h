// CComponent: the installable component that the setup session and the
// exported entry points talk to. It wraps one ROM object and presents its name,
// versions, install state, capabilities and install through a fixed interface.
#ifndef DVK_COMPONENT_H
#define DVK_COMPONENT_H

#include "Array.h"
#include "Str.h"
#include "dvkcomp.h"

class CROM_BASE;
class CProgressObserver;
class CUpdateRecorder;

// Install-state codes that the interface reserves and dvkcomp.h leaves without a
// name: this system's component never reports them. The session still answers a
// component that does: INSTALLSTATE_RESERVED_4 goes on as a code outside the known
// range does, the other two install nothing.
#define INSTALLSTATE_RESERVED_4 4
#define INSTALLSTATE_RESERVED_5 5
#define INSTALLSTATE_RESERVED_6 6

// 1 for the states whose dialogue never starts an install (the two reserved ones,
// not supported, undetermined): there a missing image is no failure.
inline int DvkStateInstallsNothing(int nState)
{
    return nState == INSTALLSTATE_RESERVED_5 || nState == INSTALLSTATE_RESERVED_6 ||
           nState == INSTALLSTATE_NOT_SUPPORTED || nState == INSTALLSTATE_UNDETERMINED;
}

// Buffer sizes: the text getters take no size, so each writes at most a fixed
// number of bytes, the terminating NUL included, and cuts a longer text to fit:
//   GetName, GetDescription  DVK_NAME_SIZE (128)
//   GetCurrentVersion        DVK_CURVERSION_SIZE (1024)
//   GetNewVersion            DVK_NEWVERSION_SIZE (32)
// GetProperty hands pData straight to these getters (ulDataSize is not read), so
// a caller of the property query passes buffers of at least these sizes.
// A null buffer or record pointer is refused: the getter returns 0.
class CComponent
{
public:
    CComponent();
    virtual ~CComponent();

    // Takes the first candidate of m_ROMArray whose support check passes and
    // destroys the others; returns 1 also when none is taken.
    virtual int Initialize();
    // Dispatches a PROPERTY_* id to the getter of that property; 0 for an
    // unknown id, leaving pData untouched.
    virtual int GetProperty(unsigned long ulProperty, void* pData, unsigned long ulDataSize,
                            const char* pszLangCode);
    virtual int GetName(char* szName);
    virtual int GetDescription(char* szDescription);
    virtual int GetCurrentVersion(char* szVersion);
    virtual int GetNewVersion(char* szVersion);
    virtual int GetInstallState(DVKINSTALLSTATE* pInstallState);
    virtual int SupportsSilentInstall(int* bFlag);
    virtual int SupportsSilentUpdate(int* bFlag);
    virtual int SupportsDowngrade(int* bFlag);
    // 0 when the ROM object finds no image that an install could start from
    // (see CROM_BASE::HasImage); 1 otherwise, also without a ROM object.
    virtual int HasImage();
    // Writes the new firmware through the ROM object: INSTALL_REBOOT_REQUIRED on
    // success, INSTALL_FAILED otherwise. The ROM object's notices, then the
    // failure text of a failed update, go to logger as logger("%s", text). A
    // signal that the update holds waits until then. The result buffer and the
    // language are not used.
    virtual unsigned long Install(int bSilent, PLOGFN logger, char* pszResultStr,
                                  unsigned long ulLength, const char* pszLanguage);

    // The observer that Install lends to the ROM object for the update's
    // progress; null (the default) for none. Not owned.
    void SetProgressObserver(CProgressObserver* pObserver);
    CProgressObserver* GetProgressObserver() const;
    // A session's preflight (CROM_BASE::Preflight): the ROM object takes the update lock
    // and the image once, and answers every question and the install from them until
    // EndPreflight. 1 when it holds the lock, also without a ROM object. Call after
    // Initialize and SetImageFile.
    int Preflight();
    void EndPreflight();
    // An image file that replaces the ROM object's data-directory search (the
    // administrator's --image), handed to the ROM object if there is one;
    // empty for the search. Call after Initialize.
    void SetImageFile(const char* szImageFile);
    // Whether the ROM object's install writes only the sectors that do not hold
    // the image already (dvksetup --only-changed; see CROM_BASE::SetOnlyChanged);
    // 0 unless set, as for a host installer. Call after Initialize.
    void SetOnlyChanged(int bOnlyChanged);
    // The machine's update history, handed to the ROM object now and to every one made
    // later; null for none (what dvksetup and the host library never do). Not owned.
    void SetUpdateRecorder(CUpdateRecorder* pRecorder);
    // 1: the install goes on without a backup of the flash (--no-backup).
    void SetNoBackup(int bNoBackup);
    // The ROM object's notices about the last Install (see CROM_BASE::GetNotice): Install
    // hands each one to its logger, before the failure text; the session shows those
    // meant for the console. 0 notices when there is no ROM object.
    int GetNoticeCount() const;
    CStr GetNotice(int nIndex, int& bConsole) const;

    CPointerArray m_ROMArray; // candidate ROM objects (CROM_BASE*), not owned
    CROM_BASE* m_pROM;        // the ROM object in use, owned; null when none
    CStr m_sName;
    CStr m_sDescription;
    CProgressObserver* m_pProgressObserver;
    CUpdateRecorder* m_pRecorder;
    int m_bNoBackup;

    // The component owns its ROM object: it is neither copied nor assigned.
    CComponent(const CComponent&) = delete;
    CComponent& operator=(const CComponent&) = delete;
};

#endif
