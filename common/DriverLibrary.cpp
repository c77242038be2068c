// Loading the driver libraries named in a configuration record.
#include "DriverLibrary.h"

#include <dlfcn.h>
#include <string.h>

namespace
{

// The loader's longest file name of a driver library, and one for the NUL.
const size_t DRIVER_FILE_NAME_SIZE = 256;

} // namespace

std::string DvkDriverLibraryFile(const char* szName)
{
    return std::string("lib") + szName + ".so";
}

int DvkIsDriverLibraryName(const char* szName)
{
    return strchr(szName, '/') == nullptr &&
           DvkDriverLibraryFile(szName).size() < DRIVER_FILE_NAME_SIZE;
}

void* DvkOpenDriverLibrary(const char* szName)
{
    if (!DvkIsDriverLibraryName(szName))
        return nullptr;
    return dlopen(DvkDriverLibraryFile(szName).c_str(), RTLD_LAZY);
}

void* DvkFindExport(void* hLibrary, const char* szName)
{
    dlerror();
    void* pSymbol = dlsym(hLibrary, szName);
    if (dlerror() != nullptr)
        return nullptr;
    return pSymbol;
}
