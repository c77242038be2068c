// CUpdateHistory: the record of every install attempt on this machine, one JSON line per
// event in /var/lib/dvksetup/history (format notes in HistoryReader.cpp). An update writes
// and flushes to disk the attempt's line before the first unlock, and its completion after
// the outcome, so that a later run knows what left the flash as it finds it.
//
// The file is appended to, never rewritten. It is created mode 0640, owner root and group
// adm (the group of the log rotation; without the right to change owners, as inside the
// simulated server, the group stays the creator's); its folder is made 0750 with the same
// owner and group when missing.
// It is never opened through a symbolic link and never written unless it is a regular file
// with one link, owned by root and writable by nobody else, in a real folder owned by root
// and not writable by group or others.
#ifndef DVK_UPDATEHISTORY_H
#define DVK_UPDATEHISTORY_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "HistoryRecord.h"

#define DVK_HISTORY_PATH "/var/lib/dvksetup/history"

class CUpdateHistory
{
public:
    // The history file szPath, whose folder and file must be owned by nOwner (root).
    explicit CUpdateHistory(const char* szPath = DVK_HISTORY_PATH, uid_t nOwner = 0);

    // Writes the attempt's line (state pending) and flushes it to disk; fills attempt's id,
    // time and process (and the version, when empty). 1 when it is on disk; 0 with
    // GetMessage otherwise.
    int BeginAttempt(DVK_HISTORY_ATTEMPT& attempt);
    // Appends the completion of the attempt BeginAttempt wrote, flushed to disk; fills
    // outcome's time. 1 when it is on disk; 0 with GetMessage otherwise (also when no
    // attempt was begun).
    int Complete(DVK_HISTORY_OUTCOME& outcome);

    // Read only, for a plan: 1 when BeginAttempt would find the folder and the file fit to
    // write in, or to be made; 0 with GetMessage (the text BeginAttempt would fail with)
    // when not. Makes, opens for writing and changes nothing.
    int CheckWritable();

    // Every record, oldest first, each attempt merged with its completion. A line that
    // cannot be read or makes no sense is skipped and reported in problems; it is never a
    // reason to give up the rest. 1 when the file was read (a missing file holds no
    // records); 0 with GetMessage when it cannot be opened or is not a regular file.
    int Read(std::vector<DVK_HISTORY_RECORD>& records, std::vector<DVK_HISTORY_PROBLEM>& problems);

    // Why the last operation failed; empty after one that succeeded.
    const std::string& GetMessage() const { return m_sMessage; }
    const std::string& GetPath() const { return m_sPath; }

    // A problem of Read as one line for the log or the console: "Line N of the update
    // history PATH skipped: WHY." (or "The update history PATH: WHY." for the whole file),
    // shown as the log may show texts from a file.
    std::string ProblemLine(const DVK_HISTORY_PROBLEM& problem) const;

    // The current time as the lines write it: ISO 8601 in local time with the zone's offset.
    static std::string TimeNow();

private:
    int Fail(const std::string& sWhy); // 0, with the message kept
    int OpenFolder();                  // the checked folder, open; -1 with the message
    int OpenForAppend();               // the checked file, open; -1 with the message
    int Append(const std::string& sLine);

    std::string m_sPath;
    std::string m_sFolder;
    uid_t m_nOwner;
    std::string m_sId; // the attempt begun, until it is completed
    std::string m_sMessage;
};

#endif
