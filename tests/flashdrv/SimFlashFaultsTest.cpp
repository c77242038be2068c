// The simulated flash's faults file: each key reaches the chip settings of the sector
// it addresses, and malformed lines change nothing.
#include "SimFlashFaults.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Parses one line into a fresh CSimFlashFaults, checks whether the line was taken, then asks for
// the chip settings of one fixed sector and hands them to the row's own check. Rows with a refused
// line go through the same path, so their check proves that the default is still in place. The
// table drives one parameterised test, and a separate test covers loading from a path that does
// not exist. Each case builds its own object, so the order of the rows does not matter.
const uint32_t SECTOR = 0xFFF90000;
// With this length the sector runs from 0xFFF90000 to 0xFFF9FFFF. The rows test both edges: an
// address of 0xfff9ffff gives offset 0xFFFF, while 0xfffa0000 is already outside and leaves the
// offset at -1.
const uint32_t LENGTH = 0x10000;

struct FAULT_LINE_CASE
{
    const char* szName;
    const char* szLine;
    int bTaken;
    // Gets the parser object as well as the settings because the time-out is read from the faults,
    // not from a sector's settings. As a plain function pointer it accepts only lambdas that
    // capture nothing.
    void (*pfnExpect)(const CFlashChip::SETTINGS& settings, const CSimFlashFaults& faults);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FAULT_LINE_CASE; without it a failure would print the row as raw bytes.
void PrintTo(const FAULT_LINE_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

const FAULT_LINE_CASE FAULT_LINE_CASES[] = {
    {"BusyReads", "flash.busy_reads=12\n", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nBusyReads, 12u); }},
    {"BlanksAndComment", "  flash.limit_reads = 0x40  # short limit\n", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nLimitReads, 64u); }},
    {"NeverCompletesProgram", "flash.never_completes=program", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&)
     { EXPECT_EQ(s.nNeverCompletes, CFlashChip::OPERATION_PROGRAM); }},
    {"NeverCompletesBoth", "flash.never_completes=both", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) {
         // The two operations are flags in one mask, so "both" must set the two together.
         EXPECT_EQ(s.nNeverCompletes, CFlashChip::OPERATION_ERASE | CFlashChip::OPERATION_PROGRAM);
     }},
    {"Dq5Glitch", "flash.dq5_glitch=1", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_TRUE(s.bDq5Glitch); }},
    {"StuckBitInThisSector", "flash.stuck_bit=0xfff90010:7", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&)
     {
         // The setting is relative to the sector: 0xfff90010 - 0xfff90000 = 0x10. Bit number 7
         // becomes the mask 1 << 7 = 0x80.
         EXPECT_EQ(s.nStuckOffset, 0x10);
         EXPECT_EQ(s.byStuckMask, 0x80);
     }},
    {"StuckBitInAnotherSector", "flash.stuck_bit=0xfff80010:7", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nStuckOffset, -1); }},
    {"EraseFailsLastByte", "flash.erase_fails=0xfff9ffff", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&)
     { EXPECT_EQ(s.nEraseFailOffset, 0xFFFF); }},
    {"EraseFailsNextSector", "flash.erase_fails=0xfffa0000", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&)
     { EXPECT_EQ(s.nEraseFailOffset, -1); }},
    {"Delay", "flash.delay_us=250", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&)
     { EXPECT_EQ(s.nDelayMicroseconds, 250u); }},
    {"StuckBitTimes", "flash.stuck_bit_times=1", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nStuckTimes, 1u); }},
    {"IgnoreReset", "flash.ignore_reset=1", 1,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_TRUE(s.bIgnoresReset); }},
    {"Timeout", "flash.timeout_ms=300", 1,
     [](const CFlashChip::SETTINGS&, const CSimFlashFaults& f)
     { EXPECT_EQ(f.TimeoutMilliseconds(), 300u); }},
    // Refused lines leave the defaults.
    {"StuckBitPastBit7", "flash.stuck_bit=0xfff90010:8", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nStuckOffset, -1); }},
    {"StuckBitWithoutBit", "flash.stuck_bit=0xfff90010", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nStuckOffset, -1); }},
    {"NumberWithTrailingText", "flash.busy_reads=12x", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nBusyReads, 0u); }},
    {"NegativeNumber", "flash.busy_reads=-1", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nBusyReads, 0u); }},
    {"AddressPast4GiB", "flash.erase_fails=0x1fff90000", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&)
     { EXPECT_EQ(s.nEraseFailOffset, -1); }},
    {"ZeroTimeout", "flash.timeout_ms=0", 0,
     [](const CFlashChip::SETTINGS&, const CSimFlashFaults& f)
     { EXPECT_EQ(f.TimeoutMilliseconds(), 20000u); }},
    {"UnknownNeverCompletes", "flash.never_completes=always", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&)
     { EXPECT_EQ(s.nNeverCompletes, 0u); }},
    {"OtherPartsKey", "rom.unlock_fails=1", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_EQ(s.nBusyReads, 0u); }},
    {"IgnoreResetTwo", "flash.ignore_reset=2", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_FALSE(s.bIgnoresReset); }},
    {"NoEquals", "flash.dq5_glitch", 0,
     [](const CFlashChip::SETTINGS& s, const CSimFlashFaults&) { EXPECT_FALSE(s.bDq5Glitch); }},
};

class SimFlashFaultLineTest : public ::testing::TestWithParam<FAULT_LINE_CASE>
{
};

TEST_P(SimFlashFaultLineTest, SetsTheSectorsChipSettings)
{
    const FAULT_LINE_CASE& test = GetParam();
    CSimFlashFaults faults;
    // A mismatch here does not end the test, so the settings are still checked after it.
    EXPECT_EQ(faults.ParseLine(test.szLine), test.bTaken);
    test.pfnExpect(faults.ChipSettings(SECTOR, LENGTH), faults);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lines, SimFlashFaultLineTest, ::testing::ValuesIn(FAULT_LINE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(SimFlashFaultsTest, MissingFileMeansNoFaults)
{
    CSimFlashFaults faults;
    faults.Load("/nonexistent/faults");
    const CFlashChip::SETTINGS settings = faults.ChipSettings(SECTOR, LENGTH);
    // Comparing with a default-constructed object keeps these two checks right if the chip's
    // defaults change.
    const CFlashChip::SETTINGS defaults;
    EXPECT_EQ(settings.nBusyReads, defaults.nBusyReads);
    EXPECT_EQ(settings.nLimitReads, defaults.nLimitReads);
    EXPECT_EQ(settings.nNeverCompletes, 0u);
    EXPECT_EQ(settings.nStuckOffset, -1);
    EXPECT_EQ(settings.nEraseFailOffset, -1);
    EXPECT_EQ(faults.TimeoutMilliseconds(), 20000u);
}

} // namespace
