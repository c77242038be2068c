// The driver libraries that a configuration record names: the flash sector driver and
// the ROM driver, loaded by name through the loader's search path.
#ifndef DVK_DRIVERLIBRARY_H
#define DVK_DRIVERLIBRARY_H

#include <string>

// The loader's file name of the driver szName: "lib" + name + ".so".
std::string DvkDriverLibraryFile(const char* szName);
// 1 when szName names a library the update loads: no directory part, so that the
// loader's search path applies, and a file name within 255 characters. A longer name is
// refused rather than cut into the name of some other library.
int DvkIsDriverLibraryName(const char* szName);
// dlopen of the driver szName (RTLD_LAZY); null when the name is refused or the library
// does not load.
void* DvkOpenDriverLibrary(const char* szName);

// The address of one export; null when the loader reports an error or the address is null.
void* DvkFindExport(void* hLibrary, const char* szName);

// Looks up one export into pfn; 0 when DvkFindExport finds none (pfn is then null too).
template <class TFunction> int DvkBindExport(void* hLibrary, const char* szName, TFunction& pfn)
{
    void* pSymbol = DvkFindExport(hLibrary, szName);
    pfn = reinterpret_cast<TFunction>(pSymbol);
    return pSymbol != nullptr ? 1 : 0;
}

#endif
