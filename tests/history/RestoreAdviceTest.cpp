// The restore advice over sequences of attempts, as the history records them. Flash
// contents are named by letters: A the original firmware, B another sound one, Q1 Q2 ...
// what a failed or killed update left. Each row gives the attempts, the backup folder's
// sound files (by the content they decode to), and what must follow: the backup the restore
// line names (or none: no sound copy exists), whether the flash as it is now counts as
// partly written, and which attempts found a partly written flash (their backups copy it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlashStates.h"
#include "RestoreAdvice.h"
#include "Sha256.h"
#include "TestCaseName.h"

namespace
{

// Stands for the digest of a whole flash by hashing just the content's name. Equal names give
// equal digests and different names different ones, which is enough here, as records and
// candidates are matched by digest.
std::string Content(const char* szName)
{
    CSha256 sha;
    sha.Update(szName, strlen(szName));
    return sha.Finish();
}

// One attempt: the flash it found, its backup, and how it ended (szState null: pending).
struct STEP
{
    const char* szBefore; // null: not hashed
    const char* szBackup; // null: none taken
    const char* szState;
    // Sectors the run wrote. Zero means the flash was not touched, so even a failed run then
    // leaves the content it found sound.
    int nSectors;
    const char* szAfter; // null: not read
    bool bVerified;
};

// A run that recorded its end. Verified is false unless given, as in the failed rows.
STEP Ended(const char* szBefore, const char* szBackup, const char* szState, int nSectors,
           const char* szAfter, bool bVerified = false)
{
    return {szBefore, szBackup, szState, nSectors, szAfter, bVerified};
}

// A run that was killed or is still under way. The zero, null and false are placeholders:
// RecordsOf copies no outcome when the state is null.
STEP Pending(const char* szBefore, const char* szBackup)
{
    return {szBefore, szBackup, nullptr, 0, nullptr, false};
}

// A file in the backup folder and the name of the content it decodes to. A file that no longer
// decodes is left out of a row's list, like the damaged one in the flipped byte row.
struct CANDIDATE
{
    const char* szFile;
    const char* szContent;
};

// One history with the expected answers. The flash as it is now is given apart from the steps,
// because a pending attempt does not say what it left.
struct ADVICE_CASE
{
    const char* szWhat;
    std::vector<STEP> steps;
    std::vector<CANDIDATE> candidates;
    const char* szChosen; // the file named, or null: no sound copy
    const char* szFlashNow;
    int nLeftPartlyWritten;
    std::string sFoundPartly; // per attempt: 'P' found a partly written flash, '-' not
    bool bOlder = false;      // the named backup is older than the last sound content
};

// File names only; they do not fix the content. X mostly holds A, but in some rows a later run
// saved Q1 under that name, and the advice must then go by the content and name nothing.
const char* const X = "DVKW1901.0AF";
const char* const X1 = "DVKW1901.0AF.1";
const char* const Y = "DVKW1906.01A";

// In "fail then fail" the flash goes from A to Q1 to Q2: X holds A, found before any failure,
// while X1 holds Q1, which the first run left, so X is named and the attempts read "-P". The next
// row swaps the two files to show that their order does not matter. After a kill, the next content
// found decides: Q1 marks the flash as partly written, A again shows it unchanged. Once B was
// installed and verified, B is the newest sound content and its copy Y comes before X.
const ADVICE_CASE kAdviceCases[] = {
    {"one failed run", {Ended("A", X, "failed", 3, "Q1")}, {{X, "A"}}, X, "Q1", 1, "-"},
    {"fail then fail",
     {Ended("A", X, "failed", 3, "Q1"), Ended("Q1", X1, "failed", 5, "Q2")},
     {{X, "A"}, {X1, "Q1"}},
     X,
     "Q2",
     1,
     "-P"},
    {"fail then fail, the second run's backup listed first",
     {Ended("A", X, "failed", 3, "Q1"), Ended("Q1", X1, "failed", 5, "Q2")},
     {{X1, "Q1"}, {X, "A"}},
     X,
     "Q2",
     1,
     "-P"},
    {"kill -9 then a failed rerun",
     {Pending("A", X), Ended("Q1", X1, "failed", 8, "Q2")},
     {{X, "A"}, {X1, "Q1"}},
     X,
     "Q2",
     1,
     "-P"},
    {"kill -9 then a rerun with a flipped byte in the backup",
     // The damaged X was moved aside and no longer decodes; the rerun saved Q1 as X.
     {Pending("A", X), Ended("Q1", X, "failed", 8, "Q2")},
     {{X, "Q1"}},
     nullptr,
     "Q2",
     1,
     "-P"},
    {"kill -9 before the first erase",
     {Pending("A", X), Ended("A", X, "failed", 2, "Q1")},
     {{X, "A"}},
     X,
     "Q1",
     1,
     "--"},
    {"kill -9 and the flash read again unchanged", {Pending("A", X)}, {{X, "A"}}, X, "A", 0, "-"},
    {"kill -9 and the flash changed", {Pending("A", X)}, {{X, "A"}}, X, "Q1", 1, "-"},
    {"no room for a backup, then a failed rerun",
     {Ended("A", nullptr, "failed", 4, "Q1"), Ended("Q1", X, "failed", 4, "Q2")},
     {{X, "Q1"}},
     nullptr,
     "Q2",
     1,
     "-P"},
    {"installed, then a failed update",
     {Ended("A", X, "installed", 8, "B", true), Ended("B", Y, "failed", 3, "Q1")},
     {{X, "A"}, {Y, "B"}},
     Y,
     "Q1",
     1,
     "--"},
    {"installed, then fail then fail",
     {Ended("A", X, "installed", 8, "B", true), Ended("B", Y, "failed", 3, "Q1"),
      Ended("Q1", "DVKW1906.01A.1", "failed", 3, "Q2")},
     {{X, "A"}, {Y, "B"}, {"DVKW1906.01A.1", "Q1"}},
     Y,
     "Q2",
     1,
     "--P"},
    {"installed, then a failed run without a backup",
     {Ended("A", X, "installed", 8, "B", true), Ended("B", nullptr, "failed", 3, "Q1")},
     {{X, "A"}},
     X,
     "Q1",
     1,
     "--",
     true},
    {"a downgrade makes the older content the newest",
     {Ended("A", X, "installed", 8, "B", true), Ended("B", Y, "installed", 8, "A", true),
      Ended("A", X, "failed", 2, "Q1")},
     {{X, "A"}, {Y, "B"}},
     X,
     "Q1",
     1,
     "---"},
    {"a failed run that wrote nothing",
     {Ended("A", X, "failed", 0, "A"), Ended("A", X, "failed", 3, "Q1")},
     {{X, "A"}},
     X,
     "Q1",
     1,
     "--"},
    {"a failed run that wrote nothing and read nothing after",
     {Ended("A", X, "failed", 0, nullptr), Ended("A", X, "failed", 3, "Q1")},
     {{X, "A"}},
     X,
     "Q1",
     1,
     "--"},
    {"a failed run whose flash afterwards was not read",
     {Ended("A", X, "failed", 3, nullptr), Ended("Q1", X1, "failed", 3, "Q2")},
     {{X, "A"}, {X1, "Q1"}},
     X,
     "Q2",
     1,
     "-P"},
    {"a signal held after a verified write",
     {Ended("A", X, "interrupted", 8, "B", true), Ended("B", Y, "failed", 3, "Q1")},
     {{X, "A"}, {Y, "B"}},
     Y,
     "Q1",
     1,
     "--"},
    {"a signal held before the image was whole",
     {Ended("A", X, "interrupted", 2, "Q1"), Ended("Q1", X1, "failed", 3, "Q2")},
     {{X, "A"}, {X1, "Q1"}},
     X,
     "Q2",
     1,
     "-P"},
    {"the original restored over a partly written flash",
     {Ended("A", X, "failed", 3, "Q1"), Ended("Q1", nullptr, "installed", 8, "A", true)},
     {{X, "A"}},
     X,
     "A",
     0,
     "-P"},
    {"a failed restore keeps the original as the advice",
     {Ended("A", X, "failed", 3, "Q1"), Ended("Q1", nullptr, "failed", 8, "Q2")},
     {{X, "A"}},
     X,
     "Q2",
     1,
     "-P"},
    {"a failed run that left a sound content's bytes",
     {Ended("A", X, "failed", 8, "A"), Ended("A", X, "failed", 3, "Q1")},
     {{X, "A"}},
     X,
     "Q1",
     1,
     "--"},
    {"the attempt under way",
     {Ended("A", X, "installed", 8, "B", true), Pending("B", Y)},
     {{X, "A"}, {Y, "B"}},
     Y,
     "B",
     0,
     "--"},
    {"a flash not hashed after a failure",
     {Ended("A", X, "failed", 3, "Q1"), Ended(nullptr, nullptr, "failed", 3, "Q2")},
     {{X, "A"}},
     X,
     "Q2",
     1,
     "-P"},
    {"a backup of a content the history does not know",
     {Ended("A", X, "failed", 3, "Q1")},
     {{"DVKW1801.0AA", "old"}},
     nullptr,
     "Q1",
     1,
     "-"},
    {"nothing recorded", {}, {{X, "A"}}, nullptr, "A", 0, ""},
    {"no backups at all", {Ended("A", X, "failed", 3, "Q1")}, {}, nullptr, "Q1", 1, "-"},
};

// Turns the steps into records as if read from the history, oldest first. The ids count up from 1
// and only need to differ.
std::vector<DVK_HISTORY_RECORD> RecordsOf(const std::vector<STEP>& steps)
{
    std::vector<DVK_HISTORY_RECORD> records;
    for (const STEP& step : steps)
    {
        DVK_HISTORY_RECORD record;
        record.attempt.sId = std::to_string(records.size() + 1);
        // An unhashed flash is recorded as an empty digest. In the row "a flash not hashed after a
        // failure" the second attempt must still count as having found a partly written flash, on
        // the strength of the Q1 left by the run before it.
        record.attempt.sFlashSha256 = step.szBefore != nullptr ? Content(step.szBefore) : "";
        record.attempt.sBackup = step.szBackup != nullptr ? step.szBackup : "";
        record.bCompleted = step.szState != nullptr;
        // The outcome of a pending record keeps its defaults, and bCompleted is what tells such a
        // record from a finished one.
        if (record.bCompleted)
        {
            record.outcome.sState = step.szState;
            record.outcome.nSectorsWritten = step.nSectors;
            record.outcome.sFlashSha256After = step.szAfter != nullptr ? Content(step.szAfter) : "";
            record.outcome.bVerified = step.bVerified;
        }
        records.push_back(record);
    }
    return records;
}

class CRestoreAdvice : public ::testing::TestWithParam<ADVICE_CASE>
{
};

TEST_P(CRestoreAdvice, NamesOnlyACopyOfASoundFlash)
{
    const ADVICE_CASE& c = GetParam();
    const std::vector<DVK_HISTORY_RECORD> records = RecordsOf(c.steps);
    std::vector<DVK_BACKUP_CANDIDATE> candidates;
    // Keeps the row's order, since the choice comes back as an index into this list.
    for (const CANDIDATE& candidate : c.candidates)
        candidates.push_back({candidate.szFile, Content(candidate.szContent)});
    const int nChosen = DvkChooseRestoreBackup(records, candidates);
    // The message is evaluated only when the check fails, so the list is not indexed with -1.
    if (c.szChosen == nullptr)
        EXPECT_EQ(-1, nChosen) << candidates[nChosen].sPath;
    else
    {
        // Must be an ASSERT: going on with -1 would index outside the list.
        ASSERT_GE(nChosen, 0);
        EXPECT_EQ(c.szChosen, candidates[nChosen].sPath);
    }
    const CFlashStates states(records);
    // The same history gives different answers for different flashes: after a lone killed run over
    // A, a flash that still holds A gives 0 and one that holds Q1 gives 1.
    EXPECT_EQ(c.nLeftPartlyWritten, states.IsLeftPartlyWritten(Content(c.szFlashNow)));
    std::string sFound;
    // Builds one letter per record, so a mismatch shows at once which attempt was judged wrongly.
    for (size_t i = 0; i < records.size(); i++)
        sFound += states.FoundPartlyWritten(i) ? 'P' : '-';
    EXPECT_EQ(c.sFoundPartly, sFound);
    // Whatever is named is known sound; nothing known partly written is named.
    if (nChosen >= 0)
    {
        // The result is 0 only in the row where B was installed but has no backup: X with A is
        // then named although B is the latest sound content. The two checks after this one hold
        // for that row as well.
        EXPECT_EQ(c.bOlder ? 0 : 1, DvkIsLatestSoundContent(records, candidates[nChosen].sSha256));
        EXPECT_EQ(1, states.IsSound(candidates[nChosen].sSha256));
        EXPECT_EQ(0, states.IsPartlyWritten(candidates[nChosen].sSha256));
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, CRestoreAdvice, ::testing::ValuesIn(kAdviceCases),
                         CaseName<ADVICE_CASE>);

// Checks the whole wording of both messages, so a change to either text must be made here too.
TEST(RestoreAdviceLines, TextsFromTheFileAreShownSafely)
{
    DVK_HISTORY_RECORD record;
    record.attempt.sTime = "2026-12-21T09:13:57+01:00";
    // The path comes from the history file and may hold any byte. The newline must come out as a
    // question mark, or the one-line message would break in two.
    record.attempt.sImage = "/var/drovik/w19\n.rom";
    EXPECT_EQ("An earlier update of the system firmware, started 2026-12-21T09:13:57+01:00 with "
              "the image /var/drovik/w19?.rom, did not finish: the flash it left may hold a "
              "partly written image.",
              DvkUnfinishedAttemptLine(record));
    EXPECT_EQ("The backup /var/drovik/backup/DVKW1901.0AF holds a partly written image, not the "
              "firmware as it was before the update.",
              DvkPartlyWrittenBackupLine("/var/drovik/backup/DVKW1901.0AF"));
}

} // namespace
