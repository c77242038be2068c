// Interoperability with an independent implementation of the format,
// StormLib (libstorm.so): what it compresses our decoder restores, and what
// our encoder writes it restores, in every literal mode and dictionary size,
// on real firmware cut into 64 KiB pieces.
#include "DclTestData.h"
#include "StormDcl.h"
#include "dcl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

} // namespace
