// Damaged streams: every error of the header, a stream cut at every length,
// a copy reaching before the first byte, and random bytes all give an error,
// never a crash or a read past the input.
#include "DclBuffer.h"
#include "DclTestData.h"

#include <gtest/gtest.h>

namespace
{

struct DAMAGE_CASE
{
    const char* szName;
    BYTES stream;
    unsigned int nResult;
};

TEST(DclDamage, HeaderAndDistanceErrors)
{
    const DAMAGE_CASE cases[] = {
        {"Empty", {}, dcl::CMP_BAD_DATA},
        {"FourBytes", {0x00, 0x04, 0x82, 0x24}, dcl::CMP_BAD_DATA},
        {"ModeTwo", DclTestVectorWithHeader(0x02, 0x04), dcl::CMP_INVALID_MODE},
        {"ModeFF", DclTestVectorWithHeader(0xFF, 0x06), dcl::CMP_INVALID_MODE},
        {"DictThree", DclTestVectorWithHeader(0x00, 0x03), dcl::CMP_INVALID_DICTSIZE},
        {"DictSeven", DclTestVectorWithHeader(0x01, 0x07), dcl::CMP_INVALID_DICTSIZE},
        {"DictZero", DclTestVectorWithHeader(0x00, 0x00), dcl::CMP_INVALID_DICTSIZE},
        {"DistanceBeforeFirstByte", DclTestVectorReachingBeforeTheFirstByte(), dcl::CMP_ABORT},
        // first item a copy: flag 1, length 3 (stored 11), distance code 0
        // (stored 11), low bits 0000, so distance 1 with nothing before it
        {"CopyAsFirstItem", {0x00, 0x04, 0x1F, 0x00, 0x00, 0x00, 0x00}, dcl::CMP_ABORT},
    };
    for (const DAMAGE_CASE& c : cases)
    {
        BYTES out;
        EXPECT_EQ(c.nResult, DclExplode(c.stream, out)) << c.szName;
    }
}

TEST(DclDamage, FirstReadOfFourBytesIsTooLittle)
{
    // the rule is about the first read, not the stream's length
    BYTES out;
    EXPECT_EQ(dcl::CMP_BAD_DATA, DclExplode(kDclTestVector, out, 4));
    EXPECT_EQ(dcl::CMP_NO_ERROR, DclExplode(kDclTestVector, out, 5));
}

TEST(DclDamage, EveryTruncationFails)
{
    struct SHORT_STREAM
    {
        unsigned int nType;
        unsigned int nDictSize;
        BYTES data;
    };
    const SHORT_STREAM streams[] = {
        {dcl::CMP_BINARY, 1024, TextBytes(300)},
        {dcl::CMP_ASCII, 4096, TextBytes(300)},
        {dcl::CMP_BINARY, 4096, RandomBytes(200, 9)},
        {dcl::CMP_ASCII, 2048, BYTES(2000, 0x20)},
    };
    for (const SHORT_STREAM& s : streams)
    {
        BYTES stream = DclImplode(s.data, s.nType, s.nDictSize);
        BYTES out;
        ASSERT_EQ(dcl::CMP_NO_ERROR, DclExplode(stream, out));
        ASSERT_TRUE(out == s.data);
        for (size_t nLen = 0; nLen < stream.size(); nLen++)
        {
            BYTES cut(stream.begin(), stream.begin() + nLen);
            unsigned int nResult = DclExplode(cut, out);
            EXPECT_EQ(nLen < 5 ? dcl::CMP_BAD_DATA : dcl::CMP_ABORT, nResult) << nLen;
        }
    }
}

TEST(DclDamage, RandomStreamsGiveAResultAndStayInBounds)
{
    // Random bodies behind every valid header, decoded from buffers of their
    // exact size into an output of limited capacity (the sanitizer build
    // catches any access outside them).
    unsigned int nOk = 0;
    unsigned int nErrors = 0;
    for (unsigned int nSeed = 0; nSeed < 3000; nSeed++)
    {
        BYTES stream = RandomBytes(5 + nSeed % 700, nSeed);
        stream[0] = static_cast<unsigned char>(nSeed % 2);
        stream[1] = static_cast<unsigned char>(4 + nSeed % 3);
        BYTES out(1000);
        size_t nOutSize = out.size();
        unsigned int nResult =
            dcl::explode_buffer(stream.data(), stream.size(), out.data(), &nOutSize);
        ASSERT_LE(nResult, dcl::CMP_ABORT);
        ASSERT_NE(dcl::CMP_BAD_DATA, nResult);
        nResult == dcl::CMP_NO_ERROR ? nOk++ : nErrors++;
    }
    // almost every random body reaches before the first byte or runs out
    EXPECT_GT(nErrors, 2900u);
}

TEST(DclDamage, FlippedBitsNeverCrash)
{
    BYTES data = TextBytes(4000);
    BYTES stream = DclImplode(data, dcl::CMP_ASCII, 4096);
    for (size_t nBit = 16; nBit < stream.size() * 8; nBit += 3)
    {
        BYTES damaged = stream;
        damaged[nBit / 8] ^= static_cast<unsigned char>(1u << (nBit % 8));
        BYTES out;
        unsigned int nResult = DclExplode(damaged, out);
        ASSERT_TRUE(nResult == dcl::CMP_NO_ERROR || nResult == dcl::CMP_ABORT) << nBit;
    }
}

} // namespace
