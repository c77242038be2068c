// CSimFlashGeometry: the flash part of a simulated server as its machine file describes
// it (key=value lines written by dvksim init; other keys are passed over):
//
//   flash_base=ADDR     physical address of the flash window, the part's first byte
//   flash_size=BYTES    size of the window
//   flash_sector=BYTES  size of the part's physical sectors, counted from flash_base
//                       (default 65536; the last sector ends with the window)
//
// Numbers are decimal or 0x-hexadecimal.
#ifndef DVK_SIMFLASHGEOMETRY_H
#define DVK_SIMFLASHGEOMETRY_H

#include <stdint.h>

class CSimFlashGeometry
{
public:
    static const uint32_t DEFAULT_SECTOR = 0x10000;

    // 1 when the file holds a window of at least one byte below 4 GiB and, if it names
    // one, a sector size other than 0.
    int Load(const char* szFileName);
    void ParseLine(const char* szLine);
    int IsSound() const;

    uint32_t Base() const { return static_cast<uint32_t>(m_ullBase); }
    uint32_t Size() const { return static_cast<uint32_t>(m_ullSize); }
    uint32_t SectorSize() const { return static_cast<uint32_t>(m_ullSector); }

private:
    int m_bBase = 0;
    int m_bSize = 0;
    int m_bSectorBad = 0;
    unsigned long long m_ullBase = 0;
    unsigned long long m_ullSize = 0;
    unsigned long long m_ullSector = DEFAULT_SECTOR;
};

#endif
