// The flash waits' real 20-second limit (ctest label slow, run by make check-slow): a
// byte that never confirms ends programming after 20 to 21 seconds, on the driver's own
// timer and through the simulated driver in a simulated server (a plain file never leaves
// the real driver waiting).
#include "DvkSandbox.h"
#include "TimedChip.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <vector>

namespace
{

volatile sig_atomic_t g_nAlarmed = 0;
void TestAlarmHandler(int)
{
    g_nAlarmed = 1;
}

// After bytes that used part of the first second, so that the timer is not set again
// for the byte that never completes.
TEST(FlashDriverSlowTest, DriverTimerEndsAWaitAfterTwentyToTwentyOneSeconds)
{
    signal(SIGALRM, TestAlarmHandler);
    REAL_CLOCK clock;
    const uint64_t nByte = SECOND / 5;
    CTimedChip<REAL_CLOCK> chip(clock, {nByte, nByte, nByte, NEVER}, 0);
    CAlarmTimer timer(&g_nAlarmed, FLASH_WAIT_MILLISECONDS);
    std::vector<unsigned char> data(8, 0x00);
    ROM_UPDATE_INFO info = {0, data.data(), 8, FLASH_STATUS_NOT_STARTED};
    JedecProgramSector(chip, timer, &info);
    alarm(0);
    signal(SIGALRM, SIG_DFL);
    EXPECT_EQ(info.status, FLASH_STATUS_PROGRAMMING);
    EXPECT_EQ(chip.Operations(), 4u);
    EXPECT_GE(chip.LastWait(), 20 * SECOND);
    EXPECT_LE(chip.LastWait(), 21 * SECOND + SECOND / 10);
}

TEST(FlashDriverSlowTest, SimulatedDriverEndsAWaitAfterTwentyToTwentyOneSeconds)
{
    CSimMachine machine;
    machine.WriteFile("faults", "flash.never_completes=program\n");
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const DVK_RUN_RESULT result = machine.Run(
        {DvkBinDir() + "/flashdrv_probe", "libdvksimflash.so", "program", "0xfff80000", "16"});
    clock_gettime(CLOCK_MONOTONIC, &end);
    // Ticking every second, the first byte's limit set at its first alarm, then cancelled.
    EXPECT_EQ(result.sOut, "status=3 sigalrm=default alarm=0\nalarms=1000 20000 0\n")
        << result.sErr;
    const double dbSeconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_GE(dbSeconds, 20.0);
    EXPECT_LT(dbSeconds, 23.0);
}

} // namespace
