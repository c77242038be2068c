// CUpdateHistory: the reader of the history file.
//
// Format notes
// ------------
//
// The history is a JSON Lines file: each line one JSON object, UTF-8, ending in a line
// break, appended and never rewritten. An install attempt writes two lines with the same
// "id": its attempt line before the first unlock, and its completion after the outcome.
//
// Every line has:
//   "schema"  1, the version of this format; it grows only when a member changes its
//             meaning or goes away (new members keep it). A line of another schema is
//             skipped.
//   "id"      the attempt's id, 32 hexadecimal digits (any text of 1 to 64 bytes is read).
//   "state"   "pending" in the attempt line; "installed", "failed" or "interrupted" in the
//             completion.
//   "time"    when the line was written: ISO 8601 in local time with the zone's offset,
//             2026-12-21T09:13:57+01:00.
//
// The attempt line ("state": "pending") also has:
//   "version"       the version of the program that made the attempt.
//   "pid"           its process number; "pid_start" that process's start time in clock
//                   ticks after boot (0: unknown); "boot_id" the boot it ran in (null:
//                   unknown). The three tell the attempt's process from a later one with
//                   the same number: while that process holds the update lock, the attempt
//                   is in progress; a pending attempt whose process holds no lock never
//                   finished.
//   "image"         the image file's path, as given or as the search found it.
//   "image_date"    the image's release date MM/DD/YYYY (null: unknown).
//   "image_sha256"  the image file's SHA-256, 64 lower-case hexadecimal digits (null:
//                   unknown).
//   "flash_sha256"  the SHA-256 of the whole flash as the attempt read it, before its first
//                   unlock (null: unknown).
//   "backup"        the backup file of that flash (null: no backup was taken).
//   "backup_sha256" the backup file's SHA-256 (null: unknown, or no backup).
//
// The completion has:
//   "exit_status"        the session's exit status: 0, 1, 2, or 128 + a held signal.
//   "attempts"           the erase-and-program passes made (0 to 3).
//   "sectors_written"    the sectors erased or programmed over every pass; 0 means the flash
//                        was not touched.
//   "flash_sha256_after" the SHA-256 of the whole flash afterwards (null: not read).
//   "verified"           true when the flash afterwards equals the image in every sector
//                        that is not skipped.
//
// "installed": the image was written and verified. "failed": the update ended without a
// verified image; the flash may be partly written when "sectors_written" is not 0.
// "interrupted": a signal held during the update ended the session; "verified" tells
// whether the image was written whole.
//
// A reader skips (and reports) every line that is no JSON object, lacks a member above or has
// one of the wrong kind, repeats an attempt's id, or completes an attempt it has not seen;
// members it does not know are ignored. A last line without its line break is read like
// the others (a power loss may have cut it: it then fails to parse). Lines longer than 64 KiB
// are skipped unread.
#include "UpdateHistory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "FileIo.h"
#include "JsonLine.h"
#include "PrintableText.h"
#include "Sha256.h"

namespace
{

const size_t MAX_LINE_LENGTH = 65536;
const size_t MAX_ID_LENGTH = 64;

class CLineCheck
{
public:
    explicit CLineCheck(const CJsonLine& line) : m_line(line) {}

    // A string member that must be there (bNullable: or null, read as empty).
    bool Text(const char* szKey, std::string& sValue, bool bNullable)
    {
        if (bNullable && m_line.Kind(szKey) == CJsonLine::KIND_NULL)
        {
            sValue.clear();
            return true;
        }
        if (m_line.GetString(szKey, sValue))
            return true;
        return Wrong(szKey, bNullable ? "a string or null" : "a string");
    }
    bool Digest(const char* szKey, std::string& sValue)
    {
        if (!Text(szKey, sValue, true))
            return false;
        if (!sValue.empty() && !CSha256::IsDigest(sValue))
            return Wrong(szKey, "a SHA-256 in hexadecimal or null");
        return true;
    }
    bool Integer(const char* szKey, int64_t& nValue, int64_t nLow, int64_t nHigh)
    {
        if (m_line.GetInteger(szKey, nValue) && nValue >= nLow && nValue <= nHigh)
            return true;
        return Wrong(
            szKey,
            ("an integer from " + std::to_string(nLow) + " to " + std::to_string(nHigh)).c_str());
    }
    bool Bool(const char* szKey, bool& bValue)
    {
        if (m_line.GetBool(szKey, bValue))
            return true;
        return Wrong(szKey, "true or false");
    }

    std::string m_sWhy;

private:
    bool Wrong(const char* szKey, const char* szWhat)
    {
        if (m_line.Kind(szKey) == CJsonLine::KIND_MISSING)
            m_sWhy = std::string("\"") + szKey + "\" is missing";
        else
            m_sWhy = std::string("\"") + szKey + "\" is not " + szWhat;
        return false;
    }

    const CJsonLine& m_line;
};

bool ReadAttempt(CLineCheck& check, DVK_HISTORY_ATTEMPT& attempt)
{
    return check.Text("version", attempt.sVersion, false) &&
           check.Integer("pid", attempt.nPid, 1, INT32_MAX) &&
           check.Integer("pid_start", attempt.nPidStart, 0, INT64_MAX) &&
           check.Text("boot_id", attempt.sBootId, true) &&
           check.Text("image", attempt.sImage, false) &&
           check.Text("image_date", attempt.sImageDate, true) &&
           check.Digest("image_sha256", attempt.sImageSha256) &&
           check.Digest("flash_sha256", attempt.sFlashSha256) &&
           check.Text("backup", attempt.sBackup, true) &&
           check.Digest("backup_sha256", attempt.sBackupSha256);
}

bool ReadOutcome(CLineCheck& check, DVK_HISTORY_OUTCOME& outcome)
{
    int64_t nExit = 0;
    int64_t nAttempts = 0;
    if (!check.Integer("exit_status", nExit, 0, 255) ||
        !check.Integer("attempts", nAttempts, 0, 1000) ||
        !check.Integer("sectors_written", outcome.nSectorsWritten, 0, INT64_MAX) ||
        !check.Digest("flash_sha256_after", outcome.sFlashSha256After) ||
        !check.Bool("verified", outcome.bVerified))
        return false;
    outcome.nExitStatus = static_cast<int>(nExit);
    outcome.nAttempts = static_cast<int>(nAttempts);
    return true;
}

// One line: into records (a new attempt, or the completion of one in byId), or a problem.
void TakeLine(const char* pText, size_t nLength, unsigned long ulLine,
              std::vector<DVK_HISTORY_RECORD>& records, std::map<std::string, size_t>& byId,
              std::vector<DVK_HISTORY_PROBLEM>& problems)
{
    std::string sWhy;
    CJsonLine line;
    if (!line.Parse(pText, nLength, sWhy))
    {
        problems.push_back({ulLine, "not a JSON object: " + sWhy});
        return;
    }
    CLineCheck check(line);
    int64_t nSchema = 0;
    std::string sId, sState, sTime;
    if (!check.Integer("schema", nSchema, INT64_MIN, INT64_MAX) || !check.Text("id", sId, false) ||
        !check.Text("state", sState, false) || !check.Text("time", sTime, false))
    {
        problems.push_back({ulLine, check.m_sWhy});
        return;
    }
    if (nSchema != 1)
    {
        problems.push_back({ulLine, "of another format (schema " + std::to_string(nSchema) + ")"});
        return;
    }
    if (sId.empty() || sId.size() > MAX_ID_LENGTH)
    {
        problems.push_back({ulLine, "\"id\" is not 1 to 64 bytes long"});
        return;
    }
    auto it = byId.find(sId);
    if (sState == DVK_HISTORY_PENDING)
    {
        DVK_HISTORY_RECORD record;
        record.attempt.sId = sId;
        record.attempt.sTime = sTime;
        record.ulLine = ulLine;
        if (!ReadAttempt(check, record.attempt))
            problems.push_back({ulLine, check.m_sWhy});
        else if (it != byId.end())
            problems.push_back({ulLine, "an attempt of line " +
                                            std::to_string(records[it->second].ulLine) + " again"});
        else
        {
            byId[sId] = records.size();
            records.push_back(record);
        }
        return;
    }
    if (sState != DVK_HISTORY_INSTALLED && sState != DVK_HISTORY_FAILED &&
        sState != DVK_HISTORY_INTERRUPTED)
    {
        problems.push_back({ulLine, "\"state\" is not a state of an attempt"});
        return;
    }
    DVK_HISTORY_OUTCOME outcome;
    outcome.sState = sState;
    outcome.sTime = sTime;
    if (!ReadOutcome(check, outcome))
        problems.push_back({ulLine, check.m_sWhy});
    else if (it == byId.end())
        problems.push_back({ulLine, "the completion of an attempt the history does not hold"});
    else if (records[it->second].bCompleted)
        problems.push_back({ulLine, "a second completion of the attempt of line " +
                                        std::to_string(records[it->second].ulLine)});
    else
    {
        records[it->second].bCompleted = true;
        records[it->second].outcome = outcome;
    }
}

} // namespace

int CUpdateHistory::Read(std::vector<DVK_HISTORY_RECORD>& records,
                         std::vector<DVK_HISTORY_PROBLEM>& problems)
{
    records.clear();
    problems.clear();
    m_sMessage.clear();
    const int nFile =
        open(m_sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFile < 0)
    {
        if (errno == ENOENT)
            return 1;
        return Fail("The history " + m_sPath + " could not be opened: " +
                    (errno == ELOOP ? "Is a symbolic link" : strerror(errno)));
    }
    struct stat st;
    if (fstat(nFile, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(nFile);
        return Fail("The history " + m_sPath + " is not a regular file.");
    }
    // Read all the same: the records are what a restore relies on.
    if (st.st_nlink != 1)
        problems.push_back({0, "the file has more than one link"});
    if (st.st_uid != m_nOwner)
        problems.push_back({0, "the file is not owned by root"});

    std::map<std::string, size_t> byId;
    std::string sLine;
    bool bTooLong = false;
    unsigned long ulLine = 1;
    char buffer[65536];
    for (;;)
    {
        int nErrno = 0;
        const size_t nRead = DvkReadAll(nFile, buffer, sizeof(buffer), &nErrno);
        if (nErrno != 0)
        {
            problems.push_back(
                {ulLine, std::string("the file could not be read on: ") + strerror(nErrno)});
            sLine.clear();
            bTooLong = false;
            break;
        }
        if (nRead == 0)
            break;
        for (size_t i = 0; i < nRead; i++)
        {
            if (buffer[i] != '\n')
            {
                if (sLine.size() < MAX_LINE_LENGTH)
                    sLine += buffer[i];
                else
                    bTooLong = true;
                continue;
            }
            if (bTooLong)
                problems.push_back({ulLine, "longer than 65536 bytes"});
            else if (!sLine.empty())
                TakeLine(sLine.data(), sLine.size(), ulLine, records, byId, problems);
            sLine.clear();
            bTooLong = false;
            ulLine++;
        }
    }
    close(nFile);
    if (bTooLong)
        problems.push_back({ulLine, "longer than 65536 bytes"});
    else if (!sLine.empty())
        TakeLine(sLine.data(), sLine.size(), ulLine, records, byId, problems);
    return 1;
}

std::string CUpdateHistory::ProblemLine(const DVK_HISTORY_PROBLEM& problem) const
{
    const std::string sPath = DvkPrintableText(m_sPath.c_str());
    const std::string sWhy = DvkPrintableText(problem.sWhy.c_str());
    if (problem.ulLine == 0)
        return "The update history " + sPath + ": " + sWhy + ".";
    return "Line " + std::to_string(problem.ulLine) + " of the update history " + sPath +
           " skipped: " + sWhy + ".";
}
