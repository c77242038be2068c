// CROM_BASE: the base class of every flashable ROM device. It holds the
// device's configuration, the record handed to the flash sector driver, the
// image buffer pointer and the last failure text, and implements the
// device-independent logic: names and messages, the release-date comparison,
// the 16-bit ROM index, the image file search and the erase-and-program pass.
#ifndef DVK_ROMBASE_H
#define DVK_ROMBASE_H

#include <stdint.h>

#include <vector>

#include "Array.h"
#include "HeldImage.h"
#include "Str.h"
#include "flashdriver.h"
#include "progress.h"

class CUpdateRecorder;

// Results of GetVersionStatus: the image's date against the installed one.
#define ROM_VERSION_OLDER 0
#define ROM_VERSION_NEWER 1
#define ROM_VERSION_SAME 2

// Sizes of the text buffers that the ROM object's char* operations write,
// terminating NUL included. Every override must keep to them, whatever the
// length of the text it meets (an SMBIOS date string, for instance, has no
// bound): a longer text is cut to fit, never written past the buffer.
//
//   GetName(char*)            at most ROM_NAME_SIZE bytes
//   GetCurrentVersion(char*)  at most ROM_CURVERSION_SIZE bytes (1023 characters + NUL)
//   GetNewVersion(char*)      at most ROM_NEWVERSION_SIZE bytes (19 characters + NUL)
//
// Callers hand buffers of at least these sizes. A version text is compared
// by its first ROM_VERSION_TEXT_LENGTH characters only: GetVersionStatus (and
// any other comparison of version texts) fetches the current version into a
// ROM_CURVERSION_SIZE buffer and the new version into a ROM_NEWVERSION_SIZE
// buffer, then cuts both to ROM_VERSION_TEXT_LENGTH characters before parsing.
#define ROM_NAME_SIZE 256
#define ROM_CURVERSION_SIZE 1024
#define ROM_NEWVERSION_SIZE 20
#define ROM_VERSION_TEXT_LENGTH 19

// The data directory that holds the image files.
#define ROM_DATA_DIRECTORY "/var/drovik"

class CROM_BASE
{
public:
    // A release date as read from a version text (month/day/year).
    struct DATESTRUCT
    {
        uint32_t day;
        uint32_t month;
        uint32_t year;
    };

    CROM_BASE();
    CROM_BASE(const CROM_BASE&) = delete;
    CROM_BASE& operator=(const CROM_BASE&) = delete;

    // The virtual operations, in the order of their table slots.
    virtual ~CROM_BASE();
    virtual int GetName(char* szName);
    virtual CStr GetName();
    virtual int GetCurrentVersion(char* szVersion);
    virtual int GetNewVersion(char* szVersion);
    virtual int IsSupported(char* szMessage);
    virtual int NeedsUpdate();
    virtual uint32_t GetVersionStatus();
    virtual int UpdateROM();
    virtual int GetROMKITFileName(CStr sFileSpec, CStr& sFileName);
    virtual int ReadROMFile(const char* szROMFileName, unsigned char* pBuffer, int nLength);
    virtual int GetROMIndex(CStr sDate);
    virtual CStr GetDateFromROMIndex(int nIndex);
    virtual CStr GetMessage();
    // 1 when the image search finds a file whose header gives a date: one
    // that an install could start from (an empty file, a folder, a FIFO, a
    // dangling link or an unreadable file is not).
    virtual int HasImage();
    // The sector path reports 0 for success and a driver status otherwise.
    virtual uint32_t EraseAndProgram();
    virtual uint32_t EraseSector(int sector);
    virtual uint32_t ProgramSector(int sector);
    // 1 when the running kernel cannot map the flash sectors; 0 here.
    virtual int CheckKernel();

    // The progress observer, null by default: while one is set, the update
    // reports to it as it moves on. Not owned; it must outlive its setting.
    void SetProgressObserver(CProgressObserver* pObserver);
    CProgressObserver* GetProgressObserver() const;
    // The attempt that the following reports belong to, 1 to nAttempts, or
    // 0 outside the attempts.
    void SetProgressAttempt(int nAttempt, int nAttempts);
    // Tells the observer, if any, that nSector of the phase's nSectors sectors
    // are done (0 to nSectors) and the next one is under way.
    void ReportProgress(int nPhase, int nSector, int nSectors);
    // Tells the observer, if any, what the attempts came to (DVK_UPDATE_SUMMARY):
    // the sectors written by the last EraseAndProgram, the driver calls of all
    // passes, and the backup file (empty: none). When only changed sectors were
    // written, the log is told the counts too (a notice).
    void ReportSummary(int nAttempt, int bVerified, const CStr& sBackupFile);
    // 1 when the last update erased or programmed anything on the flash.
    int WasFlashWritten() const { return m_bFlashWritten; }
    // Tells the observer, if any, that the flash is about to be written (DVK_WRITE_START).
    void ReportWriteStart(const unsigned char* pbySha256, unsigned long ulRomSize,
                          const CStr& sBackupFile);

    // The preflight of an update: the system ROM takes the update lock and the image once
    // (TakeImage) and holds them until EndPreflight; while the image is held, every
    // question about it (the new version, the support checks, the update) is answered
    // from those bytes and nothing looks at the data directory or the file again.
    // Without a preflight each question takes a look of its own. bForInstall 1 when
    // Install takes it for itself: the questions asked meanwhile are not what a caller
    // was shown. 1 when the preflight holds what it needs; here, where there is nothing
    // to take, always 1.
    virtual int Preflight(int bForInstall);
    virtual void EndPreflight();
    int IsImageHeld() const { return m_bImageHeld; }
    // The held image (taken by Preflight); its state is DVK_HELD_NOT_TAKEN without one.
    const CHeldImage& GetHeldImage() const { return m_image; }
    // 1: each pass reads the flash first and leaves alone every sector that
    // holds the image already (dvksetup --only-changed); 0, the default: every
    // sector not skipped is erased and programmed.
    void SetOnlyChanged(int bOnlyChanged);
    int GetOnlyChanged() const { return m_bOnlyChanged; }

    // An image file that replaces the data-directory search (the
    // administrator's --image); empty, the default, for the search.
    void SetImageFile(const CStr& sImageFile);
    const CStr& GetImageFile() const { return m_sImageFile; }
    // The machine's update history that an update reads and records its attempt in; null
    // (the default) for none. Not owned; it must outlive the object's updates.
    void SetUpdateRecorder(CUpdateRecorder* pRecorder) { m_pRecorder = pRecorder; }
    // 1: an update goes on without a backup of the flash, knowingly (--no-backup).
    void SetNoBackup(int bNoBackup) { m_bNoBackup = bNoBackup; }
    // Lines about the last update that the user is told beside its outcome (which backup
    // file was written, say), in the order they arose; UpdateROM empties them first. A line
    // with bConsole 1 goes to the console and the log, any other to the log only.
    int GetNoticeCount() const;
    // The text of notice nIndex (0-based), empty out of range.
    CStr GetNotice(int nIndex, int& bConsole) const;

    int m_bSilent;

protected:
    // Takes the image (CHeldImage) and holds it until EndPreflight.
    void TakeImage(int bForInstall);
    // The held image, or a look of its own in look when none is held (bWhole 0: the
    // header is enough).
    const CHeldImage& LookAtImage(CHeldImage& look, int bWhole);
    // The version text an image gives: its header's date, "Unknown" without one; 0 when
    // there is no file or no date.
    static int ImageVersionText(const CHeldImage& image, CStr& sVersion);
    // 1 when the image held is not the one the last question about the new version was
    // answered with (another file, or another date): a caller decided on that one.
    int HeldImageDiffersFromShown() const;
    void ForgetShownImage();

    void AddNotice(const CStr& sText, int bConsole);
    void ClearNotices();

    // 1 when sector is in m_nSectorSkip.
    int SkipSector(int sector);
    // 1 when the pass under way erases and programs sector: not skipped, and
    // either every sector is written or this one differs from the image.
    int IsSectorToWrite(int sector);
    // Sectors below nSector (at most m_nNumSectors) that the pass writes.
    int WrittenBelow(int nSector);
    // Before a pass with only changed sectors: reads the flash and fills
    // m_sectorsToWrite from what differs from m_pBuffer.
    void FindSectorsToWrite();
    // A driver call for sector ended with nStatus: counted in nCalls, and
    // the sector marked as written unless the call never started.
    void NoteSectorCall(int sector, uint32_t nStatus, int& nCalls);
    // An update begins: no sector written, compared or counted yet.
    void ResetSectorCounts();
    // Sectors below nSector (at most nSectors) that are skipped.
    int SkippedBelow(int nSector);
    // Reads month/day/year from szDate; fields without digits give 0.
    int ParseDateString(const char* szDate, DATESTRUCT& date);
    // Whether date lies before limit: year, then month, then day, as unsigned numbers.
    static bool IsEarlierDate(const DATESTRUCT& date, const DATESTRUCT& limit);

    // The flash driver's entry points, bound only during EraseAndProgram.
    PFNSECTOROPERATION erase;
    PFNSECTOROPERATION program;
    CStr m_sName;
    CStr m_sROMName;
    CStr m_sROMFileSpec;
    CStr m_sFlashDriver;
    CStr m_sROMDriver;
    CStr m_sMinSourceROMVersion;
    CStr m_sMinTargetROMVersion;
    uint32_t m_nBaseAddress;
    int32_t m_nNumSectors;
    int32_t m_nSectorLength;
    CIntegerArray m_nSectorSkip;
    ROM_UPDATE_INFO m_ROMInfo;
    uint32_t m_nDriverID;
    unsigned char* m_pBuffer;
    CStr m_sMessage;
    CStr m_sImageFile;
    CProgressObserver* m_pProgressObserver;
    DVK_PROGRESS m_progress; // the attempt, and the last report
    CStrArray m_notices;
    CIntegerArray m_noticeOnConsole; // per notice: 1 when the console shows it too
    // 1 once a flash driver call of this update got as far as writing to
    // the part (any status but FLASH_STATUS_NOT_STARTED).
    int m_bFlashWritten;
    int m_nSectorsWritten; // by the last EraseAndProgram
    // Why the update went on without a backup (--no-backup, or a restore of this machine's
    // own backup over a flash a failed update left); empty when it took one.
    CStr m_sNoBackupReason;
    CUpdateRecorder* m_pRecorder;
    int m_bNoBackup;
    // Where the last EraseAndProgram stopped: the step under way (DVK_PHASE_ERASE or
    // DVK_PHASE_PROGRAM; -1 before the first, when the driver did not load) and its sector.
    int m_nStepPhase;
    int m_nStepSector;

    CHeldImage m_image; // taken by Preflight
    int m_bImageHeld;
    int m_bInstallPreflight; // Preflight(1): questions meanwhile are not recorded as shown
    // The image the last question about the new version was answered with, outside an
    // install's own preflight: its file and version text.
    int m_bShown;
    std::string m_sShownFile;
    std::string m_sShownVersion;
    int m_bOnlyChanged;
    // Per sector, 1 when the pass under way erases and programs it; empty while
    // every sector not skipped is written.
    std::vector<unsigned char> m_sectorsToWrite;
    // Per sector over the update's passes, SECTOR_HELD_IMAGE and SECTOR_WRITTEN
    // or'd; empty until a pass compared the flash with the image.
    enum
    {
        SECTOR_HELD_IMAGE = 1, // a comparison found the image there
        SECTOR_WRITTEN = 2,    // a pass erased or programmed it
    };
    std::vector<unsigned char> m_sectorMarks;
    int m_nEraseCalls;   // the flash driver's erase calls of the update's passes
    int m_nProgramCalls; // and its program calls
};

#endif
