// The records of the update history: one install attempt as its two lines tell it, the line
// written before the first unlock (the attempt) and the line written after the outcome (the
// completion). A record whose completion is missing is pending: its run is still under way,
// or it never finished (power loss, kill -9).
#ifndef DVK_HISTORYRECORD_H
#define DVK_HISTORYRECORD_H

#include <cstdint>
#include <string>

// The states a line names.
#define DVK_HISTORY_PENDING "pending"
#define DVK_HISTORY_INSTALLED "installed"
#define DVK_HISTORY_FAILED "failed"
#define DVK_HISTORY_INTERRUPTED "interrupted"

// What is known before the first unlock. The caller fills the image, flash and backup
// members; BeginAttempt fills the identity of the attempt and of its process.
struct DVK_HISTORY_ATTEMPT
{
    std::string sId;           // the attempt's id, which its completion repeats
    std::string sTime;         // ISO 8601 with the zone, e.g. 2026-12-21T09:13:57+01:00
    std::string sVersion;      // the program's version
    int64_t nPid = 0;          // the process of the attempt ...
    int64_t nPidStart = 0;     // ... its start time in clock ticks after boot (0: unknown)
    std::string sBootId;       // ... and the boot it ran in (empty: unknown)
    std::string sImage;        // the image file's path
    std::string sImageDate;    // the image's release date, MM/DD/YYYY
    std::string sImageSha256;  // the image file's SHA-256 (empty: unknown)
    std::string sFlashSha256;  // the flash's SHA-256 as read before the update (empty: unknown)
    std::string sBackup;       // the backup file of that flash (empty: none was taken)
    std::string sBackupSha256; // the backup file's SHA-256 (empty: unknown or no backup)
};

// What the attempt came to.
struct DVK_HISTORY_OUTCOME
{
    std::string sTime;             // filled by Complete
    std::string sState;            // DVK_HISTORY_INSTALLED, _FAILED or _INTERRUPTED
    int nExitStatus = 0;           // the session's exit status
    int nAttempts = 0;             // erase-and-program passes made
    int64_t nSectorsWritten = 0;   // sectors erased or programmed, over every pass
    std::string sFlashSha256After; // the flash's SHA-256 afterwards (empty: not read)
    bool bVerified = false;        // the flash equals the image in every sector not skipped
};

struct DVK_HISTORY_RECORD
{
    DVK_HISTORY_ATTEMPT attempt;
    bool bCompleted = false;
    DVK_HISTORY_OUTCOME outcome; // when bCompleted
    unsigned long ulLine = 0;    // the attempt's line number in the file, from 1
    // Pending records only, set by DvkMarkPendingAttempts: the attempt's process holds the
    // update lock now, so its run is under way; false: the run never finished.
    bool bInProgress = false;
};

// A line of the history that was skipped, and why.
struct DVK_HISTORY_PROBLEM
{
    unsigned long ulLine; // 0: the file as a whole
    std::string sWhy;
};

#endif
