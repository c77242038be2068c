// CPhysicalSectors: the flash in physical memory as a sector source, sector i at
// dwBase + i * sector length (32-bit unsigned arithmetic, where the erase-and-program
// pass writes it), read through /dev/mem.
//
// The memory device stays open for the object's lifetime, and a run of sectors read in
// order is served from one mapping of up to WINDOW_SECTORS sectors instead of a mapping
// per sector. A mapping shows the flash as it is at the moment it is read, so a sector
// read after the flash was written gives the new bytes; no copy is ever kept.
#ifndef DVK_PHYSICALSECTORS_H
#define DVK_PHYSICALSECTORS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FlashSectorSource.h"

class CPhysicalSectors : public CFlashSectorSource
{
public:
    // szDevice is the memory device (a regular file stands for physical memory from
    // offset 0 to its end).
    CPhysicalSectors(uint32_t dwBase, int32_t nNumSectors, int32_t nSectorLength,
                     const char* szDevice = "/dev/mem");
    ~CPhysicalSectors() override;
    CPhysicalSectors(const CPhysicalSectors&) = delete;
    CPhysicalSectors& operator=(const CPhysicalSectors&) = delete;

    // 0 for a sector beyond the flash, or when physical memory cannot be read (the range
    // runs past 4 GiB or past the end of the device file, or cannot be mapped); pBuffer
    // is then not written.
    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override;

    // The most sectors one mapping covers.
    static constexpr unsigned long WINDOW_SECTORS = 16;

private:
    // Maps from the page that holds nAddress up to nWindowEnd (at least up to nEnd).
    int MapWindow(uint64_t nAddress, uint64_t nEnd, uint64_t nWindowEnd);
    void Unmap();

    uint32_t m_dwBase;
    std::string m_sDevice;
    int m_nFile;
    void* m_pMapping;
    size_t m_nMapLength;
    uint64_t m_nMapOffset; // the physical address of the mapping's first byte
};

#endif
