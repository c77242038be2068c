// Little-endian numbers in byte buffers: the fields of the SMBIOS entry points and
// structures and of the configuration record, packed and unaligned, so read and written
// byte by byte whatever the host's order.
#ifndef DVK_BYTEORDER_H
#define DVK_BYTEORDER_H

#include <stdint.h>

inline uint16_t DvkLoadLE16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t DvkLoadLE32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t DvkLoadLE64(const unsigned char* p)
{
    return static_cast<uint64_t>(DvkLoadLE32(p)) |
           (static_cast<uint64_t>(DvkLoadLE32(p + 4)) << 32);
}

inline void DvkStoreLE16(unsigned char* p, uint16_t wValue)
{
    p[0] = static_cast<unsigned char>(wValue);
    p[1] = static_cast<unsigned char>(wValue >> 8);
}

inline void DvkStoreLE32(unsigned char* p, uint32_t dwValue)
{
    DvkStoreLE16(p, static_cast<uint16_t>(dwValue));
    DvkStoreLE16(p + 2, static_cast<uint16_t>(dwValue >> 16));
}

#endif
