// dvksetup --dry-run: everything a session finds up to the install decision,
// and the decision a silent run (with the -f given) would take, without
// writing anything: no log, no backup, no flash write, no reboot, no driver
// call. The flash is only read, to show which sectors already hold the image.
#include "AdminCommands.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AdminReport.h"
#include "BackupStore.h"
#include "ConfigRecord.h"
#include "ImageSignature.h"
#include "JsonWriter.h"
#include "PlanFacts.h"
#include "RomFamily.h"
#include "RomSystemBase.h"
#include "SMBIOS.h"
#include "TrustedKeys.h"
#include "UpdateLock.h"

namespace
{

struct MACHINE_FACTS
{
    std::string sROMName;
    std::string sROMDate;
    std::string sFamily;
    std::string sProduct;
    std::string sSmbiosSource;
};

struct RECORD_FACTS
{
    std::string sFile;
    DVK_CONFIG_RECORD record = {};
    std::string sStatus; // "sound", "missing", "bad-checksum", ...
    std::string sStatusText;
    bool bUsableFamily = false; // the family may name a record file
    bool bOpened = false;
    bool bFieldsRead = false; // the 476 bytes were there and unscrambled right
};

struct DECISION
{
    std::string sResult; // "install", "nothing", "fail"
    std::string sReason;
    int nExit = 0;
    bool bInstall = false;
};

struct DRY_RUN
{
    MACHINE_FACTS machine;
    RECORD_FACTS record;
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
    std::vector<DVK_DRIVER_FACT> drivers;
    std::string sLockProblem; // the lock's refusal, empty when the dry run held it
    std::string sLogFile;     // the session log a silent run appends to
    std::string sLogProblem;
    DECISION decision;
    bool bSupported = false;
    bool bHasROM = false;
    bool bImageUsable = false;
    bool bBackupExists = false;
    bool bBackupSaved = false; // the flash is already saved in sBackupFile: nothing written
    bool bDriversUsable = false;
    bool bForce = false;
    bool bOnlyChanged = false; // --only-changed: equal sectors are left alone
    bool bLogWritable = false;
    bool bSignatureChecked = false; // an image was found and its signature looked at
};

const char* StatusName(DVK_CONFIG_STATUS nStatus)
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

const char* InstallStateName(int nState)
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

void GatherMachine(MACHINE_FACTS& machine)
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
void GatherRecord(const std::string& sFamily, RECORD_FACTS& facts)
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
    facts.sStatus = StatusName(facts.record.nStatus);
    facts.sStatusText = DvkConfigStatusText(facts.record.nStatus);
    facts.bFieldsRead = facts.record.nStatus != DVK_CONFIG_SHORT_RECORD &&
                        facts.record.nStatus != DVK_CONFIG_BAD_STRUCT_SIZE;
    (void)bSound;
}

// The checks that the record alone decides: sound, for this family, a window
// below 4 GiB.
void RecordChecks(const DRY_RUN& run, std::vector<DVK_CHECK_FACT>& checks)
{
    const RECORD_FACTS& record = run.record;
    DVK_CHECK_FACT sound = {"record", true, record.sStatus == "sound", ""};
    sound.sReason =
        record.sFile.empty() ? record.sStatusText : record.sFile + ": " + record.sStatusText;
    checks.push_back(sound);
    const bool bSound = sound.bPass;
    DVK_CHECK_FACT window = {"window", bSound, false, ""};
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
        window.sReason = "the flash window " + DvkHex32(info.dwBaseAddress) +
                         (window.bPass ? " ends at or below 4 GiB" : " runs past 4 GiB");
    }
    checks.push_back(window);
    if (!run.bHasROM)
    {
        // Without a ROM object the family is compared here: a record of this family
        // whose window failed is still for this family.
        DVK_CHECK_FACT family = {"family", bSound, false, ""};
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
            checks.push_back({szName, false, false, "no usable configuration record"});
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
DECISION Decide(const DRY_RUN& run)
{
    DECISION decision;
    // A session that cannot open its log ends before anything else.
    if (!run.bLogWritable)
    {
        decision.sResult = "fail";
        decision.nExit = 1;
        decision.sReason =
            "the session log " + run.sLogFile + " cannot be opened: " + run.sLogProblem;
        return decision;
    }
    // A state that could lead to an install, but no image that one could start
    // from (none found, or no date in its header): the session says so and
    // fails, whatever -f says.
    if (!DvkStateInstallsNothing(run.state.nState) && run.bHasROM &&
        (run.image.sFile.empty() || !run.image.bHasDate))
    {
        decision.sResult = "fail";
        decision.nExit = 1;
        decision.sReason = "No compatible image found";
        return decision;
    }
    int doInstall = 1;
    switch (run.state.nState)
    {
    case INSTALLSTATE_CURRENT:
    case INSTALLSTATE_NEWER:
        doInstall = run.bForce ? 1 : 0;
        if (!doInstall)
            decision.sReason = std::string("the installed firmware is ") +
                               (run.state.nState == INSTALLSTATE_CURRENT ? "current" : "newer") +
                               " and -f is not given";
        break;
    case INSTALLSTATE_RESERVED_5:
    case INSTALLSTATE_RESERVED_6:
    case INSTALLSTATE_NOT_SUPPORTED:
    case INSTALLSTATE_UNDETERMINED:
        doInstall = 0;
        decision.sReason = run.state.nState == INSTALLSTATE_NOT_SUPPORTED
                               ? "the software is not supported on this system"
                               : "the install state is not known";
        break;
    default:
        break;
    }
    if (!doInstall)
    {
        decision.sResult = "nothing";
        decision.nExit = 0;
        return decision;
    }
    decision.bInstall = true;
    // The update checks the signature of the image it found before anything else.
    const int nSignature = run.signature.m_nState;
    const bool bSignatureRefused = run.bSignatureChecked &&
                                   nSignature != IMAGE_SIGNATURE_NOT_REQUIRED &&
                                   nSignature != IMAGE_SIGNATURE_VALID;
    if (!run.bHasROM || !run.bSupported)
        decision.sReason = "the software is not supported on this system";
    else if (!run.sLockProblem.empty())
        decision.sReason = run.sLockProblem;
    else if (bSignatureRefused)
        decision.sReason = "The firmware image signature could not be verified.";
    else if (!run.bImageUsable)
        decision.sReason = run.image.sProblem;
    else if (!run.bDriversUsable)
        decision.sReason = "a driver library does not load or lacks an entry point";
    else
    {
        decision.sResult = "install";
        decision.nExit = 2;
        decision.sReason = run.state.nState == INSTALLSTATE_OLDER
                               ? "the installed firmware is older than the image"
                               : "-f is given";
        return decision;
    }
    decision.sResult = "fail";
    decision.nExit = 1;
    return decision;
}

void Gather(CComponent& component, const DVK_OPTIONS& options, DRY_RUN& run)
{
    // Held while the flash is read, so that no other update writes it
    // meanwhile; when another update holds it, the flash is not read and a
    // silent run would refuse as well.
    CUpdateLock updateLock;
    if (!updateLock.Acquire())
        run.sLockProblem = static_cast<const char*>(updateLock.GetMessage());
    run.bForce = options.doForce != 0;
    run.bOnlyChanged = options.doOnlyChanged != 0;
    GatherMachine(run.machine);
    GatherRecord(run.machine.sFamily, run.record);

    CROM_SYSTEM_BASE* pROM = dynamic_cast<CROM_SYSTEM_BASE*>(component.m_pROM);
    run.bHasROM = pROM != nullptr;
    RecordChecks(run, run.checks);
    std::vector<unsigned char> image;
    if (pROM != nullptr)
    {
        std::vector<DVK_CHECK_FACT> romChecks;
        pROM->InspectSupport(romChecks);
        run.checks.insert(run.checks.end(), romChecks.begin(), romChecks.end());
        run.bImageUsable = pROM->InspectImage(run.image, &image) != 0;
        run.keys.Load();
        run.bSignatureChecked = !run.image.sFile.empty();
        if (run.bSignatureChecked)
            pROM->EvaluateImageSignature(run.image.sFile.c_str(), run.keys, run.signature);
        pROM->CompareFlash(run.bImageUsable && updateLock.IsHeld() ? image.data() : nullptr,
                           run.sectors);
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
    run.sName = name;
    run.sCurrent = curversion;
    run.sNew = newversion;
    run.decision = Decide(run);
}

const char* CheckMark(const DVK_CHECK_FACT& check)
{
    if (!check.bMade)
        return "----";
    return check.bPass ? "pass" : "FAIL";
}

void PrintSignature(const DRY_RUN& run, FILE* pOut)
{
    fputs("\nSignature\n", pOut);
    const CTrustedKeys& keys = run.keys;
    if (!keys.IsConfigured())
        fprintf(pOut, "  trusted keys:     none in %s\n", DVK_TRUSTED_KEYS_DIRECTORY);
    if (!keys.GetFolderProblem().empty())
        fprintf(pOut, "  trusted keys:     %s\n", keys.GetFolderProblem().c_str());
    for (const CTrustedKeys::TRUSTED_KEY& key : keys.GetKeys())
        fprintf(pOut, "  trusted key:      %s (%s)\n", key.key.GetKeyIdText().c_str(),
                key.sFile.c_str());
    for (const CTrustedKeys::IGNORED_KEY& ignored : keys.GetIgnored())
        fprintf(pOut, "  ignored key file: %s: %s\n", ignored.sFile.c_str(), ignored.sWhy.c_str());
    if (!run.bSignatureChecked)
    {
        fputs("  state:            no image\n", pOut);
        return;
    }
    const CImageSignature& signature = run.signature;
    fprintf(pOut, "  state:            %s", CImageSignature::StateName(signature.m_nState));
    if (signature.m_nState == IMAGE_SIGNATURE_VALID)
        fprintf(pOut, ", by key %s (%s)\n", signature.m_sKeyId.c_str(),
                signature.m_sKeyFile.c_str());
    else
        fprintf(pOut, ": %s\n", signature.m_sWhy.c_str());
    if (!signature.m_sKeyId.empty() && signature.m_nState != IMAGE_SIGNATURE_VALID)
        fprintf(pOut, "  signed by key:    %s\n", signature.m_sKeyId.c_str());
    if (!signature.m_sSignatureFile.empty() && signature.m_nState != IMAGE_SIGNATURE_MISSING)
        fprintf(pOut, "  trusted comment:  %s\n",
                signature.m_sKeyId.empty() ? "(none: the signature file does not parse)"
                                           : signature.m_sTrustedComment.c_str());
}

void JsonSignature(const DRY_RUN& run, CJsonWriter& json)
{
    const CTrustedKeys& keys = run.keys;
    const CImageSignature& signature = run.signature;
    json.BeginObject();
    json.Member("keys_configured", keys.IsConfigured() != 0);
    json.Key("keys");
    json.BeginArray();
    for (const CTrustedKeys::TRUSTED_KEY& key : keys.GetKeys())
    {
        json.BeginObject();
        json.Member("key_id", key.key.GetKeyIdText());
        json.Member("file", key.sFile);
        json.EndObject();
    }
    json.EndArray();
    json.Key("ignored_keys");
    json.BeginArray();
    for (const CTrustedKeys::IGNORED_KEY& ignored : keys.GetIgnored())
    {
        json.BeginObject();
        json.Member("file", ignored.sFile);
        json.Member("reason", ignored.sWhy);
        json.EndObject();
    }
    json.EndArray();
    json.Member("folder_problem",
                keys.GetFolderProblem().empty() ? nullptr : keys.GetFolderProblem().c_str());
    auto text = [](const std::string& sText) { return sText.empty() ? nullptr : sText.c_str(); };
    json.Member("state",
                run.bSignatureChecked ? CImageSignature::StateName(signature.m_nState) : nullptr);
    json.Member("signature_file", text(signature.m_sSignatureFile));
    json.Member("key_id", text(signature.m_sKeyId));
    json.Member("key_file", text(signature.m_sKeyFile));
    json.Member("trusted_comment",
                signature.m_sKeyId.empty() ? nullptr : signature.m_sTrustedComment.c_str());
    json.Member("reason",
                signature.m_nState == IMAGE_SIGNATURE_VALID ? nullptr : text(signature.m_sWhy));
    json.EndObject();
}

void PrintText(const DRY_RUN& run, FILE* pOut)
{
    fputs("Dry run: nothing is written, no driver is called.\n\n", pOut);
    fputs("Machine\n", pOut);
    fprintf(pOut, "  ROM name:         %s\n", run.machine.sROMName.c_str());
    fprintf(pOut, "  ROM date:         %s\n", run.machine.sROMDate.c_str());
    fprintf(pOut, "  ROM family:       %s\n", run.machine.sFamily.c_str());
    fprintf(pOut, "  product:          %s\n", run.machine.sProduct.c_str());
    fprintf(pOut, "  SMBIOS source:    %s\n", run.machine.sSmbiosSource.c_str());

    const RECORD_FACTS& record = run.record;
    fprintf(pOut, "\nConfiguration record %s\n",
            record.sFile.empty() ? "(none)" : record.sFile.c_str());
    fprintf(pOut, "  status:           %s\n", record.sStatusText.c_str());
    if (record.bFieldsRead)
    {
        const ROM_DEVICE_INFO& info = record.record.info;
        fprintf(pOut, "  product name:     %s\n", info.szProductName);
        fprintf(pOut, "  ROM family:       %s\n", info.szROMName);
        fprintf(pOut, "  flash base:       %s\n", DvkHex32(info.dwBaseAddress).c_str());
        fprintf(pOut, "  sectors:          %u of %u bytes\n", info.dwNumSectors,
                info.dwSectorLength);
        fprintf(pOut, "  image pattern:    %s\n", info.szFileSpec);
        fprintf(pOut, "  flash driver:     lib%s.so\n", info.szFlashDriver);
        fprintf(pOut, "  ROM driver:       lib%s.so\n", info.szROMDriver);
        fprintf(pOut, "  oldest installed: %s\n",
                info.szMinTargetROMVersion[0] ? info.szMinTargetROMVersion : "(no limit)");
        fprintf(pOut, "  oldest image:     %s\n",
                info.szMinSourceROMVersion[0] ? info.szMinSourceROMVersion : "(no limit)");
        std::string sSkip;
        for (uint32_t dwSector : record.record.skip)
            sSkip += (sSkip.empty() ? "" : ",") + std::to_string(dwSector);
        fprintf(pOut, "  skipped sectors:  %s\n", sSkip.empty() ? "(none)" : sSkip.c_str());
    }

    fputs("\nSupport checks\n", pOut);
    for (const DVK_CHECK_FACT& check : run.checks)
        fprintf(pOut, "  %s  %-15s %s\n", CheckMark(check), check.sName.c_str(),
                check.sReason.c_str());
    fprintf(pOut, "  supported: %s\n", run.bSupported ? "yes" : "no");

    fputs("\nImage\n", pOut);
    if (!run.bHasROM)
        fputs("  not looked for: no usable configuration record\n", pOut);
    else
    {
        const DVK_IMAGE_FACTS& image = run.image;
        if (image.bFromOption)
            fputs("  named by --image; the data directory is not searched\n", pOut);
        else
        {
            fprintf(pOut, "  search:           %s for '%s'%s\n", ROM_DATA_DIRECTORY,
                    image.sPattern.c_str(), image.bSearched ? "" : " (cannot be read)");
            for (const DVK_PASSED_NAME& passed : image.passedOver)
                fprintf(pOut, "  passed over:      %s: %s\n", passed.sName.c_str(),
                        passed.sReason.c_str());
        }
        fprintf(pOut, "  file:             %s\n",
                image.sFile.empty() ? "(none)" : image.sFile.c_str());
        if (!image.sFile.empty())
        {
            fprintf(pOut, "  product id:       %s\n",
                    image.bHeaderRead ? image.sProductId.c_str() : "(no header)");
            fprintf(pOut, "  date:             %s\n",
                    image.bHasDate ? image.sDate.c_str() : "(none)");
            fprintf(pOut, "  for this family:  %s\n", image.bCompatible ? "yes" : "no");
            if (image.bCompatible)
            {
                if (image.bDecompresses)
                    fprintf(pOut, "  decompressed:     %llu bytes, the ROM has %llu: %s\n",
                            static_cast<unsigned long long>(image.ullImageSize),
                            static_cast<unsigned long long>(image.ullRomSize),
                            image.bFits ? "fits" : "does not fit");
                else
                    fputs("  decompressed:     fails\n", pOut);
            }
        }
        if (!image.sProblem.empty())
            fprintf(pOut, "  problem:          %s\n", image.sProblem.c_str());
    }

    if (run.bHasROM)
        PrintSignature(run, pOut);

    fputs("\nVersions\n", pOut);
    fprintf(pOut, "  name:             %s\n", run.sName.c_str());
    fprintf(pOut, "  installed:        %s\n", run.sCurrent.c_str());
    fprintf(pOut, "  image:            %s\n", run.sNew.c_str());
    fprintf(pOut, "  install state:    %s (%d)\n", InstallStateName(run.state.nState),
            run.state.nState);
    if (run.state.szMessage[0] != '\0')
        fprintf(pOut, "  message:          %s\n", run.state.szMessage);

    if (!run.sectors.empty())
    {
        fputs("\nSectors (flash against the image)\n", pOut);
        for (const DVK_SECTOR_FACT& sector : run.sectors)
        {
            if (sector.bSkipped)
                fprintf(pOut, "  sector %d at %s: skipped, left as it is\n", sector.nSector,
                        DvkHex32(sector.dwAddress).c_str());
            else
                fprintf(pOut, "  sector %d at %s: %s; the flash %s\n", sector.nSector,
                        DvkHex32(sector.dwAddress).c_str(),
                        DvkSectorWritten(sector, run.bOnlyChanged) ? "erase and program"
                                                                   : "left as it is",
                        sector.nState == DVK_SECTOR_EQUAL     ? "equals the image already"
                        : sector.nState == DVK_SECTOR_DIFFERS ? "differs from the image"
                                                              : "was not compared");
        }
        fprintf(pOut, "  %s\n", DvkSectorsToWriteText(run.sectors, run.bOnlyChanged).c_str());
    }
    if (run.bHasROM)
    {
        fputs("\nBackup\n", pOut);
        if (run.sBackupFile.empty())
            fprintf(pOut, "  none: %s\n", run.sBackupProblem.c_str());
        else if (run.bBackupSaved)
            fprintf(pOut, "  %s (holds the flash already; nothing is written)\n",
                    run.sBackupFile.c_str());
        else
        {
            if (!run.sBackupMovedAside.empty())
                fprintf(pOut, "  %s is not a sound backup image: moved to %s first\n",
                        run.sBackupMovedAside.c_str(), run.sBackupMovedTo.c_str());
            fprintf(pOut, "  %s (written by this update)\n", run.sBackupFile.c_str());
        }
        fputs("\nDrivers (loaded and unloaded, nothing called)\n", pOut);
        for (const DVK_DRIVER_FACT& driver : run.drivers)
        {
            fprintf(pOut, "  %-5s %s: ", driver.sRole.c_str(), driver.sLibrary.c_str());
            if (!driver.bLoads)
            {
                fprintf(pOut, "does not load: %s\n", driver.sError.c_str());
                continue;
            }
            fputs("loads", pOut);
            for (const std::pair<std::string, bool>& entry : driver.exports)
                fprintf(pOut, ", %s %s", entry.first.c_str(), entry.second ? "found" : "MISSING");
            fputc('\n', pOut);
        }
    }

    if (!run.sLockProblem.empty())
        fprintf(pOut, "\nUpdate lock\n  not taken: %s\n", run.sLockProblem.c_str());
    fprintf(pOut, "\nSession log\n  %s: %s%s\n", run.sLogFile.c_str(),
            run.bLogWritable ? "can be appended to" : "cannot be opened: ",
            run.bLogWritable ? "" : run.sLogProblem.c_str());
    fprintf(pOut, "\nDecision of a silent run%s\n", run.bForce ? " with -f" : "");
    if (run.decision.sResult == "install")
        fprintf(pOut, "  install: %s\n", run.decision.sReason.c_str());
    else if (run.decision.sResult == "fail")
        fprintf(pOut, "  would fail: %s\n", run.decision.sReason.c_str());
    else
        fprintf(pOut, "  nothing to install: %s\n", run.decision.sReason.c_str());
    fprintf(pOut, "  exit status: %d\n", run.decision.nExit);
}

void PrintJson(const DRY_RUN& run, FILE* pOut)
{
    CJsonWriter json;
    json.BeginObject();
    json.Member("schema", DVK_JSON_SCHEMA);
    json.Member("command", "dry-run");

    json.Key("machine");
    json.BeginObject();
    json.Member("rom_name", run.machine.sROMName);
    json.Member("rom_date", run.machine.sROMDate);
    json.Member("rom_family", run.machine.sFamily);
    json.Member("product", run.machine.sProduct);
    json.Member("smbios_source", run.machine.sSmbiosSource);
    json.EndObject();

    const RECORD_FACTS& record = run.record;
    json.Key("record");
    json.BeginObject();
    json.Member("file", record.sFile.empty() ? nullptr : record.sFile.c_str());
    json.Member("status", record.sStatus);
    json.Member("status_text", record.sStatusText);
    json.Key("fields");
    if (!record.bFieldsRead)
        json.Null();
    else
    {
        const ROM_DEVICE_INFO& info = record.record.info;
        json.BeginObject();
        json.Member("product_name", info.szProductName);
        json.Member("rom_family", info.szROMName);
        json.Member("base_address", info.dwBaseAddress);
        json.Member("num_sectors", info.dwNumSectors);
        json.Member("sector_length", info.dwSectorLength);
        json.Member("file_spec", info.szFileSpec);
        json.Member("flash_driver", info.szFlashDriver);
        json.Member("rom_driver", info.szROMDriver);
        json.Member("min_installed_date", info.szMinTargetROMVersion);
        json.Member("min_image_date", info.szMinSourceROMVersion);
        json.Key("skip_sectors");
        json.BeginArray();
        for (uint32_t dwSector : record.record.skip)
            json.Number(dwSector);
        json.EndArray();
        json.EndObject();
    }
    json.EndObject();

    json.Key("checks");
    json.BeginArray();
    for (const DVK_CHECK_FACT& check : run.checks)
    {
        json.BeginObject();
        json.Member("name", check.sName);
        json.Member("made", check.bMade);
        json.Member("pass", check.bMade && check.bPass);
        json.Member("reason", check.sReason);
        json.EndObject();
    }
    json.EndArray();
    json.Member("supported", run.bSupported);

    json.Key("image");
    if (run.bHasROM)
        DvkJsonImage(json, run.image);
    else
        json.Null();

    json.Key("signature");
    if (run.bHasROM)
        JsonSignature(run, json);
    else
        json.Null();

    json.Key("versions");
    json.BeginObject();
    json.Member("name", run.sName);
    json.Member("installed", run.sCurrent);
    json.Member("image", run.sNew);
    json.EndObject();
    json.Key("install_state");
    json.BeginObject();
    json.Member("code", run.state.nState);
    json.Member("name", InstallStateName(run.state.nState));
    json.Member("message", run.state.szMessage[0] ? run.state.szMessage : nullptr);
    json.EndObject();

    json.Key("sectors");
    DvkJsonSectors(json, run.sectors, true, run.bOnlyChanged);
    const int nToWrite = DvkSectorsToWrite(run.sectors, run.bOnlyChanged);
    json.Key("sectors_to_write");
    if (run.sectors.empty() || nToWrite < 0)
        json.Null();
    else
        json.Number(nToWrite);

    json.Key("backup");
    if (!run.bHasROM)
        json.Null();
    else
    {
        json.BeginObject();
        json.Member("file", run.sBackupFile.empty() ? nullptr : run.sBackupFile.c_str());
        json.Member("exists", run.bBackupExists);
        json.Member("replaces", false); // a backup never replaces a file
        json.Member("saved", run.bBackupSaved);
        json.Member("moves_aside",
                    run.sBackupMovedAside.empty() ? nullptr : run.sBackupMovedAside.c_str());
        json.Member("moved_to", run.sBackupMovedTo.empty() ? nullptr : run.sBackupMovedTo.c_str());
        json.Member("problem", run.sBackupProblem.empty() ? nullptr : run.sBackupProblem.c_str());
        json.EndObject();
    }

    json.Key("drivers");
    json.BeginArray();
    for (const DVK_DRIVER_FACT& driver : run.drivers)
    {
        json.BeginObject();
        json.Member("role", driver.sRole);
        json.Member("library", driver.sLibrary);
        json.Member("loads", driver.bLoads);
        json.Member("error", driver.sError.empty() ? nullptr : driver.sError.c_str());
        json.Key("exports");
        json.BeginObject();
        for (const std::pair<std::string, bool>& entry : driver.exports)
            json.Member(entry.first.c_str(), entry.second);
        json.EndObject();
        json.EndObject();
    }
    json.EndArray();

    json.Key("lock");
    json.BeginObject();
    json.Member("held", run.sLockProblem.empty());
    json.Member("problem", run.sLockProblem.empty() ? nullptr : run.sLockProblem.c_str());
    json.EndObject();

    json.Key("log");
    json.BeginObject();
    json.Member("file", run.sLogFile);
    json.Member("writable", run.bLogWritable);
    json.Member("problem", run.bLogWritable ? nullptr : run.sLogProblem.c_str());
    json.EndObject();

    json.Key("decision");
    json.BeginObject();
    json.Member("force", run.bForce);
    json.Member("only_changed", run.bOnlyChanged);
    json.Member("install", run.decision.bInstall);
    json.Member("result", run.decision.sResult);
    json.Member("reason", run.decision.sReason);
    json.EndObject();
    json.Member("exit_status", run.decision.nExit);
    json.EndObject();
    fputs(json.Text().c_str(), pOut);
}

} // namespace

int DvkRunDryRun(CComponent& component, const DVK_OPTIONS& options, const char* szLogPath,
                 FILE* pOut)
{
    DRY_RUN run;
    run.sLogFile = szLogPath != nullptr ? szLogPath : "";
    run.bLogWritable = IsAppendable(run.sLogFile, run.sLogProblem);
    Gather(component, options, run);
    if (options.doJson)
        PrintJson(run, pOut);
    else
        PrintText(run, pOut);
    return run.decision.nExit;
}
