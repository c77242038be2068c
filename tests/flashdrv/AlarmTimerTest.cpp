// The time limit of the flash waits: every wait gets at least 20 and at most 21 ticks,
// however long the waits before it took, and the process's timer is set about once per
// tick rather than once per wait. Over a simulated clock (the timer's time-base seam, one
// tick a simulated second, so the rows cover minutes in milliseconds), then over the
// process's real timer with shortened ticks (FlashDriverSlowTest.cpp has the driver's own
// 20 s limit).
#include "AlarmTimer.h"
#include "JedecAlgorithm.h"
#include "TimedChip.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <string>
#include <vector>

namespace
{

const uint32_t SECTOR_SIZE = 0x10000;

volatile sig_atomic_t g_nAlarmed = 0;
void TestAlarmHandler(int)
{
    g_nAlarmed = 1;
}

// A simulated clock and alarm timer: time passes only as the chip is read, and the
// alarm "fires" (sets the flag, as the handler would) once the clock reaches it.
struct SIM_CLOCK
{
    uint64_t nNow = 1000 * SECOND;
    uint64_t nDeadline = 0;     // 0: no alarm pending
    std::vector<uint64_t> sets; // when the timer was set
    uint64_t nCoarseResolution = 4 * SECOND / 1000;

    uint64_t Now() const { return nNow; }
    // the coarse clock: the time of the last scheduler tick (4 ms at 250 Hz)
    uint64_t CoarseNow() const { return nNow - nNow % nCoarseResolution; }

    void Advance(uint64_t nNanoseconds)
    {
        nNow += nNanoseconds;
        if (nDeadline != 0 && nNow >= nDeadline)
        {
            nDeadline = 0;
            g_nAlarmed = 1;
        }
    }
};

class CSimTimeBase
{
public:
    explicit CSimTimeBase(SIM_CLOCK& clock) : m_pClock(&clock) {}
    uint64_t TickNanoseconds() const { return SECOND; }
    uint64_t Now() const { return m_pClock->nNow; }
    uint64_t CoarseNow() const { return m_pClock->CoarseNow(); }
    uint64_t CoarseResolution() const { return m_pClock->nCoarseResolution; }
    void Set(unsigned int nTicks) const
    {
        m_pClock->nDeadline = m_pClock->nNow + nTicks * SECOND;
        m_pClock->sets.push_back(m_pClock->nNow);
    }

private:
    SIM_CLOCK* m_pClock;
};

struct TIMER_CASE
{
    const char* szName;
    bool bErase;
    uint32_t nLength;                 // bytes to program
    std::vector<uint64_t> aDurations; // per operation, as CTimedChip
    uint32_t nStatus;
    uint32_t nOperations;                           // operations started
    uint32_t nMaxTimerSets;                         // at most this many settings of the timer
    uint64_t nCoarseResolution = 4 * SECOND / 1000; // the scheduler tick
};

// clang-format off
const TIMER_CASE TIMER_CASES[] = {
    // A real chip's pace: 10 us a byte, the sector in 0.65 s: the timer is set once.
    {"SectorOfFastBytes", false, SECTOR_SIZE, {10000}, FLASH_STATUS_DONE, SECTOR_SIZE, 1},
    // 100 us a byte, 6.5 s: once per second.
    {"SectorOfSlowBytes", false, SECTOR_SIZE, {100000}, FLASH_STATUS_DONE, SECTOR_SIZE, 7},
    // Bytes just within the limit, each after a wait that used most of the time left.
    {"BytesOfNearlyTwentySeconds", false, 6, {19999 * SECOND / 1000, 900 * SECOND / 1000,
     19999 * SECOND / 1000}, FLASH_STATUS_DONE, 6, 6},
    // The byte that never completes comes 0.9 s after the timer was set (it is not set
    // again for it) and still gets its 20 s.
    {"NeverCompletesLateInATick", false, 16, {300 * SECOND / 1000, 300 * SECOND / 1000,
     300 * SECOND / 1000, NEVER}, FLASH_STATUS_PROGRAMMING, 4, 2},
    {"NeverCompletesAfterLongWaits", false, 16, {15 * SECOND, 19 * SECOND, 999 * SECOND / 1000,
     NEVER}, FLASH_STATUS_PROGRAMMING, 4, 4},
    {"FirstByteNeverCompletes", false, 16, {NEVER}, FLASH_STATUS_PROGRAMMING, 1, 1},
    {"EraseNeverCompletes", true, SECTOR_SIZE, {NEVER}, FLASH_STATUS_ERASING, 1, 1},
    {"EraseOfNineteenSeconds", true, SECTOR_SIZE, {19 * SECOND}, FLASH_STATUS_DONE, 1, 1},
    // A coarse clock that lags by more than a tenth of a tick (scheduler ticks of 120 ms,
    // then of half a tick): bytes of just over a tick each, and the one that never
    // completes comes when the coarse clock shows less than nine tenths of a tick since
    // the setting but more than a tick has passed.
    {"CoarseLagOverATenthOfATick", false, 16, {1077 * SECOND / 1000, SECOND,
     1001 * SECOND / 1000, NEVER}, FLASH_STATUS_PROGRAMMING, 4, 4, 120 * SECOND / 1000},
    {"CoarseLagOfHalfATick", false, 16, {1040 * SECOND / 1000, 1040 * SECOND / 1000,
     1040 * SECOND / 1000, 1040 * SECOND / 1000, NEVER}, FLASH_STATUS_PROGRAMMING, 5, 5,
     SECOND / 2},
};
// clang-format on

void PrintTo(const TIMER_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

class AlarmTimerSimulatedTest : public ::testing::TestWithParam<TIMER_CASE>
{
};

TEST_P(AlarmTimerSimulatedTest, EveryWaitGetsTwentyToTwentyOneTicks)
{
    const TIMER_CASE& test = GetParam();
    SIM_CLOCK clock;
    clock.nCoarseResolution = test.nCoarseResolution;
    // 1 us a status read
    CTimedChip<SIM_CLOCK> chip(clock, test.aDurations, 1000);
    CAlarmTimerOf<CSimTimeBase> timer(&g_nAlarmed, CSimTimeBase(clock));
    g_nAlarmed = 0;
    std::vector<unsigned char> data(test.nLength, 0x00);
    ROM_UPDATE_INFO info = {0, data.data(), test.nLength, FLASH_STATUS_NOT_STARTED};
    const uint64_t nStart = clock.nNow;
    if (test.bErase)
        JedecEraseSector(chip, timer, &info);
    else
        JedecProgramSector(chip, timer, &info);

    EXPECT_EQ(info.status, test.nStatus);
    EXPECT_EQ(chip.Operations(), test.nOperations);
    if (test.nStatus != FLASH_STATUS_DONE)
    {
        // From the command to the re-read after the time-out: the limit and at most one
        // tick more (and the few reads that notice it).
        EXPECT_GE(chip.LastWait(), 20 * SECOND);
        EXPECT_LE(chip.LastWait(), 21 * SECOND + 3000);
    }
    ASSERT_FALSE(clock.sets.empty());
    EXPECT_LE(clock.sets.size(), test.nMaxTimerSets)
        << "over " << (clock.nNow - nStart) / 1e9 << " simulated seconds";
    for (size_t i = 1; i < clock.sets.size(); i++)
        EXPECT_GE(clock.sets[i] - clock.sets[i - 1], SECOND) << "setting " << i;
}

INSTANTIATE_TEST_SUITE_P(Waits, AlarmTimerSimulatedTest, ::testing::ValuesIn(TIMER_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

class AlarmTimerProcessTest : public ::testing::Test
{
protected:
    AlarmTimerProcessTest() { signal(SIGALRM, TestAlarmHandler); }
    ~AlarmTimerProcessTest() override
    {
        alarm(0);
        signal(SIGALRM, SIG_DFL);
    }

    // One driver call's erase on a chip whose erase takes nDuration, with a limit of
    // nLimitMilliseconds; the wait's length in *pWait.
    static uint32_t Erase(uint64_t nDuration, unsigned int nLimitMilliseconds, uint64_t* pWait)
    {
        REAL_CLOCK clock;
        CTimedChip<REAL_CLOCK> chip(clock, {nDuration}, 0);
        CAlarmTimer timer(&g_nAlarmed, nLimitMilliseconds);
        ROM_UPDATE_INFO info = {0, nullptr, SECTOR_SIZE, FLASH_STATUS_NOT_STARTED};
        JedecEraseSector(chip, timer, &info);
        alarm(0); // as the call's frame does
        *pWait = chip.LastWait();
        return info.status;
    }
};

// After a wait that timed out, the next call's waits start afresh: an erase that takes
// longer than the first reads of its wait completes.
TEST_F(AlarmTimerProcessTest, TimeOutThenSlowEraseCompletes)
{
    const unsigned int nLimitMs = 200; // ticks of 10 ms
    uint64_t nWait = 0;
    EXPECT_EQ(Erase(NEVER, nLimitMs, &nWait), FLASH_STATUS_ERASING);
    EXPECT_GE(nWait, nLimitMs * 1000000ull);
    EXPECT_LT(nWait, 2 * nLimitMs * 1000000ull);
    EXPECT_EQ(Erase(nLimitMs * 1000000ull / 4, nLimitMs, &nWait), FLASH_STATUS_DONE);
    EXPECT_GE(nWait, nLimitMs * 1000000ull / 4);
}

// A programmed sector whose bytes take 15 ms each, then one that never completes: the
// time-out comes 1000 to 1050 ms after that byte's command (the process's timer was set
// up to a tick before it). With its 50 ms tick the coarse clock still spares the
// monotonic one (a scheduler tick of 4 ms at 250 Hz is less than an eighth of it). The
// upper bound has room for a loaded machine.
TEST_F(AlarmTimerProcessTest, ByteThatNeverCompletesAfterSlowBytes)
{
    REAL_CLOCK clock;
    const uint64_t nMillisecond = 1000000;
    CTimedChip<REAL_CLOCK> chip(
        clock, {15 * nMillisecond, 15 * nMillisecond, 15 * nMillisecond, NEVER}, 0);
    CAlarmTimer timer(&g_nAlarmed, 1000);
    std::vector<unsigned char> data(8, 0x00);
    ROM_UPDATE_INFO info = {0, data.data(), 8, FLASH_STATUS_NOT_STARTED};
    JedecProgramSector(chip, timer, &info);
    EXPECT_EQ(info.status, FLASH_STATUS_PROGRAMMING);
    EXPECT_EQ(chip.Operations(), 4u);
    EXPECT_GE(chip.LastWait(), 1000 * nMillisecond);
    EXPECT_LT(chip.LastWait(), 1300 * nMillisecond);
}

} // namespace
