// Which sectors a pass writing only what differs erases and programs: every byte of a
// sector counts, a sector that cannot be read is written, a skipped one is never read.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ChangedSectors.h"

namespace
{

const unsigned long kSectors = 4;
const unsigned long kLength = 16;

// Four sectors of 16 bytes in memory; one of them may refuse to be read.
class CMemoryFlash : public CFlashSectorSource
{
public:
    CMemoryFlash(const std::vector<unsigned char>& bytes, int nUnreadable)
        : CFlashSectorSource(kSectors, kLength), m_bytes(bytes), m_nUnreadable(nUnreadable)
    {
    }

    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override
    {
        m_reads.push_back(static_cast<int>(ulSector));
        if (static_cast<int>(ulSector) == m_nUnreadable)
            return 0;
        std::copy_n(m_bytes.begin() + ulSector * kLength, kLength, pBuffer);
        return 1;
    }

    std::vector<int> m_reads;

private:
    std::vector<unsigned char> m_bytes;
    int m_nUnreadable;
};

struct CHANGED_CASE
{
    const char* szName;
    int nChangedByte; // offset of the one byte of the flash that differs, -1 for none
    int nUnreadable;  // the sector that cannot be read, -1 for none
    std::vector<unsigned char> skipped;
    std::vector<unsigned char> changed;
    std::vector<int> reads;
};

void PrintTo(const CHANGED_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const CHANGED_CASE kCases[] = {
    {"AllEqual", -1, -1, {}, {0, 0, 0, 0}, {0, 1, 2, 3}},
    {"FirstByteOfTheFlash", 0, -1, {}, {1, 0, 0, 0}, {0, 1, 2, 3}},
    {"LastByteOfASector", 2 * 16 - 1, -1, {}, {0, 1, 0, 0}, {0, 1, 2, 3}},
    {"LastByteOfTheFlash", 4 * 16 - 1, -1, {}, {0, 0, 0, 1}, {0, 1, 2, 3}},
    {"UnreadableSectorIsWritten", -1, 2, {}, {0, 0, 1, 0}, {0, 1, 2, 3}},
    {"SkippedSectorIsNotRead", 2 * 16 + 5, 1, {0, 1, 1, 0}, {0, 0, 0, 0}, {0, 3}},
    // A skip list shorter than the flash covers the sectors it has.
    {"ShortSkipList", 3 * 16, -1, {1}, {0, 0, 0, 1}, {1, 2, 3}},
};

class ChangedSectorsTest : public ::testing::TestWithParam<CHANGED_CASE>
{
};

TEST_P(ChangedSectorsTest, MarksTheSectorsToWrite)
{
    const CHANGED_CASE& c = GetParam();
    std::vector<unsigned char> image(kSectors * kLength);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> bytes = image;
    if (c.nChangedByte >= 0)
        bytes[static_cast<size_t>(c.nChangedByte)] ^= 0x01;
    CMemoryFlash flash(bytes, c.nUnreadable);
    EXPECT_EQ(c.changed, DvkFindChangedSectors(flash, image.data(), c.skipped));
    EXPECT_EQ(c.reads, flash.m_reads);
}

INSTANTIATE_TEST_SUITE_P(Sectors, ChangedSectorsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CHANGED_CASE>& info)
                         { return std::string(info.param.szName); });

// Without an image nothing can be compared: the result is empty and nothing is read.
TEST(ChangedSectorsNoImageTest, GivesNothing)
{
    CMemoryFlash flash(std::vector<unsigned char>(kSectors * kLength), -1);
    EXPECT_TRUE(DvkFindChangedSectors(flash, nullptr, {}).empty());
    EXPECT_TRUE(flash.m_reads.empty());
}

} // namespace
