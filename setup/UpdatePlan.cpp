// The preflight's plan of an update, gathered read only, and the decision a silent run
// would take on it.
#include "UpdatePlan.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BackupStore.h"
#include "RomFamily.h"
#include "RomSystemBase.h"
#include "SMBIOS.h"
#include "UpdateLock.h"
#include "UpdateTexts.h"
#include "session.h"

namespace
{

// "0xFFF80000".
std::string Hex32(uint32_t dwValue)
{
    char szText[16];
    snprintf(szText, sizeof(szText), "0x%08X", dwValue);
    return szText;
}

void GatherMachine(DVK_MACHINE_FACTS& machine)
{
    CSMBIOS smbios;
    machine.sROMName = static_cast<const char*>(smbios.GetROMName());
    machine.sROMDate = static_cast<const char*>(smbios.GetROMDate());
    machine.sFamily = static_cast<const char*>(DvkRomFamily(smbios));
    machine.sProduct = static_cast<const char*>(smbios.GetProductName());
    // Where the tables were found: smbios-entry-32, smbios-entry-64, sysfs or none.
    machine.sSmbiosSource = smbios.GetSource();
}

// The record file of the family, read and judged as the ROM object reads it.
void GatherRecord(const std::string& sFamily, DVK_RECORD_FACTS& facts)
{
    facts.bUsableFamily = DvkIsConfigFamily(sFamily.c_str()) != 0;
    if (!facts.bUsableFamily)
    {
        facts.sStatus = "unusable-family";
        facts.sStatusText = "the ROM family cannot name a record file";
        return;
    }
    facts.sFile = std::string(ROM_DATA_DIRECTORY "/") + DvkConfigFileName(sFamily.c_str());
    int fd = open(facts.sFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        facts.sStatus = "missing";
        facts.sStatusText = std::string("cannot be opened: ") + strerror(errno);
        return;
    }
    facts.bOpened = true;
    std::vector<unsigned char> data;
    unsigned char abyBlock[4096];
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        // At most the record and the largest skip list a reader takes.
        const size_t nLimit = DVK_CONFIG_RECORD_SIZE + 4 * size_t(DVK_CONFIG_MAX_SKIP_ENTRIES) + 1;
        ssize_t nRead;
        while (data.size() < nLimit && (nRead = read(fd, abyBlock, sizeof(abyBlock))) > 0)
            data.insert(data.end(), abyBlock, abyBlock + nRead);
    }
    close(fd);
    const int bSound = DvkParseConfigRecord(data.data(), data.size(), &facts.record);
    facts.sStatus = DvkConfigStatusName(facts.record.nStatus);
    facts.sStatusText = DvkConfigStatusText(facts.record.nStatus);
    facts.bFieldsRead = facts.record.nStatus != DVK_CONFIG_SHORT_RECORD &&
                        facts.record.nStatus != DVK_CONFIG_BAD_STRUCT_SIZE;
    (void)bSound;
}

// The checks that the record alone decides: sound, for this family, a window
// below 4 GiB.
void RecordChecks(const DVK_UPDATE_PLAN& run, std::vector<DVK_CHECK_FACT>& checks)
{
    const DVK_RECORD_FACTS& record = run.record;
    DVK_CHECK_FACT sound = {"record", true, record.sStatus == "sound", "", ""};
    sound.sReason =
        record.sFile.empty() ? record.sStatusText : record.sFile + ": " + record.sStatusText;
    checks.push_back(sound);
    const bool bSound = sound.bPass;
    DVK_CHECK_FACT window = {"window", bSound, false, "", ""};
    if (!bSound)
        window.sReason = "no sound record";
    else
    {
        const ROM_DEVICE_INFO& info = record.record.info;
        const uint64_t ullEnd =
            uint64_t(info.dwBaseAddress) + (int32_t(info.dwNumSectors) > 0
                                                ? uint64_t(info.dwNumSectors) * info.dwSectorLength
                                                : 0);
        window.bPass = ullEnd <= (uint64_t(1) << 32);
        window.sReason = "the flash window " + Hex32(info.dwBaseAddress) +
                         (window.bPass ? " ends at or below 4 GiB" : " runs past 4 GiB");
    }
    checks.push_back(window);
    if (!run.bHasROM)
    {
        // Without a ROM object the family is compared here: a record of this family
        // whose window failed is still for this family.
        DVK_CHECK_FACT family = {"family", bSound, false, "", ""};
        if (!bSound)
            family.sReason = "no sound record";
        else
        {
            family.bPass = run.machine.sFamily == record.record.info.szROMName;
            family.sReason = std::string("the record is for the ROM family '") +
                             record.record.info.szROMName + "', the machine's is '" +
                             run.machine.sFamily + "'";
        }
        checks.push_back(family);
        for (const char* szName : {"kernel", "image-date", "installed-date"})
            checks.push_back({szName, false, false, "no usable configuration record", ""});
    }
}

// Whether fopen(sPath, "a") would succeed, asked without opening: the file,
// or for a file that is not there its folder, must be writable.
bool IsAppendable(const std::string& sPath, std::string& sProblem)
{
    struct stat st;
    if (sPath.empty())
    {
        sProblem = "no log file";
        return false;
    }
    if (stat(sPath.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
        {
            sProblem = "it is a folder";
            return false;
        }
        if (access(sPath.c_str(), W_OK) != 0)
        {
            sProblem = strerror(errno);
            return false;
        }
        return true;
    }
    if (errno != ENOENT)
    {
        sProblem = strerror(errno);
        return false;
    }
    const size_t nSlash = sPath.rfind('/');
    const std::string sDir = nSlash == std::string::npos ? "." : sPath.substr(0, nSlash + 1);
    if (access(sDir.c_str(), W_OK | X_OK) != 0)
    {
        sProblem = std::string("cannot be created: ") + strerror(errno);
        return false;
    }
    return true;
}

// What Install in a silent session would come to: the session's decision
// table for the silent mode, then the update's steps before its first write.
DVK_PLAN_DECISION Decide(const DVK_UPDATE_PLAN& run)
{
    DVK_PLAN_DECISION decision;
    // A session that cannot open its log ends before anything else.
    if (!run.bLogWritable)
    {
        decision.sResult = "fail";
        decision.nExit = 1;
        decision.sReason =
            "the session log " + run.sLogFile + " cannot be opened: " + run.sLogProblem;
        return decision;
    }
    // The session's decision table in silent mode, from the same function the session
    // decides with: a state that could lead to an install but no image that one could
    // start from (none found, or no date in its header) fails, whatever -f says.
    if (run.bNoImage)
    {
        decision.sResult = "fail";
        decision.nExit = 1;
        decision.sReason = DVK_MSG_NO_IMAGE;
        return decision;
    }
    int doInstall = 1;
    int doReboot = 1;
    DvkDecisionFlags(run.state.nState, 0, 1, run.bForce ? 1 : 0, 1, doInstall, doReboot);
    if (!doInstall)
    {
        switch (run.state.nState)
        {
        case INSTALLSTATE_CURRENT:
        case INSTALLSTATE_NEWER:
            decision.sReason = std::string("the installed firmware is ") +
                               (run.state.nState == INSTALLSTATE_CURRENT ? "current" : "newer") +
                               " and -f is not given";
            break;
        case INSTALLSTATE_NOT_SUPPORTED:
            decision.sReason = "the software is not supported on this system";
            break;
        default:
            decision.sReason = "the install state is not known";
            break;
        }
        decision.sResult = "nothing";
        decision.nExit = 0;
        return decision;
    }
    decision.bInstall = true;
    // Then Install: its support check, the update's checks of the held image (the lock,
    // the signature, the family), the decompression, the drivers at the first unlock.
    if (!run.bHasROM || !run.bSupported)
        decision.sReason = "the software is not supported on this system";
    else if (!run.sHeldRefusal.empty())
        decision.sReason = run.sHeldRefusal;
    else if (!run.bImageUsable)
        decision.sReason = run.image.sProblem;
    // No unlock without a sound backup, but for this machine's own backup restored over a
    // flash that the update history records as left by an update that failed or never
    // finished.
    else if (!run.sBackupProblem.empty() && run.history.sBackupNotNeeded.empty())
        decision.sReason =
            "no sound backup of the system firmware exists (" + run.sBackupProblem + ")";
    // The attempt is recorded in the update history before the first unlock, or the update
    // does not start.
    else if (!run.history.sRecordProblem.empty())
        decision.sReason = "the attempt could not be recorded in the update history: " +
                           run.history.sRecordProblem;
    else if (!run.bDriversUsable)
        decision.sReason = "a driver library does not load or lacks an entry point";
    else
    {
        decision.sResult = "install";
        decision.nExit = 2;
        decision.sReason = run.state.nState == INSTALLSTATE_OLDER
                               ? "the installed firmware is older than the image"
                               : "-f is given";
        if (!run.sBackupProblem.empty())
            decision.sReason += "; no backup can be made, and none is needed";
        return decision;
    }
    decision.sResult = "fail";
    decision.nExit = 1;
    return decision;
}

void GatherPlan(CComponent& component, int bForce, DVK_UPDATE_PLAN& run)
{
    // The update lock, held while the flash is read, so that no other update writes it
    // meanwhile; when another update holds it, the flash is not read and a silent run
    // would refuse as well. With a ROM object it is the preflight's, which also takes
    // the image once, as a silent run's does.
    CROM_SYSTEM_BASE* pROM = dynamic_cast<CROM_SYSTEM_BASE*>(component.m_pROM);
    run.bHasROM = pROM != nullptr;
    CUpdateLock updateLock;
    bool bLockHeld = false;
    if (pROM != nullptr)
    {
        bLockHeld = component.Preflight() != 0;
        run.sLockProblem = static_cast<const char*>(pROM->GetLockProblem());
    }
    else if (!(bLockHeld = updateLock.Acquire() != 0))
        run.sLockProblem = static_cast<const char*>(updateLock.GetMessage());
    run.bForce = bForce != 0;
    GatherMachine(run.machine);
    GatherRecord(run.machine.sFamily, run.record);

    RecordChecks(run, run.checks);
    std::vector<unsigned char> image;
    if (pROM != nullptr)
    {
        std::vector<DVK_CHECK_FACT> romChecks;
        pROM->InspectSupport(romChecks);
        run.checks.insert(run.checks.end(), romChecks.begin(), romChecks.end());
        run.bImageUsable = pROM->InspectImage(run.image, &image) != 0;
        run.keys = pROM->GetTrustedKeys();
        run.bSignatureChecked = pROM->IsSignatureJudged() != 0;
        run.signature = pROM->GetImageSignature();
        pROM->CompareFlash(run.bImageUsable && bLockHeld ? image.data() : nullptr, run.sectors);
        // The backup store's own decision, made without writing: the file the update's
        // backup would go to, or the one that holds the flash already.
        BACKUP_PLAN plan;
        pROM->PlanBackup(plan);
        if (plan.nResult == BACKUP_FAILED)
            run.sBackupProblem =
                std::string(plan.sPath) + ": " + static_cast<const char*>(plan.sReason);
        else
        {
            run.sBackupFile = static_cast<const char*>(plan.sPath);
            run.bBackupSaved = plan.nResult == BACKUP_SAVED;
            run.sBackupMovedAside = static_cast<const char*>(plan.sUnsound);
            run.sBackupMovedTo = static_cast<const char*>(plan.sMovedTo);
            struct stat st;
            run.bBackupExists = lstat(run.sBackupFile.c_str(), &st) == 0;
        }
        // The history is read as the update reads it, and the flash hashed, only while no
        // other update may write the flash.
        if (bLockHeld)
            pROM->InspectHistory(run.history);
        pROM->InspectDrivers(run.drivers);
        run.bDriversUsable = !run.drivers.empty();
        for (const DVK_DRIVER_FACT& driver : run.drivers)
        {
            bool bAll = driver.bLoads;
            for (const std::pair<std::string, bool>& entry : driver.exports)
                bAll = bAll && entry.second;
            run.bDriversUsable = run.bDriversUsable && bAll;
        }
    }
    run.bSupported = run.bHasROM;
    for (const DVK_CHECK_FACT& check : run.checks)
        run.bSupported = run.bSupported && check.bMade && check.bPass;

    char name[DVK_NAME_SIZE] = "";
    char curversion[DVK_CURVERSION_SIZE] = "";
    char newversion[DVK_NEWVERSION_SIZE] = "";
    component.GetName(name);
    component.GetCurrentVersion(curversion);
    component.GetNewVersion(newversion);
    component.GetInstallState(&run.state);
    run.bNoImage = DvkImageMissing(component, run.state.nState) != 0;
    if (pROM != nullptr)
    {
        CStr sRefusal;
        if (!pROM->CheckHeldImage(sRefusal, 0))
            run.sHeldRefusal = static_cast<const char*>(sRefusal);
    }
    run.sName = name;
    run.sCurrent = curversion;
    run.sNew = newversion;
    run.decision = Decide(run);
    component.EndPreflight();
}

} // namespace

const char* DvkConfigStatusName(DVK_CONFIG_STATUS nStatus)
{
    switch (nStatus)
    {
    case DVK_CONFIG_OK:
        return "sound";
    case DVK_CONFIG_SHORT_RECORD:
        return "short-record";
    case DVK_CONFIG_BAD_STRUCT_SIZE:
        return "bad-struct-size";
    case DVK_CONFIG_TOO_MANY_SKIP:
        return "too-many-skip-entries";
    case DVK_CONFIG_SHORT_SKIP_LIST:
        return "short-skip-list";
    case DVK_CONFIG_BAD_CHECKSUM:
        return "bad-checksum";
    }
    return "unknown";
}

const char* DvkInstallStateName(int nState)
{
    switch (nState)
    {
    case INSTALLSTATE_CURRENT:
        return "current";
    case INSTALLSTATE_OLDER:
        return "older";
    case INSTALLSTATE_NEWER:
        return "newer";
    case INSTALLSTATE_NOT_SUPPORTED:
        return "not-supported";
    case INSTALLSTATE_UNDETERMINED:
        return "undetermined";
    default:
        break;
    }
    return "other";
}

void DvkGatherUpdatePlan(CComponent& component, int bForce, const char* szLogPath,
                         DVK_UPDATE_PLAN& plan)
{
    plan.sLogFile = szLogPath != nullptr ? szLogPath : "";
    plan.bLogWritable = IsAppendable(plan.sLogFile, plan.sLogProblem);
    GatherPlan(component, bForce, plan);
}
