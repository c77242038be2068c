// The flash geometry the simulated driver takes from the machine file: the window and
// the part's physical sectors, and what makes a file unusable.
#include "SimFlashGeometry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

// Feeds the text of a machine file line by line to a fresh CSimFlashGeometry and only then asks
// whether the result is sound, since a missing key shows only once every line has been read. Sound
// rows go on to compare base, size and sector size. A separate test checks that loading a path
// that does not exist returns 0.
struct GEOMETRY_CASE
{
    const char* szName;
    const char* szFile;
    int bSound;
    uint32_t nBase;
    uint32_t nSize;
    uint32_t nSector;
};

void PrintTo(const GEOMETRY_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

// The rows around 4 GiB differ by one byte: 0xFFFF0000 + 0x10000 ends exactly at 0x100000000 and
// is accepted, 0x10001 goes past it and is not. In unsound rows the three numbers are fillers.
const GEOMETRY_CASE GEOMETRY_CASES[] = {
    {"AsDvksimWritesIt",
     "dvksim=1\nphysmem_size=4294967296\nflash_base=0xFFF80000\nflash_size=524288\n"
     "flash_sector=32768\nsmbios_entry=0xF0000\n",
     1, 0xFFF80000, 0x80000, 0x8000},
    {"SectorDefaultsTo64KiB", "flash_base=0xFFF80000\nflash_size=524288\n", 1, 0xFFF80000, 0x80000,
     0x10000},
    {"WindowEndingAt4GiB", "flash_base=0xFFFF0000\nflash_size=0x10000\n", 1, 0xFFFF0000, 0x10000,
     0x10000},
    {"NoBase", "flash_size=524288\n", 0, 0, 0, 0},
    {"NoSize", "flash_base=0xFFF80000\n", 0, 0, 0, 0},
    {"EmptyWindow", "flash_base=0xFFF80000\nflash_size=0\n", 0, 0, 0, 0},
    {"WindowPast4GiB", "flash_base=0xFFFF0000\nflash_size=0x10001\n", 0, 0, 0, 0},
    {"SectorZero", "flash_base=0xFFF80000\nflash_size=524288\nflash_sector=0\n", 0, 0, 0, 0},
    {"SectorNotANumber", "flash_base=0xFFF80000\nflash_size=524288\nflash_sector=64K\n", 0, 0, 0,
     0},
    {"SizeWithTrailingText", "flash_base=0xFFF80000\nflash_size=524288 bytes\n", 0, 0, 0, 0},
};

class SimFlashGeometryTest : public ::testing::TestWithParam<GEOMETRY_CASE>
{
};

TEST_P(SimFlashGeometryTest, ReadsTheMachineFile)
{
    const GEOMETRY_CASE& test = GetParam();
    CSimFlashGeometry geometry;
    std::istringstream lines(test.szFile);
    // getline drops the newline, so it is put back to give the parser a terminated line.
    for (std::string sLine; std::getline(lines, sLine);)
        geometry.ParseLine((sLine + "\n").c_str());
    ASSERT_EQ(geometry.IsSound(), test.bSound);
    // An unsound geometry has no expected values, so its getters are not called.
    if (!test.bSound)
        return;
    EXPECT_EQ(geometry.Base(), test.nBase);
    EXPECT_EQ(geometry.Size(), test.nSize);
    EXPECT_EQ(geometry.SectorSize(), test.nSector);
}

INSTANTIATE_TEST_SUITE_P(Files, SimFlashGeometryTest, ::testing::ValuesIn(GEOMETRY_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(SimFlashGeometryFileTest, MissingFileIsUnsound)
{
    CSimFlashGeometry geometry;
    EXPECT_EQ(geometry.Load("/nonexistent/machine"), 0);
}

} // namespace
