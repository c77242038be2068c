// The erase-and-program pass: the flash driver library is loaded for one
// pass, each sector is erased and then programmed through it, and the
// library is unloaded again on every path.
#include <dlfcn.h>
#include <stddef.h>

#include "DriverLibrary.h"
#include "SignalGuard.h"
#include "rombase.h"

uint32_t CROM_BASE::EraseAndProgram()
{
    m_nSectorsWritten = 0;
    m_nStepPhase = -1;
    m_nStepSector = -1;
    void* hLibrary = DvkOpenDriverLibrary(m_sFlashDriver);
    if (hLibrary == nullptr)
        return 1;
    if (!DvkBindExport(hLibrary, "EraseSector", erase) ||
        !DvkBindExport(hLibrary, "ProgramSector", program))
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
        m_nStepSector = sector;
        m_nStepPhase = DVK_PHASE_ERASE;
        ReportProgress(DVK_PHASE_ERASE, sector, m_nNumSectors);
        nStatus = EraseSector(sector);
        if (nStatus != 0)
            break;
        m_nStepPhase = DVK_PHASE_PROGRAM;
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
