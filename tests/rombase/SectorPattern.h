// The image bytes the erase-and-program tests write: a pattern that differs
// from sector to sector and from an erased chip, known to both the program
// inside the simulated server and the test that reads the flash back.
#ifndef DVK_TESTS_SECTORPATTERN_H
#define DVK_TESTS_SECTORPATTERN_H

#include <stdint.h>

inline unsigned char DvkSectorPatternByte(int nSector, uint32_t i)
{
    return static_cast<unsigned char>(
        (i * 131u + static_cast<uint32_t>(nSector) * 29u + (i >> 8) * 7u + 0x5Au) & 0x7Fu);
}

#endif
