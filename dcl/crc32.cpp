// CRC-32 (reflected polynomial 0xEDB88320), sixteen bytes a step ("slicing by 16"): table
// k holds the register's change for a byte followed by k zero bytes, so one step looks up
// each of sixteen bytes in its own table and combines them, with no dependency between
// the lookups. Leftover bytes go one at a time through the first table.
#include "bytes.h"
#include "dcl.h"

#include <cstdint>

namespace dcl
{
namespace
{

constexpr unsigned kSlices = 16;

struct CRC_TABLES
{
    uint32_t nEntry[kSlices][256];
};

constexpr CRC_TABLES MakeCrcTables()
{
    CRC_TABLES tables{};
    for (uint32_t n = 0; n < 256; n++)
    {
        uint32_t c = n;
        for (unsigned k = 0; k < 8; k++)
        {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        tables.nEntry[0][n] = c;
    }
    for (unsigned k = 1; k < kSlices; k++)
    {
        for (uint32_t n = 0; n < 256; n++)
        {
            const uint32_t c = tables.nEntry[k - 1][n];
            tables.nEntry[k][n] = tables.nEntry[0][c & 0xFF] ^ (c >> 8);
        }
    }
    return tables;
}

constexpr CRC_TABLES kCrcTables = MakeCrcTables();

} // namespace

unsigned int crc32(const char* buffer, unsigned int* size, unsigned int* crc)
{
    const auto& t = kCrcTables.nEntry;
    uint32_t c = *crc;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
    unsigned int n = *size;
    for (; n >= 16; n -= 16, p += 16)
    {
        // the register meets the first four bytes (little-endian)
        const uint64_t nFirst = Load64(p) ^ c;
        const uint64_t nSecond = Load64(p + 8);
        c = t[15][nFirst & 0xFF] ^ t[14][(nFirst >> 8) & 0xFF] ^ t[13][(nFirst >> 16) & 0xFF] ^
            t[12][(nFirst >> 24) & 0xFF] ^ t[11][(nFirst >> 32) & 0xFF] ^
            t[10][(nFirst >> 40) & 0xFF] ^ t[9][(nFirst >> 48) & 0xFF] ^ t[8][nFirst >> 56] ^
            t[7][nSecond & 0xFF] ^ t[6][(nSecond >> 8) & 0xFF] ^ t[5][(nSecond >> 16) & 0xFF] ^
            t[4][(nSecond >> 24) & 0xFF] ^ t[3][(nSecond >> 32) & 0xFF] ^
            t[2][(nSecond >> 40) & 0xFF] ^ t[1][(nSecond >> 48) & 0xFF] ^ t[0][nSecond >> 56];
    }
    for (; n > 0; n--, p++)
    {
        c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    }
    return c;
}

} // namespace dcl
