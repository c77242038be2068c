// The history file on the host, over temporary folders: what an attempt and its completion
// write and how they read back; the files that must never be written (links, shared or
// foreign files, other kinds); the reader that skips and reports every line it cannot use
// and keeps the rest; and a pending attempt told in progress from never finished through
// the kernel's lock table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "HistoryLines.h"
#include "LockHolder.h"
#include "PendingAttempts.h"
#include "TestCaseName.h"
#include "TestFiles.h"
#include "UpdateHistory.h"

namespace
{

// The folder "lib" does not exist when a test starts. A test that needs it, or a file in it, makes
// it first; the others let BeginAttempt or CheckWritable meet the missing folder.
class CHistoryFolder : public ::testing::Test
{
protected:
    CTempDir m_dir{"dvk-history-"};
    // Built from m_dir, as m_sPath is built from this one. Members are initialised in the order
    // they are declared, so the three must keep this order.
    const std::string m_sFolder = m_dir.Path("lib");
    const std::string m_sPath = m_sFolder + "/history";

    // Sets what a caller knows about an update. The id, time, process number and start time are
    // left alone: BeginAttempt writes those into the attempt it is handed, which is why the tests
    // read them back from the same object afterwards.
    DVK_HISTORY_ATTEMPT NewAttempt() const
    {
        DVK_HISTORY_ATTEMPT attempt;
        // The space and the quotation marks make the writer escape the name and the reader undo
        // it. A bare name would pass even if the quotes broke the JSON string.
        attempt.sImage = "/var/drovik/dvkw19 \"new\".rom";
        attempt.sImageDate = "06/01/2001";
        attempt.sImageSha256 = kDigestA;
        attempt.sFlashSha256 = kDigestB;
        attempt.sBackup = "/var/drovik/backup/DVKW1901.0AF";
        attempt.sBackupSha256 = kDigestC;
        return attempt;
    }
};

TEST_F(CHistoryFolder, AttemptAndCompletionReadBackAsOneRecord)
{
    // Under this mask a plain mkdir with 0750 gives 0700 and a file created with 0640 gets 0600.
    // The 0750 and 0640 expected below therefore come out only if the history sets its modes
    // itself.
    const mode_t nUmask = umask(077); // the modes must not depend on it
    CUpdateHistory history(m_sPath.c_str(), getuid());
    DVK_HISTORY_ATTEMPT first = NewAttempt();
    ASSERT_EQ(1, history.BeginAttempt(first)) << history.GetMessage();
    DVK_HISTORY_OUTCOME outcome;
    outcome.sState = DVK_HISTORY_INSTALLED;
    // The three counts differ from one another (2, 1 and 8), so two members swapped on the way to
    // the file or back would show.
    outcome.nExitStatus = 2;
    outcome.nAttempts = 1;
    outcome.nSectorsWritten = 8;
    outcome.sFlashSha256After = kDigestA;
    outcome.bVerified = true;
    ASSERT_EQ(1, history.Complete(outcome)) << history.GetMessage();
    // A completion needs an attempt of its own.
    EXPECT_EQ(0, history.Complete(outcome));
    // This attempt is left without a completion and without a backup. It must read back as
    // pending, with an empty backup path rather than a problem.
    DVK_HISTORY_ATTEMPT second = NewAttempt();
    second.sBackup.clear();
    second.sBackupSha256.clear();
    ASSERT_EQ(1, history.BeginAttempt(second)) << history.GetMessage();
    umask(nUmask);

    struct stat st;
    ASSERT_EQ(0, stat(m_sFolder.c_str(), &st));
    // The mask 07777 takes in the set-id and sticky bits too, so a stray one of those fails the
    // comparison as well.
    EXPECT_EQ(0750u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(m_sPath.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    const struct group* pAdm = getgrnam("adm");
    // Giving a file to a group the process is not in takes root, and a host may have no such
    // group, so the check is made where both hold. At this point st still describes the file; the
    // stat inside the block replaces it with the folder.
    if (geteuid() == 0 && pAdm != nullptr)
    {
        EXPECT_EQ(pAdm->gr_gid, st.st_gid) << "the log rotation's group";
        ASSERT_EQ(0, stat(m_sFolder.c_str(), &st));
        EXPECT_EQ(pAdm->gr_gid, st.st_gid) << "the group reaches the file";
    }

    EXPECT_EQ(32u, first.sId.size());
    EXPECT_NE(first.sId, second.sId);
    EXPECT_EQ(getpid(), first.nPid);
    // A process number alone can be given out again after the process ends. The start time
    // recorded beside it lets DvkIsAttemptInProgress tell the two processes apart, so a zero here
    // would weaken that comparison.
    EXPECT_EQ(DvkProcessStartTime(getpid()), first.nPidStart);
    EXPECT_NE(0, first.nPidStart);
    // Ten characters of date, the T, eight of time and six of offset make 25. The offset's sign is
    // at index 19 and its hours at 20 and 21, so index 22 must be the colon, which rules out the
    // form +0100.
    EXPECT_EQ(25u, first.sTime.size()) << first.sTime; // 2026-12-21T09:13:57+01:00
    EXPECT_EQ(':', first.sTime[22]) << first.sTime;

    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    ASSERT_EQ(1, history.Read(records, problems)) << history.GetMessage();
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(2u, records.size());
    const DVK_HISTORY_RECORD& done = records[0];
    EXPECT_EQ(first.sId, done.attempt.sId);
    EXPECT_EQ(first.sTime, done.attempt.sTime);
    EXPECT_EQ("1.0.0", done.attempt.sVersion);
    EXPECT_EQ(first.nPid, done.attempt.nPid);
    EXPECT_EQ(first.nPidStart, done.attempt.nPidStart);
    EXPECT_EQ(first.sBootId, done.attempt.sBootId);
    EXPECT_EQ("/var/drovik/dvkw19 \"new\".rom", done.attempt.sImage);
    EXPECT_EQ("06/01/2001", done.attempt.sImageDate);
    EXPECT_EQ(kDigestA, done.attempt.sImageSha256);
    EXPECT_EQ(kDigestB, done.attempt.sFlashSha256);
    EXPECT_EQ("/var/drovik/backup/DVKW1901.0AF", done.attempt.sBackup);
    EXPECT_EQ(kDigestC, done.attempt.sBackupSha256);
    EXPECT_EQ(1u, done.ulLine);
    ASSERT_TRUE(done.bCompleted);
    // Compared with the literal text and not with DVK_HISTORY_INSTALLED: a changed constant would
    // still agree with itself, but no longer with the history files already written.
    EXPECT_EQ("installed", done.outcome.sState);
    EXPECT_EQ(2, done.outcome.nExitStatus);
    EXPECT_EQ(1, done.outcome.nAttempts);
    EXPECT_EQ(8, done.outcome.nSectorsWritten);
    EXPECT_EQ(kDigestA, done.outcome.sFlashSha256After);
    EXPECT_TRUE(done.outcome.bVerified);
    EXPECT_FALSE(records[1].bCompleted);
    EXPECT_EQ("", records[1].attempt.sBackup);
    EXPECT_EQ(3u, records[1].ulLine);

    // One JSON object a line, as any JSON reader takes it.
    const DVK_RUN_RESULT check = DvkRunProgram(
        {"python3", "-c",
         "import json, sys\n"
         "lines = sys.stdin.read().split('\\n')\n"
         "assert lines[-1] == '', 'the file ends with a line break'\n"
         "for l in lines[:-1]: print(json.loads(l)['state'], json.loads(l)['id'] != '')\n"},
        ReadWholeFile(m_sPath));
    // The script fails on a line that is not JSON, on one without a state or an id, and on a file
    // whose last line is not ended. It runs python3, which the test host must therefore have.
    EXPECT_EQ(0, check.nExitCode) << check.sErr;
    // Three lines for two attempts: completing an attempt appends a line of its own and leaves the
    // pending line as it was. The reader joins the two by their id.
    EXPECT_EQ("pending True\ninstalled True\npending True\n", check.sOut);
}

// Lines the reader would refuse are never written: the call fails, the file keeps what it
// had, and a sound completion of the same attempt still goes in after it.
struct REFUSED_CASE
{
    const char* szWhat;
    // Called on copies of a sound attempt and a sound outcome. It breaks one member of one of
    // them, so a refusal can come from nothing else.
    std::function<void(DVK_HISTORY_ATTEMPT&, DVK_HISTORY_OUTCOME&)> spoil;
    bool bAttempt; // the attempt's line is refused, else the completion
};

// The digests fail in different ways: "12ab" is hexadecimal but too short, while 64 times G has
// the right length but the wrong characters. A check of the length alone, or of the characters
// alone, would let one of them through. The limit on the exit status is the one the reader
// applies: 255 is the highest value it takes, so 256 is the first to be refused.
const REFUSED_CASE kRefusedCases[] = {
    {"a completion that is pending",
     [](DVK_HISTORY_ATTEMPT&, DVK_HISTORY_OUTCOME& o) { o.sState = DVK_HISTORY_PENDING; }, false},
    {"a completion of no state",
     [](DVK_HISTORY_ATTEMPT&, DVK_HISTORY_OUTCOME& o) { o.sState = ""; }, false},
    {"a negative sector count",
     [](DVK_HISTORY_ATTEMPT&, DVK_HISTORY_OUTCOME& o) { o.nSectorsWritten = -1; }, false},
    {"a negative attempt count",
     [](DVK_HISTORY_ATTEMPT&, DVK_HISTORY_OUTCOME& o) { o.nAttempts = -3; }, false},
    {"an exit status above 255",
     [](DVK_HISTORY_ATTEMPT&, DVK_HISTORY_OUTCOME& o) { o.nExitStatus = 256; }, false},
    {"a flash digest afterwards that is none",
     [](DVK_HISTORY_ATTEMPT&, DVK_HISTORY_OUTCOME& o) { o.sFlashSha256After = "12ab"; }, false},
    {"an image digest that is none",
     [](DVK_HISTORY_ATTEMPT& a, DVK_HISTORY_OUTCOME&) { a.sImageSha256 = std::string(64, 'G'); },
     true},
    {"a backup digest that is none",
     [](DVK_HISTORY_ATTEMPT& a, DVK_HISTORY_OUTCOME&) { a.sBackupSha256 = "x"; }, true},
};

class CRefusedLine : public ::testing::TestWithParam<REFUSED_CASE>
{
};

// The two kinds of refusal leave the history object in different states. After a refused attempt
// there is nothing to complete; after a refused completion the attempt is still open and can be
// completed properly.
TEST_P(CRefusedLine, NeverWritten)
{
    const REFUSED_CASE& c = GetParam();
    CTempDir dir("dvk-history-refused-");
    const std::string sPath = dir.Path("lib/history");
    CUpdateHistory history(sPath.c_str(), getuid());
    DVK_HISTORY_ATTEMPT attempt;
    // The digests and the backup stay at their defaults. The completion cases assert that this
    // attempt is accepted, so absent values are allowed and only malformed ones are refused.
    attempt.sImage = "/var/drovik/w19.rom";
    DVK_HISTORY_OUTCOME outcome;
    outcome.sState = DVK_HISTORY_FAILED;
    DVK_HISTORY_ATTEMPT spoiled = attempt;
    DVK_HISTORY_OUTCOME spoiledOutcome = outcome;
    c.spoil(spoiled, spoiledOutcome);
    if (c.bAttempt)
    {
        EXPECT_EQ(0, history.BeginAttempt(spoiled));
        EXPECT_FALSE(history.GetMessage().empty());
        EXPECT_EQ(0, history.Complete(outcome)) << "no attempt was begun";
        // The check comes before the write: no part of the refused attempt, nor of the completion
        // tried after it, may reach the file.
        EXPECT_EQ("", ReadWholeFile(sPath));
        return;
    }
    ASSERT_EQ(1, history.BeginAttempt(attempt)) << history.GetMessage();
    const std::string sBefore = ReadWholeFile(sPath);
    // The refusal must not use up the attempt. If it did, the sound completion below would be
    // turned away as one without an attempt, and the record would stay pending for good.
    EXPECT_EQ(0, history.Complete(spoiledOutcome));
    EXPECT_FALSE(history.GetMessage().empty());
    EXPECT_EQ(sBefore, ReadWholeFile(sPath));
    ASSERT_EQ(1, history.Complete(outcome)) << history.GetMessage();
    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    ASSERT_EQ(1, history.Read(records, problems));
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(records[0].bCompleted);
}

INSTANTIATE_TEST_SUITE_P(Lines, CRefusedLine, ::testing::ValuesIn(kRefusedCases),
                         CaseName<REFUSED_CASE>);

// A plan's check of a history that an attempt may write makes and changes nothing: not
// the missing folder, not the file.
TEST_F(CHistoryFolder, CheckWritableMakesNothing)
{
    CUpdateHistory history(m_sPath.c_str(), getuid());
    EXPECT_EQ(1, history.CheckWritable()) << history.GetMessage();
    struct stat st;
    // lstat, not stat: it also notices a symbolic link that leads nowhere, which stat would report
    // as missing.
    EXPECT_NE(0, lstat(m_sFolder.c_str(), &st)) << "the folder was made";
    ASSERT_EQ(0, mkdir(m_sFolder.c_str(), 0750));
    EXPECT_EQ(1, history.CheckWritable()) << history.GetMessage();
    EXPECT_NE(0, lstat(m_sPath.c_str(), &st)) << "the file was made";
    const std::string sLines = Attempt("one") + "\n";
    WriteText(m_sPath, sLines);
    // The mode is set outright because what the umask leaves on a new file may include write
    // permission for the group, and such a file is refused.
    ASSERT_EQ(0, chmod(m_sPath.c_str(), 0640));
    ASSERT_EQ(0, lstat(m_sPath.c_str(), &st));
    // Comparing the text alone would miss a write of the same bytes or a touch. The modification
    // time, compared down to the nanosecond, shows those too.
    const struct timespec modified = st.st_mtim;
    EXPECT_EQ(1, history.CheckWritable()) << history.GetMessage();
    ASSERT_EQ(0, lstat(m_sPath.c_str(), &st));
    EXPECT_EQ(sLines, ReadWholeFile(m_sPath));
    EXPECT_EQ(modified.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(modified.tv_nsec, st.st_mtim.tv_nsec);
    // A folder of another owner refuses, as the attempt would.
    CUpdateHistory other(m_sPath.c_str(), getuid() + 1);
    EXPECT_EQ(0, other.CheckWritable());
    // The message says root even here, where the wanted owner is getuid() + 1. Its wording is
    // fixed and does not follow the uid given to the constructor. Asking for a different owner,
    // rather than changing the folder's, also lets this run without root.
    EXPECT_NE(std::string::npos, other.GetMessage().find("is not owned by root"))
        << other.GetMessage();
}

// A power loss cut the last line: the next attempt starts a line of its own, and the cut
// line is reported, not glued to it.
TEST_F(CHistoryFolder, AnAttemptAfterACutLineStartsANewLine)
{
    ASSERT_EQ(0, mkdir(m_sFolder.c_str(), 0750));
    const std::string sFull = Attempt("one") + "\n";
    WriteText(m_sPath, sFull + Attempt("two").substr(0, 40));
    ASSERT_EQ(0, chmod(m_sPath.c_str(), 0640));
    CUpdateHistory history(m_sPath.c_str(), getuid());
    DVK_HISTORY_ATTEMPT attempt = NewAttempt();
    ASSERT_EQ(1, history.BeginAttempt(attempt)) << history.GetMessage();
    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    ASSERT_EQ(1, history.Read(records, problems));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("one", records[0].attempt.sId);
    EXPECT_EQ(attempt.sId, records[1].attempt.sId);
    EXPECT_EQ(3u, records[1].ulLine);
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ(2u, problems[0].ulLine);
}

// What lies at the history's place, or at its folder's, that must never be written.
struct UNSAFE_CASE
{
    const char* szWhat;
    // Builds what the history will meet. The link cases to a file use the name "target" in the
    // temporary folder, because the test looks there afterwards for anything written through the
    // link.
    std::function<void(const CTempDir&, const std::string& sFolder, const std::string& sPath)> make;
    int nOwnerOffset;     // added to the owner the history wants
    const char* szReason; // a piece of the message
    bool bNeedsRoot;      // the case gives a file away
};

// The mode given to mkdir is reduced by the umask, so chmod sets it again exactly. The ASSERT
// macros return from the function they stand in without a value, which is why these helpers and
// the lambdas below must return void.
void MakeFolder(const std::string& sFolder)
{
    ASSERT_EQ(0, mkdir(sFolder.c_str(), 0750));
    ASSERT_EQ(0, chmod(sFolder.c_str(), 0750));
}

// The content is one valid attempt, so a case that uses this file is refused for its kind, links,
// mode or owner and not for its text.
void MakeFile(const std::string& sPath, mode_t nMode)
{
    WriteText(sPath, Attempt("old") + "\n");
    ASSERT_EQ(0, chmod(sPath.c_str(), nMode));
}

const UNSAFE_CASE kUnsafeCases[] = {
    {"a symbolic link to a file",
     [](const CTempDir& dir, const std::string& sFolder, const std::string& sPath)
     {
         MakeFolder(sFolder);
         // The target itself would pass as a history: a regular file with an accepted mode and
         // owner. Only the link in front of it can be the reason for the refusal.
         MakeFile(dir.Path("target"), 0640);
         ASSERT_EQ(0, symlink(dir.Path("target").c_str(), sPath.c_str()));
     },
     0, "symbolic link", false},
    {"a dangling symbolic link",
     [](const CTempDir& dir, const std::string& sFolder, const std::string& sPath)
     {
         MakeFolder(sFolder);
         // Opening this name with O_CREAT and without O_NOFOLLOW would create the target. The test
         // checks afterwards that nothing has appeared there.
         ASSERT_EQ(0, symlink(dir.Path("target").c_str(), sPath.c_str()));
     },
     0, "symbolic link", false},
    {"a second hard link",
     [](const CTempDir& dir, const std::string& sFolder, const std::string& sPath)
     {
         MakeFolder(sFolder);
         MakeFile(dir.Path("target"), 0640);
         // A hard link cannot be told from the file by its kind, mode or owner, and refusing to
         // follow symbolic links does not help. The link count of 2 is what gives it away.
         ASSERT_EQ(0, link(dir.Path("target").c_str(), sPath.c_str()));
     },
     0, "more than one link", false},
    {"a FIFO without a reader",
     [](const CTempDir&, const std::string& sFolder, const std::string& sPath)
     {
         MakeFolder(sFolder);
         // Opening a FIFO for writing alone waits for a reader unless O_NONBLOCK is given. An
         // attempt that opened it plainly would hang here instead of failing.
         ASSERT_EQ(0, mkfifo(sPath.c_str(), 0640));
     },
     0, "not a regular file", false},
    {"a folder",
     [](const CTempDir&, const std::string& sFolder, const std::string& sPath)
     {
         MakeFolder(sFolder);
         // The reason differs from the FIFO's because the kernel itself refuses to open a folder
         // for writing, so the call fails before there is a descriptor whose kind could be
         // examined.
         ASSERT_EQ(0, mkdir(sPath.c_str(), 0750));
     },
     0, "could not be opened", false},
    {"a file writable by its group",
     [](const CTempDir&, const std::string& sFolder, const std::string& sPath)
     {
         MakeFolder(sFolder);
         MakeFile(sPath, 0660);
     },
     0, "writable by group or others", false},
    {"a file of another owner",
     [](const CTempDir&, const std::string& sFolder, const std::string& sPath)
     {
         MakeFolder(sFolder);
         MakeFile(sPath, 0640);
         // The group argument of -1 leaves the group unchanged. Changing the owner takes root,
         // hence the flag that lets the test skip this case for other users.
         ASSERT_EQ(0, chown(sPath.c_str(), getuid() + 1, static_cast<gid_t>(-1)));
     },
     0, "it is not owned by root", true},
    {"a folder writable by its group",
     [](const CTempDir&, const std::string& sFolder, const std::string&)
     {
         MakeFolder(sFolder);
         // Whoever can write to the folder can rename or replace the file in it, whatever the
         // file's own mode says. That is why the folder is held to the same rule as the file.
         ASSERT_EQ(0, chmod(sFolder.c_str(), 0770));
     },
     0, "writable by group or others", false},
    {"a folder of another owner",
     [](const CTempDir&, const std::string& sFolder, const std::string&) { MakeFolder(sFolder); },
     1, "lib is not owned by root", false},
    {"a folder that is a symbolic link",
     [](const CTempDir& dir, const std::string& sFolder, const std::string&)
     {
         // The folder behind the link is sound, so following the link would find nothing to object
         // to. The link itself must be recognised at the folder's place.
         MakeFolder(dir.Path("real"));
         ASSERT_EQ(0, symlink(dir.Path("real").c_str(), sFolder.c_str()));
     },
     0, "is not a folder", false},
    {"a plain file at the folder's place",
     [](const CTempDir&, const std::string& sFolder, const std::string&)
     { WriteText(sFolder, ""); },
     0, "is not a folder", false},
};

class CUnsafeHistory : public ::testing::TestWithParam<UNSAFE_CASE>
{
};

TEST_P(CUnsafeHistory, NeverWritten)
{
    const UNSAFE_CASE& c = GetParam();
    if (c.bNeedsRoot && geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    CTempDir dir("dvk-history-unsafe-");
    const std::string sFolder = dir.Path("lib");
    const std::string sPath = sFolder + "/history";
    c.make(dir, sFolder, sPath);
    // Taken before the calls so that it can be compared afterwards. It is empty for the cases that
    // make no target, and the end of the test relies on that.
    const std::string sTarget = ReadWholeFile(dir.Path("target"));
    // A plan asks first, read only, and foretells the refusal in the update's words.
    CUpdateHistory planned(sPath.c_str(), getuid() + c.nOwnerOffset);
    // The planned check runs before the attempt, on an object of its own, so its message cannot be
    // left over from the refusal it is compared with.
    EXPECT_EQ(0, planned.CheckWritable());
    CUpdateHistory history(sPath.c_str(), getuid() + c.nOwnerOffset);
    DVK_HISTORY_ATTEMPT attempt;
    EXPECT_EQ(0, history.BeginAttempt(attempt));
    EXPECT_NE(std::string::npos, history.GetMessage().find(c.szReason)) << history.GetMessage();
    // Both calls must give the same text, not merely both fail. A check added to one of them
    // alone, or made in another order, shows up here when a case breaks it.
    EXPECT_EQ(history.GetMessage(), planned.GetMessage());
    // Nothing reached through a link, nothing made at a dangling link's target.
    EXPECT_EQ(sTarget, ReadWholeFile(dir.Path("target")));
    struct stat st;
    if (sTarget.empty())
    {
        // Reading alone cannot tell an empty file from none at the target's place, so the absence
        // is confirmed by name.
        EXPECT_NE(0, lstat(dir.Path("target").c_str(), &st));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, CUnsafeHistory, ::testing::ValuesIn(kUnsafeCases),
                         CaseName<UNSAFE_CASE>);

// A history file as it lies, and what the reader makes of it.
struct READ_CASE
{
    const char* szWhat;
    std::string sText;
    std::vector<std::string> records;  // id:state of each record, oldest first
    // The text is split at the first colon, so the piece after it may hold colons of its own. The
    // number counts the file's lines from 1, blank and skipped ones included.
    std::vector<std::string> problems; // line:piece of the reason
};

const READ_CASE kReadCases[] = {
    {"an attempt and its completion",
     Attempt("a") + "\n" + Completion("a") + "\n",
     {"a:failed"},
     {}},
    {"a pending attempt", Attempt("a") + "\n", {"a:pending"}, {}},
    {"blank lines count but are nothing",
     "\n" + Attempt("a") + "\n\n" + Completion("a") + "\n",
     {"a:failed"},
     {}},
    {"a last line without its line break", Attempt("a") + "\n" + Completion("a"), {"a:failed"}, {}},
    {"garbage between records",
     Attempt("a") + "\n\x01\xff garbage\n" + Attempt("b") + "\n" + Completion("b", "installed") +
         "\n",
     {"a:pending", "b:installed"},
     {"2:not a JSON object"}},
    {"a last line cut by a power loss",
     Attempt("a") + "\n" + Completion("a").substr(0, 50),
     {"a:pending"},
     {"2:not a JSON object"}},
    {"a completion of no attempt",
     Completion("x") + "\n" + Attempt("a") + "\n",
     {"a:pending"},
     {"1:does not hold"}},
    {"a completion before its attempt",
     Completion("a") + "\n" + Attempt("a") + "\n",
     {"a:pending"},
     {"1:does not hold"}},
    {"a second completion",
     Attempt("a") + "\n" + Completion("a", "installed") + "\n" + Completion("a") + "\n",
     {"a:installed"},
     {"3:a second completion of the attempt of line 1"}},
    {"an attempt id given twice",
     Attempt("a") + "\n" + Attempt("a") + "\n",
     {"a:pending"},
     {"2:an attempt of line 1 again"}},
    {"a line of another schema",
     Attempt("a") + "\n" + R"({"schema": 2, "id": "b", "state": "pending", "time": "t"})" + "\n",
     {"a:pending"},
     {"2:schema 2"}},
    {"a line without a schema",
     R"({"id": "b", "state": "pending", "time": "t"})"
     "\n",
     {},
     {"1:\"schema\" is missing"}},
    {"a member of the wrong kind",
     R"({"schema": 1, "id": "b", "state": "pending", "time": "t", "version": "1", "pid": "4242"})"
     "\n",
     {},
     {"1:\"pid\" is not an integer"}},
    {"a digest that is no digest",
     Replaced(Attempt("a"), kDigestB, "12") + "\n",
     {},
     {"1:\"flash_sha256\" is not a SHA-256"}},
    {"a digest in capitals",
     Attempt("a") + "\n" + Replaced(Completion("a"), kDigestC, std::string(64, 'C')) + "\n",
     {"a:pending"},
     {"2:\"flash_sha256_after\" is not a SHA-256"}},
    {"a member given twice",
     Attempt("a", R"(, "image": "/elsewhere")") + "\n",
     {},
     {"1:given twice"}},
    {"an exit status out of range",
     Attempt("a") + "\n" +
         R"({"schema": 1, "id": "a", "state": "failed", "time": )"
         R"("t", "exit_status": 256, "attempts": 1, )"
         R"("sectors_written": 0, "flash_sha256_after": null, )"
         R"("verified": false})" +
         "\n",
     {"a:pending"},
     {"2:\"exit_status\" is not an integer from 0 to 255"}},
    {"a state of no attempt",
     Attempt("a") + "\n" + Completion("a", "done") + "\n",
     {"a:pending"},
     {"2:not a state"}},
    {"an empty id", Attempt("") + "\n", {}, {"1:not 1 to 64 bytes"}},
    {"members it does not know",
     Attempt("a", R"(, "later": {"x": [1]})") + "\n" +
         Completion("a", "interrupted", R"(, "signal": 15)") + "\n",
     {"a:interrupted"},
     {}},
    {"a line too long to read",
     Attempt("a") + "\n" + std::string(70000, 'x') + "\n" + Completion("a") + "\n",
     {"a:failed"},
     {"2:longer than 65536 bytes"}},
    {"a last line too long",
     Attempt("a") + "\n" + std::string(70000, '{'),
     {"a:pending"},
     {"2:longer than 65536 bytes"}},
};

class CHistoryRead : public ::testing::TestWithParam<READ_CASE>
{
};

TEST_P(CHistoryRead, SkipsAndReportsWhatItCannotUse)
{
    const READ_CASE& c = GetParam();
    CTempDir dir("dvk-history-read-");
    WriteText(dir.Path("history"), c.sText);
    CUpdateHistory history(dir.Path("history").c_str(), getuid());
    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    ASSERT_EQ(1, history.Read(records, problems)) << history.GetMessage();
    std::vector<std::string> got;
    // The word comes from bCompleted and not from the outcome, since a pending record has no
    // completion to take a state from.
    for (const DVK_HISTORY_RECORD& r : records)
        got.push_back(r.attempt.sId + ":" + (r.bCompleted ? r.outcome.sState : "pending"));
    EXPECT_EQ(c.records, got);
    // The counts must agree before the loop, which uses the same index for both lists. Hence
    // ASSERT and not EXPECT.
    ASSERT_EQ(c.problems.size(), problems.size()) << ::testing::PrintToString(problems.size());
    for (size_t i = 0; i < problems.size(); i++)
    {
        const std::string& sWant = c.problems[i];
        const size_t nColon = sWant.find(':');
        EXPECT_EQ(std::stoul(sWant.substr(0, nColon)), problems[i].ulLine) << problems[i].sWhy;
        EXPECT_NE(std::string::npos, problems[i].sWhy.find(sWant.substr(nColon + 1)))
            << problems[i].sWhy;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CHistoryRead, ::testing::ValuesIn(kReadCases), CaseName<READ_CASE>);

TEST(HistoryReadFile, MissingHoldsNothingUnreadableIsSaid)
{
    CTempDir dir("dvk-history-file-");
    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    CUpdateHistory missing(dir.Path("none").c_str(), getuid());
    // A missing file is an empty history and not a failure, as on a machine that has had no update
    // yet.
    EXPECT_EQ(1, missing.Read(records, problems));
    EXPECT_TRUE(records.empty());

    ASSERT_EQ(0, mkfifo(dir.Path("fifo").c_str(), 0640));
    CUpdateHistory fifo(dir.Path("fifo").c_str(), getuid());
    EXPECT_EQ(0, fifo.Read(records, problems)); // and no wait for a writer
    EXPECT_NE(std::string::npos, fifo.GetMessage().find("not a regular file"));

    WriteText(dir.Path("real"), Attempt("a") + "\n");
    ASSERT_EQ(0, symlink(dir.Path("real").c_str(), dir.Path("link").c_str()));
    CUpdateHistory linked(dir.Path("link").c_str(), getuid());
    EXPECT_EQ(0, linked.Read(records, problems));
    EXPECT_NE(std::string::npos, linked.GetMessage().find("symbolic link"));

    // A file with a second link is read all the same, and the link reported.
    ASSERT_EQ(0, link(dir.Path("real").c_str(), dir.Path("second").c_str()));
    CUpdateHistory shared(dir.Path("real").c_str(), getuid());
    EXPECT_EQ(1, shared.Read(records, problems));
    EXPECT_EQ(1u, records.size());
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ(0u, problems[0].ulLine);
    EXPECT_EQ("The update history " + dir.Path("real") + ": the file has more than one link.",
              shared.ProblemLine(problems[0]));
    // Texts from the file are shown as the log may show them.
    EXPECT_EQ("Line 3 of the update history " + dir.Path("real") + " skipped: a?b.",
              shared.ProblemLine({3, "a\nb"}));
}

// The lock table as the kernel writes it, over a real lock file's device and inode.
struct LOCKS_CASE
{
    const char* szWhat;
    std::vector<std::string> lines; // DEV and INO stand for the lock file's
    // A process number, or one of the DVK_LOCK_ values for a lock that is free or whose holder the
    // table does not name.
    int64_t nHolder;
};

// Device and inode must both match: DEV:1 is another file on the same device, and 00:00:INO the
// same inode number on another one. A line with an arrow is a process still waiting and must not
// end the search, as the holder may follow it. Process numbers -1 and 0 mean that the file is
// locked but by no process the table names, which is different from free. Malformed lines are
// passed over.
const LOCKS_CASE kLocksCases[] = {
    {"a flock of the file", {"1: FLOCK  ADVISORY  WRITE 1234 DEV:INO 0 EOF"}, 1234},
    {"other files' locks only",
     {"1: POSIX  ADVISORY  WRITE 99 DEV:1 0 EOF", "2: FLOCK  ADVISORY  WRITE 98 00:00:INO 0 EOF"},
     DVK_LOCK_FREE},
    {"a waiter is no holder",
     {"1: FLOCK  ADVISORY  WRITE 500 00:00:1 0 EOF",
      "1: -> FLOCK  ADVISORY  WRITE 1240 DEV:INO 0 EOF"},
     DVK_LOCK_FREE},
    {"the holder after its waiters",
     {"1: -> FLOCK  ADVISORY  WRITE 1240 DEV:INO 0 EOF",
      "2: FLOCK  ADVISORY  WRITE 1234 DEV:INO 0 EOF"},
     1234},
    {"an open file description's lock",
     {"3: OFDLCK ADVISORY  WRITE -1 DEV:INO 0 EOF"},
     DVK_LOCK_HOLDER_UNKNOWN},
    {"a lock that names no process",
     {"3: FLOCK  ADVISORY  WRITE 0 DEV:INO 0 EOF"},
     DVK_LOCK_HOLDER_UNKNOWN},
    {"lines the reader does not know",
     {"", "garbage", "1: FLOCK", "1: FLOCK ADVISORY WRITE x DEV:INO 0 EOF",
      "1: FLOCK ADVISORY WRITE 7 DEV:INOx 0 EOF", "1: FLOCK ADVISORY WRITE 7 zz:INO 0 EOF"},
     DVK_LOCK_FREE},
    {"an empty table", {}, DVK_LOCK_FREE},
};

class CLockTable : public ::testing::TestWithParam<LOCKS_CASE>
{
};

TEST_P(CLockTable, HolderOfTheLockFile)
{
    const LOCKS_CASE& c = GetParam();
    CTempDir dir("dvk-locks-");
    WriteText(dir.Path("dvksetup.lock"), "");
    struct stat st;
    ASSERT_EQ(0, stat(dir.Path("dvksetup.lock").c_str(), &st));
    char szDevice[32];
    // The table gives major and minor in hexadecimal with at least two digits, so major 8 and
    // minor 1 read 08:01. The inode, filled in below, is decimal.
    snprintf(szDevice, sizeof(szDevice), "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    std::string sTable;
    // A copy on purpose, since the placeholders are replaced in it. Each loop ends because neither
    // the lowercase hexadecimal nor the digits put in can spell the placeholder again.
    for (std::string sLine : c.lines)
    {
        for (size_t n; (n = sLine.find("DEV")) != std::string::npos;)
            sLine.replace(n, 3, szDevice);
        for (size_t n; (n = sLine.find("INO")) != std::string::npos;)
            sLine.replace(n, 3, std::to_string(st.st_ino));
        sTable += sLine + "\n";
    }
    WriteText(dir.Path("locks"), sTable);
    EXPECT_EQ(c.nHolder,
              DvkFindLockHolder(dir.Path("dvksetup.lock").c_str(), dir.Path("locks").c_str()));
    // No lock file: nobody can hold it; no table: it cannot be told.
    EXPECT_EQ(DVK_LOCK_FREE,
              DvkFindLockHolder(dir.Path("none").c_str(), dir.Path("locks").c_str()));
    // The lock file exists in this call, so the table is really needed. With the lock file
    // missing, as in the call before, the answer is free.
    EXPECT_EQ(DVK_LOCK_TABLE_UNREADABLE,
              DvkFindLockHolder(dir.Path("dvksetup.lock").c_str(), dir.Path("none").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Tables, CLockTable, ::testing::ValuesIn(kLocksCases),
                         CaseName<LOCKS_CASE>);

// An attempt's process against the lock's holder.
struct PROGRESS_CASE
{
    const char* szWhat;
    // These and the boot are what the attempt recorded; the second group is what is known of the
    // lock's holder when the history is read.
    int64_t nPid, nPidStart;
    const char* szBoot;
    int64_t nHolder, nHolderStart;
    const char* szRunningBoot;
    int nInProgress;
};

// The process number must match first; then start time and boot are compared where both sides have
// them. Process 100 started at 555 is not process 100 started at 9000, nor process 100 of another
// boot. A start time of 0 or an empty boot means unknown and does not count against a match, so
// 100 with no recorded start is still in progress.
const PROGRESS_CASE kProgressCases[] = {
    {"its process holds the lock", 100, 555, "boot1", 100, 555, "boot1", 1},
    {"another process holds the lock", 100, 555, "boot1", 101, 555, "boot1", 0},
    {"nobody holds the lock", 100, 555, "boot1", DVK_LOCK_FREE, 0, "boot1", 0},
    {"the table cannot be read", 100, 555, "boot1", DVK_LOCK_TABLE_UNREADABLE, 0, "boot1", 0},
    {"its number in a later boot", 100, 555, "boot1", 100, 555, "boot2", 0},
    {"its number in a later process", 100, 555, "boot1", 100, 9000, "boot1", 0},
    {"no start time recorded", 100, 0, "boot1", 100, 9000, "boot1", 1},
    {"no boot recorded", 100, 555, "", 100, 555, "boot2", 1},
    {"the holder's start time unknown", 100, 555, "boot1", 100, 0, "boot1", 1},
};

class CAttemptProgress : public ::testing::TestWithParam<PROGRESS_CASE>
{
};

TEST_P(CAttemptProgress, InProgressOnlyWhileItsProcessHoldsTheLock)
{
    const PROGRESS_CASE& c = GetParam();
    DVK_HISTORY_ATTEMPT attempt;
    attempt.nPid = c.nPid;
    attempt.nPidStart = c.nPidStart;
    attempt.sBootId = c.szBoot;
    DVK_LOCK_STATE lock;
    lock.nHolder = c.nHolder;
    lock.nHolderStart = c.nHolderStart;
    lock.sBootId = c.szRunningBoot;
    EXPECT_EQ(c.nInProgress, DvkIsAttemptInProgress(attempt, lock));
}

INSTANTIATE_TEST_SUITE_P(Cases, CAttemptProgress, ::testing::ValuesIn(kProgressCases),
                         CaseName<PROGRESS_CASE>);

// A lock whose holder the table does not name: the last attempt, when pending, is the
// running update's; earlier pending attempts never finished.
TEST(PendingAttempts, UnnamedHolderRunsTheLastPendingAttempt)
{
    // The records start out pending, so completing the middle one leaves a pending attempt on
    // either side of it.
    std::vector<DVK_HISTORY_RECORD> records(3);
    records[1].bCompleted = true;
    DVK_LOCK_STATE lock;
    lock.nHolder = DVK_LOCK_HOLDER_UNKNOWN;
    DvkMarkPendingAttempts(records, lock);
    EXPECT_FALSE(records[0].bInProgress);
    EXPECT_FALSE(records[1].bInProgress);
    EXPECT_TRUE(records[2].bInProgress);
    // The result lists the indexes of records that are neither completed nor in progress. Record 1
    // is completed and record 2 is running, which leaves 0. The braces make a list holding the
    // value 0, not a vector of length 0.
    EXPECT_EQ(std::vector<size_t>{0}, DvkUnfinishedAttempts(records));
    // The last attempt completed: the update has not written its own yet.
    records[2].bCompleted = true;
    DvkMarkPendingAttempts(records, lock);
    // The mark set by the first call must be taken back. DvkMarkPendingAttempts decides afresh for
    // the records it is given and does not just add marks.
    EXPECT_FALSE(records[2].bInProgress);
    EXPECT_EQ(std::vector<size_t>{0}, DvkUnfinishedAttempts(records));
    lock.nHolder = DVK_LOCK_FREE;
    records[2].bCompleted = false;
    DvkMarkPendingAttempts(records, lock);
    EXPECT_FALSE(records[2].bInProgress);
}

// End to end through the kernel's own table: this process takes the lock, as an update
// does, and its pending attempt reads as in progress; an older pending attempt of another
// process never finished. Once the lock is given up, neither is in progress.
TEST_F(CHistoryFolder, PendingAttemptInProgressWhileItsLockIsHeld)
{
    ASSERT_EQ(0, mkdir(m_sFolder.c_str(), 0750));
    // Written by hand and not through BeginAttempt, which would record this process and make the
    // old attempt look as if it were running too.
    WriteText(m_sPath, Attempt("killed") + "\n");
    ASSERT_EQ(0, chmod(m_sPath.c_str(), 0640));
    const std::string sLock = m_dir.Path("dvksetup.lock");
    const int nLock = open(sLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(nLock, 0);
    // LOCK_NB makes the test fail at once if the lock cannot be had, where a plain LOCK_EX would
    // wait.
    ASSERT_EQ(0, flock(nLock, LOCK_EX | LOCK_NB));
    CUpdateHistory history(m_sPath.c_str(), getuid());
    // Nothing needs to be filled in here: BeginAttempt records this process, and that is what is
    // matched with the holder of the lock.
    DVK_HISTORY_ATTEMPT attempt;
    ASSERT_EQ(1, history.BeginAttempt(attempt)) << history.GetMessage();

    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    ASSERT_EQ(1, history.Read(records, problems));
    ASSERT_EQ(2u, records.size());
    const DVK_LOCK_STATE held = DvkReadLockState(sLock.c_str());
    EXPECT_EQ(getpid(), held.nHolder);
    // A link at the lock's place is no lock an update could hold, whatever it points to.
    ASSERT_EQ(0, symlink(sLock.c_str(), m_dir.Path("linked.lock").c_str()));
    // Without a second argument the kernel's own table is searched. The lock is still held at this
    // moment, so an answer of free shows that the link was not followed to the locked file.
    EXPECT_EQ(DVK_LOCK_FREE, DvkFindLockHolder(m_dir.Path("linked.lock").c_str()));
    DvkMarkPendingAttempts(records, held);
    EXPECT_FALSE(records[0].bInProgress);
    EXPECT_TRUE(records[1].bInProgress);
    EXPECT_EQ(std::vector<size_t>{0}, DvkUnfinishedAttempts(records));

    // A flock belongs to the open file description, and closing its last descriptor releases it.
    // The file itself stays, so the next call finds an existing lock file that nobody holds.
    close(nLock);
    DvkMarkPendingAttempts(records, DvkReadLockState(sLock.c_str()));
    EXPECT_FALSE(records[1].bInProgress);
    // The same records are marked again without reading the file anew; only the state of the lock
    // has changed. The extra parentheses keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ((std::vector<size_t>{0, 1}), DvkUnfinishedAttempts(records));
}

} // namespace

namespace
{

// Damage of every kind at every place: bytes changed, cut off or repeated in a history of
// three lines. Each damaged file reads to the end (under the sanitizers: without a read past
// any buffer), every record it gives is whole, and every line is a record's, a skipped one
// or empty.
TEST(HistoryReadDamage, EveryDamagedFileReadsToTheEnd)
{
    CTempDir dir("dvk-history-damage-");
    const std::string sGood =
        Attempt("a") + "\n" + Completion("a", "installed") + "\n" + Attempt("b") + "\n";
    // A fixed seed makes each run damage the file in the same way, so a failing round can be
    // repeated.
    uint32_t nSeed = 12345;
    for (int nRound = 0; nRound < 1000; nRound++)
    {
        std::string sText = sGood;
        // One to three damages a round: round 0 gets one, round 1 two, round 2 three, and then it
        // starts over. Later damages work on text that is already damaged.
        for (int nDamage = 0; nDamage <= nRound % 3; nDamage++)
        {
            // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits.
            // The first value is 3554416254: shifted by 4 it gives 3 modulo 4, which selects the
            // erasing branch, and shifted by 20 it gives 5 modulo 8, so round 0 removes up to five
            // bytes.
            nSeed = nSeed * 1103515245u + 12345u;
            const size_t nAt = (nSeed >> 8) % sText.size();
            switch ((nSeed >> 4) % 4)
            {
            case 0:
                // Any byte value can come up, a zero byte or a line break included. A new or
                // overwritten line break changes the number of lines, which is why they are
                // counted from the damaged text.
                sText[nAt] = static_cast<char>(nSeed >> 24);
                break;
            case 1:
                sText.resize(nAt);
                break;
            case 2:
                // Repeats up to 39 bytes in place, fewer near the end, where substr stops. substr
                // returns a copy, so inserting it into the string it came from is sound.
                sText.insert(nAt, sText.substr(nAt, (nSeed >> 20) % 40));
                break;
            default:
                sText.erase(nAt, (nSeed >> 20) % 8);
                break;
            }
            // Cutting at position 0 or erasing the last bytes can leave nothing, and the next
            // damage would then divide by a size of zero. The single brace gives one line that is
            // not a JSON object.
            if (sText.empty())
                sText = "{";
        }
        WriteText(dir.Path("history"), sText);
        CUpdateHistory history(dir.Path("history").c_str(), getuid());
        std::vector<DVK_HISTORY_RECORD> records;
        std::vector<DVK_HISTORY_PROBLEM> problems;
        // Damaged content is never a failure of Read itself: it returns 1 and puts what it could
        // not use into the problems.
        ASSERT_EQ(1, history.Read(records, problems)) << sText;
        size_t nLines = 0;
        for (const std::string& sLine : Lines(sText))
            nLines += sLine.empty() ? 0 : 1;
        size_t nCompletions = 0;
        for (const DVK_HISTORY_RECORD& record : records)
        {
            EXPECT_FALSE(record.attempt.sId.empty());
            EXPECT_GE(record.ulLine, 1u);
            nCompletions += record.bCompleted ? 1 : 0;
        }
        EXPECT_EQ(nLines, records.size() + nCompletions + problems.size()) << sText;
    }
}

} // namespace
