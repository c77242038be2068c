// What the ROM object reports to its progress observer, and how the component
// lends its observer to the ROM object for one install.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "component.h"
#include "progress.h"
#include "rombase.h"

namespace
{

class CRecordingObserver : public CProgressObserver
{
public:
    void OnProgress(const DVK_PROGRESS& progress) override { m_reports.push_back(progress); }

    std::vector<DVK_PROGRESS> m_reports;
};

struct REPORT_CASE
{
    const char* szWhat;
    int nPhase;
    int nSector; // done, as handed to ReportProgress
    int nSectors;
    int nShownSector;
    int nPercent;
};

// Names a case in test listings.
void PrintTo(const REPORT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

// An attempt erases and programs each sector in turn, then reads all back;
// each step counts by the time a real part takes for a sector: 1 s to erase
// 64 KiB, 10 us a byte to program (0.66 s), 0.25 us a byte to read back.
const REPORT_CASE kReportCases[] = {
    {"FirstErase", DVK_PHASE_ERASE, 0, 8, 1, 0},
    {"FirstProgram", DVK_PHASE_PROGRAM, 0, 8, 1, 7},
    {"FourthErase", DVK_PHASE_ERASE, 3, 8, 4, 37},
    {"LastProgram", DVK_PHASE_PROGRAM, 7, 8, 8, 94},
    {"FirstVerify", DVK_PHASE_VERIFY, 0, 8, 1, 99},
    {"LastVerify", DVK_PHASE_VERIFY, 7, 8, 8, 99},
    {"VerifyDone", DVK_PHASE_VERIFY, 8, 8, 8, 100},
    {"ProgramDone", DVK_PHASE_PROGRAM, 8, 8, 8, 99},
    {"BackupStart", DVK_PHASE_BACKUP, 0, 8, 1, 0},
    {"BackupHalf", DVK_PHASE_BACKUP, 4, 8, 5, 50},
    {"BackupDone", DVK_PHASE_BACKUP, 8, 8, 8, 100},
    {"SingleSectorProgram", DVK_PHASE_PROGRAM, 0, 1, 1, 59},
    {"SectorBeyondTheEnd", DVK_PHASE_ERASE, 12, 8, 8, 99},
    {"NegativeSector", DVK_PHASE_VERIFY, -3, 8, 1, 99},
    {"NoSectors", DVK_PHASE_ERASE, 0, 0, 0, 100},
    {"NegativeSectorCount", DVK_PHASE_VERIFY, 0, -4, 0, 100},
    {"NoOverflowWithHugeCounts", DVK_PHASE_VERIFY, 2147483646, 2147483647, 2147483647, 99},
};

// The ROM base class as it stands after construction, with the observer set.
class ProgressReportTest : public ::testing::TestWithParam<REPORT_CASE>
{
protected:
    CROM_BASE m_rom;
    CRecordingObserver m_observer;
};

TEST_P(ProgressReportTest, GivesSectorAndPercentage)
{
    const REPORT_CASE& c = GetParam();
    m_rom.SetProgressObserver(&m_observer);
    m_rom.SetProgressAttempt(2, 3);
    m_rom.ReportProgress(c.nPhase, c.nSector, c.nSectors);

    ASSERT_EQ(m_observer.m_reports.size(), 1u);
    const DVK_PROGRESS& progress = m_observer.m_reports[0];
    EXPECT_EQ(progress.nAttempt, 2);
    EXPECT_EQ(progress.nAttempts, 3);
    EXPECT_EQ(progress.nPhase, c.nPhase);
    EXPECT_EQ(progress.nSector, c.nShownSector);
    EXPECT_EQ(progress.nSectors, c.nSectors < 0 ? 0 : c.nSectors);
    EXPECT_EQ(progress.nPercent, c.nPercent);
}

INSTANTIATE_TEST_SUITE_P(Reports, ProgressReportTest, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<REPORT_CASE>& info)
                         { return std::string(info.param.szWhat); });

// A ROM of eight sectors whose sector 1 is skipped (listed twice, and with a
// sector beyond the ROM): the skipped sector takes no time, so the attempt is
// the time of seven sectors and passing over sector 1 moves nothing.
class CSkippingROM : public CROM_BASE
{
public:
    explicit CSkippingROM(int32_t nSectorLength)
    {
        m_nNumSectors = 8;
        m_nSectorLength = nSectorLength;
        m_nSectorSkip.Add(1);
        m_nSectorSkip.Add(1);
        m_nSectorSkip.Add(9);
    }
};

struct SKIP_CASE
{
    const char* szWhat;
    int32_t nSectorLength;
    int nPhase;
    int nSector;
    int nPercent;
};

void PrintTo(const SKIP_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

const SKIP_CASE kSkipCases[] = {
    {"EraseOfTheSkippedSector", 65536, DVK_PHASE_ERASE, 1, 14},
    {"ProgramOfTheSkippedSector", 65536, DVK_PHASE_PROGRAM, 1, 14},
    {"EraseAfterTheSkippedSector", 65536, DVK_PHASE_ERASE, 2, 14},
    {"ProgramAfterTheSkippedSector", 65536, DVK_PHASE_PROGRAM, 2, 22},
    {"SecondVerify", 65536, DVK_PHASE_VERIFY, 1, 99},
    // The share of each step does not depend on the sector length.
    {"ProgramAfterTheSkippedSectorOfSmallSectors", 4096, DVK_PHASE_PROGRAM, 2, 22},
};

class ProgressSkipTest : public ::testing::TestWithParam<SKIP_CASE>
{
};

TEST_P(ProgressSkipTest, SkippedSectorsTakeNoTime)
{
    const SKIP_CASE& c = GetParam();
    CSkippingROM rom(c.nSectorLength);
    CRecordingObserver observer;
    rom.SetProgressObserver(&observer);
    rom.ReportProgress(c.nPhase, c.nSector, 8);
    ASSERT_EQ(observer.m_reports.size(), 1u);
    EXPECT_EQ(observer.m_reports[0].nPercent, c.nPercent);
}

INSTANTIATE_TEST_SUITE_P(Reports, ProgressSkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const ::testing::TestParamInfo<SKIP_CASE>& info)
                         { return std::string(info.param.szWhat); });

// A ROM of eight sectors of which the pass writes only sectors 1 and 7, the others
// holding the image already: those take only their read-back, so the attempt is two
// sectors' erase and programming and eight read-backs.
class CChangedROM : public CROM_BASE
{
public:
    explicit CChangedROM(const std::vector<unsigned char>& toWrite)
    {
        m_nNumSectors = 8;
        m_nSectorLength = 65536;
        m_sectorsToWrite = toWrite;
    }
};

struct CHANGED_CASE
{
    const char* szWhat;
    std::vector<unsigned char> toWrite;
    int nPhase;
    int nSector;
    int nPercent;
};

void PrintTo(const CHANGED_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

const std::vector<unsigned char> kSectorsOneAndSeven = {0, 1, 0, 0, 0, 0, 0, 1};

const CHANGED_CASE kChangedCases[] = {
    {"EraseOfTheFirstChanged", kSectorsOneAndSeven, DVK_PHASE_ERASE, 1, 0},
    {"ProgramOfTheFirstChanged", kSectorsOneAndSeven, DVK_PHASE_PROGRAM, 1, 29},
    {"EraseOfTheLastChanged", kSectorsOneAndSeven, DVK_PHASE_ERASE, 7, 48},
    {"ProgramOfTheLastChanged", kSectorsOneAndSeven, DVK_PHASE_PROGRAM, 7, 77},
    {"FirstVerify", kSectorsOneAndSeven, DVK_PHASE_VERIFY, 0, 96},
    {"FifthVerify", kSectorsOneAndSeven, DVK_PHASE_VERIFY, 4, 98},
    // Nothing to write: the read-back is the whole attempt.
    {"FifthVerifyWithNothingToWrite", std::vector<unsigned char>(8, 0), DVK_PHASE_VERIFY, 4, 50},
    {"VerifyDoneWithNothingToWrite", std::vector<unsigned char>(8, 0), DVK_PHASE_VERIFY, 8, 100},
};

class ProgressChangedTest : public ::testing::TestWithParam<CHANGED_CASE>
{
};

TEST_P(ProgressChangedTest, SectorsLeftAloneTakeOnlyTheirReadBack)
{
    const CHANGED_CASE& c = GetParam();
    CChangedROM rom(c.toWrite);
    CRecordingObserver observer;
    rom.SetProgressObserver(&observer);
    rom.ReportProgress(c.nPhase, c.nSector, 8);
    ASSERT_EQ(observer.m_reports.size(), 1u);
    EXPECT_EQ(observer.m_reports[0].nPercent, c.nPercent);
}

INSTANTIATE_TEST_SUITE_P(Reports, ProgressChangedTest, ::testing::ValuesIn(kChangedCases),
                         [](const ::testing::TestParamInfo<CHANGED_CASE>& info)
                         { return std::string(info.param.szWhat); });

// What the attempts came to: the driver calls of all passes, and with only changed
// sectors written the sectors left alone, in the summary and in a notice for the log.
class CCountingROM : public CROM_BASE
{
public:
    CCountingROM(int bOnlyChanged, const std::vector<unsigned char>& marks, int nErases)
    {
        m_nNumSectors = static_cast<int32_t>(marks.size());
        m_nSectorLength = 4096;
        SetOnlyChanged(bOnlyChanged);
        m_sectorMarks = marks;
        m_nEraseCalls = nErases;
        m_nProgramCalls = nErases;
        m_nSectorsWritten = 1;
    }
};

class CSummaryObserver : public CProgressObserver
{
public:
    void OnProgress(const DVK_PROGRESS&) override {}
    void OnSummary(const DVK_UPDATE_SUMMARY& summary) override { m_summaries.push_back(summary); }

    std::vector<DVK_UPDATE_SUMMARY> m_summaries;
};

struct COUNT_CASE
{
    const char* szWhat;
    int bOnlyChanged;
    std::vector<unsigned char> marks; // 1 held the image, 2 written, 3 both
    int nErases;
    int nUnchanged;
    const char* szNotice; // null: none
};

void PrintTo(const COUNT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

const COUNT_CASE kCountCases[] = {
    // Sector 2 was rewritten after a failed attempt; sector 3 held the image once a
    // first attempt had written it; sector 4 was never reached.
    {"RetriedSector", 1, {1, 1, 2, 3, 0}, 3, 2, "2 sectors written, 2 already held the image."},
    {"OneSector", 1, {1, 2, 1}, 1, 2, "1 sector written, 2 already held the image."},
    {"NothingCompared", 1, {}, 0, 0, nullptr},
    {"EverySectorWritten", 0, {}, 8, 0, nullptr},
};

class ProgressCountTest : public ::testing::TestWithParam<COUNT_CASE>
{
};

TEST_P(ProgressCountTest, TellsTheCounts)
{
    const COUNT_CASE& c = GetParam();
    CCountingROM rom(c.bOnlyChanged, c.marks, c.nErases);
    CSummaryObserver observer;
    rom.SetProgressObserver(&observer);
    rom.ReportSummary(2, 1, "");
    ASSERT_EQ(observer.m_summaries.size(), 1u);
    const DVK_UPDATE_SUMMARY& summary = observer.m_summaries[0];
    EXPECT_EQ(summary.nErased, c.nErases);
    EXPECT_EQ(summary.nProgrammed, c.nErases);
    EXPECT_EQ(summary.nUnchanged, c.nUnchanged);
    EXPECT_EQ(summary.bOnlyChanged, c.bOnlyChanged);
    EXPECT_EQ(summary.nWritten, 1);
    ASSERT_EQ(rom.GetNoticeCount(), c.szNotice != nullptr ? 1 : 0);
    if (c.szNotice != nullptr)
    {
        int bConsole = 1;
        EXPECT_EQ(std::string(rom.GetNotice(0, bConsole)), c.szNotice);
        EXPECT_EQ(bConsole, 0); // the log's line; the console has the summary line
    }
}

INSTANTIATE_TEST_SUITE_P(Summaries, ProgressCountTest, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<COUNT_CASE>& info)
                         { return std::string(info.param.szWhat); });

TEST(ProgressObserverTest, NoneByDefaultAndUnknownPhasesAreNotReported)
{
    CROM_BASE rom;
    EXPECT_EQ(rom.GetProgressObserver(), nullptr);
    rom.ReportProgress(DVK_PHASE_ERASE, 0, 8); // nobody to tell

    CRecordingObserver observer;
    rom.SetProgressObserver(&observer);
    EXPECT_EQ(rom.GetProgressObserver(), &observer);
    rom.ReportProgress(DVK_PHASE_VERIFY + 1, 0, 8);
    rom.ReportProgress(-1, 0, 8);
    EXPECT_TRUE(observer.m_reports.empty());

    // Outside an attempt the reports carry none.
    rom.ReportProgress(DVK_PHASE_BACKUP, 0, 8);
    ASSERT_EQ(observer.m_reports.size(), 1u);
    EXPECT_EQ(observer.m_reports[0].nAttempt, 0);
}

// A ROM object whose update reports one step and records the observer it had.
class CReportingROM : public CROM_BASE
{
public:
    explicit CReportingROM(int bUpdateResult, CProgressObserver** ppSeen)
        : m_bUpdateResult(bUpdateResult), m_ppSeen(ppSeen)
    {
    }
    int IsSupported(char*) override { return 1; }
    int UpdateROM() override
    {
        *m_ppSeen = GetProgressObserver();
        SetProgressAttempt(1, 3);
        ReportProgress(DVK_PHASE_ERASE, 0, 8);
        if (!m_bUpdateResult)
            m_sMessage = "failed";
        return m_bUpdateResult;
    }

private:
    int m_bUpdateResult;
    CProgressObserver** m_ppSeen;
};

struct HANDOVER_CASE
{
    const char* szWhat;
    bool bObserver;
    int bUpdateResult;
    unsigned long ulInstallResult;
};

// Names a case in test listings.
void PrintTo(const HANDOVER_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

const HANDOVER_CASE kHandoverCases[] = {
    {"ObserverSucceeded", true, 1, INSTALL_REBOOT_REQUIRED},
    {"ObserverFailed", true, 0, INSTALL_FAILED},
    {"NoObserver", false, 1, INSTALL_REBOOT_REQUIRED},
};

class ProgressHandoverTest : public ::testing::TestWithParam<HANDOVER_CASE>
{
};

TEST_P(ProgressHandoverTest, LendsTheObserverForTheUpdateOnly)
{
    const HANDOVER_CASE& c = GetParam();
    CRecordingObserver observer;
    CRecordingObserver unused;
    CProgressObserver* pSeen = &unused; // what the update saw, once it ran
    CComponent component;
    CReportingROM* pROM = new CReportingROM(c.bUpdateResult, &pSeen);
    component.m_pROM = pROM; // owned by the component from here
    EXPECT_EQ(component.GetProgressObserver(), nullptr);
    if (c.bObserver)
        component.SetProgressObserver(&observer);

    EXPECT_EQ(component.Install(0, nullptr, nullptr, 0, "en"), c.ulInstallResult);

    EXPECT_EQ(pSeen, c.bObserver ? &observer : nullptr);
    EXPECT_EQ(observer.m_reports.size(), c.bObserver ? 1u : 0u);
    EXPECT_EQ(pROM->GetProgressObserver(), nullptr);
    EXPECT_EQ(component.GetProgressObserver(), c.bObserver ? &observer : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Installs, ProgressHandoverTest, ::testing::ValuesIn(kHandoverCases),
                         [](const ::testing::TestParamInfo<HANDOVER_CASE>& info)
                         { return std::string(info.param.szWhat); });

} // namespace
