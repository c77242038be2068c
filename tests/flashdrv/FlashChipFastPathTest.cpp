// The emulated chip's instant program against its whole model of an operation: the
// same cycles, faults and all, must read the same, leave the same cells and part state
// and record the same cycles with the instant path allowed and with it off.
#include "AlarmTimer.h"
#include "FlashChip.h"
#include "JedecAlgorithm.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace
{

const uint32_t SECTOR_SIZE = 0x1000;
const uint32_t LENGTH = 2 * SECTOR_SIZE;

volatile sig_atomic_t g_nAlarmed = 0;
void TestAlarmHandler(int)
{
    g_nAlarmed = 1;
}

struct CYCLE
{
    bool bWrite;
    uint32_t nOffset;
    unsigned char byData;
};

using CYCLES = std::vector<CYCLE>;

void Add(CYCLES& cycles, std::initializer_list<CYCLE> add)
{
    cycles.insert(cycles.end(), add);
}

void AddProgram(CYCLES& cycles, uint32_t nOffset, unsigned char byData)
{
    Add(cycles,
        {{true, 0x555, 0xAA}, {true, 0x2AA, 0x55}, {true, 0x555, 0xA0}, {true, nOffset, byData}});
}

void AddReads(CYCLES& cycles, uint32_t nOffset, int nReads)
{
    for (int i = 0; i < nReads; ++i)
        Add(cycles, {{false, nOffset, 0}});
}

void AddReset(CYCLES& cycles)
{
    Add(cycles, {{true, 0, 0xF0}});
}

// Cells before a run: no two alike nearby, some with bits the programs below must set.
std::vector<unsigned char> Pattern()
{
    std::vector<unsigned char> cells(LENGTH);
    for (uint32_t i = 0; i < LENGTH; ++i)
        cells[i] = static_cast<unsigned char>((i * 37) ^ 0xF5);
    return cells;
}

// Programs that complete, that must set a bit, that meet the stuck cell (twice), that
// are written to again before their first read, aimed outside the array, a read
// between the command and the data, and an erase of the second sector.
CYCLES Sequence()
{
    const std::vector<unsigned char> cells = Pattern();
    CYCLES cycles;
    for (uint32_t nOffset = 0x20; nOffset < 0x28; ++nOffset)
    {
        AddProgram(cycles, nOffset, static_cast<unsigned char>(cells[nOffset] & 0x3C));
        AddReads(cycles, nOffset, 2);
    }
    AddProgram(cycles, 0x10, 0x00); // the stuck cell of the faulty cases
    AddReads(cycles, 0x10, 6);
    AddReset(cycles);
    AddReads(cycles, 0x10, 1);
    AddProgram(cycles, 0x11, static_cast<unsigned char>(~cells[0x11])); // sets bits
    AddReads(cycles, 0x11, 6);
    AddReset(cycles);
    AddReads(cycles, 0x11, 1);
    AddProgram(cycles, 0x12, 0x00);
    AddProgram(cycles, 0x13, 0x00); // ignored: the part is busy until read
    AddReads(cycles, 0x13, 1);
    AddReads(cycles, 0x12, 2);
    AddProgram(cycles, LENGTH + 5, 0x00);
    AddReads(cycles, LENGTH + 5, 2);
    Add(cycles, {{true, 0x555, 0xAA}, {true, 0x2AA, 0x55}, {true, 0x555, 0xA0}});
    AddReads(cycles, 0x14, 1); // a read in the middle of a command
    Add(cycles, {{true, 0x14, 0x01}});
    AddReads(cycles, 0x14, 2);
    Add(cycles, {{true, 0x555, 0xAA},
                 {true, 0x2AA, 0x55},
                 {true, 0x555, 0x80},
                 {true, 0x555, 0xAA},
                 {true, 0x2AA, 0x55},
                 {true, SECTOR_SIZE + 3, 0x30}});
    AddReads(cycles, SECTOR_SIZE, 6);
    AddReset(cycles);
    AddProgram(cycles, SECTOR_SIZE + 1, 0x42);
    AddReads(cycles, SECTOR_SIZE + 1, 3);
    AddProgram(cycles, 0x10, 0x00); // the stuck cell once more
    AddReads(cycles, 0x10, 6);
    AddReset(cycles);
    AddReads(cycles, 0x10, 1);
    return cycles;
}

struct FAST_CASE
{
    const char* szName;
    CFlashChip::SETTINGS settings;
    bool bTimed = true; // every wait ends within its reads, none by the timer
};

CFlashChip::SETTINGS Faults(int64_t nStuckOffset, uint32_t nStuckTimes = 0)
{
    CFlashChip::SETTINGS settings;
    settings.nLimitReads = 3;
    settings.nStuckOffset = nStuckOffset;
    settings.byStuckMask = 0x04;
    settings.nStuckTimes = nStuckTimes;
    return settings;
}

CFlashChip::SETTINGS With(CFlashChip::SETTINGS settings, void (*pfnChange)(CFlashChip::SETTINGS&))
{
    pfnChange(settings);
    return settings;
}

const FAST_CASE FAST_CASES[] = {
    {"NoFaults", Faults(-1)},
    {"StuckBit", Faults(0x10)},
    {"StuckBitOnce", Faults(0x10, 1)},
    {"StuckOffsetPastTheAddressSpace", Faults(0x100000010LL)},
    {"StuckOffsetAtTheTopOffset", Faults(0xFFFFFFFFLL)},
    {"BusyReads", With(Faults(0x10), [](CFlashChip::SETTINGS& s) { s.nBusyReads = 2; })},
    {"Dq5Glitch", With(Faults(-1), [](CFlashChip::SETTINGS& s) { s.bDq5Glitch = true; })},
    {"IgnoresReset", With(Faults(0x10), [](CFlashChip::SETTINGS& s) { s.bIgnoresReset = true; })},
    {"EraseFails",
     With(Faults(-1), [](CFlashChip::SETTINGS& s) { s.nEraseFailOffset = SECTOR_SIZE + 9; })},
    {"ProgramNeverCompletes",
     With(Faults(-1),
          [](CFlashChip::SETTINGS& s) { s.nNeverCompletes = CFlashChip::OPERATION_PROGRAM; }),
     false},
};

void PrintTo(const FAST_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

// What one run shows: every read, the cells after every read (a program done at once
// has its cell written when its data arrives, the model at its first read; both before
// the read that shows it), busy after every cycle, the part's state and the recording.
struct RUN
{
    std::vector<unsigned char> aReads;
    std::vector<std::vector<unsigned char>> aCellsAtReads;
    std::vector<bool> aBusy;
    std::vector<unsigned char> aCells;
    CFlashChip::STATE state;
    std::vector<CFlashChip::FLASH_ACCESS> aAccesses;
    uint32_t nStatus = 0;
};

RUN RunCycles(const FAST_CASE& test, bool bFast, bool bRecord)
{
    RUN run;
    run.aCells = Pattern();
    CFlashChip chip(run.aCells.data(), LENGTH, SECTOR_SIZE);
    chip.Configure(test.settings);
    chip.UseFastPath(bFast);
    chip.Record(bRecord);
    for (const CYCLE& cycle : Sequence())
    {
        if (cycle.bWrite)
        {
            chip.Write(cycle.nOffset, cycle.byData);
        }
        else
        {
            run.aReads.push_back(chip.Read(cycle.nOffset));
            run.aCellsAtReads.push_back(run.aCells);
        }
        run.aBusy.push_back(chip.IsBusy());
    }
    run.state = chip.GetState();
    run.aAccesses = chip.Accesses();
    return run;
}

// The driver's erase of the second sector, then its program of both sectors with data
// that needs bits set in the first.
RUN RunAlgorithm(const FAST_CASE& test, bool bFast)
{
    RUN run;
    run.aCells = Pattern();
    CFlashChip chip(run.aCells.data(), LENGTH, SECTOR_SIZE);
    chip.Configure(test.settings);
    chip.UseFastPath(bFast);
    chip.Record(true);
    std::vector<unsigned char> data(LENGTH);
    for (uint32_t i = 0; i < LENGTH; ++i)
        data[i] = static_cast<unsigned char>(i < 0x30 ? run.aCells[i] & 0xA5 : i * 11);
    CAlarmTimer timer(&g_nAlarmed, 50);
    ROM_UPDATE_INFO erase = {SECTOR_SIZE, nullptr, SECTOR_SIZE, FLASH_STATUS_NOT_STARTED};
    struct VIEW
    {
        CFlashChip& chip;
        uint32_t nStart;
        unsigned char Read(uint32_t nOffset) { return chip.Read(nStart + nOffset); }
        void Write(uint32_t nOffset, unsigned char byData) { chip.Write(nStart + nOffset, byData); }
    };
    VIEW second = {chip, SECTOR_SIZE};
    JedecEraseSector(second, timer, &erase);
    ROM_UPDATE_INFO program = {0, data.data(), LENGTH, FLASH_STATUS_NOT_STARTED};
    JedecProgramSector(chip, timer, &program);
    run.nStatus = erase.status * 16 + program.status;
    run.state = chip.GetState();
    run.aAccesses = chip.Accesses();
    return run;
}

void ExpectSameAccesses(const RUN& fast, const RUN& model)
{
    ASSERT_EQ(fast.aAccesses.size(), model.aAccesses.size());
    for (size_t i = 0; i < fast.aAccesses.size(); ++i)
    {
        const CFlashChip::FLASH_ACCESS& a = fast.aAccesses[i];
        const CFlashChip::FLASH_ACCESS& b = model.aAccesses[i];
        EXPECT_TRUE(a.bWrite == b.bWrite && a.nOffset == b.nOffset && a.byData == b.byData &&
                    a.nCount == b.nCount)
            << "access " << i;
    }
}

void ExpectSameState(const CFlashChip::STATE& a, const CFlashChip::STATE& b)
{
    EXPECT_EQ(a.bStopped, b.bStopped);
    EXPECT_EQ(a.nOperation, b.nOperation);
    EXPECT_EQ(a.nOffset, b.nOffset);
    EXPECT_EQ(a.byData, b.byData);
    EXPECT_EQ(a.nStuckHits, b.nStuckHits);
}

class FlashChipFastPathTest : public ::testing::TestWithParam<FAST_CASE>
{
protected:
    FlashChipFastPathTest() { signal(SIGALRM, TestAlarmHandler); }
    ~FlashChipFastPathTest() override
    {
        alarm(0);
        signal(SIGALRM, SIG_DFL);
    }
};

TEST_P(FlashChipFastPathTest, CyclesActAsTheWholeModel)
{
    for (const bool bRecord : {false, true})
    {
        SCOPED_TRACE(bRecord ? "recording" : "not recording");
        const RUN fast = RunCycles(GetParam(), true, bRecord);
        const RUN model = RunCycles(GetParam(), false, bRecord);
        EXPECT_EQ(fast.aReads, model.aReads);
        EXPECT_EQ(fast.aCellsAtReads, model.aCellsAtReads);
        EXPECT_EQ(fast.aBusy, model.aBusy);
        EXPECT_EQ(fast.aCells, model.aCells);
        ExpectSameState(fast.state, model.state);
        ExpectSameAccesses(fast, model);
    }
}

TEST_P(FlashChipFastPathTest, DriverAlgorithmEndsAsWithTheWholeModel)
{
    const RUN fast = RunAlgorithm(GetParam(), true);
    const RUN model = RunAlgorithm(GetParam(), false);
    EXPECT_EQ(fast.nStatus, model.nStatus);
    EXPECT_EQ(fast.aCells, model.aCells);
    ExpectSameState(fast.state, model.state);
    if (GetParam().bTimed) // a wait ended by the timer has no fixed count of reads
        ExpectSameAccesses(fast, model);
}

INSTANTIATE_TEST_SUITE_P(Faults, FlashChipFastPathTest, ::testing::ValuesIn(FAST_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
