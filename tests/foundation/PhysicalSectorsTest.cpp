// CPhysicalSectors over a file that stands for the memory device, step by step: every read
// must give what a fresh read of the same range gives at that moment (DvkReadPhysicalDevice,
// one mapping per read), however the reads before it left the object's mapping: the flash
// rewritten under a kept mapping, the file cut below a mapped window, reads out of order,
// a flash that wraps at 4 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "PhysicalSectors.h"
#include "System.h"
#include "TestFiles.h"

namespace
{

const unsigned long long k4G = 0x100000000ULL;

enum STEP_KIND
{
    STEP_READ,  // read sector nArg through the object, compared with a fresh read
    STEP_WRITE, // rewrite sector nArg's bytes in the file
    STEP_CUT,   // cut the file to nArg sectors past the base
};

struct SECTOR_STEP
{
    STEP_KIND nKind;
    long nArg;
    int nExpected; // for a read: 1 when it must succeed
};

struct SECTORS_CASE
{
    const char* szName;
    uint32_t dwBase;
    int32_t nSectors;
    int32_t nSectorLength;
    unsigned long long ullFileSize;
    std::vector<SECTOR_STEP> steps;
};

void PrintTo(const SECTORS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const int32_t kSector = 0x1000;

const SECTORS_CASE SECTORS_CASES[] = {
    {"InOrderOverSeveralWindows",
     0x10000,
     40,
     kSector,
     0x10000 + 40 * kSector,
     {{STEP_READ, 0, 1},
      {STEP_READ, 1, 1},
      {STEP_READ, 15, 1},
      {STEP_READ, 16, 1},
      {STEP_READ, 17, 1},
      {STEP_READ, 39, 1},
      {STEP_READ, 40, 0}}},
    {"RewrittenUnderTheMapping",
     0x10000,
     40,
     kSector,
     0x10000 + 40 * kSector,
     {{STEP_READ, 0, 1},
      {STEP_WRITE, 0, 0},
      {STEP_READ, 0, 1},
      {STEP_WRITE, 3, 0},
      {STEP_READ, 3, 1},
      {STEP_READ, 2, 1},
      {STEP_WRITE, 2, 0},
      {STEP_READ, 2, 1}}},
    {"OutOfOrder",
     0x10000,
     40,
     kSector,
     0x10000 + 40 * kSector,
     {{STEP_READ, 39, 1},
      {STEP_READ, 5, 1},
      {STEP_READ, 4, 1},
      {STEP_READ, 30, 1},
      {STEP_WRITE, 4, 0},
      {STEP_READ, 4, 1},
      {STEP_READ, 0, 1}}},
    {"FileCutBelowTheWindow",
     0x10000,
     40,
     kSector,
     0x10000 + 40 * kSector,
     {{STEP_READ, 0, 1},
      {STEP_CUT, 2, 0},
      {STEP_READ, 1, 1},
      {STEP_READ, 2, 0},
      {STEP_READ, 10, 0},
      {STEP_READ, 0, 1}}},
    {"FileShorterThanTheFlash",
     0x10000,
     40,
     kSector,
     0x10000 + 3 * kSector + 100,
     {{STEP_READ, 0, 1}, {STEP_READ, 2, 1}, {STEP_READ, 3, 0}, {STEP_READ, 4, 0}}},
    {"FileGrowsBackAfterACut",
     0x10000,
     40,
     kSector,
     0x10000 + 40 * kSector,
     {{STEP_CUT, 1, 0},
      {STEP_READ, 0, 1},
      {STEP_READ, 1, 0},
      {STEP_CUT, 40, 0},
      {STEP_WRITE, 1, 0},
      {STEP_READ, 1, 1},
      {STEP_READ, 39, 1}}},
    {"BaseOffAPageBoundary",
     0x10100,
     20,
     kSector,
     0x10100 + 20 * kSector,
     {{STEP_READ, 0, 1},
      {STEP_READ, 1, 1},
      {STEP_WRITE, 1, 0},
      {STEP_READ, 1, 1},
      {STEP_READ, 19, 1}}},
    {"SectorsOfSixtyFourKiB",
     0x20000,
     20,
     0x10000,
     0x20000 + 20 * 0x10000ULL,
     {{STEP_READ, 0, 1},
      {STEP_READ, 17, 1},
      {STEP_WRITE, 17, 0},
      {STEP_READ, 17, 1},
      {STEP_READ, 19, 1}}},
    // The last sector ends at 4 GiB; the next address wraps to 0.
    {"FlashEndingAt4G",
     static_cast<uint32_t>(k4G - 2 * kSector),
     2,
     kSector,
     k4G + kSector,
     {{STEP_READ, 0, 1}, {STEP_READ, 1, 1}, {STEP_WRITE, 1, 0}, {STEP_READ, 1, 1}}},
    {"FlashWrappingAt4G",
     static_cast<uint32_t>(k4G - kSector),
     3,
     kSector,
     k4G + kSector,
     {{STEP_READ, 0, 1},
      {STEP_READ, 1, 1},
      {STEP_READ, 2, 1},
      {STEP_WRITE, 1, 0},
      {STEP_READ, 1, 1},
      {STEP_READ, 0, 1}}},
};

class PhysicalSectorsTest : public ::testing::TestWithParam<SECTORS_CASE>
{
};

// Fills sector nSector's range of the file with bytes that name the sector and the round.
void WriteSector(int fd, uint32_t dwAddress, int32_t nLength, int nRound)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(nLength));
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<unsigned char>((dwAddress >> 12) + i * 7 + nRound * 31);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(dwAddress)));
}

TEST_P(PhysicalSectorsTest, EveryReadSeesTheFileAsItIsNow)
{
    const SECTORS_CASE& c = GetParam();
    const int fd = DvkOpenUnnamedTempFile("dvksect-");
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(c.ullFileSize)));
    auto address = [&](long nSector)
    { return c.dwBase + static_cast<uint32_t>(nSector) * static_cast<uint32_t>(c.nSectorLength); };
    for (long nSector = 0; nSector < c.nSectors; nSector++)
        if (address(nSector) + static_cast<unsigned long long>(c.nSectorLength) <= c.ullFileSize)
            WriteSector(fd, address(nSector), c.nSectorLength, 0);
    const std::string sDevice = "/proc/self/fd/" + std::to_string(fd);

    CPhysicalSectors flash(c.dwBase, c.nSectors, c.nSectorLength, sDevice.c_str());
    int nRound = 0;
    for (size_t nStep = 0; nStep < c.steps.size(); nStep++)
    {
        const SECTOR_STEP& step = c.steps[nStep];
        SCOPED_TRACE("step " + std::to_string(nStep));
        if (step.nKind == STEP_WRITE)
            WriteSector(fd, address(step.nArg), c.nSectorLength, ++nRound);
        else if (step.nKind == STEP_CUT)
            ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(
                                           c.dwBase + static_cast<unsigned long long>(step.nArg) *
                                                          c.nSectorLength)));
        else
        {
            std::vector<unsigned char> got(static_cast<size_t>(c.nSectorLength), 0xA5);
            std::vector<unsigned char> fresh(got.size(), 0xA5);
            const int nFresh = step.nArg < c.nSectors
                                   ? DvkReadPhysicalDevice(sDevice.c_str(), address(step.nArg),
                                                           fresh.data(), c.nSectorLength)
                                   : 0;
            ASSERT_EQ(step.nExpected, nFresh) << "the table's expectation";
            EXPECT_EQ(step.nExpected,
                      flash.ReadSector(static_cast<unsigned long>(step.nArg), got.data()));
            EXPECT_TRUE(fresh == got) << "sector " << step.nArg << " differs from a fresh read";
        }
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Steps, PhysicalSectorsTest, ::testing::ValuesIn(SECTORS_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(PhysicalSectors, MissingDeviceGivesNoRead)
{
    CPhysicalSectors flash(0, 2, kSector, "/nonexistent/dvk-memory");
    std::vector<unsigned char> got(kSector, 0xA5);
    EXPECT_EQ(0, flash.ReadSector(0, got.data()));
    EXPECT_EQ(0xA5, got[0]);
}

} // namespace
