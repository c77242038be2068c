#include "FlashGeometry.h"

int DvkIsFlashWindowInRange(uint32_t dwBaseAddress, uint32_t dwNumSectors, uint32_t dwSectorLength)
{
    if (int32_t(dwNumSectors) <= 0)
        return 1;
    return uint64_t(dwBaseAddress) + uint64_t(dwNumSectors) * dwSectorLength <= (uint64_t(1) << 32)
               ? 1
               : 0;
}
