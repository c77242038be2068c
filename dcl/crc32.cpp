// CRC-32 (reflected polynomial 0xEDB88320), sixteen bytes a step ("slicing by 16"): table
// k holds the register's change for a byte followed by k zero bytes, so one step looks up
// each of sixteen bytes in its own table and combines them, with no dependency between
// the lookups. Leftover bytes go one at a time through the first table.
//
// On x86-64 processors with carry-less multiplication (PCLMULQDQ), long buffers are folded
// instead, 64 bytes a step: a 128-bit block followed by n more bits of the message leaves
// the same remainder as its two 64-bit halves multiplied by x^(n+64) and x^n modulo the
// polynomial, so four running blocks are each carried 512 bits on with two multiplications
// and added to the data there. The constants are those powers of x, worked out at compile
// time in the reflected bit order. The last block folded is then a 16-byte message of its
// own whose register, from zero, is one table step.
#include "bytes.h"
#include "dcl.h"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DCL_CRC_FOLD 1
#include <immintrin.h>
#endif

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

// One table step: the register over sixteen bytes.
inline uint32_t Step16(uint32_t c, const uint8_t* p)
{
    const auto& t = kCrcTables.nEntry;
    // the register meets the first four bytes (little-endian)
    const uint64_t nFirst = Load64(p) ^ c;
    const uint64_t nSecond = Load64(p + 8);
    return t[15][nFirst & 0xFF] ^ t[14][(nFirst >> 8) & 0xFF] ^ t[13][(nFirst >> 16) & 0xFF] ^
           t[12][(nFirst >> 24) & 0xFF] ^ t[11][(nFirst >> 32) & 0xFF] ^
           t[10][(nFirst >> 40) & 0xFF] ^ t[9][(nFirst >> 48) & 0xFF] ^ t[8][nFirst >> 56] ^
           t[7][nSecond & 0xFF] ^ t[6][(nSecond >> 8) & 0xFF] ^ t[5][(nSecond >> 16) & 0xFF] ^
           t[4][(nSecond >> 24) & 0xFF] ^ t[3][(nSecond >> 32) & 0xFF] ^
           t[2][(nSecond >> 40) & 0xFF] ^ t[1][(nSecond >> 48) & 0xFF] ^ t[0][nSecond >> 56];
}

#ifdef DCL_CRC_FOLD

// x^n modulo the polynomial (0x104C11DB7, in the usual bit order).
constexpr uint32_t PowerModulo(unsigned n)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < n; i++)
    {
        r <<= 1;
        if (r & 0x100000000ull)
        {
            r ^= 0x104C11DB7ull;
        }
    }
    return static_cast<uint32_t>(r);
}

constexpr uint32_t Reflect32(uint32_t v)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < 32; i++)
    {
        r |= ((v >> i) & 1u) << (31 - i);
    }
    return r;
}

// The multiplier that carries a 64-bit half n bits on, in the reflected order of the
// loaded data (a product of two reflected values comes out one bit short, hence the shift).
constexpr uint64_t FoldConstant(unsigned n)
{
    return static_cast<uint64_t>(Reflect32(PowerModulo(n))) << 1;
}

constexpr uint64_t kFold512Low = FoldConstant(4 * 128 + 32);
constexpr uint64_t kFold512High = FoldConstant(4 * 128 - 32);
constexpr uint64_t kFold128Low = FoldConstant(128 + 32);
constexpr uint64_t kFold128High = FoldConstant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The register over the first (n / 16) * 16 bytes at p (n at least 64); p and n move on.
__attribute__((target("pclmul,sse2"))) uint32_t FoldBlocks(uint32_t c, const uint8_t*& p,
                                                           unsigned int& n)
{
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
    auto load = [](const uint8_t* q)
    { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64)
    {
        x0 = _mm_xor_si128(Fold(x0, k512), load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), load(p + 48));
    }
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    for (; n >= 16; n -= 16, p += 16)
    {
        x = _mm_xor_si128(Fold(x, k128), load(p));
    }
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return Step16(0, last);
}

bool CanFold()
{
    static const bool bCan = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return bCan;
}

#endif

} // namespace

unsigned int crc32(const char* buffer, unsigned int* size, unsigned int* crc)
{
    const auto& t = kCrcTables.nEntry;
    uint32_t c = *crc;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
    unsigned int n = *size;
#ifdef DCL_CRC_FOLD
    if (n >= 64 && CanFold())
    {
        c = FoldBlocks(c, p, n);
    }
#endif
    for (; n >= 16; n -= 16, p += 16)
    {
        c = Step16(c, p);
    }
    for (; n > 0; n--, p++)
    {
        c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    }
    return c;
}

} // namespace dcl
