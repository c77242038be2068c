// dvksetup --history: the records newest first, text or JSON.
#include "HistoryCommand.h"

#include <string>
#include <vector>

#include "AdminCommands.h"
#include "FlashStates.h"
#include "JsonWriter.h"
#include "PendingAttempts.h"
#include "PrintableText.h"

namespace
{

// The attempt's state as the administrator reads it.
const char* StatusOf(const DVK_HISTORY_RECORD& record)
{
    // A completed record shows its own outcome, and bInProgress counts only for one without an
    // outcome. The pointer returned here points into the record, so it is good only as long as the
    // record is unchanged.
    if (record.bCompleted)
        return record.outcome.sState.c_str();
    return record.bInProgress ? "in progress" : "did not finish";
}

std::string Shown(const std::string& sText)
{
    return DvkPrintableText(sText.c_str());
}

std::string OrUnknown(const std::string& sText)
{
    // Tests the recorded text before it is converted, so that a missing value reads as a word and
    // not as a gap in the line.
    return sText.empty() ? "unknown" : Shown(sText);
}

void NullOr(CJsonWriter& json, const char* szKey, const std::string& sValue)
{
    // The cast gives the null the type const char*, which selects the overload for C strings; a
    // bare nullptr does not name one.
    if (sValue.empty())
        json.Member(szKey, static_cast<const char*>(nullptr));
    else
        json.Member(szKey, sValue);
}

// The index n is used for both records and states, so states must have been built from this same
// vector in the same order. Records that were skipped on reading come last, each on a line worded
// by the history object.
void WriteText(FILE* pOut, const CUpdateHistory& history,
               const std::vector<DVK_HISTORY_RECORD>& records, const CFlashStates& states,
               const std::vector<DVK_HISTORY_PROBLEM>& problems)
{
    const std::string& sPath = history.GetPath();
    if (records.empty())
        fprintf(pOut, "No update is recorded in %s.\n", Shown(sPath).c_str());
    else
        fprintf(pOut, "Updates recorded in %s, newest first:\n", Shown(sPath).c_str());
    // Counts down without going below zero in an unsigned type: with 3 records n is 2, 1 and 0 in
    // the body, and with none the body is not entered.
    for (size_t n = records.size(); n-- > 0;)
    {
        const DVK_HISTORY_RECORD& record = records[n];
        const DVK_HISTORY_ATTEMPT& attempt = record.attempt;
        fprintf(pOut, "\n%s  %s\n", Shown(attempt.sTime).c_str(), StatusOf(record));
        fprintf(pOut, "  image:   %s, date %s, SHA-256 %s\n", Shown(attempt.sImage).c_str(),
                OrUnknown(attempt.sImageDate).c_str(), OrUnknown(attempt.sImageSha256).c_str());
        // The remark about the flash applies to the backup as well, since the backup is a copy of
        // what the flash held before the update; both lines ask the same question.
        fprintf(pOut, "  flash:   SHA-256 %s before%s\n", OrUnknown(attempt.sFlashSha256).c_str(),
                states.FoundPartlyWritten(n) ? ", left partly written by the attempt before" : "");
        if (attempt.sBackup.empty())
            fputs("  backup:  none was taken\n", pOut);
        else
            fprintf(pOut, "  backup:  %s, SHA-256 %s%s\n", Shown(attempt.sBackup).c_str(),
                    OrUnknown(attempt.sBackupSha256).c_str(),
                    states.FoundPartlyWritten(n) ? " (a copy of a partly written flash)" : "");
        fprintf(pOut, "  program: dvksetup %s, process %lld\n", Shown(attempt.sVersion).c_str(),
                static_cast<long long>(attempt.nPid));
        // An attempt without an outcome has no end time, status or counts, so its entry stops
        // here.
        if (!record.bCompleted)
            continue;
        const DVK_HISTORY_OUTCOME& outcome = record.outcome;
        // Only exactly 1 drops the plural: "1 attempt, 0 sectors written".
        fprintf(pOut, "  ended:   %s, exit status %d, %d attempt%s, %lld sector%s written, %s\n",
                Shown(outcome.sTime).c_str(), outcome.nExitStatus, outcome.nAttempts,
                outcome.nAttempts == 1 ? "" : "s", static_cast<long long>(outcome.nSectorsWritten),
                outcome.nSectorsWritten == 1 ? "" : "s",
                outcome.bVerified ? "verified" : "not verified");
        fprintf(pOut, "  flash:   SHA-256 %s after\n",
                outcome.sFlashSha256After.empty() ? "not read" : outcome.sFlashSha256After.c_str());
    }
    // The empty line separates the problems from the records and is left out when there are no
    // problems.
    if (!problems.empty())
        fputc('\n', pOut);
    for (const DVK_HISTORY_PROBLEM& problem : problems)
        fprintf(pOut, "%s\n", history.ProblemLine(problem).c_str());
}

// Runs after a failed read too, so that a program still gets an object, with the failure in
// "problem" and in "exit_status". Texts go in as recorded, without Shown, and the records come
// newest first as in the text view.
void WriteJson(FILE* pOut, const std::string& sPath, const std::vector<DVK_HISTORY_RECORD>& records,
               const CFlashStates& states, const std::vector<DVK_HISTORY_PROBLEM>& problems,
               const std::string& sProblem, int nExit)
{
    CJsonWriter json;
    json.BeginObject();
    json.Member("schema", DVK_JSON_SCHEMA);
    json.Member("command", "history");
    json.Member("history", sPath);
    json.Key("records");
    json.BeginArray();
    for (size_t n = records.size(); n-- > 0;)
    {
        const DVK_HISTORY_RECORD& record = records[n];
        const DVK_HISTORY_ATTEMPT& attempt = record.attempt;
        const DVK_HISTORY_OUTCOME& outcome = record.outcome;
        json.BeginObject();
        json.Member("id", attempt.sId);
        // "state" gives the pending value for every attempt without an outcome; "status" below
        // tells whether it is in progress or did not finish. The conversion to std::string gives
        // both branches one type.
        json.Member("state", record.bCompleted ? outcome.sState : std::string(DVK_HISTORY_PENDING));
        json.Member("status", StatusOf(record));
        json.Member("finished", record.bCompleted);
        json.Member("in_progress", record.bInProgress);
        json.Member("time", attempt.sTime);
        json.Member("version", attempt.sVersion);
        json.Member("pid", attempt.nPid);
        json.Member("image", attempt.sImage);
        NullOr(json, "image_date", attempt.sImageDate);
        NullOr(json, "image_sha256", attempt.sImageSha256);
        NullOr(json, "flash_sha256", attempt.sFlashSha256);
        json.Member("flash_partly_written", states.FoundPartlyWritten(n) != 0);
        NullOr(json, "backup", attempt.sBackup);
        NullOr(json, "backup_sha256", attempt.sBackupSha256);
        json.Key("ended");
        // Null instead of an object of default values, which could be taken for a real exit status
        // 0.
        if (!record.bCompleted)
            json.Null();
        else
        {
            json.BeginObject();
            json.Member("time", outcome.sTime);
            json.Member("exit_status", outcome.nExitStatus);
            json.Member("attempts", outcome.nAttempts);
            json.Member("sectors_written", outcome.nSectorsWritten);
            NullOr(json, "flash_sha256_after", outcome.sFlashSha256After);
            json.Member("verified", outcome.bVerified);
            json.EndObject();
        }
        json.EndObject();
    }
    json.EndArray();
    // Lines of the history that gave no record, by line number, so that a reader can see the list
    // above is not complete.
    json.Key("skipped");
    json.BeginArray();
    for (const DVK_HISTORY_PROBLEM& problem : problems)
    {
        json.BeginObject();
        json.Member("line", static_cast<int64_t>(problem.ulLine));
        json.Member("problem", problem.sWhy);
        json.EndObject();
    }
    json.EndArray();
    json.MemberOrNull("problem", sProblem);
    json.Member("exit_status", nExit);
    json.EndObject();
    fputs(json.Text().c_str(), pOut);
}

} // namespace

// The order matters: the records are read, then the pending ones are marked from the state of the
// lock, and only then are the flash states built and the output written, because StatusOf reads
// the marks.
int DvkRunHistory(FILE* pOut, bool bJson, const char* szHistoryPath, const char* szLockPath,
                  FILE* pErr)
{
    CUpdateHistory history(szHistoryPath);
    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    const int bRead = history.Read(records, problems);
    DvkMarkPendingAttempts(records, DvkReadLockState(szLockPath));
    // Answers by index into records, so the vector must not be reordered or changed from here on.
    const CFlashStates states(records);
    const int nExit = bRead ? 0 : 1;
    // A failed read still prints a JSON object, while the text view prints nothing on pOut and
    // leaves the fault to pErr.
    if (bJson)
        WriteJson(pOut, history.GetPath(), records, states, problems, history.GetMessage(), nExit);
    else if (bRead)
        WriteText(pOut, history, records, states, problems);
    // pErr may be null, and then only the exit status, and the JSON report if asked for, show the
    // failure.
    if (!bRead && pErr != nullptr)
        fprintf(pErr, "dvksetup: cannot show the history: %s\n", history.GetMessage().c_str());
    return nExit;
}
