// CRC-32 (reflected polynomial 0xEDB88320), one table lookup per byte.
#include "dcl.h"

#include <cstdint>

namespace dcl
{
namespace
{

struct CRC_TABLE
{
    uint32_t nEntry[256];
};

constexpr CRC_TABLE MakeCrcTable()
{
    CRC_TABLE table{};
    for (uint32_t n = 0; n < 256; n++)
    {
        uint32_t c = n;
        for (unsigned k = 0; k < 8; k++)
        {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table.nEntry[n] = c;
    }
    return table;
}

constexpr CRC_TABLE kCrcTable = MakeCrcTable();

} // namespace

unsigned int crc32(const char* buffer, unsigned int* size, unsigned int* crc)
{
    uint32_t c = *crc;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer);
    for (unsigned int i = 0; i < *size; i++)
    {
        c = kCrcTable.nEntry[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c;
}

} // namespace dcl
