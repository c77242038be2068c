// Reading the little-endian words of the stream and of the data, shared by the encoder
// and the decoder, and storing the encoder's output words.
#ifndef DCL_BYTES_H
#define DCL_BYTES_H

#include <cstdint>
#include <cstring>

namespace dcl
{

// Two bytes as a little-endian number.
inline unsigned Load16(const uint8_t* p)
{
    uint16_t nValue;
    std::memcpy(&nValue, p, 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    nValue = __builtin_bswap16(nValue);
#endif
    return nValue;
}

// Four bytes as a little-endian number.
inline uint32_t Load32(const uint8_t* p)
{
    uint32_t nValue;
    std::memcpy(&nValue, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    nValue = __builtin_bswap32(nValue);
#endif
    return nValue;
}

// Eight bytes as a little-endian number.
inline uint64_t Load64(const uint8_t* p)
{
    uint64_t nValue;
    std::memcpy(&nValue, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    nValue = __builtin_bswap64(nValue);
#endif
    return nValue;
}

// Eight bytes stored as a little-endian number.
inline void Store64(uint8_t* p, uint64_t nValue)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    nValue = __builtin_bswap64(nValue);
#endif
    std::memcpy(p, &nValue, 8);
}

} // namespace dcl

#endif
