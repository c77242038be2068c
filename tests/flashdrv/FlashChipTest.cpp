// The emulated chip's command decoding and status reads, driven cycle by cycle.
#include "FlashChip.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

const uint32_t SECTOR_SIZE = 0x10000;
const unsigned char PATTERN = 0x0F;

using CYCLES = std::vector<std::pair<uint32_t, unsigned char>>;

const CYCLES UNLOCK = {{0x555, 0xAA}, {0x2AA, 0x55}};

CYCLES Join(std::initializer_list<CYCLES> parts)
{
    CYCLES cycles;
    for (const auto& part : parts)
        cycles.insert(cycles.end(), part.begin(), part.end());
    return cycles;
}

struct COMMAND_CASE
{
    const char* szName;
    CYCLES cycles;
    CYCLES changes;          // cells that hold a new value afterwards
    int nErasedSector;       // -1: none
    bool bStaysBusy = false; // the operation does not complete
};

const COMMAND_CASE COMMAND_CASES[] = {
    {"ProgramClearsBits", Join({UNLOCK, {{0x555, 0xA0}, {0x10, 0x03}}}), {{0x10, 0x03}}, -1},
    // Bits only clear: data with a 1 over a 0 leaves old AND data and never completes.
    {"ProgramCannotSetBits",
     Join({UNLOCK, {{0x555, 0xA0}, {0x10, 0xF3}}}),
     {{0x10, 0x03}},
     -1,
     true},
    {"UnlockDecodesLowAddressBits",
     {{0x10555, 0xAA}, {0x102AA, 0x55}, {0x10555, 0xA0}, {0x10010, 0x00}},
     {{0x10010, 0x00}},
     -1},
    {"EraseTheAddressedSectorOnly",
     Join({UNLOCK, {{0x555, 0x80}}, UNLOCK, {{0x10005, 0x30}}}),
     {},
     1},
    {"WrongFirstUnlock", {{0x555, 0xAB}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x10, 0x00}}, {}, -1},
    {"WrongSecondUnlockAddress",
     {{0x555, 0xAA}, {0x2AB, 0x55}, {0x555, 0xA0}, {0x10, 0x00}},
     {},
     -1},
    {"UnknownCommand", Join({UNLOCK, {{0x555, 0x90}, {0x10, 0x00}}}), {}, -1},
    {"ResetInsideSequence", Join({UNLOCK, {{0, 0xF0}, {0x555, 0xA0}, {0x10, 0x00}}}), {}, -1},
    {"EraseWithoutSecondUnlock", Join({UNLOCK, {{0x555, 0x80}, {0, 0x30}}}), {}, -1},
    {"EraseWrongConfirmCode", Join({UNLOCK, {{0x555, 0x80}}, UNLOCK, {{0, 0x31}}}), {}, -1},
    {"ProgramOutsideTheArray", Join({UNLOCK, {{0x555, 0xA0}, {0x30000, 0x00}}}), {}, -1},
};

void PrintTo(const COMMAND_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

class FlashChipCommandTest : public ::testing::TestWithParam<COMMAND_CASE>
{
};

TEST_P(FlashChipCommandTest, ChangesExactlyWhatTheSequenceCommands)
{
    const COMMAND_CASE& test = GetParam();
    std::vector<unsigned char> cells(2 * SECTOR_SIZE, PATTERN);
    CFlashChip chip(cells.data(), static_cast<uint32_t>(cells.size()), SECTOR_SIZE);
    for (const auto& cycle : test.cycles)
        chip.Write(cycle.first, cycle.second);
    chip.Read(0); // a zero-latency operation completes at its first read
    EXPECT_EQ(chip.IsBusy(), test.bStaysBusy);

    std::vector<unsigned char> expected(cells.size(), PATTERN);
    if (test.nErasedSector >= 0)
        std::fill_n(expected.begin() + test.nErasedSector * SECTOR_SIZE, SECTOR_SIZE, 0xFF);
    for (const auto& change : test.changes)
        expected[change.first] = change.second;
    EXPECT_EQ(cells, expected);
}

INSTANTIATE_TEST_SUITE_P(Sequences, FlashChipCommandTest, ::testing::ValuesIn(COMMAND_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

void StartProgram(CFlashChip& chip, uint32_t nOffset, unsigned char byData)
{
    for (const auto& cycle : Join({UNLOCK, {{0x555, 0xA0}, {nOffset, byData}}}))
        chip.Write(cycle.first, cycle.second);
}

TEST(FlashChipStatusTest, BusyReadsShowInvertedDq7AndToggleDq6)
{
    std::vector<unsigned char> cells(SECTOR_SIZE, 0xFF);
    CFlashChip chip(cells.data(), SECTOR_SIZE);
    CFlashChip::SETTINGS settings;
    settings.nBusyReads = 2;
    chip.Configure(settings);

    StartProgram(chip, 7, 0x00);
    const unsigned char byFirst = chip.Read(100); // status at any address
    const unsigned char bySecond = chip.Read(7);
    EXPECT_EQ(byFirst & 0xA0, 0x80);
    EXPECT_EQ(bySecond & 0xA0, 0x80);
    EXPECT_EQ((byFirst ^ bySecond) & 0x40, 0x40);
    EXPECT_EQ(cells[7], 0xFF); // not yet programmed
    EXPECT_EQ(chip.Read(7), 0x00);

    for (const auto& cycle : Join({UNLOCK, {{0x555, 0x80}}, UNLOCK, {{0, 0x30}}}))
        chip.Write(cycle.first, cycle.second);
    EXPECT_EQ(chip.Read(0) & 0xA0, 0x00);
    EXPECT_EQ(chip.Read(0) & 0xA0, 0x00);
    EXPECT_EQ(chip.Read(7), 0xFF);
}

// A program operation that cannot reach its data.
struct LIMIT_CASE
{
    const char* szName;
    unsigned char byCell;  // the cell before
    unsigned char byStuck; // its stuck bits
    unsigned char byData;
    unsigned char byAfter; // the cell once the chip is reset
};

const LIMIT_CASE LIMIT_CASES[] = {
    {"StuckBit", 0xFF, 0x04, 0x00, 0x04},
    {"SetsBit7", 0x00, 0x00, 0x80, 0x00},
    {"SetsBit0ClearsOthers", 0x5A, 0x00, 0x13, 0x12},
};

void PrintTo(const LIMIT_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

class FlashChipLimitTest : public ::testing::TestWithParam<LIMIT_CASE>
{
};

// DQ7 keeps the complement of the data's bit 7 throughout, DQ5 joins it at the limit.
TEST_P(FlashChipLimitTest, PastItsLimitShowsDq5UntilReset)
{
    const LIMIT_CASE& test = GetParam();
    std::vector<unsigned char> cells(SECTOR_SIZE, 0xFF);
    cells[5] = test.byCell;
    CFlashChip chip(cells.data(), SECTOR_SIZE);
    CFlashChip::SETTINGS settings;
    settings.nLimitReads = 3;
    if (test.byStuck != 0)
    {
        settings.nStuckOffset = 5;
        settings.byStuckMask = test.byStuck;
    }
    chip.Configure(settings);

    StartProgram(chip, 5, test.byData);
    const int nDq7 = ~test.byData & 0x80;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chip.Read(5) & 0xA0, nDq7) << "read " << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chip.Read(5) & 0xA0, nDq7 | 0x20) << "read " << i;
    StartProgram(chip, 6, 0x00); // ignored while the failed operation stands
    EXPECT_TRUE(chip.IsBusy());
    chip.Write(0, 0xF0);
    EXPECT_FALSE(chip.IsBusy());
    EXPECT_EQ(chip.Read(5), test.byAfter);
    EXPECT_EQ(chip.Read(6), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Faults, FlashChipLimitTest, ::testing::ValuesIn(LIMIT_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
