// The backup image files of the system firmware in their directory: which file a backup
// of the flash goes to, and writing it so that a good backup is never replaced, cut short
// or sent elsewhere through a link.
//
// Retention. NAME is the backup's name (DVK<family>0<index>, after the installed
// firmware's date). The first backup of a date stays under NAME. A backup whose contents a
// sound file NAME, NAME.1, NAME.2 ... already holds writes nothing. Otherwise it goes to
// NAME when no file has that name, else beside it to the first free NAME.N. A file at NAME
// that is not a sound image (it does not decompress to exactly the flash's size) is moved
// aside to NAME.damaged (or the first free NAME.damaged.N) and NAME then counts as free;
// nothing under a backup name is ever removed or overwritten.
//
// Writing. The directory is made with mode 0700 when missing and must be a real directory
// (no symbolic link) owned by the program's user (root) and not writable by group or
// others. The image goes to a temporary file in it (created exclusively, never through a
// link, mode 0600), the sectors read and written one after the other (and compressed
// several at a time, on as many threads, a few sectors ahead of the writing); the file is flushed
// to disk, renamed to its final name (which must still be free) and the directory flushed.
// A failure removes the temporary file: a backup name only ever holds a whole image.
#ifndef DVK_BACKUPSTORE_H
#define DVK_BACKUPSTORE_H

#include <sys/types.h>

#include "FlashSectorSource.h"
#include "RomkitFile.h"
#include "Str.h"

// What a backup of the flash comes to.
#define BACKUP_FAILED 0  // no backup: sPath and sReason tell where and why
#define BACKUP_SAVED 1   // a sound file holds these contents already: sPath
#define BACKUP_WRITTEN 2 // sPath holds the new backup (a plan: sPath would be written)

// Temporary files of a backup under way start with this; a file of a backup that a kill
// cut short is removed by the next backup.
#define BACKUP_TEMP_PREFIX ".dvkbackup-"
// The name an unsound file at NAME is moved to, before its number.
#define BACKUP_DAMAGED_SUFFIX ".damaged"

struct BACKUP_PLAN
{
    int nResult;       // BACKUP_FAILED, BACKUP_SAVED or BACKUP_WRITTEN
    CStr sPath;        // the backup file (full path), or the path that failed
    CStr sReason;      // BACKUP_FAILED: why, a strerror text or one in its style
    CStr sUnsound;     // when not empty: the unsound file at NAME that is (to be) moved
    CStr sMovedTo;     // ... and where it goes
    CStr sMoveProblem; // not empty when the move failed: why (the backup went to NAME.N)
};

class CBackupStore
{
public:
    // The backup directory szDirectory, whose owner must be nOwner.
    CBackupStore(const char* szDirectory, uid_t nOwner);
    ~CBackupStore();
    CBackupStore(const CBackupStore&) = delete;
    CBackupStore& operator=(const CBackupStore&) = delete;

    // The decision alone: which file a backup of the flash as it is now would be written
    // to, or which one holds it already. Reads the directory, its backups and the flash;
    // makes, moves and writes nothing (a missing directory means NAME would be written).
    // plan.nResult is the result.
    int Plan(const CStr& sName, CFlashSectorSource& flash, BACKUP_PLAN& plan);

    // Makes the backup as the file comment says: BACKUP_SAVED (nothing written),
    // BACKUP_WRITTEN or BACKUP_FAILED, in plan.nResult too. header is the template of
    // every chunk's header (checksum, method and length are set per chunk).
    int Write(const CStr& sName, const ROM_HEADER& header, CFlashSectorSource& flash,
              BACKUP_PLAN& plan);

    // Threads that compress and decode the chunks of a backup (0, the default: as many
    // as the machine gives, see DvkChunkThreads); the files are the same whatever the count.
    void SetThreads(unsigned nThreads) { m_nThreads = nThreads; }

    // The first sound backup under sName: sName itself when it is a sound image of ulSize
    // bytes, else the sound sName.N of the lowest number; empty when there is none or the
    // directory is missing or not one that Plan would accept. Reads only.
    CStr FindFirstSound(const CStr& sName, unsigned long ulSize);

    // The backup name of a firmware: "DVK" + family + "0", then the ROM index in upper-case
    // hexadecimal, its first digit before a dot and its last three after it.
    static CStr GetBaseName(const CStr& sFamily, int nIndex);
    // 1 when sEntry is sName itself or sName + "." + a number from 1 (no leading zero);
    // nNumber is then 0 or that number.
    static int IsBackupName(const CStr& sName, const char* szEntry, unsigned long& ulNumber);

private:
    int OpenDirectory(int bCreate, BACKUP_PLAN& plan);
    int Decide(const CStr& sName, CFlashSectorSource& flash, BACKUP_PLAN& plan, CStr& sFallback);
    int Fail(BACKUP_PLAN& plan, CStr sPath, const char* szReason);
    CStr PathOf(const char* szEntry) const;
    CStr EntryOf(const CStr& sPath) const; // the name in the directory of a path PathOf made
    void RemoveTemporaries();

    CStr m_sDirectory;
    uid_t m_nOwner;
    int m_nDirectory; // the directory, open; -1 when not (yet) or missing
    unsigned m_nThreads;
};

#endif
