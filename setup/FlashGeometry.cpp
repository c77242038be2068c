/*
 * Works in 64 bits, so that products of 32-bit counts do not wrap before they are compared with
 * their limits.
 */
#include "FlashGeometry.h"

#include <limits.h>

int DvkIsFlashWindowInRange(uint32_t dwBaseAddress, uint32_t dwNumSectors, uint32_t dwSectorLength)
{
    if (int32_t(dwNumSectors) <= 0)
        return 1;
    // Base 0xFFF80000 with 8 sectors of 65536 bytes ends at exactly 4 GiB and passes.
    return uint64_t(dwBaseAddress) + uint64_t(dwNumSectors) * dwSectorLength <= (uint64_t(1) << 32)
               ? 1
               : 0;
}

uint64_t DvkRomSize(int32_t nNumSectors, int32_t nSectorLength)
{
    if (nNumSectors <= 0 || nSectorLength <= 0)
        return 0;
    const uint64_t ullSize = uint64_t(nNumSectors) * uint64_t(nSectorLength);
    return ullSize > uint64_t(INT_MAX) ? 0 : ullSize;
}
