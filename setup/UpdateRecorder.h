// CUpdateRecorder: what an update tells the machine's update history and asks of it. The
// update reads the history before its backup (which earlier attempts never finished, and
// whether the flash it finds is one such an attempt or a failed one left), records its
// attempt before the first unlock and its outcome after it, and asks which backup holds the
// firmware as it was. The history itself lies above the setup program; whoever builds the
// program hands the ROM object an implementation. A ROM object without one keeps no history
// and names its own backup in the restore advice.
#ifndef DVK_UPDATERECORDER_H
#define DVK_UPDATERECORDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "FlashSectorSource.h"

// What an attempt is known as before the first unlock.
struct DVK_RECORD_ATTEMPT
{
    std::string sImage;       // the image file's path
    std::string sImageDate;   // the image's release date, MM/DD/YYYY
    std::string sImageSha256; // the image file's SHA-256, hexadecimal
    std::string sBackup;      // the backup file of the flash as found; empty: none
    // The backup file's SHA-256 when the update hashed it as it read the file back; empty:
    // the recorder hashes the file.
    std::string sBackupSha256;
};

// What the attempt came to.
struct DVK_RECORD_OUTCOME
{
    int bInstalled = 0;          // the flash holds the image, verified
    int nExitStatus = 0;         // the session's exit status for this outcome
    int nAttempts = 0;           // erase-and-program passes made
    int64_t nSectorsWritten = 0; // sectors erased or programmed, over every pass
    // The flash's SHA-256 as the update knows it: the last pass read every sector back as
    // the image, whose digest it holds. Empty when it does not know it (a sector skipped, or
    // not installed): then the flash itself is hashed.
    std::string sFlashSha256;
};

class CUpdateRecorder
{
public:
    virtual ~CUpdateRecorder() {}

    // The update's reading of what earlier attempts left, in two steps, so that the
    // backup's pass over every sector can also hash the flash: the history first, the lines
    // to tell (history lines skipped, earlier attempts that never finished) going to lines...
    virtual void PrepareHistory(std::vector<std::string>& lines) = 0;
    // ...then, before anything below is asked, the flash as the update found it: sFlashSha256
    // when a pass over every sector hashed it, else (empty) flash is hashed here.
    virtual void PrepareFlash(CFlashSectorSource& flash, const std::string& sFlashSha256) = 0;
    // 1 when the history records the flash PrepareFlash found as left by an update that failed
    // or never finished: a backup of it is no copy of the firmware as it was.
    virtual int WasWrittenByUnfinishedOrFailedUpdate() = 0;
    // The same question asked of the flash as it is now, for a plan: reads the history and
    // hashes the flash as the two Prepare steps do (the lines it would tell go to lines), but keeps
    // nothing for an attempt, never writes the history and never takes the update lock.
    virtual int IsLeftByUnfinishedOrFailedUpdate(CFlashSectorSource& flash,
                                                 std::vector<std::string>& lines) = 0;
    // The line that names sBackup, a copy of that flash, as partly written.
    virtual std::string PartlyWrittenBackupLine(const std::string& sBackup) = 0;
    // Read only, for a plan: 1 when BeginAttempt would find the history fit to write; 0 with
    // sWhy, its refusal, when it would not. Makes, opens for writing and changes nothing.
    virtual int CanBeginAttempt(std::string& sWhy) = 0;
    // Records the attempt as pending, flushed to disk; 0 with sWhy when it is not.
    virtual int BeginAttempt(const DVK_RECORD_ATTEMPT& attempt, std::string& sWhy) = 0;
    // Records the outcome of the attempt begun, with the flash's SHA-256 as it is now (the
    // outcome's, else read from flash); 0 with sWhy when it is not on disk.
    virtual int Complete(const DVK_RECORD_OUTCOME& outcome, CFlashSectorSource& flash,
                         std::string& sWhy) = 0;
    // The newest backup in szFolder that holds a sound state of the flash (ulSize bytes):
    // 1 with its path; 0 when no sound copy of the firmware as it was exists, the line that
    // says so in sNone.
    virtual int RestoreCandidate(const char* szFolder, unsigned long ulSize, std::string& sPath,
                                 std::string& sNone) = 0;
};

#endif
