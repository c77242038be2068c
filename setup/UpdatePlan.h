// DVK_UPDATE_PLAN: what an update's preflight finds, gathered once and read only: the
// machine, the configuration record and its fields, each support check with its reason,
// the image taken (its facts, its signature, the names passed over), the install state,
// the sectors against the flash, the backup the update would make and what the update
// history says of the flash (whether the update needs a backup at all), the drivers, the
// lock and the log; and the decision a silent run (with -f or without) would take on it,
// by the session's own decision table and the update's own checks. The administrator
// commands render it; gathering it writes nothing: no log, no history, no backup, no
// flash, no driver call.
#ifndef DVK_UPDATEPLAN_H
#define DVK_UPDATEPLAN_H

#include <string>
#include <vector>

#include "ConfigRecord.h"
#include "ImageSignature.h"
#include "PlanFacts.h"
#include "TrustedKeys.h"
#include "component.h"

struct DVK_MACHINE_FACTS
{
    std::string sROMName;
    std::string sROMDate;
    std::string sFamily;
    std::string sProduct;
    std::string sSmbiosSource;
};

struct DVK_RECORD_FACTS
{
    std::string sFile;
    DVK_CONFIG_RECORD record = {};
    std::string sStatus; // "sound", "missing", "bad-checksum", ...
    std::string sStatusText;
    bool bUsableFamily = false; // the family may name a record file
    bool bOpened = false;
    bool bFieldsRead = false; // the 476 bytes were there and unscrambled right
};

struct DVK_PLAN_DECISION
{
    std::string sResult; // "install", "nothing", "fail"
    std::string sReason;
    int nExit = 0;
    bool bInstall = false;
};

struct DVK_UPDATE_PLAN
{
    DVK_MACHINE_FACTS machine;
    DVK_RECORD_FACTS record;
    std::vector<DVK_CHECK_FACT> checks;
    DVK_IMAGE_FACTS image;
    CTrustedKeys keys;
    CImageSignature signature;
    std::string sName, sCurrent, sNew;
    DVKINSTALLSTATE state = {};
    std::vector<DVK_SECTOR_FACT> sectors;
    std::string sBackupFile;       // the backup file the update would write or finds saved
    std::string sBackupProblem;    // why there would be no backup, or empty
    std::string sBackupMovedAside; // the unsound file at the backup name, moved aside first
    std::string sBackupMovedTo;
    // What the update history says of the flash, read as the update reads it before its
    // backup (not read when the lock was not taken).
    DVK_HISTORY_FACTS history;
    std::vector<DVK_DRIVER_FACT> drivers;
    std::string sLockProblem; // the lock's refusal, empty when the dry run held it
    std::string sLogFile;     // the session log a silent run appends to
    std::string sLogProblem;
    DVK_PLAN_DECISION decision;
    bool bSupported = false;
    bool bHasROM = false;
    bool bImageUsable = false;
    bool bBackupExists = false;
    bool bBackupSaved = false; // the flash is already saved in sBackupFile: nothing written
    bool bDriversUsable = false;
    bool bForce = false;
    bool bOnlyChanged = false; // --only-changed: sectors that hold the image are left alone
    bool bLogWritable = false;
    bool bSignatureChecked = false; // an image was found and its signature looked at
    bool bNoImage = false;          // the session would say there is no image
    std::string sHeldRefusal;       // the update's refusal of the held image, or empty
};

// The plan of a silent run (with -f when bForce) on the initialised component; szLogPath
// is the session log that run would append to (only looked at).
void DvkGatherUpdatePlan(CComponent& component, int bForce, const char* szLogPath,
                         DVK_UPDATE_PLAN& plan);

// Names for the reports: a record's status ("sound", "missing", "bad-checksum", ...) and
// an install state ("current", "older", ...).
const char* DvkConfigStatusName(DVK_CONFIG_STATUS nStatus);
const char* DvkInstallStateName(int nState);

#endif
