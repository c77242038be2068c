// CDigestingSectors: the flash's digest out of the reads of a pass that reads it anyway, for
// reads in order, again, from the start again, with a gap, ahead of the order, or failing;
// the oracle is the digest of the whole flash at once.
#include "DigestingSectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const unsigned long kSectors = 8;
const unsigned long kLength = 4096;

class CPatternFlash : public CFlashSectorSource
{
public:
    explicit CPatternFlash(long nFailAt) : CFlashSectorSource(kSectors, kLength), m_nFailAt(nFailAt)
    {
        m_data.resize(kSectors * kLength);
        for (size_t i = 0; i < m_data.size(); i++)
            m_data[i] = static_cast<unsigned char>((i * 31) ^ (i >> 9));
    }
    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override
    {
        if (static_cast<long>(ulSector) == m_nFailAt || ulSector >= kSectors)
            return 0;
        memcpy(pBuffer, m_data.data() + ulSector * kLength, kLength);
        return 1;
    }
    std::string WholeSha256() const
    {
        unsigned char abyDigest[DVK_SHA256_BYTES];
        return CSha256::Digest(m_data.data(), m_data.size(), abyDigest) ? DvkSha256Hex(abyDigest)
                                                                        : std::string();
    }

private:
    std::vector<unsigned char> m_data;
    long m_nFailAt;
};

std::vector<unsigned long> Range(unsigned long ulFirst, unsigned long ulEnd)
{
    std::vector<unsigned long> sectors;
    for (unsigned long ul = ulFirst; ul < ulEnd; ul++)
        sectors.push_back(ul);
    return sectors;
}

std::vector<unsigned long> Join(std::vector<unsigned long> a, const std::vector<unsigned long>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DIGEST_CASE
{
    const char* szName;
    std::vector<unsigned long> reads; // the sectors read, in this order
    long nFailAt;                     // the sector whose reads fail; -1: none
    bool bDigest;                     // the whole flash's digest comes out
};

void PrintTo(const DIGEST_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const DIGEST_CASE kCases[] = {
    {"InOrder", Range(0, kSectors), -1, true},
    {"EachSectorTwice", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}, -1, true},
    // A comparison stopped at a difference, then the next one from the start.
    {"FromTheStartAgain", Join(Range(0, 3), Range(0, kSectors)), -1, true},
    {"ThenEveryOneAgain", Join(Range(0, kSectors), Range(0, kSectors)), -1, true},
    {"OneLeftOut", Join(Range(0, 5), Range(6, kSectors)), -1, false},
    {"FirstReadLast", Join(Range(1, kSectors), {0}), -1, false},
    {"NoneRead", {}, -1, false},
    {"OneFails", Range(0, kSectors), 3, false},
    {"OneFailsThenTheRestIsRead", Join(Range(0, 3), Range(4, kSectors)), 3, false},
};

class DigestingSectorsTest : public ::testing::TestWithParam<DIGEST_CASE>
{
};

TEST_P(DigestingSectorsTest, GivesTheWholeFlashsDigestOnlyWhenEverySectorWentInInOrder)
{
    const DIGEST_CASE& c = GetParam();
    CPatternFlash flash(c.nFailAt);
    CDigestingSectors digesting(flash);
    ASSERT_EQ(kSectors, digesting.GetNumSectors());
    ASSERT_EQ(kLength, digesting.GetSectorLength());
    std::vector<unsigned char> sector(kLength);
    std::vector<unsigned char> expected(kLength);
    for (unsigned long ulSector : c.reads)
    {
        // Every read passes through unchanged.
        const int bRead = flash.ReadSector(ulSector, expected.data());
        ASSERT_EQ(bRead, digesting.ReadSector(ulSector, sector.data())) << ulSector;
        if (bRead)
        {
            ASSERT_EQ(expected, sector) << ulSector;
        }
    }
    const std::string sDigest = digesting.GetSha256();
    EXPECT_EQ(c.bDigest ? flash.WholeSha256() : std::string(), sDigest);
    // A pass over every sector after that changes a digest given out in nothing, and
    // completes one that was missing, unless a sector cannot be read.
    for (unsigned long ulSector : Range(0, kSectors))
        digesting.ReadSector(ulSector, sector.data());
    EXPECT_EQ(c.nFailAt < 0 ? flash.WholeSha256() : std::string(), digesting.GetSha256());
}

INSTANTIATE_TEST_SUITE_P(Reads, DigestingSectorsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DIGEST_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
