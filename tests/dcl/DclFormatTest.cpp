// The fixed facts of the format: the published test vector, the CRC-32 check
// value, the stream header and the end code, and implode's argument checks.
#include "DclTestData.h"
#include "dcl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

TEST(DclFormat, TestVectorDecodes)
{
    BYTES out;
    ASSERT_EQ(dcl::CMP_NO_ERROR, DclExplode(kDclTestVector, out));
    EXPECT_EQ(std::string(kDclTestVectorText), std::string(out.begin(), out.end()));
}

TEST(DclFormat, TestVectorDecodesWhateverFollowsTheEndCode)
{
    BYTES stream = kDclTestVector;
    // The end code, not the end of the input, finishes decoding, so bytes behind it must add
    // nothing to the output.
    stream.insert(stream.end(), {0x12, 0x34, 0x56});
    BYTES out;
    ASSERT_EQ(dcl::CMP_NO_ERROR, DclExplode(stream, out));
    EXPECT_EQ(std::string(kDclTestVectorText), std::string(out.begin(), out.end()));
}

TEST(DclFormat, EncoderReproducesTestVector)
{
    // Two literals and one 13-bit copy are the cheapest parse of the text.
    BYTES text(kDclTestVectorText, kDclTestVectorText + std::strlen(kDclTestVectorText));
    // Compares stream bytes, not decoded text, so an encoder change that picks another valid parse
    // fails here even though it would still decode.
    EXPECT_EQ(kDclTestVector, DclImplode(text, dcl::CMP_BINARY, 1024));
}

TEST(DclFormat, Crc32CheckValue)
{
    const char* szDigits = "123456789";
    unsigned int nSize = 9;
    // The caller starts the register at all ones and inverts the final value; crc32 returns the
    // register uninverted.
    unsigned int nCrc = 0xFFFFFFFFu;
    EXPECT_EQ(0xCBF43926u, ~dcl::crc32(szDigits, &nSize, &nCrc));

    // in two pieces, carrying the register
    unsigned int nFirst = 4;
    unsigned int nRest = 5;
    nCrc = 0xFFFFFFFFu;
    nCrc = dcl::crc32(szDigits, &nFirst, &nCrc);
    // The uninverted register after bytes 0 to 3 is the start for bytes 4 to 8; inverting it
    // between the pieces would give a different checksum.
    nCrc = dcl::crc32(szDigits + 4, &nRest, &nCrc);
    EXPECT_EQ(0xCBF43926u, ~nCrc);
}

struct HEADER_CASE
{
    const char* szName;
    unsigned int nType;
    unsigned int nDictSize;
    // Second header byte, the base-2 logarithm of the dictionary size less 6: 1024 is 2^10, so 4,
    // and 4096 gives 6.
    unsigned char nDictByte;
};

// GoogleTest finds this through the argument's namespace and prints the name in place of the
// struct's raw bytes.
void PrintTo(const HEADER_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class DclHeader : public ::testing::TestWithParam<HEADER_CASE>
{
};

TEST_P(DclHeader, EmptyInputIsHeaderAndEndCode)
{
    // The end code alone: flag 1, length code 0000000, extra bits 11111111.
    const HEADER_CASE& c = GetParam();
    // Bits fill a byte from the lowest up: the flag 1 and seven zeros make 0x01, the eight ones
    // 0xFF.
    BYTES expected = {static_cast<unsigned char>(c.nType), c.nDictByte, 0x01, 0xFF};
    EXPECT_EQ(expected, DclImplode(BYTES(), c.nType, c.nDictSize));
}

TEST_P(DclHeader, StreamStartsWithModeAndDictionary)
{
    const HEADER_CASE& c = GetParam();
    BYTES stream = DclImplode(TextBytes(3000), c.nType, c.nDictSize);
    ASSERT_GE(stream.size(), 5u);
    EXPECT_EQ(c.nType, stream[0]);
    EXPECT_EQ(c.nDictByte, stream[1]);
}

const HEADER_CASE kHeaders[] = {
    {"Binary1K", dcl::CMP_BINARY, 1024, 4}, {"Binary2K", dcl::CMP_BINARY, 2048, 5},
    {"Binary4K", dcl::CMP_BINARY, 4096, 6}, {"Ascii1K", dcl::CMP_ASCII, 1024, 4},
    {"Ascii2K", dcl::CMP_ASCII, 2048, 5},   {"Ascii4K", dcl::CMP_ASCII, 4096, 6}};

INSTANTIATE_TEST_SUITE_P(Modes, DclHeader, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<HEADER_CASE>& info)
                         { return std::string(info.param.szName); });

TEST(DclFormat, ImplodeRefusesBadSettings)
{
    struct BAD_SETTING
    {
        unsigned int nType;
        unsigned int nDictSize;
        unsigned int nResult;
    };
    // Each row breaks one setting and keeps the other valid, so only one error code fits. 4095
    // shows that a size is matched exactly, not rounded.
    const BAD_SETTING cases[] = {{2, 4096, dcl::CMP_INVALID_MODE},
                                 {0xFFFFFFFFu, 4096, dcl::CMP_INVALID_MODE},
                                 {dcl::CMP_BINARY, 512, dcl::CMP_INVALID_DICTSIZE},
                                 {dcl::CMP_BINARY, 8192, dcl::CMP_INVALID_DICTSIZE},
                                 {dcl::CMP_ASCII, 0, dcl::CMP_INVALID_DICTSIZE},
                                 {dcl::CMP_ASCII, 4095, dcl::CMP_INVALID_DICTSIZE}};
    BYTES in = TextBytes(100);
    for (const BAD_SETTING& c : cases)
    {
        // Calls the engine directly because DclImplode drops the result code.
        MEMORY_STREAM stream = MakeStream(in);
        std::vector<char> work(dcl::IMPLODE_WORK_SIZE);
        unsigned int nType = c.nType;
        unsigned int nDictSize = c.nDictSize;
        EXPECT_EQ(c.nResult,
                  dcl::implode(MemoryRead, MemoryWrite, work.data(), &stream, &nType, &nDictSize))
            << c.nType << "/" << c.nDictSize;
        EXPECT_TRUE(stream.out.empty());
        // MemoryRead counts a call even when it delivers nothing, so zero proves the refusal came
        // before the first read.
        EXPECT_EQ(0u, stream.nReads);
    }
}

} // namespace
