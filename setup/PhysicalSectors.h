// CPhysicalSectors: the flash in physical memory as a sector source, sector i at
// dwBase + i * sector length (32-bit unsigned arithmetic, where the erase-and-program
// pass writes it), read through /dev/mem.
#ifndef DVK_PHYSICALSECTORS_H
#define DVK_PHYSICALSECTORS_H

#include <stdint.h>

#include "FlashSectorSource.h"

class CPhysicalSectors : public CFlashSectorSource
{
public:
    CPhysicalSectors(uint32_t dwBase, int32_t nNumSectors, int32_t nSectorLength);

    // 0 for a sector beyond the flash, or when physical memory cannot be read.
    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override;

private:
    uint32_t m_dwBase;
};

#endif
