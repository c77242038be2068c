// The erase-and-program pass: the flash driver library is loaded for one
// pass, each sector is erased and then programmed through it, and the
// library is unloaded again on every path.
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "SignalGuard.h"
#include "rombase.h"

// The loader's file name of the flash driver library.
#define FLASH_DRIVER_NAME_SIZE 256

// Looks up one export; 0 when the loader reports an error or a null address.
static int BindExport(void* hLibrary, const char* szName, PFNSECTOROPERATION& pfn)
{
    dlerror();
    void* pSymbol = dlsym(hLibrary, szName);
    if (dlerror() != nullptr || pSymbol == nullptr)
    {
        pfn = nullptr;
        return 0;
    }
    pfn = reinterpret_cast<PFNSECTOROPERATION>(pSymbol);
    return 1;
}

uint32_t CROM_BASE::EraseAndProgram()
{
    m_nSectorsWritten = 0;
    // "lib" + name + ".so" within 255 characters. A longer name is refused
    // rather than cut into the name of some other library, and a name with a
    // directory part is refused so that the loader's search path applies.
    const char* szDriver = m_sFlashDriver;
    if (strchr(szDriver, '/') != nullptr)
        return 1;
    char szLibrary[FLASH_DRIVER_NAME_SIZE];
    int nLength = snprintf(szLibrary, sizeof(szLibrary), "lib%s.so", szDriver);
    if (nLength < 0 || nLength >= FLASH_DRIVER_NAME_SIZE)
        return 1;

    void* hLibrary = dlopen(szLibrary, RTLD_LAZY);
    if (hLibrary == nullptr)
        return 1;
    if (!BindExport(hLibrary, "EraseSector", erase) ||
        !BindExport(hLibrary, "ProgramSector", program))
    {
        erase = nullptr;
        program = nullptr;
        dlclose(hLibrary);
        return 1;
    }

    // The progress observer, if any, hears of each step before it starts, so
    // that it shows the step under way; skipped sectors count as done at once.
    uint32_t nStatus = 0;
    for (int sector = 0; sector < m_nNumSectors; sector++)
    {
        ReportProgress(DVK_PHASE_ERASE, sector, m_nNumSectors);
        nStatus = EraseSector(sector);
        if (nStatus != 0)
            break;
        ReportProgress(DVK_PHASE_PROGRAM, sector, m_nNumSectors);
        nStatus = ProgramSector(sector);
        if (nStatus != 0)
            break;
        if (!SkipSector(sector))
            m_nSectorsWritten++;
    }

    // The entry points die with the library.
    erase = nullptr;
    program = nullptr;
    dlclose(hLibrary);
    return nStatus;
}

// Sector i lies at m_nBaseAddress + i * m_nSectorLength (32-bit unsigned).
uint32_t CROM_BASE::EraseSector(int sector)
{
    if (SkipSector(sector))
        return 0;
    m_ROMInfo.length = static_cast<uint32_t>(m_nSectorLength);
    m_ROMInfo.address =
        m_nBaseAddress + static_cast<uint32_t>(sector) * static_cast<uint32_t>(m_nSectorLength);
    m_ROMInfo.status = FLASH_STATUS_NOT_STARTED;
    if (erase == nullptr)
        return m_ROMInfo.status;
    erase(&m_ROMInfo);
    // The driver gave SIGALRM its default disposition back.
    CSignalHold::IgnoreAlarm();
    if (m_ROMInfo.status != FLASH_STATUS_NOT_STARTED)
        m_bFlashWritten = 1;
    return m_ROMInfo.status;
}

// The sector's data are its m_nSectorLength bytes of the image buffer, which
// maps linearly onto the flash region.
uint32_t CROM_BASE::ProgramSector(int sector)
{
    if (SkipSector(sector))
        return 0;
    if (program == nullptr || m_pBuffer == nullptr)
    {
        m_ROMInfo.status = FLASH_STATUS_NOT_STARTED;
        return m_ROMInfo.status;
    }
    m_ROMInfo.pBuffer = m_pBuffer + static_cast<ptrdiff_t>(sector) * m_nSectorLength;
    m_ROMInfo.length = static_cast<uint32_t>(m_nSectorLength);
    m_ROMInfo.address =
        m_nBaseAddress + static_cast<uint32_t>(sector) * static_cast<uint32_t>(m_nSectorLength);
    program(&m_ROMInfo);
    CSignalHold::IgnoreAlarm();
    if (m_ROMInfo.status != FLASH_STATUS_NOT_STARTED)
        m_bFlashWritten = 1;
    return m_ROMInfo.status;
}

int CROM_BASE::SkipSector(int sector)
{
    int nSkips = m_nSectorSkip.GetSize();
    for (int i = 0; i < nSkips; i++)
    {
        if (m_nSectorSkip.GetAt(i) == sector)
            return 1;
    }
    return 0;
}
