// The C entry points through which a host installer queries and installs the
// system firmware component: plain functions over one process-wide component,
// initialised on first use.
#include "EntryPoints.h"
#include "dvkcomp.h"
#include "firmcomp.h"

namespace
{

const unsigned long DVK_INTERFACE_VERSION = 100;

// Constructed before main, destroyed at exit (or when the library holding it
// is unloaded), together with its ROM object.
CRomComponent component;
// 1 once the first GetProperty or Install has initialised component, whatever
// that gave: a failed initialisation is not tried again.
int initialized = 0;
// The update history the library hands over; constant-initialised, so it may be set
// before or after component is constructed.
CUpdateRecorder* pEntryPointRecorder = nullptr;

void DvkInitializeOnce()
{
    if (initialized == 0)
    {
        component.SetUpdateRecorder(pEntryPointRecorder);
        component.Initialize();
        initialized = 1;
    }
}

} // namespace

void DvkSetEntryPointRecorder(CUpdateRecorder* pRecorder)
{
    pEntryPointRecorder = pRecorder;
}

extern "C" int GetInterfaceVersion(unsigned long* pulVersion)
{
    // The version alone: the component is left as it is.
    if (pulVersion != nullptr)
        *pulVersion = DVK_INTERFACE_VERSION;
    return 1;
}

extern "C" int GetProperty(unsigned long ulProperty, void* pData, unsigned long ulDataSize,
                           const char* pszLangCode)
{
    DvkInitializeOnce();
    return component.GetProperty(ulProperty, pData, ulDataSize, pszLangCode);
}

extern "C" unsigned long Install(int bSilent, PLOGFN logger, char* pszResultStr,
                                 unsigned long ulLength, const char* pszLanguage)
{
    DvkInitializeOnce();
    return component.Install(bSilent, logger, pszResultStr, ulLength, pszLanguage);
}
