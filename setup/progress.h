// The progress of a firmware update as it moves on, for whoever watches it:
// the record the ROM object fills and the observer it hands the record to.
// The ROM object has no observer unless one is set, and then reports only;
// an observer changes nothing in the update.
#ifndef DVK_PROGRESS_H
#define DVK_PROGRESS_H

// Phases of an update. The current flash is saved once (backup); then each
// attempt erases and programs sector by sector and reads every sector back
// (verify).
#define DVK_PHASE_BACKUP 0
#define DVK_PHASE_ERASE 1
#define DVK_PHASE_PROGRAM 2
#define DVK_PHASE_VERIFY 3

struct DVK_PROGRESS
{
    int nAttempt;  // 1 to nAttempts during an attempt; 0 outside one (the backup)
    int nAttempts; // most attempts the update makes; 0 when not known
    int nPhase;    // DVK_PHASE_*
    int nSector;   // the sector under way, counted from 1; nSectors once the phase is done
    int nSectors;  // sectors of the flash region, skipped ones included
    // 0 to 100. The backup counts on its own; an attempt counts its steps by
    // the time they take on a real part: the erase of a sector far longer than
    // its programming, and the read-back shortest. Skipped sectors take none;
    // a sector that holds the image already, when only changed sectors are
    // written, takes its read-back alone.
    int nPercent;
};

// What an update's attempts came to, told once when they are over.
struct DVK_UPDATE_SUMMARY
{
    int nAttempt;             // attempts made
    int nSectors;             // sectors of the flash region, skipped ones included
    int nSkipped;             // sectors never erased nor programmed
    int nWritten;             // sectors erased and programmed in the last attempt
    int bVerified;            // the last attempt's read-back found the image
    const char* szBackupFile; // the backup file written, or null; valid during the call
    int nErased;              // the flash driver's erase calls, all attempts together
    int nProgrammed;          // its program calls, all attempts together
    // Sectors that held the image already and were never erased nor programmed; 0
    // unless only the changed sectors were written (bOnlyChanged).
    int nUnchanged;
    int bOnlyChanged; // each attempt wrote only the sectors that differed from the image
    // No backup was taken (--no-backup): why, valid during the call; null when one was.
    const char* szNoBackupReason = nullptr;
};

// What an update is about to write, told once after the backup and before the first
// unlock: the image as the flash will hold it and the backup of the flash as it is.
struct DVK_WRITE_START
{
    const unsigned char* pbySha256; // SHA-256 of the decompressed image, 32 bytes
    unsigned long ulRomSize;        // bytes of the decompressed image
    const char* szBackupFile; // the backup that holds the flash, or null; valid during the call
};

class CProgressObserver
{
public:
    virtual ~CProgressObserver() = default;
    // Called as the update moves on, on the update's own thread; the record is
    // valid only during the call.
    virtual void OnProgress(const DVK_PROGRESS& progress) = 0;
    // Called once after the attempts, written or not.
    virtual void OnSummary(const DVK_UPDATE_SUMMARY& summary) { (void)summary; }
    // Called once before the first unlock, when the flash is about to be written.
    virtual void OnWriteStart(const DVK_WRITE_START& start) { (void)start; }
};

#endif
