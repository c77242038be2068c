// Interoperability with an independent implementation of the format,
// StormLib (libstorm.so): what it compresses our decoder restores, and what
// our encoder writes it restores, in every literal mode and dictionary size,
// on real firmware cut into 64 KiB pieces and on runs and long repeats.
#include "DclTestData.h"
#include "StormDcl.h"
#include "dcl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{

// StormLib's work areas on a 64-bit build are larger than the 32-bit sizes
// of the original library.
const size_t STORM_WORK_SIZE = 0x10000;
const size_t PIECE_SIZE = 0x10000;

BYTES StormImplode(const BYTES& in, unsigned int nType, unsigned int nDictSize)
{
    MEMORY_STREAM stream = MakeStream(in);
    std::vector<char> work(STORM_WORK_SIZE);
    ::implode(MemoryRead, MemoryWrite, work.data(), &stream, &nType, &nDictSize);
    return stream.out;
}

unsigned int StormExplode(const BYTES& in, BYTES& out)
{
    MEMORY_STREAM stream = MakeStream(in);
    std::vector<char> work(STORM_WORK_SIZE);
    unsigned int nResult = ::explode(MemoryRead, MemoryWrite, work.data(), &stream);
    out = stream.out;
    return nResult;
}

struct STORM_CASE
{
    const char* szName;
    const char* szFile;
    unsigned int nType;
    unsigned int nDictSize;
};

void PrintTo(const STORM_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class DclStorm : public ::testing::TestWithParam<STORM_CASE>
{
protected:
    void SetUp() override
    {
        const STORM_CASE& c = GetParam();
        BYTES file = ReadBytes(c.szFile);
        ASSERT_FALSE(file.empty()) << c.szFile << " missing (Debian packages seabios and ovmf)";
        for (size_t nOff = 0; nOff < file.size(); nOff += PIECE_SIZE)
        {
            size_t nEnd = std::min(file.size(), nOff + PIECE_SIZE);
            m_pieces.emplace_back(file.begin() + nOff, file.begin() + nEnd);
        }
    }

    std::vector<BYTES> m_pieces;
};

TEST_P(DclStorm, OurStreamsRestoreWithStormLib)
{
    const STORM_CASE& c = GetParam();
    size_t nTheirs = 0;
    for (const BYTES& piece : m_pieces)
        nTheirs += StormImplode(piece, c.nType, c.nDictSize).size();
    size_t nOptimal = 0;
    for (unsigned int nParse : {dcl::CMP_PARSE_OPTIMAL, dcl::CMP_PARSE_LAZY})
    {
        size_t nOurs = 0;
        for (size_t i = 0; i < m_pieces.size(); i++)
        {
            SCOPED_TRACE("parse " + std::to_string(nParse) + ", piece " + std::to_string(i));
            BYTES stream = DclImplode(m_pieces[i], c.nType, c.nDictSize, 0, nParse);
            BYTES out;
            ASSERT_EQ(0u, StormExplode(stream, out));
            ASSERT_TRUE(out == m_pieces[i]);
            nOurs += stream.size();
        }
        // neither parse loses to StormLib's over a whole file; the lazy one (the backup's)
        // never beats the cheapest
        EXPECT_LE(nOurs, nTheirs) << "parse " << nParse;
        if (nParse == dcl::CMP_PARSE_OPTIMAL)
            nOptimal = nOurs;
        else
            EXPECT_GE(nOurs, nOptimal);
    }
}

TEST_P(DclStorm, StormLibStreamsRestoreWithOurs)
{
    const STORM_CASE& c = GetParam();
    for (size_t i = 0; i < m_pieces.size(); i++)
    {
        SCOPED_TRACE("piece " + std::to_string(i));
        BYTES stream = StormImplode(m_pieces[i], c.nType, c.nDictSize);
        BYTES out;
        ASSERT_EQ(dcl::CMP_NO_ERROR, DclExplode(stream, out));
        ASSERT_TRUE(out == m_pieces[i]);
    }
}

const STORM_CASE kCases[] = {
    {"SeaBiosBinary1K", DVK_TEST_SEABIOS, dcl::CMP_BINARY, 1024},
    {"SeaBiosBinary2K", DVK_TEST_SEABIOS, dcl::CMP_BINARY, 2048},
    {"SeaBiosBinary4K", DVK_TEST_SEABIOS, dcl::CMP_BINARY, 4096},
    {"SeaBiosAscii1K", DVK_TEST_SEABIOS, dcl::CMP_ASCII, 1024},
    {"SeaBiosAscii2K", DVK_TEST_SEABIOS, dcl::CMP_ASCII, 2048},
    {"SeaBiosAscii4K", DVK_TEST_SEABIOS, dcl::CMP_ASCII, 4096},
    {"OvmfBinary1K", DVK_TEST_OVMF, dcl::CMP_BINARY, 1024},
    {"OvmfBinary2K", DVK_TEST_OVMF, dcl::CMP_BINARY, 2048},
    {"OvmfBinary4K", DVK_TEST_OVMF, dcl::CMP_BINARY, 4096},
    {"OvmfAscii1K", DVK_TEST_OVMF, dcl::CMP_ASCII, 1024},
    {"OvmfAscii2K", DVK_TEST_OVMF, dcl::CMP_ASCII, 2048},
    {"OvmfAscii4K", DVK_TEST_OVMF, dcl::CMP_ASCII, 4096},
};

INSTANTIATE_TEST_SUITE_P(Firmware, DclStorm, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<STORM_CASE>& info)
                         { return std::string(info.param.szName); });

// Inputs made of runs and long repeats, the shapes that the encoder and the decoder take
// short cuts for: runs of one byte value (with the bytes after them), repeats of a few
// bytes, and copies of the longest length from every kind of distance.
BYTES Run(size_t nSize, unsigned char nByte)
{
    return BYTES(nSize, nByte);
}

BYTES Joined(std::initializer_list<BYTES> parts)
{
    BYTES data;
    for (const BYTES& part : parts)
        data.insert(data.end(), part.begin(), part.end());
    return data;
}

// A pattern of nPeriod bytes repeated to nSize bytes, between random bytes.
BYTES Repeats(size_t nPeriod, size_t nSize)
{
    BYTES pattern = RandomBytes(nPeriod, static_cast<unsigned int>(nPeriod));
    BYTES data = RandomBytes(100, 40);
    for (size_t i = 0; i < nSize; i++)
        data.push_back(pattern[i % nPeriod]);
    BYTES tail = RandomBytes(100, 41);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

// Random bytes, then the same 1100 bytes again nDist bytes after they started.
BYTES FarCopy(size_t nDist)
{
    BYTES data = RandomBytes(nDist + 1100, static_cast<unsigned int>(nDist));
    BYTES again = RandomBytes(nDist + 1100, static_cast<unsigned int>(nDist));
    data.resize(nDist);
    data.insert(data.end(), again.begin(), again.begin() + 1100);
    return data;
}

// Random bytes up to nStart, then nLen bytes repeated from nDist bytes back, then random bytes.
BYTES Repeated(size_t nStart, size_t nLen, size_t nDist)
{
    BYTES data = RandomBytes(nStart, static_cast<unsigned int>(nStart));
    for (size_t i = 0; i < nLen; i++)
        data.push_back(data[data.size() - nDist]);
    BYTES tail = RandomBytes(100, 52);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

struct SHAPE
{
    const char* szName;
    BYTES data;
};

void PrintTo(const SHAPE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const std::vector<SHAPE>& Shapes()
{
    static const std::vector<SHAPE> shapes = {
        {"Run5", Run(5, 0x00)},
        {"Run518", Run(518, 0xFF)},
        {"Run519", Run(519, 0x00)},
        {"Run1037", Run(1037, 0xFF)},
        {"Run70000", Run(70000, 0x00)},
        {"RunThenRandom", Joined({Run(600, 0x00), RandomBytes(300, 42)})},
        {"RandomRunRandom", Joined({RandomBytes(300, 43), Run(522, 0xFF), RandomBytes(300, 44)})},
        {"RunsOfTwoValues", Joined({Run(700, 0x00), Run(3, 0xFF), Run(700, 0x00), Run(1, 0x01),
                                    Run(519, 0xFF), Run(2, 0x00), Run(9, 0xFF)})},
        // a run across the end of the encoder's 32 KiB block
        {"RunAcrossBlocks",
         Joined({RandomBytes(32500, 45), Run(1000, 0xFF), RandomBytes(500, 46)})},
        {"Period2", Repeats(2, 2000)},
        {"Period3", Repeats(3, 2000)},
        {"Period5", Repeats(5, 2000)},
        {"Period7", Repeats(7, 2000)},
        {"Period8", Repeats(8, 2000)},
        {"Period15", Repeats(15, 2000)},
        {"Period16", Repeats(16, 2000)},
        {"Far17", FarCopy(17)},
        {"Far255", FarCopy(255)},
        {"Far1024", FarCopy(1024)},
        {"Far2048", FarCopy(2048)},
        {"Far4096", FarCopy(4096)},
        // one byte beyond the largest dictionary: the copy must come from nearer or be literals
        {"Far4097", FarCopy(4097)},
        // a run longer than the positions the chain keeps, then short runs of the same value
        // that match the run's last positions, and bytes that match what follows the run
        {"LongRunThenItsEnd",
         Joined({RandomBytes(200, 47), Run(9000, 0x00), RandomBytes(40, 48), Run(5, 0x00),
                 RandomBytes(40, 48), Run(3000, 0x00), RandomBytes(40, 48)})},
        // a copy of more than a longest length that ends just before, at and after the end
        // of the encoder's 32 KiB block
        {"RepeatToBlockEnd", Repeated(0x8000 - 1500, 1500, 3000)},
        {"RepeatAcrossBlockEnd", Repeated(0x8000 - 700, 1500, 3000)},
        {"RepeatFromBlockEnd", Repeated(0x8000, 1500, 3000)},
    };
    return shapes;
}

class DclStormShapes : public ::testing::TestWithParam<SHAPE>
{
};

TEST_P(DclStormShapes, RestoreBothWaysInEveryMode)
{
    const BYTES& data = GetParam().data;
    for (unsigned int nType : {dcl::CMP_BINARY, dcl::CMP_ASCII})
    {
        for (unsigned int nDictSize : {1024u, 2048u, 4096u})
        {
            SCOPED_TRACE("type " + std::to_string(nType) + ", dictionary " +
                         std::to_string(nDictSize));
            for (unsigned int nParse : {dcl::CMP_PARSE_OPTIMAL, dcl::CMP_PARSE_LAZY})
            {
                SCOPED_TRACE("parse " + std::to_string(nParse));
                BYTES out;
                ASSERT_EQ(0u, StormExplode(DclImplode(data, nType, nDictSize, 0, nParse), out));
                ASSERT_TRUE(out == data);
            }
            BYTES out;
            ASSERT_EQ(dcl::CMP_NO_ERROR, DclExplode(StormImplode(data, nType, nDictSize), out));
            ASSERT_TRUE(out == data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DclStormShapes, ::testing::ValuesIn(Shapes()),
                         [](const ::testing::TestParamInfo<SHAPE>& info)
                         { return std::string(info.param.szName); });

} // namespace
