// CROM_SYSTEM_BASE: configuration record, support checks, installed version
// and the kernel's ability to map the flash.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64 // flash addresses lie just below 4 GiB
#endif

#include "RomSystemBase.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "ConfigRecord.h"
#include "FileIo.h"
#include "FlashGeometry.h"
#include "RomFamily.h"
#include "SMBIOS.h"
#include "TextCopy.h"

static_assert(sizeof(off_t) >= 8, "flash offsets need a 64-bit file offset");

CROM_SYSTEM_BASE::CROM_SYSTEM_BASE()
    : getproperties(nullptr), lock(nullptr), unlock(nullptr), m_bLockTried(0), m_bSignatureJudged(0)
{
    m_nBaseAddress = DVK_CONFIG_DEFAULT_BASE;
    m_nNumSectors = DVK_CONFIG_DEFAULT_SECTORS;
    m_nSectorLength = DVK_CONFIG_DEFAULT_SECTOR_LENGTH;
}

int CROM_SYSTEM_BASE::Initialize()
{
    CSMBIOS smbios;
    CStr sFamily = DvkRomFamily(smbios);
    // The family becomes part of a path: one that could leave the data
    // directory or carries control bytes names no record.
    if (!DvkIsConfigFamily(sFamily))
        return 0;
    CStr sPath = CStr(ROM_DATA_DIRECTORY "/") + DvkConfigFileName(sFamily).c_str();

    // Non-blocking, so that a FIFO in place of the record cannot stall us.
    int fd = open(sPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<unsigned char> data(DVK_CONFIG_RECORD_SIZE);
    if (DvkReadAll(fd, data.data(), data.size()) != DVK_CONFIG_RECORD_SIZE)
    {
        close(fd);
        return 0;
    }
    // The skip list as far as it goes; the record reader judges it.
    size_t nListSize = 4 * size_t(DvkConfigSkipCount(data.data(), data.size()));
    data.resize(DVK_CONFIG_RECORD_SIZE + nListSize);
    data.resize(DVK_CONFIG_RECORD_SIZE +
                DvkReadAll(fd, data.data() + DVK_CONFIG_RECORD_SIZE, nListSize));
    close(fd);

    DVK_CONFIG_RECORD record;
    int bSound = DvkParseConfigRecord(data.data(), data.size(), &record);
    // The entries read stay in the list also when it is short or the
    // checksum fails.
    for (uint32_t dwSector : record.skip)
        m_nSectorSkip.Add(int(dwSector));
    if (!bSound)
        return 0;

    const ROM_DEVICE_INFO& info = record.info;
    if (!DvkIsFlashWindowInRange(info.dwBaseAddress, info.dwNumSectors, info.dwSectorLength))
        return 0;
    m_sName = info.szProductName;
    m_sROMName = info.szROMName;
    m_sFlashDriver = info.szFlashDriver;
    m_sROMDriver = info.szROMDriver;
    m_sMinSourceROMVersion = info.szMinSourceROMVersion;
    m_sMinTargetROMVersion = info.szMinTargetROMVersion;
    m_sROMFileSpec = info.szFileSpec;
    m_nBaseAddress = info.dwBaseAddress;
    m_nNumSectors = int32_t(info.dwNumSectors);
    m_nSectorLength = int32_t(info.dwSectorLength);

    if (m_sROMName != DvkRomFamily(smbios))
        return 0;
    return 1;
}

int CROM_SYSTEM_BASE::GetCurrentVersion(char* szVersion)
{
    CSMBIOS smbios;
    if (szVersion)
        DvkCopyText(szVersion, ROM_CURVERSION_SIZE, smbios.GetROMDate());
    return 1;
}

int CROM_SYSTEM_BASE::CheckKernel()
{
    int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    for (int sector = 0; sector < m_nNumSectors; sector++)
    {
        if (SkipSector(sector))
            continue;
        // The sector's physical address, in the 32-bit arithmetic of the
        // flash window, is the offset into /dev/mem; the kernel takes only
        // page-aligned offsets.
        uint32_t dwAddress = m_nBaseAddress + uint32_t(sector) * uint32_t(m_nSectorLength);
        void* pMapping = mmap(nullptr, size_t(uint32_t(m_nSectorLength)),
                              PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED, fd, off_t(dwAddress));
        if (pMapping == MAP_FAILED)
        {
            close(fd);
            return 1;
        }
        munmap(pMapping, size_t(uint32_t(m_nSectorLength)));
    }
    close(fd);
    return 0;
}
