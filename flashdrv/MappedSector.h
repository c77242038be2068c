// CMappedSector: the flash device seam over a sector mapped from /dev/mem. Every
// access is one single-byte volatile load or store, carried out in program order, so
// each poll reads the chip afresh and no command cycle is merged or dropped.
#ifndef DVK_MAPPEDSECTOR_H
#define DVK_MAPPEDSECTOR_H

#include <stdint.h>

class CMappedSector
{
public:
    explicit CMappedSector(void* pSector) : m_pSector(static_cast<volatile unsigned char*>(pSector))
    {
    }

    unsigned char Read(uint32_t nOffset) { return m_pSector[nOffset]; }
    void Write(uint32_t nOffset, unsigned char byData) { m_pSector[nOffset] = byData; }

private:
    volatile unsigned char* m_pSector;
};

#endif
