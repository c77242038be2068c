// dvksetup --history over history files written here: newest first, a pending attempt in
// progress only while its own process holds the lock, every skipped line reported, the
// JSON read back by Python's json module; and the command takes no lock and makes no file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "DvkSandbox.h"
#include "HistoryCommand.h"
#include "HistoryLines.h"
#include "TestFiles.h"

namespace
{

// What one run of the command gave. The two streams are kept apart so that a test can require an
// empty report beside a message on the error stream, or the reverse.
struct COMMAND_RUN
{
    int nExit;
    std::string sOut;
    std::string sErr;
};

// Reads a stream back from its start and closes it. The command leaves the position after its last
// byte, so without the rewind nothing would be read. The caller must not use pFile afterwards; as
// it comes from tmpfile, closing it also deletes the file.
std::string Drain(FILE* pFile)
{
    std::string sText;
    rewind(pFile);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        sText.append(buffer, n);
    fclose(pFile);
    return sText;
}

// Calls the command's function in this process, not as a program, so it runs with the test's own
// process number; the in-progress tests rest on that. EXPECT is used because gtest's ASSERT macros
// return without a value and cannot stand in a function that returns one.
COMMAND_RUN RunHistory(bool bJson, const std::string& sHistory, const std::string& sLock)
{
    FILE* pOut = tmpfile();
    FILE* pErr = tmpfile();
    EXPECT_NE(nullptr, pOut);
    EXPECT_NE(nullptr, pErr);
    COMMAND_RUN run;
    run.nExit = DvkRunHistory(pOut, bJson, sHistory.c_str(), sLock.c_str(), pErr);
    run.sOut = Drain(pOut);
    run.sErr = Drain(pErr);
    return run;
}

// One fact a line from the JSON report.
const char kSummary[] = R"PY(
import json, sys
d = json.load(sys.stdin)
assert d["schema"] == 1 and d["command"] == "history", d
for r in d["records"]:
    e = r["ended"] or {}
    print(r["id"], r["status"], r["finished"], r["in_progress"], r["flash_partly_written"],
          r["backup"], e.get("exit_status"), e.get("verified"))
for s in d["skipped"]:
    print("skipped", s["line"], s["problem"])
print("problem", d["problem"], "exit", d["exit_status"])
)PY";

class CHistoryCommand : public ::testing::Test
{
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration. Each test gets a fresh folder in which
    // neither file exists yet.
    CTempDir m_dir{"dvk-history-command-"};
    const std::string m_sHistory = m_dir.Path("history");
    const std::string m_sLock = m_dir.Path("dvksetup.lock");

    // Installed, then failed, then killed, then a line that makes no sense, then an attempt
    // with this process's number (which may hold the lock) and another start time.
    void WriteHistory()
    {
        std::string sText;
        sText += Replaced(Attempt("inst"), "09:13:57", "08:00:00") + "\n";
        // Completion gives exit status 1 and an unverified flash by default, which suits a
        // failure; an installed run is given status 2 and a verified flash, and the JSON test
        // looks for both.
        sText += Replaced(Replaced(Completion("inst", "installed"), "\"verified\": false",
                                   "\"verified\": true"),
                          "\"exit_status\": 1", "\"exit_status\": 2") +
                 "\n";
        sText += Replaced(Attempt("fail"), "09:13:57", "08:10:00") + "\n";
        // The failed attempt left the flash D, which the two after it found.
        const std::string sLeft(64, 'd');
        sText += Replaced(Completion("fail"), kDigestC, sLeft) + "\n";
        sText +=
            Replaced(Replaced(Attempt("kill"), "09:13:57", "08:20:00"), kDigestB, sLeft) + "\n";
        sText += "{not json\n";
        // Only the process number becomes this process's; the start value 777 stays as Attempt
        // wrote it. A reader that compared the number alone would take this attempt for the lock's
        // holder.
        sText +=
            Replaced(Replaced(Replaced(Attempt("mine"), "09:13:57", "08:30:00"), kDigestB, sLeft),
                     "\"pid\": 4242", "\"pid\": " + std::to_string(getpid())) +
            "\n";
        WriteText(m_sHistory, sText);
    }
};

TEST_F(CHistoryCommand, TextNewestFirstWithPendingAttemptsTold)
{
    WriteHistory();
    // An flock lock belongs to the open file description, so a separate open of the same file
    // conflicts with it even within this process. That lets the test hold the lock while the
    // command runs here too.
    const int nLock = open(m_sLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(nLock, 0);
    ASSERT_EQ(0, flock(nLock, LOCK_EX | LOCK_NB));
    const COMMAND_RUN held = RunHistory(false, m_sHistory, m_sLock);
    // Closing the only descriptor drops the lock, so the next run sees the same history with no
    // holder.
    close(nLock);
    const COMMAND_RUN free = RunHistory(false, m_sHistory, m_sLock);
    EXPECT_EQ(0, held.nExit);
    EXPECT_EQ("", held.sErr);
    // The last attempt has this process's number but another start time: an earlier
    // process that got the same number, not the lock's holder.
    const size_t nMine = held.sOut.find("2026-12-21T08:30:00+01:00  did not finish");
    const size_t nKill = held.sOut.find("2026-12-21T08:20:00+01:00  did not finish");
    const size_t nFail = held.sOut.find("2026-12-21T08:10:00+01:00  failed");
    const size_t nInst = held.sOut.find("2026-12-21T08:00:00+01:00  installed");
    ASSERT_NE(std::string::npos, nMine) << held.sOut;
    ASSERT_NE(std::string::npos, nKill) << held.sOut;
    ASSERT_NE(std::string::npos, nFail) << held.sOut;
    ASSERT_NE(std::string::npos, nInst) << held.sOut;
    // Positions in the report grow downwards, so a smaller one was printed earlier: mine, kill,
    // fail, inst.
    EXPECT_LT(nMine, nKill);
    EXPECT_LT(nKill, nFail);
    EXPECT_LT(nFail, nInst);
    EXPECT_NE(std::string::npos, held.sOut.find("Line 6 of the update history " + m_sHistory +
                                                " skipped: not a JSON object"))
        << held.sOut;
    // The attempt after the failed one found a partly written flash, and so did the one
    // after the killed one.
    EXPECT_NE(std::string::npos,
              held.sOut.find("/var/drovik/backup/DVKW1901.0AF, SHA-256 unknown (a copy of a "
                             "partly written flash)"))
        << held.sOut;
    // A held lock alone changes nothing: no pending attempt here belongs to the holder, so both
    // reports must be the same to the byte.
    EXPECT_EQ(held.sOut, free.sOut);
}

TEST_F(CHistoryCommand, AttemptOfTheLockHolderIsInProgress)
{
    ASSERT_EQ(0, mkdir(m_dir.Path("lib").c_str(), 0750));
    const std::string sHistory = m_dir.Path("lib/history");
    CUpdateHistory history(sHistory.c_str(), getuid());
    DVK_HISTORY_ATTEMPT attempt;
    attempt.sImage = "/var/drovik/w19.rom";
    // This process writes the attempt itself, so the record matches the process that takes the
    // lock below. The test sets no id; it reads attempt.sId after this call for the expected text.
    ASSERT_EQ(1, history.BeginAttempt(attempt)) << history.GetMessage();
    const int nLock = open(m_sLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(nLock, 0);
    ASSERT_EQ(0, flock(nLock, LOCK_EX | LOCK_NB));
    // Both reports that should say "in progress" must be taken before the close below; the third,
    // after it, shows the same record as one that did not finish.
    const COMMAND_RUN held = RunHistory(false, sHistory, m_sLock);
    const COMMAND_RUN heldJson = RunHistory(true, sHistory, m_sLock);
    close(nLock);
    const COMMAND_RUN free = RunHistory(false, sHistory, m_sLock);
    EXPECT_NE(std::string::npos, held.sOut.find("  in progress\n")) << held.sOut;
    EXPECT_NE(std::string::npos, free.sOut.find("  did not finish\n")) << free.sOut;
    const DVK_RUN_RESULT summary = DvkRunProgram({"python3", "-c", kSummary}, heldJson.sOut);
    ASSERT_EQ(0, summary.nExitCode) << summary.sErr << heldJson.sOut;
    // The columns are id, status, finished, in progress, partly written, backup, exit status and
    // verified. The last two are None because a pending record has no "ended" object, which the
    // script replaces with an empty one.
    EXPECT_EQ(attempt.sId + " in progress False True False None None None\nproblem None exit 0\n",
              summary.sOut);
}

TEST_F(CHistoryCommand, JsonOfEveryRecordAndSkippedLine)
{
    WriteHistory();
    const COMMAND_RUN run = RunHistory(true, m_sHistory, m_sLock);
    EXPECT_EQ(0, run.nExit);
    // A failed assert or a parse error in the script ends Python with a nonzero status, so the
    // exit code is checked before the text.
    const DVK_RUN_RESULT summary = DvkRunProgram({"python3", "-c", kSummary}, run.sOut);
    ASSERT_EQ(0, summary.nExitCode) << summary.sErr << run.sOut;
    // The kill and mine attempts found the digest of 64 d's that the failed one left, hence True
    // in the fifth column; fail and inst found another digest. Nobody holds the lock, so no
    // attempt is in progress.
    EXPECT_EQ("mine did not finish False False True /var/drovik/backup/DVKW1901.0AF None None\n"
              "kill did not finish False False True /var/drovik/backup/DVKW1901.0AF None None\n"
              "fail failed True False False /var/drovik/backup/DVKW1901.0AF 1 False\n"
              "inst installed True False False /var/drovik/backup/DVKW1901.0AF 2 True\n"
              "skipped 6 not a JSON object: a member without a quoted name\n"
              "problem None exit 0\n",
              summary.sOut);
}

TEST_F(CHistoryCommand, NoHistoryAndAnUnreadableOne)
{
    // A missing history is an ordinary state and not an error: exit status 0 with a plain
    // sentence, and in JSON no records and no problem.
    const COMMAND_RUN none = RunHistory(false, m_sHistory, m_sLock);
    EXPECT_EQ(0, none.nExit);
    EXPECT_EQ("No update is recorded in " + m_sHistory + ".\n", none.sOut);
    const COMMAND_RUN noneJson = RunHistory(true, m_sHistory, m_sLock);
    const DVK_RUN_RESULT summary = DvkRunProgram({"python3", "-c", kSummary}, noneJson.sOut);
    EXPECT_EQ("problem None exit 0\n", summary.sOut) << summary.sErr;

    // A FIFO exists but is no regular file. A plain blocking open for reading would wait for a
    // writer, so a command that did not refuse it could hang this test.
    ASSERT_EQ(0, mkfifo(m_sHistory.c_str(), 0640));
    const COMMAND_RUN fifo = RunHistory(false, m_sHistory, m_sLock);
    EXPECT_EQ(1, fifo.nExit);
    EXPECT_EQ("", fifo.sOut);
    EXPECT_NE(std::string::npos, fifo.sErr.find("cannot show the history")) << fifo.sErr;
    // In text mode a failure leaves the output empty, but in JSON mode the output must still be a
    // whole document that carries the problem and the exit status.
    const COMMAND_RUN fifoJson = RunHistory(true, m_sHistory, m_sLock);
    EXPECT_EQ(1, fifoJson.nExit);
    const DVK_RUN_RESULT fifoSummary = DvkRunProgram({"python3", "-c", kSummary}, fifoJson.sOut);
    EXPECT_NE(std::string::npos, fifoSummary.sOut.find("not a regular file.")) << fifoJson.sOut;
    EXPECT_NE(std::string::npos, fifoSummary.sOut.find("exit 1")) << fifoJson.sOut;

    // Read only: neither the lock file nor the history's folder was made.
    struct stat st;
    // A nonzero lstat means the name does not exist, not even as a dangling link. By now the
    // command has run four times with this lock path.
    EXPECT_NE(0, lstat(m_sLock.c_str(), &st));
    // Here the history's folder is missing as well, which counts as no history and must not lead
    // to the folder being made.
    const COMMAND_RUN deep = RunHistory(false, m_dir.Path("lib/history"), m_sLock);
    EXPECT_EQ(0, deep.nExit);
    EXPECT_NE(0, lstat(m_dir.Path("lib").c_str(), &st));
}

} // namespace
