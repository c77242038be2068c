// The hard limits an update refuses to run under, in a child process whose limits the
// row lowers: a finite hard CPU-time limit, and a hard file-size limit below what the
// backup may need, are raised where the process may raise them (root with
// CAP_SYS_RESOURCE) and refuse the update with a line naming the limit where it may not.
// A file-size limit that leaves room for the backup is left as it is.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ResourceLimits.h"

namespace
{

struct LIMIT_CASE
{
    const char* szName;
    int nResource;               // the limit the row lowers, -1 for none
    rlim_t nHard;                // to this hard limit
    unsigned long long ullNeeds; // the backup's bound
    bool bRefusable;             // a process that cannot raise limits refuses
    const char* szLine;          // the start of the refusal line
};

void PrintTo(const LIMIT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const unsigned long long kBackup = 8 * (72 + 65536);

const LIMIT_CASE kCases[] = {
    {"NoHardLimit", -1, 0, kBackup, false, ""},
    {"HardCpuTime", RLIMIT_CPU, 100000, kBackup, true,
     "The update was not started: a hard CPU-time limit of 100000 seconds is set"},
    {"HardFileSizeBelowTheBackup", RLIMIT_FSIZE, kBackup - 1, kBackup, true,
     "The update was not started: a hard file-size limit of 524863 bytes is set (ulimit -H "
     "-f), below the 524864 bytes"},
    {"HardFileSizeOfTheBackup", RLIMIT_FSIZE, kBackup, kBackup, false, ""},
};

// What the child found, through a pipe: the result, whether the lowered limit is
// unlimited afterwards, whether this process may raise a hard limit, and the line.
struct CHILD_REPORT
{
    int nResult;
    int bUnlimited;
    int bMayRaise;
    char szLine[512];
};

class ResourceLimitsTest : public ::testing::TestWithParam<LIMIT_CASE>
{
};

TEST_P(ResourceLimitsTest, RaisedOrRefused)
{
    const LIMIT_CASE& test = GetParam();
    int aPipe[2];
    ASSERT_EQ(0, pipe(aPipe));
    const pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0)
    {
        close(aPipe[0]);
        CHILD_REPORT report = {};
        if (test.nResource >= 0)
        {
            struct rlimit lowered;
            getrlimit(test.nResource, &lowered);
            lowered.rlim_max = test.nHard;
            if (lowered.rlim_cur > test.nHard)
                lowered.rlim_cur = test.nHard;
            if (setrlimit(test.nResource, &lowered) != 0)
                _exit(2);
        }
        CStr sProblem;
        report.nResult = DvkCheckUpdateLimits(test.ullNeeds, sProblem);
        snprintf(report.szLine, sizeof(report.szLine), "%s", static_cast<const char*>(sProblem));
        if (test.nResource >= 0)
        {
            struct rlimit now;
            getrlimit(test.nResource, &now);
            report.bUnlimited = now.rlim_max == RLIM_INFINITY && now.rlim_cur == RLIM_INFINITY;
            now.rlim_max = RLIM_INFINITY;
            report.bMayRaise = setrlimit(test.nResource, &now) == 0;
        }
        _exit(write(aPipe[1], &report, sizeof(report)) == sizeof(report) ? 0 : 3);
    }
    close(aPipe[1]);
    CHILD_REPORT report = {};
    const ssize_t nRead = read(aPipe[0], &report, sizeof(report));
    close(aPipe[0]);
    int nStatus = 0;
    waitpid(nChild, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(report)), nRead);
    const std::string sLine = report.szLine;
    if (!test.bRefusable)
    {
        EXPECT_EQ(1, report.nResult) << sLine;
        EXPECT_EQ("", sLine);
        EXPECT_FALSE(report.bUnlimited) << "raised although it was no hindrance";
    }
    else if (report.nResult == 1)
    {
        EXPECT_TRUE(report.bUnlimited);
        EXPECT_EQ("", sLine);
    }
    else
    {
        EXPECT_FALSE(report.bMayRaise) << "refused although the limit could be raised";
        EXPECT_EQ(0u, sLine.find(test.szLine)) << sLine;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ResourceLimitsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LIMIT_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
