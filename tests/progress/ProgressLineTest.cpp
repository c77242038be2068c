// The progress line: its text for each kind of report, and how it is drawn
// over itself and cleared on a stream.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <climits>
#include <ostream>
#include <string>

#include "MemoryStream.h"
#include "ProgressLine.h"

namespace
{

// The text is expected to leave out what a report cannot tell: attempt 0 gives no attempt part, an
// attempt count of 0 gives "attempt 2" without a total, and a phase number without a word gives no
// phase.
struct FORMAT_CASE
{
    // Also becomes the suffix of the test's name, so it must be unique in the table and hold
    // nothing but letters, digits and underscores.
    const char* szWhat;
    DVK_PROGRESS progress; // attempt, attempts, phase, sector, sectors, percent
    // Whole seconds. 3725 is 1 * 3600 + 2 * 60 + 5 and shows as 1:02:05; below an hour the hours
    // are left out, and -7 shows as 0:00.
    long lElapsed;
    const char* szLine;
};

// Names a case in test listings.
void PrintTo(const FORMAT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

// The last row is cut at 79 characters, in the middle of the hours: LONG_MAX / 3600 is
// 2562047788015215 where long has 64 bits, and its first two digits are the "25" at the end. A
// 32-bit long would give other digits.
const FORMAT_CASE kFormatCases[] = {
    {"Backup", {0, 3, DVK_PHASE_BACKUP, 0, 8, 0}, 0, "backup, 0 %, 0:00"},
    {"FirstErase",
     {1, 3, DVK_PHASE_ERASE, 1, 8, 0},
     1,
     "attempt 1/3, erase, sector 1/8, 0 %, 0:01"},
    {"Program",
     {2, 3, DVK_PHASE_PROGRAM, 3, 8, 20},
     62,
     "attempt 2/3, program, sector 3/8, 20 %, 1:02"},
    {"VerifyDone",
     {3, 3, DVK_PHASE_VERIFY, 8, 8, 100},
     599,
     "attempt 3/3, verify, sector 8/8, 100 %, 9:59"},
    {"PassOutsideAnUpdate", {0, 0, DVK_PHASE_ERASE, 2, 4, 25}, 0, "erase, sector 2/4, 25 %, 0:00"},
    {"AttemptsNotKnown",
     {2, 0, DVK_PHASE_ERASE, 1, 1, 0},
     0,
     "attempt 2, erase, sector 1/1, 0 %, 0:00"},
    {"AnHourAndMore",
     {1, 3, DVK_PHASE_VERIFY, 1, 8, 66},
     3725,
     "attempt 1/3, verify, sector 1/8, 66 %, 1:02:05"},
    {"PercentAbove100",
     {1, 3, DVK_PHASE_VERIFY, 8, 8, 250},
     0,
     "attempt 1/3, verify, sector 8/8, 100 %, 0:00"},
    {"PercentBelow0",
     {1, 3, DVK_PHASE_ERASE, 1, 8, -5},
     -7,
     "attempt 1/3, erase, sector 1/8, 0 %, 0:00"},
    {"UnknownPhase", {1, 3, 9, 1, 8, 4}, 0, "attempt 1/3, sector 1/8, 4 %, 0:00"},
    // Cut so that it still fits an 80-column terminal.
    {"CutToWidth",
     {INT_MAX, INT_MAX, DVK_PHASE_PROGRAM, INT_MAX, INT_MAX, 100},
     LONG_MAX,
     "attempt 2147483647/2147483647, program, sector 2147483647/2147483647, 100 %, 25"},
};

class ProgressFormatTest : public ::testing::TestWithParam<FORMAT_CASE>
{
};

TEST_P(ProgressFormatTest, GivesTheLine)
{
    const FORMAT_CASE& c = GetParam();
    CStr sLine = CProgressLine::FormatLine(c.progress, c.lElapsed);
    // The cast hands EXPECT_STREQ a C string, so that the characters are compared and not the
    // objects.
    EXPECT_STREQ(static_cast<const char*>(sLine), c.szLine);
    EXPECT_LE(sLine.GetLength(), DVK_PROGRESS_LINE_WIDTH);
}

INSTANTIATE_TEST_SUITE_P(Reports, ProgressFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FORMAT_CASE>& info)
                         { return std::string(info.param.szWhat); });

// The fake clock of the drawing tests, in milliseconds.
long long g_llClock = 0;

// The line takes its clock as a plain function, hence the global behind it: time stands still
// until a test adds to g_llClock.
long long FakeClock()
{
    return g_llClock;
}

DVK_PROGRESS Report(int nPhase, int nSector, int nPercent)
{
    return DVK_PROGRESS{1, 3, nPhase, nSector, 8, nPercent};
}

class ProgressDrawTest : public ::testing::Test
{
protected:
    // Resetting the clock keeps the tests independent of their order, and the fatal assertion here
    // keeps a test body from running without a stream.
    void SetUp() override
    {
        g_llClock = 5000000; // the clock's zero is not the line's
        ASSERT_NE(m_stream.File(), nullptr);
    }

    // Must outlive the CProgressLine of a test, whose destructor still writes the clearing to it;
    // a line local to the test body is gone before the fixture is.
    CMemoryStream m_stream;
};

// Blanks cover the text before, not the blanks after it: the texts are 44, 43 and 41 characters
// long, so the second drawing ends in one blank and the third in two.
TEST_F(ProgressDrawTest, RedrawsInPlaceAndBlanksOutALongerLine)
{
    CProgressLine line(m_stream.File(), FakeClock);
    line.OnProgress(Report(DVK_PHASE_PROGRAM, 7, 58));
    g_llClock += 1999; // whole seconds only
    line.OnProgress(Report(DVK_PHASE_VERIFY, 1, 66));
    g_llClock += 1;
    line.OnProgress(Report(DVK_PHASE_ERASE, 1, 0));

    EXPECT_EQ(m_stream.Text(), "\rattempt 1/3, program, sector 7/8, 58 %, 0:00"
                               "\rattempt 1/3, verify, sector 1/8, 66 %, 0:01 "
                               "\rattempt 1/3, erase, sector 1/8, 0 %, 0:02  ");
}

TEST_F(ProgressDrawTest, DrawsAnUnchangedLineOnce)
{
    CProgressLine line(m_stream.File(), FakeClock);
    line.OnProgress(Report(DVK_PHASE_ERASE, 2, 8));
    // Stays within the same second, so the new text equals the drawn one and nothing is written.
    g_llClock += 400;
    line.OnProgress(Report(DVK_PHASE_ERASE, 2, 8));

    EXPECT_EQ(m_stream.Text(), "\rattempt 1/3, erase, sector 2/8, 8 %, 0:00");
}

TEST_F(ProgressDrawTest, ClearBlanksTheLineOutOnce)
{
    CProgressLine line(m_stream.File(), FakeClock);
    line.OnProgress(DVK_PROGRESS{0, 3, DVK_PHASE_BACKUP, 0, 8, 0});
    line.Clear();
    line.Clear();

    // "backup, 0 %, 0:00" has 17 characters, hence 17 blanks; the second Clear finds nothing drawn
    // and adds nothing.
    EXPECT_EQ(m_stream.Text(), "\rbackup, 0 %, 0:00\r" + std::string(17, ' ') + "\r");
}

TEST_F(ProgressDrawTest, DestructionClearsAndAnUnusedLineWritesNothing)
{
    {
        // The inner scopes end each line's life before the stream is read, so what its destructor
        // writes is part of the compared text.
        CProgressLine unused(m_stream.File(), FakeClock);
    }
    EXPECT_EQ(m_stream.Text(), "");
    {
        CProgressLine line(m_stream.File(), FakeClock);
        line.OnProgress(Report(DVK_PHASE_VERIFY, 8, 100));
    }
    const std::string sLine = "attempt 1/3, verify, sector 8/8, 100 %, 0:00";
    EXPECT_EQ(m_stream.Text(), "\r" + sLine + "\r" + std::string(sLine.size(), ' ') + "\r");
}

struct SUMMARY_CASE
{
    const char* szWhat;
    // In order: attempt, sectors, skipped, written, success, backup name, two call counts that do
    // not show in the text, sectors left unchanged, and whether only changed sectors were written.
    DVK_UPDATE_SUMMARY summary;
    long lElapsedSeconds;
    const char* szLine;
};

void PrintTo(const SUMMARY_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

const char kBackup[] = "/var/drovik/backup/DVKW1901.0AF";

// A success names its attempt from the second on, a failure even the first. A null and an empty
// backup name both read "no backup".
const SUMMARY_CASE kSummaryCases[] = {
    {"Written",
     {1, 8, 0, 8, 1, kBackup, 8, 8, 0, 0},
     42,
     "flash written and verified: 8 sectors written, 0 skipped, backup "
     "/var/drovik/backup/DVKW1901.0AF, 0:42"},
    {"WrittenOnTheThirdAttemptWithSkips",
     {3, 8, 2, 6, 1, kBackup, 16, 16, 0, 0},
     3725,
     "flash written and verified (attempt 3): 6 sectors written, 2 skipped, backup "
     "/var/drovik/backup/DVKW1901.0AF, 1:02:05"},
    {"FailedWithoutBackup",
     {3, 8, 0, 2, 0, nullptr, 19, 18, 0, 0},
     61,
     "flash not written (attempt 3): 2 sectors written, 0 skipped, no backup, 1:01"},
    {"UnlockRefusedWithAnEmptyBackupName",
     {1, 8, 0, 0, 0, "", 0, 0, 0, 0},
     0,
     "flash not written (attempt 1): 0 sectors written, 0 skipped, no backup, 0:00"},
    // Only the changed sectors written: the second attempt rewrote the one sector that
    // did not read back equal.
    {"OnlyChangedRetried",
     {2, 8, 1, 1, 1, kBackup, 3, 3, 5, 1},
     5,
     "flash written and verified (attempt 2): 1 sectors written, 1 skipped, 5 already held the "
     "image, backup /var/drovik/backup/DVKW1901.0AF, 0:05"},
    {"OnlyChangedNothingDiffered",
     {1, 8, 0, 0, 1, nullptr, 0, 0, 8, 1},
     1,
     "flash written and verified: 0 sectors written, 0 skipped, 8 already held the image, no "
     "backup, 0:01"},
};

class ProgressSummaryTest : public ::testing::TestWithParam<SUMMARY_CASE>
{
};

TEST_P(ProgressSummaryTest, GivesTheLine)
{
    const SUMMARY_CASE& c = GetParam();
    // FormatSummary's result is turned into a std::string so that EXPECT_EQ compares text.
    EXPECT_EQ(std::string(CProgressLine::FormatSummary(c.summary, c.lElapsedSeconds)), c.szLine);
}

INSTANTIATE_TEST_SUITE_P(Summaries, ProgressSummaryTest, ::testing::ValuesIn(kSummaryCases),
                         [](const ::testing::TestParamInfo<SUMMARY_CASE>& info)
                         { return std::string(info.param.szWhat); });

// The summary stays: written once, ended, after the line is blanked out, with the
// time from the line's start; the backup name is kept beyond the call that told it.
TEST_F(ProgressDrawTest, ClearLeavesTheSummaryLine)
{
    CProgressLine line(m_stream.File(), FakeClock);
    line.OnProgress(Report(DVK_PHASE_VERIFY, 8, 100));
    {
        std::string sBackup = kBackup;
        line.OnSummary(DVK_UPDATE_SUMMARY{1, 8, 1, 7, 1, sBackup.c_str(), 7, 7, 0, 0});
        // Overwrites the name in place at the same length, before the scope frees it: had the line
        // kept just the pointer, the summary would show x's or worse instead of the path.
        sBackup.assign(sBackup.size(), 'x');
    }
    // 75000 ms make the expected 1:15, which shows that the time is taken at Clear and not when
    // the summary was handed over.
    g_llClock += 75000;
    line.Clear();
    line.Clear();

    const std::string sLine = "attempt 1/3, verify, sector 8/8, 100 %, 0:00";
    EXPECT_EQ(m_stream.Text(), "\r" + sLine + "\r" + std::string(sLine.size(), ' ') +
                                   "\rflash written and verified: 7 sectors written, 1 skipped, "
                                   "backup /var/drovik/backup/DVKW1901.0AF, 1:15\n");
}

// There is no output to compare: the test passes when the reports, Clear and the destructor all
// get through with a null stream.
TEST(ProgressNoStreamTest, IgnoresReports)
{
    CProgressLine line(nullptr);
    line.OnProgress(Report(DVK_PHASE_ERASE, 1, 0));
    line.OnSummary(DVK_UPDATE_SUMMARY{1, 8, 0, 8, 1, nullptr, 8, 8, 0, 0});
    line.Clear();
}

} // namespace
