// The data that the flash driver probe programs: byte i of a sector, known to the
// host-side test that checks the result.
#ifndef DVK_PROBEPATTERN_H
#define DVK_PROBEPATTERN_H

#include <stdint.h>

inline unsigned char ProbePatternByte(uint32_t nOffset)
{
    return static_cast<unsigned char>(nOffset * 131u + 7u);
}

#endif
