// The emulated chip's command decoding (per part) and status reads, driven cycle by
// cycle with the datasheets' values.
#include "FlashChip.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// Feeds bus cycles to an emulated flash chip and checks the cells, the busy state and the status
// bits that result. Tables of cases drive the command, part and limit tests; the recording and
// remaining status tests stand alone. Each test owns a byte vector that the chip works on in
// place, so results can be read through the chip or straight from the vector. An operation started
// by writes stays pending until reads finish it or a reset ends it, so the order of writes, reads
// and checks matters throughout.
const uint32_t SECTOR_SIZE = 0x10000;
// Mixed ones and zeros, so that an erase (to 0xFF) and a program (0x0F AND 0x03 = 0x03) both show
// against untouched cells.
const unsigned char PATTERN = 0x0F;

using CYCLES = std::vector<std::pair<uint32_t, unsigned char>>;

const CYCLES UNLOCK = {{0x555, 0xAA}, {0x2AA, 0x55}};

// The parts are appended in the order given, which is the order the chip sees them on the bus.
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
    // Holds final cell values, not the data written: programming 0xF3 over 0x0F is listed as 0x03.
    CYCLES changes;           // cells that hold a new value afterwards
    // Index of a sector, not an address: a confirm cycle at 0x10005 lies in sector 1.
    int nErasedSector;        // -1: none
    bool bStaysBusy = false;  // the operation does not complete
    bool bChipErased = false; // every cell erased
};

// A case with no changes, sector -1 and both flags false expects a refused sequence: every cell
// still PATTERN and the chip idle. The array ends at 0x20000, so 0x30000 falls outside it. 0x10555
// and 0x102AA unlock because their low bits are 0x555 and 0x2AA.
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
    // 0x30 erases the sector it is written in, 0x10 at the first unlock address the chip.
    {"SectorEraseAtTheUnlockAddress",
     Join({UNLOCK, {{0x555, 0x80}}, UNLOCK, {{0x555, 0x30}}}),
     {},
     0},
    {"ChipEraseClearsEverySector",
     Join({UNLOCK, {{0x555, 0x80}}, UNLOCK, {{0x555, 0x10}}}),
     {},
     -1,
     false,
     true},
    {"ChipEraseCodeInsideASector",
     Join({UNLOCK, {{0x555, 0x80}}, UNLOCK, {{0x10005, 0x10}}}),
     {},
     -1},
    {"ChipEraseWithoutSecondUnlock", Join({UNLOCK, {{0x555, 0x80}, {0x555, 0x10}}}), {}, -1},
    {"EraseSetupAwayFromTheUnlockAddress",
     Join({UNLOCK, {{0x556, 0x80}}, UNLOCK, {{0, 0x30}}}),
     {},
     -1},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the case name instead of raw bytes.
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
    // Two sectors, so that erasing one also shows whether the other was left alone.
    std::vector<unsigned char> cells(2 * SECTOR_SIZE, PATTERN);
    CFlashChip chip(cells.data(), static_cast<uint32_t>(cells.size()), SECTOR_SIZE);
    for (const auto& cycle : test.cycles)
        chip.Write(cycle.first, cycle.second);
    chip.Read(0); // a zero-latency operation completes at its first read
    // Checked after the read above, because before it even a successful operation still counts as
    // busy.
    EXPECT_EQ(chip.IsBusy(), test.bStaysBusy);

    // The expected image covers the whole array, so a stray write anywhere fails the case, not
    // just a wrong value at the target.
    std::vector<unsigned char> expected(cells.size(), test.bChipErased ? 0xFF : PATTERN);
    if (test.nErasedSector >= 0)
        std::fill_n(expected.begin() + test.nErasedSector * SECTOR_SIZE, SECTOR_SIZE, 0xFF);
    for (const auto& change : test.changes)
        expected[change.first] = change.second;
    EXPECT_EQ(cells, expected);
}

// The case name becomes part of the test name, so each szName must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, FlashChipCommandTest, ::testing::ValuesIn(COMMAND_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// Each part decodes its own unlock addresses on its own address bits; the rest are
// "don't care".
struct PART_CASE
{
    const char* szName;
    const CFlashChip::PART* pPart;
    uint32_t nUnlock1;
    uint32_t nUnlock2;
    // Whether both the program and the erase sequence are expected to work with these addresses.
    bool bTaken;
};

void PrintTo(const PART_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

// The 29F rows compare 11 address bits: 0x5555 AND 0x7FF = 0x555. The 39SF rows compare 15:
// 0x15555 AND 0x7FFF = 0x5555, whereas 0x555 lacks the upper bits and is refused.
const PART_CASE PART_CASES[] = {
    {"Part29FOwnAddresses", &CFlashChip::PART_29F, 0x555, 0x2AA, true},
    {"Part29FIgnoresA11Up", &CFlashChip::PART_29F, 0x5555, 0x2AAA, true},
    {"Part29FWrongSecondAddress", &CFlashChip::PART_29F, 0x555, 0x2AB, false},
    {"Part29FWrongFirstAddress", &CFlashChip::PART_29F, 0x554, 0x2AA, false},
    {"Part39SFOwnAddresses", &CFlashChip::PART_39SF, 0x5555, 0x2AAA, true},
    {"Part39SFIgnoresA15Up", &CFlashChip::PART_39SF, 0x15555, 0x12AAA, true},
    {"Part39SFRefuses29FAddresses", &CFlashChip::PART_39SF, 0x555, 0x2AA, false},
};

class FlashChipPartTest : public ::testing::TestWithParam<PART_CASE>
{
};

TEST_P(FlashChipPartTest, TakesItsOwnUnlockAddressesOnly)
{
    const PART_CASE& test = GetParam();
    std::vector<unsigned char> cells(2 * SECTOR_SIZE, 0xFF);
    CFlashChip chip(cells.data(), static_cast<uint32_t>(cells.size()), SECTOR_SIZE, *test.pPart);
    const CYCLES program = {
        {test.nUnlock1, 0xAA}, {test.nUnlock2, 0x55}, {test.nUnlock1, 0xA0}, {0x10010, 0x12}};
    for (const auto& cycle : program)
        chip.Write(cycle.first, cycle.second);
    // This read also completes the program; without it the chip would still be busy and ignore the
    // erase cycles that follow.
    EXPECT_EQ(chip.Read(0x10010), test.bTaken ? 0x12 : 0xFF);
    const CYCLES erase = {{test.nUnlock1, 0xAA}, {test.nUnlock2, 0x55}, {test.nUnlock1, 0x80},
                          {test.nUnlock1, 0xAA}, {test.nUnlock2, 0x55}, {0x10000, 0x30}};
    // Set directly in the array, bypassing the chip, so that an erase has a zero to turn into 0xFF
    // and a refused one leaves it at 0x00.
    cells[0x10020] = 0x00;
    for (const auto& cycle : erase)
        chip.Write(cycle.first, cycle.second);
    chip.Read(0x10000);
    EXPECT_EQ(cells[0x10020], test.bTaken ? 0xFF : 0x00);
    EXPECT_FALSE(chip.IsBusy());
}

INSTANTIATE_TEST_SUITE_P(Parts, FlashChipPartTest, ::testing::ValuesIn(PART_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// Recording keeps every bus cycle; with it off the chip keeps nothing.
TEST(FlashChipRecordTest, RecordsCyclesOnlyWhenAskedTo)
{
    std::vector<unsigned char> cells(SECTOR_SIZE, 0xFF);
    CFlashChip chip(cells.data(), SECTOR_SIZE);
    const CYCLES program = Join({UNLOCK, {{0x555, 0xA0}, {0x20, 0x00}}});
    for (const auto& cycle : program)
        chip.Write(cycle.first, cycle.second);
    // Finishes the first program, so that the same sequence is taken again once recording is on.
    chip.Read(0x20);
    EXPECT_TRUE(chip.Accesses().empty());

    chip.Record(true);
    for (const auto& cycle : program)
        chip.Write(cycle.first, cycle.second);
    chip.Read(0x20);
    chip.Read(0x20);
    // Four writes plus one entry for both reads, which share an offset and return the same 0x00.
    // ASSERT stops the test here, since the checks below index up to entry 4.
    ASSERT_EQ(chip.Accesses().size(), 5u);
    for (size_t i = 0; i < program.size(); ++i)
    {
        EXPECT_TRUE(chip.Accesses()[i].bWrite);
        EXPECT_EQ(chip.Accesses()[i].nOffset, program[i].first);
        EXPECT_EQ(chip.Accesses()[i].byData, program[i].second);
    }
    EXPECT_FALSE(chip.Accesses()[4].bWrite);
    EXPECT_EQ(chip.Accesses()[4].nCount, 2u);
    EXPECT_EQ(chip.Accesses()[4].byData, 0x00);
}

// A program that completes at once still answers as busy until it is read: a command
// written before that read is not taken.
TEST(FlashChipStatusTest, InstantProgramIgnoresCyclesUntilRead)
{
    std::vector<unsigned char> cells(SECTOR_SIZE, 0xFF);
    CFlashChip chip(cells.data(), SECTOR_SIZE);
    for (const auto& cycle :
         Join({UNLOCK, {{0x555, 0xA0}, {0x20, 0x0F}}, UNLOCK, {{0x555, 0xA0}, {0x21, 0x00}}}))
        chip.Write(cycle.first, cycle.second);
    EXPECT_TRUE(chip.IsBusy());
    EXPECT_EQ(chip.Read(0x20), 0x0F);
    EXPECT_FALSE(chip.IsBusy());
    // The second sequence was dropped, not queued: finishing the first program does not start it.
    EXPECT_EQ(chip.Read(0x21), 0xFF);
}

// Leaves the operation pending, since it makes no read; callers decide when it advances. The
// unlock addresses suit the chip's default part.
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
    // Two reads return status and the third returns the data, for the program and again for the
    // erase below.
    settings.nBusyReads = 2;
    chip.Configure(settings);

    StartProgram(chip, 7, 0x00);
    const unsigned char byFirst = chip.Read(100); // status at any address
    const unsigned char bySecond = chip.Read(7);
    // The mask 0xA0 keeps DQ7 and DQ5. Data 0x00 has bit 7 clear, so DQ7 reads 1, and DQ5 stays 0
    // because no limit has passed.
    EXPECT_EQ(byFirst & 0xA0, 0x80);
    EXPECT_EQ(bySecond & 0xA0, 0x80);
    EXPECT_EQ((byFirst ^ bySecond) & 0x40, 0x40);
    EXPECT_EQ(cells[7], 0xFF); // not yet programmed
    EXPECT_EQ(chip.Read(7), 0x00);

    for (const auto& cycle : Join({UNLOCK, {{0x555, 0x80}}, UNLOCK, {{0, 0x30}}}))
        chip.Write(cycle.first, cycle.second);
    // An erase aims at 0xFF, whose bit 7 is 1, so DQ7 reads 0 until it completes.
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

// byAfter is byCell AND byData, plus the stuck bits: 0x5A AND 0x13 = 0x12, where bit 0 is wanted
// but cannot be set.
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
    // Must match the count of the first read loop below, which expects DQ5 clear for exactly this
    // many reads.
    settings.nLimitReads = 3;
    if (test.byStuck != 0)
    {
        settings.nStuckOffset = 5;
        settings.byStuckMask = test.byStuck;
    }
    chip.Configure(settings);

    StartProgram(chip, 5, test.byData);
    // The complement is taken as an int, so the mask is needed to keep bit 7 alone: data 0x80
    // gives 0, data 0x13 gives 0x80.
    const int nDq7 = ~test.byData & 0x80;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chip.Read(5) & 0xA0, nDq7) << "read " << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chip.Read(5) & 0xA0, nDq7 | 0x20) << "read " << i;
    StartProgram(chip, 6, 0x00); // ignored while the failed operation stands
    EXPECT_TRUE(chip.IsBusy());
    chip.Write(0, 0xF0);
    // No read comes between, so the reset itself ends the operation; the next reads then return
    // cells instead of status.
    EXPECT_FALSE(chip.IsBusy());
    EXPECT_EQ(chip.Read(5), test.byAfter);
    EXPECT_EQ(chip.Read(6), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Faults, FlashChipLimitTest, ::testing::ValuesIn(LIMIT_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
