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

#include "PlanFacts.h"
#include "ImageSignature.h"
#include "RomkitFile.h"
#include "rombase.h"

struct BACKUP_PLAN;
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

    // Reads, verifies and takes over the configuration record of the SMBIOS
    // ROM family; 1 when it is sound and made for this family. Called once.
    virtual int Initialize();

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
    // The signature state of szImageFile against keys: not required without a
    // configured key, nor for a backup of this machine named by --image (a
    // regular file of root, directly in the backup folder, both not writable
    // by group or others); else as CImageSignature::Check finds it.
    int EvaluateImageSignature(const char* szImageFile, const CTrustedKeys& keys,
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

protected:
    virtual int UnlockSystemROM();
    virtual int LockSystemROM();
    // Writes the backup as BackupStore.h says and adds notices of what it did: the file
    // written or already holding the flash (log), or why there is none (console and log).
    // 1 when the flash is backed up, 0 when not.
    int BackupROM();
    // The backup's name and chunk header template; 0 when there can be no backup (plan
    // then holds the failure).
    int PrepareBackup(CStr& sName, ROM_HEADER& header, BACKUP_PLAN& plan);
    int InstallROMDriver();
    // After a failed update that wrote to the flash: the outcome lines that
    // say so and how to restore the first sound backup of the installed
    // firmware's date (this run's backup when none is found).
    void ReportPartlyWritten();
    // 1 when szImageFile may be installed: its signature is not required or
    // good by one of the trusted keys. The outcome goes to the notices.
    int CheckImageSignature(const char* szImageFile);

    // Bound by InstallROMDriver; not called before.
    PFNGETROMPROPERTIES getproperties;
    PFNLOCKROM lock;
    PFNLOCKROM unlock;
    // The backup file that holds the flash as it was before this update;
    // empty when none was written.
    CStr m_sBackupFile;
};

#endif
