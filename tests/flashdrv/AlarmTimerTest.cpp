// The time limit of the flash waits: every wait gets at least 20 and at most 21 ticks,
// however long the waits before it took and however many alarms other processes send;
// the clock is read only when an alarm comes, never per byte. Over a simulated clock
// (the timer's time-base seam, one tick a simulated second, so the rows cover minutes in
// milliseconds), then over the process's real timer with shortened ticks
// (FlashDriverSlowTest.cpp has the driver's own 20 s limit).
#include "AlarmTimer.h"
#include "JedecAlgorithm.h"
#include "TimedChip.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

const uint32_t SECTOR_SIZE = 0x10000;
const uint64_t MILLISECOND = SECOND / 1000;

volatile sig_atomic_t g_nAlarmed = 0;
void TestAlarmHandler(int)
{
    g_nAlarmed = 1;
}

// A simulated clock and alarm timer: time passes only as the chip is read, and the
// alarm "fires" (sets the flag, as the handler would) once the clock reaches it, then
// every tick. Stray alarms, as another process's kill sends them, come every
// nStrayEvery nanoseconds (0: none).
struct SIM_CLOCK
{
    uint64_t nNow = 1000 * SECOND;
    uint64_t nDeadline = 0;     // 0: no alarm pending
    std::vector<uint64_t> sets; // when the timer was set
    uint64_t nStrayEvery = 0;
    uint64_t nNextStray = 0;
    uint32_t nAlarms = 0;     // alarms raised, the timer's and the strays
    uint32_t nClockReads = 0; // reads of the clock by the timer

    void Advance(uint64_t nNanoseconds)
    {
        nNow += nNanoseconds;
        while (nDeadline != 0 && nNow >= nDeadline)
        {
            nDeadline += SECOND;
            Raise();
        }
        while (nStrayEvery != 0 && nNow >= nNextStray)
        {
            nNextStray += nStrayEvery;
            Raise();
        }
    }
    uint64_t Now() const { return nNow; }

private:
    void Raise()
    {
        nAlarms++;
        g_nAlarmed = 1;
    }
};

class CSimTimeBase
{
public:
    explicit CSimTimeBase(SIM_CLOCK& clock) : m_pClock(&clock) {}
    uint64_t TickNanoseconds() const { return SECOND; }
    uint64_t Now() const
    {
        m_pClock->nClockReads++;
        return m_pClock->nNow;
    }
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
    uint32_t nOperations;   // operations started
    uint32_t nMaxTimerSets; // at most this many settings of the timer
    uint64_t nStrayEvery = 0;
};

// clang-format off
const TIMER_CASE TIMER_CASES[] = {
    // A real chip's pace: 10 us a byte, the sector in 0.65 s: the timer is set once and
    // the clock never read.
    {"SectorOfFastBytes", false, SECTOR_SIZE, {10000}, FLASH_STATUS_DONE, SECTOR_SIZE, 1},
    // 100 us a byte, 6.5 s: the byte under way at each tick sets the timer for its limit,
    // the next one sets it ticking again.
    {"SectorOfSlowBytes", false, SECTOR_SIZE, {100000}, FLASH_STATUS_DONE, SECTOR_SIZE, 13},
    // Bytes just within the limit, each after a wait that used most of the time left.
    {"BytesOfNearlyTwentySeconds", false, 6, {19999 * MILLISECOND, 900 * MILLISECOND,
     19999 * MILLISECOND}, FLASH_STATUS_DONE, 6, 10},
    // The byte that never completes comes 0.9 s after the timer was set (it is not set
    // again for it) and still gets its 20 s.
    {"NeverCompletesLateInATick", false, 16, {300 * MILLISECOND, 300 * MILLISECOND,
     300 * MILLISECOND, NEVER}, FLASH_STATUS_PROGRAMMING, 4, 2},
    {"NeverCompletesAfterLongWaits", false, 16, {15 * SECOND, 19 * SECOND, 999 * MILLISECOND,
     NEVER}, FLASH_STATUS_PROGRAMMING, 4, 6},
    {"FirstByteNeverCompletes", false, 16, {NEVER}, FLASH_STATUS_PROGRAMMING, 1, 2},
    {"EraseNeverCompletes", true, SECTOR_SIZE, {NEVER}, FLASH_STATUS_ERASING, 1, 2},
    {"EraseOfNineteenSeconds", true, SECTOR_SIZE, {19 * SECOND}, FLASH_STATUS_DONE, 1, 2},
    // Another process sends SIGALRM every millisecond: no wait ends before its time.
    {"StrayAlarmsDuringFastBytes", false, SECTOR_SIZE, {10000}, FLASH_STATUS_DONE, SECTOR_SIZE,
     2000, MILLISECOND},
    {"StrayAlarmsDuringAnEraseOfNineteenSeconds", true, SECTOR_SIZE, {19 * SECOND},
     FLASH_STATUS_DONE, 1, 2, MILLISECOND},
    {"StrayAlarmsAndAByteThatNeverCompletes", false, 16, {300 * MILLISECOND, NEVER},
     FLASH_STATUS_PROGRAMMING, 2, 4, MILLISECOND},
    {"StrayAlarmsAndAnEraseThatNeverCompletes", true, SECTOR_SIZE, {NEVER},
     FLASH_STATUS_ERASING, 1, 2, 7 * MILLISECOND},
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
    clock.nStrayEvery = test.nStrayEvery;
    clock.nNextStray = clock.nNow + test.nStrayEvery / 2;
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
    // Only an alarm makes the timer read the clock.
    EXPECT_LE(clock.nClockReads, clock.nAlarms);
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
// time-out comes 1000 to 1050 ms after that byte's command (its first alarm comes within
// a 50 ms tick). The upper bound has room for a loaded machine.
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

// SIGALRM from another process every millisecond, as a flood sent with kill: an erase
// of half the limit completes, and one that never completes still gets the whole limit.
TEST_F(AlarmTimerProcessTest, StrayAlarmsEndNoWaitEarly)
{
    const pid_t nParent = getpid();
    const pid_t nSender = fork();
    ASSERT_GE(nSender, 0);
    if (nSender == 0)
    {
        while (getppid() == nParent && kill(nParent, SIGALRM) == 0)
            usleep(1000);
        _exit(0);
    }
    const unsigned int nLimitMs = 200; // ticks of 10 ms
    const uint64_t nLimit = nLimitMs * 1000000ull;
    uint64_t nWait = 0;
    const uint32_t nFirst = Erase(nLimit / 2, nLimitMs, &nWait);
    const uint32_t nSecond = Erase(NEVER, nLimitMs, &nWait);
    kill(nSender, SIGKILL);
    waitpid(nSender, nullptr, 0);
    EXPECT_EQ(FLASH_STATUS_DONE, nFirst);
    EXPECT_EQ(FLASH_STATUS_ERASING, nSecond);
    EXPECT_GE(nWait, nLimit);
    EXPECT_LT(nWait, 2 * nLimit);
}

} // namespace
