// The test harness's view of how a program ended: an exit with status 128 + n and a
// death by signal n give the same exit code, as a shell shows them, and only the
// second has the signal (a harness in Python sees -n for it).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "DvkSandbox.h"

namespace
{

struct END_CASE
{
    const char* szName;
    const char* szScript;
    int nExitCode;
    int nTermSignal;
};

void PrintTo(const END_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const END_CASE kEnds[] = {
    {"ExitsWithZero", "exit 0", 0, 0},
    {"ExitsWith130", "exit 130", 130, 0},
    {"KilledByInterrupt", "kill -INT $$", 128 + SIGINT, SIGINT},
    {"ExitsWith137", "exit 137", 137, 0},
    {"KilledByKill", "kill -KILL $$", 128 + SIGKILL, SIGKILL},
    {"KilledBySignal34", "kill -34 $$", 128 + 34, 34},
};

class RunProgramTest : public ::testing::TestWithParam<END_CASE>
{
};

TEST_P(RunProgramTest, TellsAnExitFromADeath)
{
    const END_CASE& end = GetParam();
    const DVK_RUN_RESULT result = DvkRunProgram({"/bin/sh", "-c", end.szScript});
    EXPECT_EQ(end.nExitCode, result.nExitCode) << result.sErr;
    EXPECT_EQ(end.nTermSignal, result.nTermSignal);
}

INSTANTIATE_TEST_SUITE_P(Ends, RunProgramTest, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<END_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
