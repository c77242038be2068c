#include "PhysicalSectors.h"

#include "System.h"

CPhysicalSectors::CPhysicalSectors(uint32_t dwBase, int32_t nNumSectors, int32_t nSectorLength)
    : CFlashSectorSource(nNumSectors > 0 ? static_cast<unsigned long>(nNumSectors) : 0,
                         nSectorLength > 0 ? static_cast<unsigned long>(nSectorLength) : 0),
      m_dwBase(dwBase)
{
}

int CPhysicalSectors::ReadSector(unsigned long ulSector, unsigned char* pBuffer)
{
    if (ulSector >= GetNumSectors() || pBuffer == nullptr)
        return 0;
    const uint32_t dwAddress =
        m_dwBase + static_cast<uint32_t>(ulSector) * static_cast<uint32_t>(GetSectorLength());
    CSystem physical;
    return physical.ReadPhysicalMemory(dwAddress, pBuffer, static_cast<int>(GetSectorLength()));
}
