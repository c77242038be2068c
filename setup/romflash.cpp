// The erase-and-program pass: the flash driver library is loaded for one
// pass, each sector is erased and then programmed through it, and the
// library is unloaded again on every path. With only changed sectors to
// write, the pass first reads the flash as the read-back after it does and
// leaves every sector that holds the image already as it is: erasing and
// programming a sector takes seconds on a real part, and wears it.
#include <dlfcn.h>
#include <stddef.h>

#include "ChangedSectors.h"
#include "DriverLibrary.h"
#include "FlashGeometry.h"
#include "PhysicalSectors.h"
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

    FindSectorsToWrite();
    // The progress observer, if any, hears of each step before it starts, so
    // that it shows the step under way; skipped sectors count as done at once,
    // and sectors left alone are not told of.
    uint32_t nStatus = 0;
    for (int sector = 0; sector < m_nNumSectors; sector++)
    {
        const int bSkipped = SkipSector(sector);
        if (!bSkipped && !IsSectorToWrite(sector))
            continue;
        m_nStepSector = sector;
        m_nStepPhase = DVK_PHASE_ERASE;
        ReportProgress(DVK_PHASE_ERASE, sector, m_nNumSectors);
        nStatus = EraseSector(sector);
        if (!bSkipped)
            NoteSectorCall(sector, nStatus, m_nEraseCalls);
        if (nStatus != 0)
            break;
        m_nStepPhase = DVK_PHASE_PROGRAM;
        ReportProgress(DVK_PHASE_PROGRAM, sector, m_nNumSectors);
        nStatus = ProgramSector(sector);
        if (!bSkipped)
            NoteSectorCall(sector, nStatus, m_nProgramCalls);
        if (nStatus != 0)
            break;
        if (!bSkipped)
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

int CROM_BASE::IsSectorToWrite(int sector)
{
    if (sector < 0 || sector >= m_nNumSectors || SkipSector(sector))
        return 0;
    const size_t nSector = static_cast<size_t>(sector);
    return nSector >= m_sectorsToWrite.size() || m_sectorsToWrite[nSector] != 0;
}

int CROM_BASE::WrittenBelow(int nSector)
{
    if (nSector > m_nNumSectors)
        nSector = m_nNumSectors;
    if (nSector <= 0)
        return 0;
    if (m_sectorsToWrite.empty())
        return nSector - SkippedBelow(nSector);
    int nWritten = 0;
    for (int sector = 0; sector < nSector; sector++)
        nWritten += IsSectorToWrite(sector);
    return nWritten;
}

void CROM_BASE::FindSectorsToWrite()
{
    m_sectorsToWrite.clear();
    if (!m_bOnlyChanged || m_pBuffer == nullptr || DvkRomSize(m_nNumSectors, m_nSectorLength) == 0)
        return;
    const size_t nSectors = static_cast<size_t>(m_nNumSectors);
    std::vector<unsigned char> skipped(nSectors, 0);
    for (size_t sector = 0; sector < nSectors; sector++)
        skipped[sector] = SkipSector(static_cast<int>(sector)) ? 1 : 0;
    CPhysicalSectors flash(m_nBaseAddress, m_nNumSectors, m_nSectorLength);
    m_sectorsToWrite = DvkFindChangedSectors(flash, m_pBuffer, skipped);
    if (m_sectorsToWrite.size() != nSectors)
    {
        m_sectorsToWrite.clear(); // nothing compared: every sector is written
        return;
    }
    if (m_sectorMarks.size() != nSectors)
        m_sectorMarks.assign(nSectors, 0);
    for (size_t sector = 0; sector < nSectors; sector++)
    {
        if (!skipped[sector] && !m_sectorsToWrite[sector])
            m_sectorMarks[sector] |= SECTOR_HELD_IMAGE;
    }
}

void CROM_BASE::NoteSectorCall(int sector, uint32_t nStatus, int& nCalls)
{
    nCalls++;
    // A call that did not start left the sector as it was.
    if (nStatus != FLASH_STATUS_NOT_STARTED && sector >= 0 &&
        static_cast<size_t>(sector) < m_sectorMarks.size())
        m_sectorMarks[static_cast<size_t>(sector)] |= SECTOR_WRITTEN;
}

void CROM_BASE::ResetSectorCounts()
{
    m_nSectorsWritten = 0;
    m_nEraseCalls = 0;
    m_nProgramCalls = 0;
    m_sectorsToWrite.clear();
    m_sectorMarks.clear();
}
