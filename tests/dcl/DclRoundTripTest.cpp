// What our encoder writes, our decoder restores: every literal mode,
// dictionary size and parse over a table of inputs, and whatever piece sizes
// the callbacks deliver.
#include "DclBuffer.h"
#include "DclTestData.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct MODE
{
    const char* szName;
    unsigned int nType;
    unsigned int nDictSize;
    unsigned int nParse;
};

void PrintTo(const MODE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const unsigned int OPTIMAL = dcl::CMP_PARSE_OPTIMAL;
const unsigned int LAZY = dcl::CMP_PARSE_LAZY;

const MODE kModes[] = {
    {"Binary1K", dcl::CMP_BINARY, 1024, OPTIMAL},  {"Binary2K", dcl::CMP_BINARY, 2048, OPTIMAL},
    {"Binary4K", dcl::CMP_BINARY, 4096, OPTIMAL},  {"Ascii1K", dcl::CMP_ASCII, 1024, OPTIMAL},
    {"Ascii2K", dcl::CMP_ASCII, 2048, OPTIMAL},    {"Ascii4K", dcl::CMP_ASCII, 4096, OPTIMAL},
    {"LazyBinary1K", dcl::CMP_BINARY, 1024, LAZY}, {"LazyBinary2K", dcl::CMP_BINARY, 2048, LAZY},
    {"LazyBinary4K", dcl::CMP_BINARY, 4096, LAZY}, {"LazyAscii1K", dcl::CMP_ASCII, 1024, LAZY},
    {"LazyAscii2K", dcl::CMP_ASCII, 2048, LAZY},   {"LazyAscii4K", dcl::CMP_ASCII, 4096, LAZY}};

struct INPUT
{
    const char* szName;
    BYTES data;
};

BYTES RunOf(size_t nSize, unsigned char nByte)
{
    return BYTES(nSize, nByte);
}

BYTES AllByteValues()
{
    BYTES data;
    for (int nRound = 0; nRound < 3; nRound++)
    {
        for (int b = 0; b < 256; b++)
        {
            data.push_back(static_cast<unsigned char>(b));
        }
    }
    return data;
}

// Firmware from its end, where SeaBIOS keeps its code.
BYTES FirmwareTail(const char* szPath, size_t nSize)
{
    BYTES file = ReadBytes(szPath);
    if (file.size() < nSize)
    {
        return BYTES();
    }
    return BYTES(file.end() - nSize, file.end());
}

// Short repeats at every distance the three dictionaries tell apart.
BYTES FarRepeats()
{
    BYTES data = RandomBytes(5000, 3);
    BYTES copy = data;
    for (size_t nDist : {255, 256, 257, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097})
    {
        for (size_t i = 0; i < 6; i++)
        {
            data.push_back(data[data.size() - nDist]);
        }
        data.insert(data.end(), copy.begin(), copy.begin() + 40);
    }
    return data;
}

const std::vector<INPUT>& Inputs()
{
    static const std::vector<INPUT> inputs = {
        {"OneByte", {0x41}},
        {"TwoBytes", {0x00, 0x00}},
        {"Run518", RunOf(518, 0xFF)},
        {"Run519", RunOf(519, 0xFF)},
        {"Run520", RunOf(520, 0x00)},
        {"LongRun", RunOf(70000, 0xFF)},
        {"AllByteValues", AllByteValues()},
        {"Random", RandomBytes(20000, 1)},
        {"Text", TextBytes(30000)},
        {"FarRepeats", FarRepeats()},
        {"Firmware102400", FirmwareTail(DVK_TEST_SEABIOS, 102400)},
        // more than 64 KiB of positions, several windows and blocks
        {"FirmwareWhole", ReadBytes(DVK_TEST_SEABIOS)},
    };
    return inputs;
}

class DclRoundTrip : public ::testing::TestWithParam<MODE>
{
};

TEST_P(DclRoundTrip, RestoresEveryInput)
{
    const MODE& mode = GetParam();
    for (const INPUT& input : Inputs())
    {
        SCOPED_TRACE(input.szName);
        ASSERT_FALSE(input.data.empty()) << "test data missing (Debian package seabios)";
        BYTES stream = DclImplode(input.data, mode.nType, mode.nDictSize, 0, mode.nParse);
        BYTES out;
        ASSERT_EQ(dcl::CMP_NO_ERROR, DclExplode(stream, out));
        EXPECT_TRUE(out == input.data);
    }
}

TEST_P(DclRoundTrip, CompressesRedundantInputs)
{
    const MODE& mode = GetParam();
    // a run is a literal and copies of 518 bytes, at most 24 bits each
    EXPECT_LE(DclImplode(RunOf(70000, 0xFF), mode.nType, mode.nDictSize, 0, mode.nParse).size(),
              2 + 2 + 140 * 3u);
    EXPECT_LT(DclImplode(TextBytes(30000), mode.nType, mode.nDictSize, 0, mode.nParse).size(),
              30000u / 3);
}

TEST_P(DclRoundTrip, ReadPieceSizeDoesNotMatter)
{
    // The encoder fills its window whatever pieces the reader hands over, so
    // the stream is the same; the decoder takes the stream in any pieces after
    // a first read of at least 5 bytes.
    const MODE& mode = GetParam();
    BYTES data = ReadBytes(DVK_TEST_SEABIOS);
    ASSERT_FALSE(data.empty());
    data.resize(150000);
    BYTES stream = DclImplode(data, mode.nType, mode.nDictSize, 0, mode.nParse);
    for (size_t nPiece : {1, 7, 4096, 40000})
    {
        SCOPED_TRACE(nPiece);
        EXPECT_TRUE(stream == DclImplode(data, mode.nType, mode.nDictSize, nPiece, mode.nParse));
        if (nPiece >= 5)
        {
            BYTES out;
            ASSERT_EQ(dcl::CMP_NO_ERROR, DclExplode(stream, out, nPiece));
            EXPECT_TRUE(out == data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DclRoundTrip, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<MODE>& info)
                         { return std::string(info.param.szName); });

TEST(DclRoundTrip, EmptyInputIsTooShortToDecode)
{
    // The bare end code makes a 4-byte stream, below the 5 bytes the decoder
    // wants from its first read; with one byte of padding it decodes to nothing.
    BYTES stream = DclImplode(BYTES(), dcl::CMP_BINARY, 4096);
    BYTES out;
    EXPECT_EQ(dcl::CMP_BAD_DATA, DclExplode(stream, out));
    stream.push_back(0);
    EXPECT_EQ(dcl::CMP_NO_ERROR, DclExplode(stream, out));
    EXPECT_TRUE(out.empty());
}

TEST(DclRoundTrip, BufferFormsReportFullLength)
{
    BYTES data = TextBytes(5000);
    BYTES stream(8000);
    size_t nStreamSize = stream.size();
    ASSERT_EQ(dcl::CMP_NO_ERROR, dcl::implode_buffer(data.data(), data.size(), stream.data(),
                                                     &nStreamSize, dcl::CMP_ASCII, 2048));
    ASSERT_LT(nStreamSize, stream.size());
    // output capacity too small: the bytes that fit, and the full length
    BYTES out(100, 0xAA);
    size_t nOutSize = 90;
    ASSERT_EQ(dcl::CMP_NO_ERROR,
              dcl::explode_buffer(stream.data(), nStreamSize, out.data(), &nOutSize));
    EXPECT_EQ(data.size(), nOutSize);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 90, data.begin()));
    EXPECT_EQ(BYTES(10, 0xAA), BYTES(out.begin() + 90, out.end()));
}

} // namespace
