// Physical addresses above 2 GiB (the flash window) must reach mmap as positive
// file offsets on 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "PhysicalSectors.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "System.h"

CPhysicalSectors::CPhysicalSectors(uint32_t dwBase, int32_t nNumSectors, int32_t nSectorLength,
                                   const char* szDevice)
    : CFlashSectorSource(nNumSectors > 0 ? static_cast<unsigned long>(nNumSectors) : 0,
                         nSectorLength > 0 ? static_cast<unsigned long>(nSectorLength) : 0),
      m_dwBase(dwBase), m_sDevice(szDevice != nullptr ? szDevice : ""), m_nFile(-1),
      m_pMapping(nullptr), m_nMapLength(0), m_nMapOffset(0)
{
}

CPhysicalSectors::~CPhysicalSectors()
{
    Unmap();
    if (m_nFile >= 0)
        close(m_nFile);
}

void CPhysicalSectors::Unmap()
{
    if (m_pMapping != nullptr)
        munmap(m_pMapping, m_nMapLength);
    m_pMapping = nullptr;
    m_nMapLength = 0;
    m_nMapOffset = 0;
}

int CPhysicalSectors::MapWindow(uint64_t nAddress, uint64_t nEnd, uint64_t nWindowEnd)
{
    Unmap();
    // A mapping starts on a page boundary.
    const uint64_t nPageSize = static_cast<uint64_t>(getpagesize());
    const uint64_t nOffset = nAddress - nAddress % nPageSize;
    // The whole window, else the sector alone.
    for (const uint64_t nTo : {nWindowEnd, nEnd})
    {
        const size_t nLength = static_cast<size_t>(nTo - nOffset);
        void* pMapping =
            mmap(nullptr, nLength, PROT_READ, MAP_SHARED, m_nFile, static_cast<off_t>(nOffset));
        if (pMapping != MAP_FAILED)
        {
            m_pMapping = pMapping;
            m_nMapLength = nLength;
            m_nMapOffset = nOffset;
            return 1;
        }
        if (nTo == nEnd)
            break;
    }
    return 0;
}

int CPhysicalSectors::ReadSector(unsigned long ulSector, unsigned char* pBuffer)
{
    const unsigned long ulLength = GetSectorLength();
    if (ulSector >= GetNumSectors() || pBuffer == nullptr || ulLength == 0 ||
        ulLength > static_cast<unsigned long>(INT32_MAX))
        return 0;
    const uint32_t dwAddress =
        m_dwBase + static_cast<uint32_t>(ulSector) * static_cast<uint32_t>(ulLength);
    // A 32-bit address and length from the firmware can name a range past 4 GiB; nothing
    // there is read.
    const uint64_t nAddress = dwAddress;
    const uint64_t nEnd = nAddress + ulLength;
    if (nEnd > DVK_PHYSICAL_LIMIT)
        return 0;

    if (m_nFile < 0)
    {
        m_nFile = open(m_sDevice.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_nFile < 0)
            return 0;
    }
    // A page of a file mapping that lies wholly past the file's end faults when it is
    // touched: a file holds only the range up to its end, asked again at every read since
    // the file may have been cut. (The memory device itself has no size to check.)
    struct stat st;
    if (fstat(m_nFile, &st) != 0 ||
        (S_ISREG(st.st_mode) && nEnd > static_cast<uint64_t>(st.st_size)))
        return 0;

    if (m_pMapping == nullptr || nAddress < m_nMapOffset || nEnd > m_nMapOffset + m_nMapLength)
    {
        // The window covers this sector and those that follow it in the flash, never past
        // the flash's last sector, 4 GiB or a file's end.
        const unsigned long ulSectors = std::min(WINDOW_SECTORS, GetNumSectors() - ulSector);
        uint64_t nWindowEnd = nAddress + static_cast<uint64_t>(ulSectors) * ulLength;
        nWindowEnd = std::min(nWindowEnd, static_cast<uint64_t>(DVK_PHYSICAL_LIMIT));
        if (S_ISREG(st.st_mode))
            nWindowEnd = std::min(nWindowEnd, static_cast<uint64_t>(st.st_size));
        if (!MapWindow(nAddress, nEnd, nWindowEnd))
            return 0;
    }
    memcpy(pBuffer, static_cast<const unsigned char*>(m_pMapping) + (nAddress - m_nMapOffset),
           static_cast<size_t>(ulLength));
    return 1;
}
