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

namespace
{

// 1 when the kernel maps nLength bytes of /dev/mem (nFile) at dwAddress.
int MapsAt(int nFile, uint32_t dwAddress, size_t nLength)
{
    void* pMapping = mmap(nullptr, nLength, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED, nFile,
                          off_t(dwAddress));
    if (pMapping == MAP_FAILED)
        return 0;
    munmap(pMapping, nLength);
    return 1;
}

} // namespace

int CROM_SYSTEM_BASE::CheckKernel()
{
    int fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Each sector that is not skipped must map on its own: its physical address, in the
    // 32-bit arithmetic of the flash window, is the offset into /dev/mem, and the kernel
    // takes only page-aligned offsets. Adjacent such sectors are asked for as one mapping
    // (the kernel allows a range only when it allows each of its pages); when that one is
    // refused, sector by sector, so that the answer is the one the sectors would get.
    const uint32_t dwLength = uint32_t(m_nSectorLength);
    const uint64_t nPage = static_cast<uint64_t>(getpagesize());
    // A sector's address in the window's 32-bit arithmetic.
    auto addressOf = [&](int nSector) -> uint32_t
    { return m_nBaseAddress + uint32_t(nSector) * dwLength; };
    int sector = 0;
    while (sector < m_nNumSectors)
    {
        if (SkipSector(sector))
        {
            sector++;
            continue;
        }
        const uint32_t dwFirst = addressOf(sector);
        int nEnd = sector + 1;
        uint64_t nRunEnd = uint64_t(dwFirst) + dwLength;
        // The run grows while the next sector is not skipped, follows without a wrap past
        // 4 GiB, and starts on a page.
        while (nEnd < m_nNumSectors && !SkipSector(nEnd) && nRunEnd % nPage == 0 &&
               addressOf(nEnd) == nRunEnd)
        {
            nRunEnd += dwLength;
            nEnd++;
        }
        const size_t nRun = static_cast<size_t>(nRunEnd - dwFirst);
        if (nEnd - sector == 1 || !MapsAt(fd, dwFirst, nRun))
        {
            for (int nSector = sector; nSector < nEnd; nSector++)
            {
                if (!MapsAt(fd, addressOf(nSector), size_t(dwLength)))
                {
                    close(fd);
                    return 1;
                }
            }
        }
        sector = nEnd;
    }
    close(fd);
    return 0;
}
