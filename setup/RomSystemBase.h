// CROM_SYSTEM_BASE: the ROM device class of the system firmware. To CROM_BASE
// it adds the per-family configuration record (where the flash lies, how it
// is divided, which libraries drive it, which firmware dates may be updated),
// the support checks, the installed version from SMBIOS, and the update
// procedure with ROM driver lock, unlock and backup.
#ifndef DVK_ROMSYSTEMBASE_H
#define DVK_ROMSYSTEMBASE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "FlashSectorSource.h"
#include "ImageSignature.h"
#include "PlanFacts.h"
#include "RomkitFile.h"
#include "TrustedKeys.h"
#include "UpdateLock.h"
#include "rombase.h"

struct BACKUP_PLAN;
struct DVK_UPDATE_CONTEXT;
struct ROM_HEADER;

// Size of the caller's buffer that IsSupported writes its refusal text into,
// terminating NUL included; a longer text is cut.
#define ROM_SUPPORT_MESSAGE_SIZE 1024

class CROM_SYSTEM_BASE : public CROM_BASE
{
public:
    // Records exchanged with the ROM driver library, native byte order.
    struct ROM_PROPERTIES
    {
        uint32_t passwordStatus; // preset 3; 2 makes the unlock give up
        uint32_t status;         // preset 1; 0 on success
    };
    struct ROM_LOCK_INFO
    {
        char* pPassword; // null for locking; an empty 64-character buffer for unlocking
        uint32_t status; // preset 1; 0 on success
    };
    // The ROM driver library's exports GetROMProperties, LockROM and UnlockROM.
    typedef unsigned long (*PFNGETROMPROPERTIES)(ROM_PROPERTIES* pProperties);
    typedef unsigned long (*PFNLOCKROM)(ROM_LOCK_INFO* pLockInfo);

    // The default flash window: eight 64 KiB sectors from 0xFFF80000.
    CROM_SYSTEM_BASE();

    // The installed version: the SMBIOS BIOS release date, cut to
    // ROM_CURVERSION_SIZE - 1 characters. Always 1.
    int GetCurrentVersion(char* szVersion) override;
    // 1 when this machine may be updated: the SMBIOS ROM family is the
    // record's, the kernel maps the flash, and the image and installed dates
    // are not below the record's minimums. On some refusals a text goes into
    // szMessage (ROM_SUPPORT_MESSAGE_SIZE bytes, or null for none).
    int IsSupported(char* szMessage) override;
    int UpdateROM() override;
    // 1 when /dev/mem cannot map a sector that is not skipped.
    int CheckKernel() override;

    // The update lock, then the image (CROM_BASE::Preflight), the trusted keys and the
    // image's signature file, each once, the signature judged on the bytes held. 1 when
    // the lock is held; when another update holds it, the image is held all the same for
    // the questions, and the update refuses with the lock's text.
    int Preflight(int bForInstall) override;
    // Lets the image, the keys and the lock go.
    void EndPreflight() override;
    // The update's checks of the held image before it decompresses it, in its order: the
    // lock, an image at all, the image the caller was shown, its size, its signature, its
    // family. 1 when they pass; else 0 with the update's failure text in sMessage. With
    // bNotices (the update) the signature's lines go to the notices; a dry run asks
    // without.
    int CheckHeldImage(CStr& sMessage, int bNotices);
    // The lock's refusal at the preflight, empty when it holds the lock (or none ran).
    const CStr& GetLockProblem() const { return m_sLockProblem; }
    // The trusted keys and the signature state of the held image, as the preflight found
    // them; IsSignatureJudged 0 when no image file was held.
    const CTrustedKeys& GetTrustedKeys() const { return m_keys; }
    const CImageSignature& GetImageSignature() const { return m_signature; }
    int IsSignatureJudged() const { return m_bSignatureJudged; }

    // Reads, verifies and takes over the configuration record of the SMBIOS
    // ROM family; 1 when it is sound and made for this family. Called once.
    virtual int Initialize();

    // The support checks of IsSupported, one by one (SupportChecks.cpp): the SMBIOS ROM
    // family against the record's, the kernel's mapping of the flash, the image's date and
    // the installed date against the record's oldest allowed ones.
    DVK_CHECK_FACT CheckFamily();
    DVK_CHECK_FACT CheckKernelMapping();
    DVK_CHECK_FACT CheckImageDate();
    DVK_CHECK_FACT CheckInstalledDate();

    // What the administrator commands ask; all of it only reads.
    // Each support check of IsSupported, made whatever an earlier one found,
    // with its reason.
    void InspectSupport(std::vector<DVK_CHECK_FACT>& checks);
    // The image the update would use and each of its checks; 1 when it is
    // usable, its decompressed bytes then in *pImage (when not null).
    int InspectImage(DVK_IMAGE_FACTS& facts, std::vector<unsigned char>* pImage);
    // Every sector of the flash window, compared with pImage (the ROM's size)
    // unless it is null or the sector is skipped; 1 when every sector that is
    // not skipped equals the image.
    int CompareFlash(const unsigned char* pImage, std::vector<DVK_SECTOR_FACT>& sectors);
    // The signature state of the image's bytes against keys: not required without a
    // configured key, nor for a backup of this machine named by --image (a
    // regular file of root, directly in the backup folder, both not writable
    // by group or others, as the file was opened); else as
    // CImageSignature::CheckData finds it with the signature file read once.
    int EvaluateImageSignature(const CHeldImage& image, const CTrustedKeys& keys,
                               CImageSignature& signature);
    // Whether both driver libraries load and export their entry points
    // (dlopen and dlsym only; nothing is called).
    void InspectDrivers(std::vector<DVK_DRIVER_FACT>& drivers);
    // Writes the current flash as an image file in the backup's format to the
    // open file nFile; 0 with the reason in sProblem otherwise.
    int SaveFlashImage(int nFile, std::string& sProblem);
    // The backup that BackupROM would make of the flash as it is now, decided without
    // writing, moving or making anything (for a dry run). plan.nResult (also returned):
    // BACKUP_WRITTEN, plan.sPath the file that would be written (when plan.sUnsound is set,
    // that unsound file would first be moved to plan.sMovedTo); BACKUP_SAVED, plan.sPath
    // the file that holds these contents already; BACKUP_FAILED, plan.sPath and
    // plan.sReason (BackupStore.h).
    int PlanBackup(BACKUP_PLAN& plan);
    // What the update history says of the flash as it is now, asked as the update asks it
    // (BackupNeed.cpp): read only, without the update lock; nothing without a recorder.
    void InspectHistory(DVK_HISTORY_FACTS& facts);

protected:
    // check's outcome and reason: szVersion (cut to the compared length) against sOldest;
    // a refusal's text is szMessage with sOldest.
    void CompareWithOldest(DVK_CHECK_FACT& check, const char* szWhat, char* szVersion,
                           const CStr& sOldest, const char* szMessage);
    // UpdateROM on the image the preflight holds, in its phases (UpdateContext.h).
    int UpdateHeldImage();
    // The held image checked and decompressed into the context; 0 with m_sMessage.
    int TakeImagePhase(DVK_UPDATE_CONTEXT& context);
    // The backup, and the rule that no flash is unlocked without a sound copy of it: 0 with
    // m_sMessage when the update stops here. Reads the history first and records the
    // attempt as pending after the backup.
    int BackupPhase(DVK_UPDATE_CONTEXT& context);
    // 1 when the update needs no new backup: the held image, named by --image, is this
    // machine's own backup, and the history records the flash (bLeftPartly) as left by an
    // update that failed or never finished; the line that says so in sLine.
    int RestoresOwnBackupOver(int bLeftPartly, CStr& sLine);
    // The history told of what the attempts came to (nothing without a recorder).
    void RecordOutcome(DVK_UPDATE_CONTEXT& context);
    // Attempt nAttempt (from 1): unlock, erase and program, verify, lock. 0 when the
    // unlock failed and the update ends there.
    int AttemptPhase(DVK_UPDATE_CONTEXT& context, int nAttempt);
    // The outcome's message and notices, the summary, the post-update step.
    void FinishPhase(DVK_UPDATE_CONTEXT& context);
    virtual int UnlockSystemROM();
    virtual int LockSystemROM();
    // Writes the backup as BackupStore.h says and adds notices of what it did: the file
    // written or already holding the flash (log), or why there is none (console and log).
    // 1 when the flash is backed up, 0 when not.
    int BackupROM();
    // The same, with the reason there is none in sProblem.
    int BackupROM(CStr& sProblem);
    // The same, reading the flash through flash.
    int BackupROM(CFlashSectorSource& flash, CStr& sProblem);
    // The backup's name and chunk header template; 0 when there can be no backup (plan
    // then holds the failure).
    int PrepareBackup(CStr& sName, ROM_HEADER& header, BACKUP_PLAN& plan);
    int InstallROMDriver();
    // After a failed update that wrote to the flash: the outcome lines that
    // say so and how to restore the first sound backup of the installed
    // firmware's date (this run's backup when none is found).
    void ReportPartlyWritten(DVK_UPDATE_CONTEXT& context);
    // 1 when the held image may be installed: its signature is not required or
    // good by one of the trusted keys, as the preflight judged it. With bNotices the
    // outcome goes to the notices.
    int CheckImageSignature(int bNotices);

    // Bound by InstallROMDriver; not called before.
    PFNGETROMPROPERTIES getproperties;
    PFNLOCKROM lock;
    PFNLOCKROM unlock;
    // The backup file that holds the flash as it was before this update;
    // empty when none was written.
    CStr m_sBackupFile;

    // What the preflight holds beside the image.
    CUpdateLock m_updateLock;
    CStr m_sLockProblem;
    int m_bLockTried; // a preflight asked for the lock
    CTrustedKeys m_keys;
    CImageSignature m_signature;
    int m_bSignatureJudged;
};

#endif
