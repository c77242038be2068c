// The fixed prefix codes of the format and the tables built from them at
// compile time, shared by the encoder and the decoder.
#ifndef DCL_CODES_H
#define DCL_CODES_H

#include <cstdint>

namespace dcl
{
namespace codes
{

// Code lengths per symbol, run-length packed: each byte stands for
// ((n >> 4) + 1) symbols in a row with code length (n & 15).
constexpr uint8_t kLiteralPacked[] = {
    11, 124, 8,   7,   28,  7,   188, 13, 76, 4,  10, 8,  12, 10, 12, 10, 8,  23, 8,  9,
    7,  6,   7,   8,   7,   6,   55,  8,  23, 24, 12, 11, 7,  9,  11, 12, 6,  7,  22, 5,
    7,  24,  6,   11,  9,   6,   7,   22, 7,  11, 38, 7,  9,  8,  25, 11, 8,  11, 9,  12,
    8,  12,  5,   38,  5,   38,  5,   11, 7,  5,  6,  21, 6,  10, 53, 8,  7,  24, 10, 27,
    44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
constexpr uint8_t kLengthPacked[] = {2, 35, 36, 53, 38, 23};
constexpr uint8_t kDistancePacked[] = {2, 20, 53, 230, 247, 151, 248};

// Length symbol s stands for kLengthBase[s] + an extra field of kLengthExtra[s] bits.
constexpr uint16_t kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constexpr unsigned kMinCopy = 2;
constexpr unsigned kMaxCopy = 518;
constexpr unsigned kEndLength = 519; // symbol 15 with extra 255
constexpr unsigned kLiteralBits = 13;
constexpr unsigned kLengthBits = 7;
constexpr unsigned kDistanceBits = 8;

// A code: per symbol its length and its bits in stream order (the canonical
// code inverted and reversed, so it can be sent least significant bit first).
template <unsigned N> struct CODE
{
    uint8_t nBits[N];
    uint16_t nStored[N];
};

template <unsigned N, unsigned P> constexpr CODE<N> MakeCode(const uint8_t (&packed)[P])
{
    CODE<N> code{};
    unsigned nSym = 0;
    for (unsigned i = 0; i < P; i++)
    {
        for (unsigned r = 0; r <= (packed[i] >> 4u); r++)
        {
            code.nBits[nSym++] = static_cast<uint8_t>(packed[i] & 15u);
        }
    }
    unsigned nNext = 0;
    for (unsigned nLen = 1; nLen <= 15; nLen++)
    {
        for (unsigned s = 0; s < N; s++)
        {
            if (code.nBits[s] != nLen)
            {
                continue;
            }
            unsigned nInverted = ~nNext & ((1u << nLen) - 1);
            unsigned nStored = 0;
            for (unsigned b = 0; b < nLen; b++)
            {
                nStored |= ((nInverted >> (nLen - 1 - b)) & 1u) << b;
            }
            code.nStored[s] = static_cast<uint16_t>(nStored);
            nNext++;
        }
        nNext <<= 1;
    }
    return code;
}

// Number of symbols a packed list stands for.
template <unsigned P> constexpr unsigned PackedCount(const uint8_t (&packed)[P])
{
    unsigned nCount = 0;
    for (unsigned i = 0; i < P; i++)
    {
        nCount += (packed[i] >> 4u) + 1;
    }
    return nCount;
}
static_assert(PackedCount(kLiteralPacked) == 256, "literal code has 256 symbols");
static_assert(PackedCount(kLengthPacked) == 16, "length code has 16 symbols");
static_assert(PackedCount(kDistancePacked) == 64, "distance code has 64 symbols");

constexpr CODE<256> kLiteral = MakeCode<256>(kLiteralPacked);
constexpr CODE<16> kLength = MakeCode<16>(kLengthPacked);
constexpr CODE<64> kDistance = MakeCode<64>(kDistancePacked);

// Decoding table: indexed by the next B stream bits, each entry holds the
// symbol in its low byte and the code length above it (0: no code matches).
template <unsigned B> struct DECODE
{
    uint16_t nEntry[1u << B];
};

template <unsigned B, unsigned N> constexpr DECODE<B> MakeDecode(const CODE<N>& code)
{
    DECODE<B> table{};
    for (unsigned s = 0; s < N; s++)
    {
        for (unsigned i = code.nStored[s]; i < (1u << B); i += 1u << code.nBits[s])
        {
            table.nEntry[i] = static_cast<uint16_t>(s | (code.nBits[s] << 8));
        }
    }
    return table;
}

constexpr DECODE<kLiteralBits> kLiteralDecode = MakeDecode<kLiteralBits>(kLiteral);
constexpr DECODE<kLengthBits> kLengthDecode = MakeDecode<kLengthBits>(kLength);
constexpr DECODE<kDistanceBits> kDistanceDecode = MakeDecode<kDistanceBits>(kDistance);

// All three codes are complete: every bit pattern starts with some code, so
// decoding never meets an invalid code.
template <unsigned B> constexpr bool IsComplete(const DECODE<B>& table)
{
    for (unsigned i = 0; i < (1u << B); i++)
    {
        if ((table.nEntry[i] >> 8) == 0)
        {
            return false;
        }
    }
    return true;
}
static_assert(IsComplete(kLiteralDecode), "literal code is complete");
static_assert(IsComplete(kLengthDecode), "length code is complete");
static_assert(IsComplete(kDistanceDecode), "distance code is complete");

// Symbol of a copy length 2..519.
constexpr unsigned LengthSymbol(unsigned nLength)
{
    for (unsigned s = 0; s < 16; s++)
    {
        if (nLength >= kLengthBase[s] && nLength < kLengthBase[s] + (1u << kLengthExtra[s]))
        {
            return s;
        }
    }
    return 16;
}

} // namespace codes
} // namespace dcl

#endif
