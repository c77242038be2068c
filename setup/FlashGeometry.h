// The flash geometry of a configuration record. Whether its window can be driven: sector
// addresses are 32-bit (base + sector * sector length), so the window must end at or below
// 4 GiB; a window that wrapped past the top would send erase and program commands to low
// memory. And the ROM's size that the update and the administrator commands count with.
#ifndef DVK_FLASHGEOMETRY_H
#define DVK_FLASHGEOMETRY_H

#include <stdint.h>

// 1 when the window of nNumSectors sectors of dwSectorLength bytes from dwBaseAddress ends at
// or below 4 GiB, or when the sector count as a signed number is not positive (no sector is
// ever addressed; the update refuses such a geometry by its size).
int DvkIsFlashWindowInRange(uint32_t dwBaseAddress, uint32_t dwNumSectors, uint32_t dwSectorLength);

// The ROM's size in bytes, sectors times sector length; 0 when either is not positive or
// the product exceeds what one physical memory read can take (INT_MAX bytes).
uint64_t DvkRomSize(int32_t nNumSectors, int32_t nSectorLength);

#endif
