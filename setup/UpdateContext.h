// DVK_UPDATE_CONTEXT: one update's state as it passes from phase to phase (take the image,
// back up, the attempts, finish): the image it writes, the backup, what the attempts did
// and where the last one failed. Nothing of it outlives the update.
#ifndef DVK_UPDATECONTEXT_H
#define DVK_UPDATECONTEXT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Str.h"

// The step of an attempt.
enum DVK_ATTEMPT_STEP
{
    DVK_STEP_NONE = 0,
    DVK_STEP_UNLOCK,
    DVK_STEP_DRIVER, // loading the flash driver library
    DVK_STEP_ERASE,
    DVK_STEP_PROGRAM,
    DVK_STEP_VERIFY, // a sector read back differs from the image
    DVK_STEP_READ,   // a sector could not be read back
};

// Where an attempt failed: its number (from 1), the step, and for the sector steps the
// sector and its address, with the flash driver's status for erase and program.
struct DVK_FAILURE_PLACE
{
    int nAttempt = 0;
    DVK_ATTEMPT_STEP nStep = DVK_STEP_NONE;
    int nSector = -1;
    uint32_t dwAddress = 0;
    uint32_t dwStatus = 0;
};

// The log line that says where an attempt failed, such as "Attempt 2: sector 3 at
// 0xFFFB0000 did not read back as written."; empty for DVK_STEP_NONE. szFlashDriver names
// the library for DVK_STEP_DRIVER.
CStr DvkFailurePlaceLine(const DVK_FAILURE_PLACE& place, const char* szFlashDriver);

struct DVK_UPDATE_CONTEXT
{
    // The image decompressed, ulRomSize bytes, sector 0 first; what every attempt writes.
    std::vector<unsigned char> image;
    unsigned long ulRomSize = 0;
    // SHA-256 of the decompressed image.
    unsigned char abySha256[32] = {};
    // SHA-256 of the image file as read, hexadecimal.
    std::string sImageFileSha256;
    // The backup that holds the flash as it was; empty when none was written.
    CStr sBackupFile;
    int bBackedUp = 0; // a backup decodes to exactly the flash as it was found
    // Why the update went on without a backup (--no-backup); empty when it took one.
    CStr sNoBackupReason;
    int bRecorded = 0;         // the history holds this update's attempt
    int nAttempts = 0;         // attempts made
    long nSectorsWritten = 0;  // sectors erased or programmed, over every attempt
    int bWritten = 0;          // an attempt wrote the image and read it back
    int bLocked = 1;           // the lock after the last attempt succeeded
    int bUnlockFailed = 0;     // an unlock failed: the update stopped there
    DVK_FAILURE_PLACE failure; // where the last attempt failed
};

#endif
