// CROM_SYSTEM_BASE: the update procedure with ROM driver lock, unlock and
// backup.
//
// An update checks the image its preflight holds, decompresses it into a buffer
// of exactly the ROM's size, saves the current flash to a backup image file, and
// then makes at most three attempts of: unlock through the ROM driver, erase
// and program every sector that is not skipped, read those sectors back and
// compare them with the image, lock. The signals that would end or stop the
// process are held from the first unlock on (see SignalGuard.h), so that the
// flash is never left half written by one. One update runs at a time.
#include "RomSystemBase.h"

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BackupCheck.h"
#include "BackupStore.h"
#include "ConfigRecord.h"
#include "DigestingSectors.h"
#include "DriverLibrary.h"
#include "FlashGeometry.h"
#include "FlashSectorSource.h"
#include "PhysicalSectors.h"
#include "PostUpdateStep.h"
#include "ResourceLimits.h"
#include "RomFamily.h"
#include "RomkitFile.h"
#include "SMBIOS.h"
#include "Sha256.h"
#include "SignalGuard.h"
#include "System.h"
#include "TextCopy.h"
#include "UpdateContext.h"
#include "UpdateLock.h"
#include "UpdateOutcome.h"
#include "UpdateRecorder.h"
#include "UpdateTexts.h"
#include "romdriver.h"

// The ROM driver library sees the records through its own declarations.
static_assert(sizeof(CROM_SYSTEM_BASE::ROM_PROPERTIES) == sizeof(ROM_PROPERTIES),
              "ROM_PROPERTIES layout");
static_assert(offsetof(CROM_SYSTEM_BASE::ROM_PROPERTIES, status) ==
                  offsetof(ROM_PROPERTIES, status),
              "ROM_PROPERTIES layout");
static_assert(sizeof(CROM_SYSTEM_BASE::ROM_LOCK_INFO) == sizeof(ROM_LOCK_INFO),
              "ROM_LOCK_INFO layout");
static_assert(offsetof(CROM_SYSTEM_BASE::ROM_LOCK_INFO, status) == offsetof(ROM_LOCK_INFO, status),
              "ROM_LOCK_INFO layout");

// Where the backup image files go.
#define ROM_BACKUP_DIRECTORY ROM_DATA_DIRECTORY "/backup"

namespace
{

// Loads the module that power-cycles the machine on the next reboot; every
// family but W19 needs it after an update.
const char POWER_CYCLE_COMMAND[] = "/lib/modules/Drovik/dvkosfwu_insmod dvkpwrcycle.o";
const char NO_POWER_CYCLE_FAMILY[] = "W19";

const int MAX_UPDATE_ATTEMPTS = 3;

const char MSG_NO_IMAGE[] = DVK_MSG_NO_IMAGE;
const char MSG_NOT_COMPATIBLE[] = DVK_MSG_NOT_COMPATIBLE;
const char MSG_CORRUPT[] = DVK_MSG_CORRUPT;
const char MSG_UNLOCK_FAILED[] = DVK_MSG_UNLOCK_FAILED;
const char MSG_WRITE_FAILED[] = DVK_MSG_WRITE_FAILED;
const char MSG_SIGNATURE[] = DVK_MSG_SIGNATURE;
const char MSG_IMAGE_CHANGED[] = DVK_MSG_IMAGE_CHANGED;
// The log and the history name the image by its digest; without one nothing is written.
const char MSG_NO_DIGEST[] =
    "The update was not started: the SHA-256 of the firmware image could not be computed.";

// What the backup did, for the log; a backup that failed is told on the console too.
const char MSG_BACKUP_WRITTEN[] = "The system firmware was backed up to %s.";
const char MSG_BACKUP_SAVED[] = "The system firmware is already backed up in %s.";
const char MSG_BACKUP_MOVED[] = "%s is not a sound backup image and was moved to %s.";
const char MSG_BACKUP_NOT_MOVED[] =
    "%s is not a sound backup image and could not be moved to %s: %s.";
const char MSG_BACKUP_FAILED[] =
    "The backup of the system firmware could not be written to %s: %s.";
// The backup rule: no unlock without a sound copy of the flash as it is, unless the
// administrator goes on knowingly, or the image is this machine's own backup restored over a
// flash that a failed or unfinished update left.
const char MSG_NO_SOUND_BACKUP[] =
    "The update was not started: no sound backup of the system firmware exists (%s). Make "
    "room for one in %s, or run dvksetup with --no-backup to go on without one.";
const char MSG_BACKUP_NOT_SOUND[] = "%s does not decode to the flash as it is: %s";
const char MSG_NO_BACKUP_TAKEN[] =
    "No backup of the system firmware was taken: dvksetup was started with --no-backup.";
const char REASON_NO_BACKUP[] = "--no-backup";
const char REASON_OWN_BACKUP[] = "restoring-own-backup";
const char MSG_NOT_RECORDED[] =
    "The update was not started: its attempt could not be recorded in the update history: %s.";
const char MSG_OUTCOME_NOT_RECORDED[] =
    "The outcome of the update could not be recorded in the update history: %s.";
const char REASON_FAMILY[] = "The ROM family cannot name a backup file";
const char REASON_SIZE[] = "The configured flash size cannot be backed up";

// 1 when every sector that isSkipped(sector) does not exclude reads back
// from physical memory exactly as the image holds it; 0 on the first
// difference or a failed read, that sector then in nSector and bUnreadable 1 for a
// failed read. Sector i lies at dwBase + i * nSectorLength (32-bit unsigned), where the
// erase-and-program pass writes it. report(sector) is told of each sector before it is
// read and, with nNumSectors, of the end.
template <class TSkip, class TReport>
int FlashMatchesImage(uint32_t dwBase, int32_t nNumSectors, int32_t nSectorLength,
                      const unsigned char* pImage, TSkip isSkipped, TReport report, int& nSector,
                      int& bUnreadable)
{
    nSector = -1;
    bUnreadable = 0;
    if (DvkRomSize(nNumSectors, nSectorLength) == 0 || pImage == nullptr)
        return 0;
    std::unique_ptr<unsigned char[]> pSector(new (std::nothrow) unsigned char[nSectorLength]);
    if (!pSector)
        return 0;
    // One open of the memory device and a mapping for a run of sectors, not for each.
    CPhysicalSectors physical(dwBase, nNumSectors, nSectorLength);
    for (int sector = 0; sector < nNumSectors; sector++)
    {
        report(sector);
        if (isSkipped(sector))
            continue;
        nSector = sector;
        if (!physical.ReadSector(static_cast<unsigned long>(sector), pSector.get()))
        {
            bUnreadable = 1;
            return 0;
        }
        if (memcmp(pSector.get(), pImage + static_cast<size_t>(sector) * size_t(nSectorLength),
                   size_t(nSectorLength)) != 0)
            return 0;
    }
    nSector = -1;
    report(nNumSectors);
    return 1;
}

} // namespace

int CROM_SYSTEM_BASE::UpdateROM()
{
    // Called without a preflight (not through the component's Install), the update takes
    // the lock and the image for itself, and lets them go at its end.
    const int bOwnPreflight = !IsImageHeld();
    if (bOwnPreflight)
        Preflight(1);
    const int bWritten = UpdateHeldImage();
    if (bOwnPreflight)
        EndPreflight();
    ForgetShownImage();
    return bWritten;
}

// The update in its phases, over one context record: take the image (the checks of the
// held bytes and their decompression), back up, at most three attempts (unlock, erase and
// program, verify, lock), finish (the outcome, the post-update step).
int CROM_SYSTEM_BASE::UpdateHeldImage()
{
    ClearNotices();
    if (!IsSupported(nullptr))
        return 0;
    m_sMessage.Empty();
    m_sBackupFile.Empty();
    m_bFlashWritten = 0;
    m_sNoBackupReason.Empty();
    DvkForgetPostUpdateStep();

    DVK_UPDATE_CONTEXT context;
    if (!TakeImagePhase(context))
        return 0;
    if (!BackupPhase(context))
        return 0;
    ReportWriteStart(context.abySha256, context.ulRomSize, context.sBackupFile);
    {
        // From the first unlock to the end of the post-update step (and, with a
        // keeper, to the end of the session) a signal waits.
        CSignalGuard guard;
        for (int nAttempt = 1; nAttempt <= MAX_UPDATE_ATTEMPTS && !context.bWritten; nAttempt++)
        {
            if (!AttemptPhase(context, nAttempt))
            {
                // The unlock failed: no lock, no post-update step.
                RecordOutcome(context);
                ReportPartlyWritten(context);
                return 0;
            }
        }
        FinishPhase(context);
    }
    return context.bWritten;
}

int CROM_SYSTEM_BASE::CheckHeldImage(CStr& sMessage, int bNotices)
{
    // One update at a time: the preflight took the lock before it read the image, and
    // holds it until after the post-update step; a second update reads and writes nothing.
    if (!m_sLockProblem.IsEmpty())
    {
        sMessage = m_sLockProblem;
        return 0;
    }
    if (m_image.GetFile().empty())
    {
        sMessage = MSG_NO_IMAGE;
        return 0;
    }
    // The image the caller was shown is the one held, by name and date: else it was
    // decided on another.
    if (HeldImageDiffersFromShown())
    {
        sMessage = MSG_IMAGE_CHANGED;
        return 0;
    }
    // Larger than any image of this ROM's size can be: not read whole, not checked.
    if (m_image.GetState() == DVK_HELD_TOO_LARGE)
    {
        sMessage = MSG_CORRUPT;
        return 0;
    }
    // The image found is the one checked: a bad signature refuses the update and never
    // makes the search take another file.
    if (!CheckImageSignature(bNotices))
    {
        sMessage = MSG_SIGNATURE;
        return 0;
    }
    if (!m_image.IsCompatible(m_sROMName))
    {
        sMessage = MSG_NOT_COMPATIBLE;
        return 0;
    }
    return 1;
}

int CROM_SYSTEM_BASE::TakeImagePhase(DVK_UPDATE_CONTEXT& context)
{
    if (!CheckHeldImage(m_sMessage, 1))
        return 0;

    // The image must fill the ROM exactly: every byte programmed comes from
    // the decompression, and nothing is erased for an image of another size.
    context.ulRomSize = static_cast<unsigned long>(DvkRomSize(m_nNumSectors, m_nSectorLength));
    // The session's report may have decompressed the same held bytes already: that copy is
    // taken over, else they are decompressed here.
    if (!m_image.TakeDecompressed(context.image) || context.image.size() != context.ulRomSize)
    {
        std::vector<unsigned char>().swap(context.image);
        try
        {
            context.image.resize(context.ulRomSize);
        }
        catch (const std::bad_alloc&)
        {
            context.image.clear();
        }
        unsigned long ulImageSize = context.ulRomSize;
        if (context.image.empty() ||
            !m_image.Uncompress(reinterpret_cast<char*>(context.image.data()), ulImageSize) ||
            ulImageSize != context.ulRomSize)
        {
            std::vector<unsigned char>().swap(context.image);
            m_sMessage = MSG_CORRUPT;
            return 0;
        }
    }
    // Hard limits that would cut the backup or the flash refuse the update here.
    CStr sLimitProblem;
    if (!DvkCheckUpdateLimits(DvkBackupSizeBound(m_nNumSectors, m_nSectorLength), sLimitProblem))
    {
        m_sMessage = sLimitProblem;
        return 0;
    }

    // The digests of the image and of the file, each computed once while the same file is
    // held (the session's report may have asked for them first). The history names the image
    // file by the digest of the bytes read.
    if (!m_image.GetImageSha256(context.image.data(), context.ulRomSize, context.abySha256))
    {
        m_sMessage = MSG_NO_DIGEST;
        return 0;
    }
    context.sImageFileSha256 = m_image.GetFileSha256();
    // The flash is written from the decompressed copy alone.
    m_image.ReleaseBytes();
    return 1;
}

int CROM_SYSTEM_BASE::BackupPhase(DVK_UPDATE_CONTEXT& context)
{
    SetProgressAttempt(0, MAX_UPDATE_ATTEMPTS);
    ResetSectorCounts();
    CPhysicalSectors physical(m_nBaseAddress, m_nNumSectors, m_nSectorLength);
    // The backup reads every sector in order: that pass also gives the flash's digest for
    // the history, which then needs no pass of its own.
    CDigestingSectors flash(physical);
    // What earlier attempts left, before this run's backup copies it.
    if (m_pRecorder != nullptr)
    {
        std::vector<std::string> lines;
        m_pRecorder->PrepareHistory(lines);
        for (const std::string& sLine : lines)
            AddNotice(sLine.c_str(), 1);
    }

    ReportProgress(DVK_PHASE_BACKUP, 0, m_nNumSectors);
    CStr sProblem;
    std::string sBackupSha256;
    if (m_bNoBackup)
    {
        AddNotice(MSG_NO_BACKUP_TAKEN, 1);
        m_sNoBackupReason = REASON_NO_BACKUP;
        context.sNoBackupReason = m_sNoBackupReason;
    }
    else if (BackupROM(flash, sProblem))
    {
        // Sound only when the file decodes to exactly the flash as it is now; the file's
        // digest for the history comes from that reading of it.
        CStr sWhy;
        context.bBackedUp = DvkIsSoundBackupOf(m_sBackupFile, flash, sWhy, 0, &sBackupSha256);
        if (context.bBackedUp)
            context.sBackupFile = m_sBackupFile;
        else
        {
            sProblem.Format(MSG_BACKUP_NOT_SOUND, static_cast<const char*>(m_sBackupFile),
                            static_cast<const char*>(sWhy));
            m_sBackupFile.Empty();
        }
    }
    ReportProgress(DVK_PHASE_BACKUP, m_nNumSectors, m_nNumSectors);
    // The flash as this run found it (hashed here when the backup did not read it whole).
    if (m_pRecorder != nullptr)
        m_pRecorder->PrepareFlash(physical, flash.GetSha256());
    const int bLeftPartly =
        m_pRecorder != nullptr && m_pRecorder->WasWrittenByUnfinishedOrFailedUpdate();
    if (context.bBackedUp && bLeftPartly)
        AddNotice(
            m_pRecorder->PartlyWrittenBackupLine(static_cast<const char*>(m_sBackupFile)).c_str(),
            1);

    if (!m_bNoBackup && !context.bBackedUp)
    {
        // The flash a failed or unfinished update left needs no copy when this machine's
        // own backup goes over it.
        CStr sNotice;
        if (RestoresOwnBackupOver(bLeftPartly, sNotice))
        {
            AddNotice(sNotice, 1);
            m_sNoBackupReason = REASON_OWN_BACKUP;
            context.sNoBackupReason = m_sNoBackupReason;
        }
        else
        {
            m_sMessage.Format(MSG_NO_SOUND_BACKUP, static_cast<const char*>(sProblem),
                              ROM_BACKUP_DIRECTORY);
            return 0;
        }
    }

    // The attempt is on disk before the first unlock, so that a later run knows what left
    // the flash as it finds it.
    if (m_pRecorder != nullptr)
    {
        DVK_RECORD_ATTEMPT attempt;
        attempt.sImage = m_image.GetFile();
        CStr sDate;
        if (m_image.GetDate(sDate))
            attempt.sImageDate = static_cast<const char*>(sDate);
        attempt.sImageSha256 = context.sImageFileSha256;
        attempt.sBackup = static_cast<const char*>(context.sBackupFile);
        if (!attempt.sBackup.empty())
            attempt.sBackupSha256 = sBackupSha256;
        std::string sWhy;
        if (!m_pRecorder->BeginAttempt(attempt, sWhy))
        {
            m_sMessage.Format(MSG_NOT_RECORDED, sWhy.c_str());
            return 0;
        }
        context.bRecorded = 1;
    }
    return 1;
}

void CROM_SYSTEM_BASE::RecordOutcome(DVK_UPDATE_CONTEXT& context)
{
    if (m_pRecorder == nullptr || !context.bRecorded)
        return;
    DVK_RECORD_OUTCOME outcome;
    outcome.bInstalled = context.bWritten;
    outcome.nExitStatus = context.bWritten ? 2 : 1;
    outcome.nAttempts = context.nAttempts;
    outcome.nSectorsWritten = context.nSectorsWritten;
    // Installed: every sector not skipped read back as the image. With none skipped the
    // flash is the image, whose digest needs no second pass over the flash.
    int bAllVerified = context.bWritten;
    for (int sector = 0; bAllVerified && sector < m_nNumSectors; sector++)
        bAllVerified = !SkipSector(sector);
    if (bAllVerified)
        outcome.sFlashSha256 = DvkSha256Hex(context.abySha256);
    CPhysicalSectors flash(m_nBaseAddress, m_nNumSectors, m_nSectorLength);
    std::string sWhy;
    if (!m_pRecorder->Complete(outcome, flash, sWhy))
    {
        CStr sNotice;
        sNotice.Format(MSG_OUTCOME_NOT_RECORDED, sWhy.c_str());
        AddNotice(sNotice, 1);
    }
    context.bRecorded = 0;
}

int CROM_SYSTEM_BASE::AttemptPhase(DVK_UPDATE_CONTEXT& context, int nAttempt)
{
    SetProgressAttempt(nAttempt, MAX_UPDATE_ATTEMPTS);
    context.nAttempts = nAttempt;
    context.failure = DVK_FAILURE_PLACE();
    context.failure.nAttempt = nAttempt;
    if (!UnlockSystemROM())
    {
        context.bUnlockFailed = 1;
        context.failure.nStep = DVK_STEP_UNLOCK;
        AddNotice(DvkFailurePlaceLine(context.failure, m_sFlashDriver), 0);
        m_pBuffer = nullptr;
        m_sMessage = MSG_UNLOCK_FAILED;
        m_nSectorsWritten = 0;
        ReportSummary(nAttempt, 0, context.sBackupFile);
        return 0;
    }

    // The erase-and-program pass reads the image through m_pBuffer, for this pass only.
    m_pBuffer = context.image.data();
    const uint32_t nStatus = EraseAndProgram();
    m_pBuffer = nullptr;
    context.nSectorsWritten += m_nSectorsWritten;
    if (nStatus != 0)
    {
        context.failure.dwStatus = nStatus;
        context.failure.nStep = m_nStepPhase == DVK_PHASE_ERASE     ? DVK_STEP_ERASE
                                : m_nStepPhase == DVK_PHASE_PROGRAM ? DVK_STEP_PROGRAM
                                                                    : DVK_STEP_DRIVER;
        context.failure.nSector = m_nStepSector;
    }
    else
    {
        // Data polling confirms one bit per byte; only reading the sectors back shows
        // that the flash holds the image.
        int nSector = -1;
        int bUnreadable = 0;
        context.bWritten = FlashMatchesImage(
            m_nBaseAddress, m_nNumSectors, m_nSectorLength, context.image.data(),
            [this](int sector) { return SkipSector(sector) != 0; },
            [this](int sector) { ReportProgress(DVK_PHASE_VERIFY, sector, m_nNumSectors); },
            nSector, bUnreadable);
        if (!context.bWritten)
        {
            context.failure.nStep = bUnreadable ? DVK_STEP_READ : DVK_STEP_VERIFY;
            context.failure.nSector = nSector;
        }
    }
    if (context.failure.nSector >= 0)
        context.failure.dwAddress =
            m_nBaseAddress +
            static_cast<uint32_t>(context.failure.nSector) * static_cast<uint32_t>(m_nSectorLength);
    if (!context.bWritten)
        AddNotice(DvkFailurePlaceLine(context.failure, m_sFlashDriver), 0);
    // A lock failure changes nothing but is told once the new firmware stands.
    context.bLocked = LockSystemROM();
    return 1;
}

void CROM_SYSTEM_BASE::FinishPhase(DVK_UPDATE_CONTEXT& context)
{
    RecordOutcome(context);
    ReportSummary(context.nAttempts, context.bWritten, context.sBackupFile);
    if (!context.bWritten)
    {
        m_sMessage = MSG_WRITE_FAILED;
        ReportPartlyWritten(context);
    }
    else if (!context.bLocked)
        AddNotice(DVK_OUTCOME_STILL_UNLOCKED, 1);
    std::vector<unsigned char>().swap(context.image);

    CSMBIOS smbios;
    if (DvkRomFamily(smbios) != NO_POWER_CYCLE_FAMILY)
    {
        const POST_UPDATE_RESULT step = DvkRunPostUpdateStep(POWER_CYCLE_COMMAND);
        if (context.bWritten && step.nStatus != POST_UPDATE_OK)
            AddNotice(DvkPostUpdateFailureLine(POWER_CYCLE_COMMAND, step), 1);
    }
}

void CROM_SYSTEM_BASE::ReportPartlyWritten(DVK_UPDATE_CONTEXT& context)
{
    if (!m_bFlashWritten)
        return;
    AddNotice(DVK_OUTCOME_PARTLY_WRITTEN, 1);
    const unsigned long ulRomSize =
        static_cast<unsigned long>(DvkRomSize(m_nNumSectors, m_nSectorLength));
    // The history knows which flash contents are sound: the newest backup of one is the
    // firmware as it was, or no sound copy exists.
    if (m_pRecorder != nullptr)
    {
        std::string sPath;
        std::string sNone;
        if (!m_pRecorder->RestoreCandidate(ROM_BACKUP_DIRECTORY, ulRomSize, sPath, sNone))
        {
            AddNotice(sNone.c_str(), 1);
            return;
        }
        AddNotice(DvkOutcomeBackupLine(sPath.c_str()), 1);
        AddNotice(DvkOutcomeRestoreLine(sPath.c_str()), 1);
        return;
    }
    // Without a history (a ROM object built without one): after an update that failed before in
    // this boot, this run's backup holds that update's half-written flash, while the installed
    // firmware still reads as the same date: the firmware as it was is the first sound backup of
    // the date.
    CStr sRestore;
    CStr sName;
    ROM_HEADER header;
    BACKUP_PLAN plan;
    if (PrepareBackup(sName, header, plan))
    {
        CBackupStore store(ROM_BACKUP_DIRECTORY, 0);
        sRestore = store.FindFirstSound(sName, ulRomSize);
    }
    if (sRestore.IsEmpty())
        sRestore = context.sBackupFile;
    if (sRestore.IsEmpty())
    {
        AddNotice(DVK_OUTCOME_NO_BACKUP, 1);
        return;
    }
    AddNotice(DvkOutcomeBackupLine(sRestore), 1);
    AddNotice(DvkOutcomeRestoreLine(sRestore), 1);
}

int CROM_SYSTEM_BASE::PrepareBackup(CStr& sName, ROM_HEADER& header, BACKUP_PLAN& plan)
{
    plan = BACKUP_PLAN();
    plan.nResult = BACKUP_FAILED;
    plan.sPath = ROM_BACKUP_DIRECTORY;

    CSMBIOS smbios;
    CStr sDate = smbios.GetROMDate();
    CStr sFamily = DvkRomFamily(smbios);
    // The family comes from the firmware and becomes part of a file name: one
    // that could leave the backup directory or carries control bytes gets no
    // backup.
    if (!DvkIsConfigFamily(sFamily))
    {
        plan.sReason = REASON_FAMILY;
        return 0;
    }
    const unsigned long ulRomSize =
        static_cast<unsigned long>(DvkRomSize(m_nNumSectors, m_nSectorLength));
    if (ulRomSize == 0 || m_nNumSectors > 0xFFFF)
    {
        plan.sReason = REASON_SIZE;
        return 0;
    }

    // The ROM index of the date in upper-case hexadecimal names the file:
    // its first digit before the dot, its last three after it.
    const int nIndex = GetROMIndex(sDate);
    sName = CBackupStore::GetBaseName(sFamily, nIndex);

    CStr sProductId = CStr("DVK") + sFamily + "0";
    memset(&header, 0, sizeof(header));
    header.image_size = static_cast<uint32_t>(ulRomSize);
    header.header_version = ROMKIT_HEADER_VERSION;
    header.iteration_size = 0;
    header.num_comp_files = static_cast<uint16_t>(m_nNumSectors);
    DvkCopyText(header.product_id, sizeof(header.product_id), sProductId, DVK_TEXT_NUL_PADDED);
    header.rom_index = static_cast<uint16_t>(nIndex);
    DvkCopyText(header.rom_revision, sizeof(header.rom_revision), sDate, DVK_TEXT_NUL_PADDED);
    return 1;
}

int CROM_SYSTEM_BASE::PlanBackup(BACKUP_PLAN& plan)
{
    CStr sName;
    ROM_HEADER header;
    if (!PrepareBackup(sName, header, plan))
        return plan.nResult;
    CPhysicalSectors flash(m_nBaseAddress, m_nNumSectors, m_nSectorLength);
    CBackupStore store(ROM_BACKUP_DIRECTORY, 0);
    return store.Plan(sName, flash, plan);
}

int CROM_SYSTEM_BASE::BackupROM()
{
    CStr sProblem;
    return BackupROM(sProblem);
}

int CROM_SYSTEM_BASE::BackupROM(CStr& sProblem)
{
    CPhysicalSectors flash(m_nBaseAddress, m_nNumSectors, m_nSectorLength);
    return BackupROM(flash, sProblem);
}

int CROM_SYSTEM_BASE::BackupROM(CFlashSectorSource& flash, CStr& sProblem)
{
    // The directory is made with mkdir(2) and checked, the image written to a temporary
    // file and renamed: no shell, no link followed, no partial or replaced backup.
    BACKUP_PLAN plan;
    CStr sName;
    ROM_HEADER header;
    if (PrepareBackup(sName, header, plan))
    {
        CBackupStore store(ROM_BACKUP_DIRECTORY, 0);
        store.Write(sName, header, flash, plan);
    }

    CStr sNotice;
    if (!plan.sUnsound.IsEmpty())
    {
        if (plan.sMoveProblem.IsEmpty())
            sNotice.Format(MSG_BACKUP_MOVED, static_cast<const char*>(plan.sUnsound),
                           static_cast<const char*>(plan.sMovedTo));
        else
            sNotice.Format(MSG_BACKUP_NOT_MOVED, static_cast<const char*>(plan.sUnsound),
                           static_cast<const char*>(plan.sMovedTo),
                           static_cast<const char*>(plan.sMoveProblem));
        AddNotice(sNotice, 0);
    }
    switch (plan.nResult)
    {
    case BACKUP_WRITTEN:
        sNotice.Format(MSG_BACKUP_WRITTEN, static_cast<const char*>(plan.sPath));
        AddNotice(sNotice, 0);
        m_sBackupFile = plan.sPath; // what a failed update restores from
        return 1;
    case BACKUP_SAVED:
        sNotice.Format(MSG_BACKUP_SAVED, static_cast<const char*>(plan.sPath));
        AddNotice(sNotice, 0);
        m_sBackupFile = plan.sPath;
        return 1;
    default:
        sNotice.Format(MSG_BACKUP_FAILED, static_cast<const char*>(plan.sPath),
                       static_cast<const char*>(plan.sReason));
        AddNotice(sNotice, 1);
        sProblem.Format("%s: %s", static_cast<const char*>(plan.sPath),
                        static_cast<const char*>(plan.sReason));
        return 0;
    }
}

int CROM_SYSTEM_BASE::InstallROMDriver()
{
    // Never unloaded: a later call gets the library already loaded.
    void* hLibrary = DvkOpenDriverLibrary(m_sROMDriver);
    if (hLibrary == nullptr)
        return 0;
    if (!DvkBindExport(hLibrary, "GetROMProperties", getproperties))
        return 0;
    if (!DvkBindExport(hLibrary, "LockROM", lock))
        return 0;
    if (!DvkBindExport(hLibrary, "UnlockROM", unlock))
        return 0;
    return 1;
}

int CROM_SYSTEM_BASE::UnlockSystemROM()
{
    if (!InstallROMDriver())
        return 0;

    ROM_PROPERTIES properties;
    properties.passwordStatus = ROM_PASSWORD_PRESET;
    properties.status = ROM_STATUS_PRESET;
    getproperties(&properties);
    if (properties.status != ROM_STATUS_SUCCESS)
        return 0;
    // A ROM that wants a password stays locked: there is none to give.
    if (properties.passwordStatus == ROM_PASSWORD_REQUIRED)
        return 0;

    char szPassword[ROM_PASSWORD_BUFFER_SIZE] = {};
    ROM_LOCK_INFO lockInfo;
    lockInfo.pPassword = szPassword;
    lockInfo.status = ROM_STATUS_PRESET;
    unlock(&lockInfo);
    return lockInfo.status == ROM_STATUS_SUCCESS ? 1 : 0;
}

int CROM_SYSTEM_BASE::LockSystemROM()
{
    if (!InstallROMDriver())
        return 0;

    ROM_LOCK_INFO lockInfo;
    lockInfo.pPassword = nullptr;
    lockInfo.status = ROM_STATUS_PRESET;
    lock(&lockInfo);
    return lockInfo.status == ROM_STATUS_SUCCESS ? 1 : 0;
}
