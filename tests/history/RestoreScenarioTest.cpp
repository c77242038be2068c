// Sequences of updates over a flash in memory, with the real backup store, history and
// restore advice together, as an update's phases use them: each run hashes the flash,
// backs it up (or cannot), records its attempt, writes (part of) an image and records the
// outcome, unless it is killed first. At the end the backup the advice names must decode to
// the firmware the first failed run found, or no backup is named; a backup of a flash that
// a failed or killed run left must never be named, not even when it took the original
// backup's name after that one was damaged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BackupCandidates.h"
#include "BackupCheck.h"
#include "BackupStore.h"
#include "ContentSha256.h"
#include "FlashStates.h"
#include "HistoryRecorder.h"
#include "RestoreAdvice.h"
#include "TestCaseName.h"
#include "TestFiles.h"
#include "UpdateHistory.h"

namespace
{

const unsigned long kSectors = 4;
const unsigned long kSectorLength = 0x4000;
const unsigned long kSize = kSectors * kSectorLength;

typedef std::vector<unsigned char> BYTES;

BYTES Firmware(uint32_t nSeed)
{
    BYTES data(kSize);
    for (size_t i = 0; i < data.size(); i++)
    {
        nSeed = nSeed * 1103515245u + 12345u;
        data[i] = (i / 512) % 3 == 0 ? static_cast<unsigned char>(i / 512 + nSeed % 7)
                                     : static_cast<unsigned char>(nSeed >> 16);
    }
    return data;
}

const BYTES kOriginal = Firmware(1);
const BYTES kSecond = Firmware(2); // a firmware a run installs
const BYTES kNew = Firmware(3);    // the image the failing runs write

class CMemoryFlash : public CFlashSectorSource
{
public:
    explicit CMemoryFlash(const BYTES& data)
        : CFlashSectorSource(kSectors, kSectorLength), m_data(data)
    {
    }
    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override
    {
        if (ulSector >= kSectors)
            return 0;
        memcpy(pBuffer, m_data.data() + ulSector * kSectorLength, kSectorLength);
        return 1;
    }
    BYTES m_data;
};

enum RUN_KIND
{
    RUN_FAILS,         // backs up, writes two sectors of the new image and a stuck bit, fails
    RUN_KILLED,        // backs up, writes two sectors, is killed before its completion
    RUN_NO_ROOM,       // no backup can be written; goes on without one and fails
    RUN_INSTALLS,      // backs up, installs the second firmware, verified
    RUN_RESTORES,      // installs the backup the advice names now, without a new backup
    FLIP_ORIGINAL_COPY // not a run: one byte of the first backup file flipped
};

struct SCENARIO
{
    const char* szWhat;
    std::vector<RUN_KIND> runs;
    const BYTES* pRestored;   // what the named backup must decode to, or null: none named
    std::string sFoundPartly; // per run: 'P' its flash was left partly written, '-' not
};

const SCENARIO kScenarios[] = {
    {"fail then fail", {RUN_FAILS, RUN_FAILS}, &kOriginal, "-P"},
    {"fail, a flipped byte in the backup, fail",
     {RUN_FAILS, FLIP_ORIGINAL_COPY, RUN_FAILS},
     nullptr,
     "-P"},
    {"kill -9 then a failed rerun", {RUN_KILLED, RUN_FAILS}, &kOriginal, "-P"},
    {"kill -9, a flipped byte in the backup, a failed rerun",
     {RUN_KILLED, FLIP_ORIGINAL_COPY, RUN_FAILS},
     nullptr,
     "-P"},
    {"kill -9 twice then a failed rerun", {RUN_KILLED, RUN_KILLED, RUN_FAILS}, &kOriginal, "-PP"},
    {"no room for a backup, then a failed rerun", {RUN_NO_ROOM, RUN_FAILS}, nullptr, "-P"},
    {"installed, then fail then fail", {RUN_INSTALLS, RUN_FAILS, RUN_FAILS}, &kSecond, "--P"},
    // The firmware the failed runs found has no backup: the one before it is named.
    {"installed, then no room, then fail",
     {RUN_INSTALLS, RUN_NO_ROOM, RUN_FAILS},
     &kOriginal,
     "--P"},
    {"fail, restore, fail", {RUN_FAILS, RUN_RESTORES, RUN_FAILS}, &kOriginal, "-P-"},
    {"kill -9, restore, kill -9, fail",
     {RUN_KILLED, RUN_RESTORES, RUN_KILLED, RUN_FAILS},
     &kOriginal,
     "-P-P"},
    {"a failed restore", {RUN_FAILS, RUN_RESTORES, RUN_FAILS}, &kOriginal, "-PP"},
};

class CRestoreScenario : public ::testing::TestWithParam<SCENARIO>
{
protected:
    CTempDir m_dir{"dvk-restore-"};
    const std::string m_sBackups = m_dir.Path("backup");
    const std::string m_sHistory = m_dir.Path("lib/history");
    CMemoryFlash m_flash{kOriginal};
    CStr m_sName = "DVKW1901.0AF"; // after the installed firmware's date
    int m_nRun = 0;
    // The runs keep the history through the update's recorder, as dvksetup does, rather
    // than through the history file's own calls; m_sFound gets what the recorder said of
    // each run's flash ('P': left by a failed or unfinished update).
    bool m_bThroughRecorder = false;
    std::string m_sFound;
    const std::string m_sLock = m_dir.Path("dvksetup.lock"); // held by nobody

    CHistoryRecorder Recorder() const
    {
        return CHistoryRecorder(m_sHistory.c_str(), m_sLock.c_str(), getuid());
    }

    static ROM_HEADER Header()
    {
        ROM_HEADER header;
        memset(&header, 0, sizeof(header));
        header.image_size = kSize;
        header.header_version = ROMKIT_HEADER_VERSION;
        memcpy(header.product_id, "DVKW190", 7);
        memcpy(header.rom_revision, "05/15/2000", 10);
        header.num_comp_files = kSectors;
        return header;
    }

    std::vector<DVK_HISTORY_RECORD> Records() const
    {
        CUpdateHistory history(m_sHistory.c_str(), getuid());
        std::vector<DVK_HISTORY_RECORD> records;
        std::vector<DVK_HISTORY_PROBLEM> problems;
        EXPECT_EQ(1, history.Read(records, problems)) << history.GetMessage();
        EXPECT_TRUE(problems.empty());
        return records;
    }

    // The backup the advice names now; empty when none.
    // The advice names a sound copy of the scenario's restored firmware, or none when no
    // such copy exists.
    void ExpectAdviceNamesTheFirmwareAsItWas(const SCENARIO& s) const
    {
        const std::string sNamed = Advice();
        if (s.pRestored == nullptr)
        {
            EXPECT_EQ("", sNamed) << "no sound copy exists";
            return;
        }
        ASSERT_NE("", sNamed);
        CMemoryFlash restored(*s.pRestored);
        CStr sWhy;
        EXPECT_EQ(1, DvkIsSoundBackupOf(sNamed.c_str(), restored, sWhy))
            << sNamed << ": " << static_cast<const char*>(sWhy);
    }

    std::string Advice() const
    {
        if (m_bThroughRecorder)
        {
            CHistoryRecorder recorder = Recorder();
            std::string sPath;
            std::string sNone;
            if (!recorder.RestoreCandidate(m_sBackups.c_str(), kSize, sPath, sNone))
            {
                EXPECT_EQ(DVK_OUTCOME_NO_SOUND_COPY, sNone);
                EXPECT_EQ("", sPath);
            }
            return sPath;
        }
        std::vector<DVK_BACKUP_CANDIDATE> candidates;
        std::vector<DVK_BACKUP_REFUSAL> refused;
        std::string sWhy;
        EXPECT_EQ(1, DvkListBackupCandidates(m_sBackups.c_str(), getuid(), kSize, candidates,
                                             refused, sWhy))
            << sWhy;
        const int nChosen = DvkChooseRestoreBackup(Records(), candidates);
        return nChosen < 0 ? std::string() : candidates[nChosen].sPath;
    }

    void Run(RUN_KIND nKind)
    {
        if (nKind == FLIP_ORIGINAL_COPY)
        {
            const std::string sFile = m_sBackups + "/DVKW1901.0AF";
            BYTES bytes = ReadBytes(sFile);
            ASSERT_GT(bytes.size(), sizeof(ROM_HEADER) + 10);
            bytes[sizeof(ROM_HEADER) + 10] ^= 0x01;
            WriteBytes(sFile, bytes);
            return;
        }
        m_nRun++;
        DVK_HISTORY_ATTEMPT attempt;
        attempt.sImage = "/var/drovik/dvkw19.rom";
        ASSERT_EQ(1, DvkSha256OfFlash(m_flash, attempt.sFlashSha256));
        BYTES image = kNew;
        if (nKind == RUN_RESTORES)
        {
            attempt.sImage = Advice();
            ASSERT_FALSE(attempt.sImage.empty()) << "nothing to restore";
            // The restored file decodes to the firmware it names.
            CStr sWhy;
            image.clear();
            auto take = [&image](const char* pData, unsigned long ulData, unsigned long, CStr&)
            {
                image.insert(image.end(), pData, pData + ulData);
                return 1;
            };
            ASSERT_EQ(1, DvkDecodeImageFile(attempt.sImage.c_str(), kSize, take, sWhy));
        }
        else if (nKind != RUN_NO_ROOM)
        {
            CBackupStore store(m_sBackups.c_str(), getuid());
            BACKUP_PLAN plan;
            ASSERT_NE(BACKUP_FAILED, store.Write(m_sName, Header(), m_flash, plan))
                << static_cast<const char*>(plan.sReason);
            attempt.sBackup = static_cast<const char*>(plan.sPath);
            CStr sWhy;
            ASSERT_EQ(1, DvkSha256OfFile(attempt.sBackup.c_str(), attempt.sBackupSha256, sWhy));
            // A sound copy exists before anything is written.
            ASSERT_EQ(1, DvkIsSoundBackupOf(attempt.sBackup.c_str(), m_flash, sWhy));
        }
        if (nKind == RUN_INSTALLS)
            image = kSecond;
        CUpdateHistory history(m_sHistory.c_str(), getuid());
        CHistoryRecorder recorder = Recorder();
        if (m_bThroughRecorder)
        {
            // A plan asks first, read only, and must hear what the update hears.
            const std::string sHistoryBefore = ReadWholeFile(m_sHistory);
            std::vector<std::string> planLines;
            const int bPlanFinds = Recorder().IsLeftByUnfinishedOrFailedUpdate(m_flash, planLines);
            EXPECT_EQ(sHistoryBefore, ReadWholeFile(m_sHistory)) << "the plan wrote the history";
            std::vector<std::string> lines;
            recorder.PrepareHistory(lines);
            recorder.PrepareFlash(m_flash, std::string());
            const int bFinds = recorder.WasWrittenByUnfinishedOrFailedUpdate();
            EXPECT_EQ(bFinds, bPlanFinds) << "run " << m_nRun;
            EXPECT_EQ(lines, planLines) << "run " << m_nRun;
            m_sFound += bFinds ? 'P' : '-';
            DVK_RECORD_ATTEMPT facts;
            facts.sImage = attempt.sImage;
            facts.sBackup = attempt.sBackup;
            std::string sWhy;
            ASSERT_EQ(1, recorder.BeginAttempt(facts, sWhy)) << sWhy;
        }
        else
        {
            ASSERT_EQ(1, history.BeginAttempt(attempt)) << history.GetMessage();
        }

        DVK_HISTORY_OUTCOME outcome;
        outcome.nAttempts = 1;
        outcome.nSectorsWritten = kSectors;
        if (nKind == RUN_INSTALLS || nKind == RUN_RESTORES)
        {
            // The last scenario's restore fails half-way instead.
            const bool bFail = std::string(GetParam().szWhat) == "a failed restore";
            m_flash.m_data = image;
            if (bFail)
                m_flash.m_data[2 * kSectorLength] ^= 0x04;
            outcome.sState = bFail ? DVK_HISTORY_FAILED : DVK_HISTORY_INSTALLED;
            outcome.nExitStatus = bFail ? 1 : 2;
            outcome.bVerified = !bFail;
            if (nKind == RUN_INSTALLS)
                m_sName = "DVKW1906.01A";
            else if (!bFail)
                m_sName = "DVKW1901.0AF";
        }
        else
        {
            // Two sectors of the new image, and a bit that stuck in the second; each run's
            // leftover differs from the others'.
            memcpy(m_flash.m_data.data(), image.data(), 2 * kSectorLength);
            m_flash.m_data[kSectorLength + 7] = static_cast<unsigned char>(0x40 + m_nRun);
            outcome.sState = DVK_HISTORY_FAILED;
            outcome.nExitStatus = 1;
            outcome.nAttempts = 3;
        }
        ASSERT_EQ(1, DvkSha256OfFlash(m_flash, outcome.sFlashSha256After));
        if (nKind == RUN_KILLED)
            return;
        if (m_bThroughRecorder)
        {
            DVK_RECORD_OUTCOME facts;
            facts.bInstalled = outcome.bVerified ? 1 : 0;
            facts.nExitStatus = outcome.nExitStatus;
            facts.nAttempts = outcome.nAttempts;
            facts.nSectorsWritten = outcome.nSectorsWritten;
            std::string sWhy;
            ASSERT_EQ(1, recorder.Complete(facts, m_flash, sWhy)) << sWhy;
        }
        else
        {
            ASSERT_EQ(1, history.Complete(outcome)) << history.GetMessage();
        }
    }
};

TEST_P(CRestoreScenario, TheNamedBackupHoldsTheFirmwareAsItWas)
{
    const SCENARIO& s = GetParam();
    for (RUN_KIND nKind : s.runs)
        Run(nKind);
    const std::vector<DVK_HISTORY_RECORD> records = Records();
    const CFlashStates states(records);
    std::string sFound;
    for (size_t i = 0; i < records.size(); i++)
        sFound += states.FoundPartlyWritten(i) ? 'P' : '-';
    EXPECT_EQ(s.sFoundPartly, sFound);
    std::string sNow;
    ASSERT_EQ(1, DvkSha256OfFlash(m_flash, sNow));
    EXPECT_EQ(1, states.IsLeftPartlyWritten(sNow)) << "the last run failed";

    ExpectAdviceNamesTheFirmwareAsItWas(s);
}

// The same runs through the update's recorder: it tells each run's flash as the history
// proves it, and its advice names a backup of the firmware as it was, or none.
TEST_P(CRestoreScenario, TheRecorderNamesTheFirmwareAsItWas)
{
    const SCENARIO& s = GetParam();
    m_bThroughRecorder = true;
    for (RUN_KIND nKind : s.runs)
        Run(nKind);
    EXPECT_EQ(s.sFoundPartly, m_sFound);
    Records(); // every line the recorder wrote reads back

    ExpectAdviceNamesTheFirmwareAsItWas(s);
}

INSTANTIATE_TEST_SUITE_P(Updates, CRestoreScenario, ::testing::ValuesIn(kScenarios),
                         CaseName<SCENARIO>);

} // namespace
