// DVK_SESSION_REPORT: what one setup session came to, gathered as the session runs: the
// outcome, the exit status, the image, the versions, what the update wrote, the backup, the
// restore command, the post-update step and the reboot. A program that reads the result
// (--json) gets it through the renderer the session is handed; the syslog line and the
// log's facts come from it too. Strings empty where a fact is not known.
#ifndef DVK_SESSIONREPORT_H
#define DVK_SESSIONREPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "PlanFacts.h"

struct DVK_SESSION_IMAGE
{
    std::string sFile;        // the image file taken, empty when none
    bool bFromOption = false; // named by --image rather than found by the search
    std::string sDate;        // the image's release date, empty without one
    std::string sSha256;      // the decompressed image, as the flash holds it once written
    std::string sFileSha256;  // the image file's bytes
    std::string sSignature;   // "valid", "invalid", "missing", "not-required"; empty: not judged
};

struct DVK_SESSION_REPORT
{
    std::string sOutcome; // "installed", "up-to-date", "declined", "not-supported", "failed",
                          // "no-image", "busy", "refused", "interrupted"
    int nExit = 0;
    bool bWritten = false; // anything was erased or programmed on the flash
    std::string sMessage;  // the failure or refusal text the console showed
    DVK_SESSION_IMAGE image;
    // Files of the data directory that fit the image pattern but were not taken.
    std::vector<DVK_PASSED_NAME> otherImages;
    std::string sName;
    std::string sInstalled;
    std::string sImageDate;
    std::string sAfter; // the firmware the flash holds at the end; empty: not known
    bool bInstallAttempted = false;
    bool bSummary = false; // the update told what its attempts came to
    int nSectors = 0;
    int nWritten = 0;    // sectors erased and programmed by the last attempt
    int nErased = 0;     // the flash driver's erase calls, all attempts together
    int nProgrammed = 0; // and its program calls
    int nUnchanged = 0;  // sectors never written because they held the image (--only-changed)
    int nSkipped = 0;
    int nAttempts = 0;
    std::string sBackupFile;
    std::string sNoBackupReason; // why no backup was taken (--no-backup, ...); empty otherwise
    std::string sRestoreCommand; // when the flash may be partly written
    bool bPostUpdateKnown = false;
    bool bPostUpdateRan = false;
    std::string sPostUpdateStatus; // "ok", "failed", "killed", "stopped", "not-needed"
    bool bRebootNeeded = false;
    bool bRebootStarted = false;
    int nHeldSignal = 0; // 0: none
};

// Writes the session's result to pOut (the --json renderer the program hands over).
typedef void (*PFNDVKSESSIONRESULT)(const DVK_SESSION_REPORT& report, FILE* pOut);

#endif
