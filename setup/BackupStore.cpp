#include "BackupStore.h"

#include "BackupCheck.h"
#include "ChunkPipeline.h"
#include "FlashComparison.h"
#include "ZipFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const mode_t BACKUP_DIRECTORY_MODE = 0700;
const mode_t BACKUP_FILE_MODE = 0600;
// Numbered names stop here: nine digits.
const unsigned long BACKUP_MAX_NUMBER = 999999999UL;
// Tries at a temporary name that no other file has.
const int BACKUP_TEMP_TRIES = 100;

const char REASON_LINK[] = "Is a symbolic link";
const char REASON_OWNER[] = "Not owned by root";
const char REASON_OTHER_OWNER[] = "Not owned by the user running the update";
const char REASON_LOOSE_MODE[] = "Writable by group or others";
const char REASON_CHANGED[] = "Replaced while it was checked";
const char REASON_FLASH[] = "The flash could not be read";
const char REASON_NO_NAME[] = "No free backup name";

// How a file compares with the flash.
enum FILE_COMPARISON
{
    FILE_MATCHES,     // a sound image of exactly the flash's contents
    FILE_DIFFERS,     // a sound image of other contents
    FILE_UNSOUND,     // not a sound image of the flash's size (or not readable)
    FLASH_UNREADABLE, // the flash could not be read
};

// Decodes the image file nFile (which it closes) through onData. Only a file that decodes
// whole to exactly ulSize bytes is sound (FILE_MATCHES here), so onData lets the decoding
// go on whatever it found, and returns 0 only when the flash could not be read.
FILE_COMPARISON DecodeImage(int nFile, unsigned long ulSize, const DVK_IMAGE_VISITOR& onData,
                            unsigned nThreads)
{
    CStr sWhy;
    switch (DvkDecodeImageDescriptor(nFile, ulSize, onData, sWhy, nThreads))
    {
    case DVK_IMAGE_SOUND:
        return FILE_MATCHES;
    case DVK_IMAGE_STOPPED:
        return FLASH_UNREADABLE;
    default:
        return FILE_UNSOUND;
    }
}

// Decodes the image file nFile (which it closes) and compares the image with the flash,
// reading each sector once, until the first difference.
FILE_COMPARISON CompareWithFlash(int nFile, CFlashComparison& comparison, unsigned long ulSize,
                                 unsigned nThreads)
{
    bool bEqual = true;
    auto compare = [&](const char* pData, unsigned long ulData, unsigned long ulPosition, CStr&)
    {
        if (!bEqual)
            return 1;
        const CFlashComparison::RESULT nResult = comparison.Compare(pData, ulData, ulPosition);
        if (nResult == CFlashComparison::COMPARE_UNREADABLE)
            return 0;
        bEqual = nResult == CFlashComparison::COMPARE_EQUAL;
        return 1;
    };
    FILE_COMPARISON nComparison = DecodeImage(nFile, ulSize, compare, nThreads);
    if (nComparison != FILE_MATCHES)
        return nComparison;
    return bEqual ? FILE_MATCHES : FILE_DIFFERS;
}

// One sector on its way into the backup: read from the flash on the calling thread,
// compressed on a worker, written in its place by the calling thread.
struct SECTOR_SLOT
{
    std::unique_ptr<unsigned char[]> pSector; // the sector
    std::unique_ptr<char[]> pStored;          // its chunk's stored data (2 x sector + 1)
    ROM_HEADER header = ROM_HEADER();         // its chunk's header
    unsigned long ulStored = 0;
    int bRead = 0;  // 0 when the flash could not be read
    int nErrno = 0; // why the buffers could not be had or the sector not compressed
};

// Writes every sector of the flash to nFile, a chunk per sector after a copy of header
// with the chunk's checksum, method and length: the sectors are compressed on nThreads
// threads and written in their order, so the file is the same whatever the threads. 0
// with sReason at the first sector that cannot be read, compressed or written.
int WriteChunks(int nFile, const ROM_HEADER& header, CFlashSectorSource& flash, unsigned nThreads,
                CStr& sReason)
{
    const unsigned long ulSectors = flash.GetNumSectors();
    const unsigned long ulLength = flash.GetSectorLength();
    CChunkPipeline pipeline(ulSectors <= 1 ? 1 : nThreads, 2);
    std::vector<SECTOR_SLOT> slots(pipeline.GetSlots());
    unsigned long ulRead = 0;
    unsigned long ulWritten = 0;

    auto fill = [&](unsigned nSlot)
    {
        if (ulRead == ulSectors)
            return CChunkPipeline::FILLED_NONE;
        SECTOR_SLOT& slot = slots[nSlot];
        slot.bRead = 0;
        slot.nErrno = 0;
        if (!slot.pSector)
            slot.pSector.reset(new (std::nothrow) unsigned char[ulLength]);
        if (!slot.pStored)
            slot.pStored.reset(new (std::nothrow) char[2 * ulLength + 1]);
        if (!slot.pSector || !slot.pStored)
        {
            slot.nErrno = ENOMEM;
            return CChunkPipeline::FILLED_LAST;
        }
        slot.bRead = flash.ReadSector(ulRead, slot.pSector.get());
        if (!slot.bRead)
            return CChunkPipeline::FILLED_LAST;
        slot.header = header;
        ulRead++;
        return ulRead == ulSectors ? CChunkPipeline::FILLED_LAST : CChunkPipeline::FILLED_MORE;
    };
    auto work = [&](unsigned nSlot, unsigned)
    {
        SECTOR_SLOT& slot = slots[nSlot];
        if (slot.nErrno != 0 || !slot.bRead)
            return;
        // The quicker parse: the backup is made while the administrator waits.
        if (!CRomkitFile::EncodeSector(reinterpret_cast<char*>(slot.pSector.get()), ulLength,
                                       slot.pStored.get(), slot.ulStored, slot.header,
                                       CZipFile::PARSE_FAST))
            slot.nErrno = errno;
    };
    auto take = [&](unsigned nSlot)
    {
        const SECTOR_SLOT& slot = slots[nSlot];
        if (slot.nErrno != 0)
        {
            sReason = strerror(slot.nErrno);
            return 0;
        }
        if (!slot.bRead)
        {
            sReason = REASON_FLASH;
            return 0;
        }
        if (!CRomkitFile::WriteChunk(nFile, slot.header, slot.pStored.get(), slot.ulStored))
        {
            sReason = strerror(errno);
            return 0;
        }
        ulWritten++;
        return 1;
    };
    if (pipeline.Run(fill, work, take) == CChunkPipeline::RUN_FAULT)
        sReason = strerror(ENOMEM);
    return ulWritten == ulSectors ? 1 : 0;
}

// Renames szFrom to szTo in the directory nDirectory unless szTo exists; 1 on success,
// else 0 with errno set (EEXIST when szTo is taken).
int RenameNoReplace(int nDirectory, const char* szFrom, const char* szTo)
{
    if (renameat2(nDirectory, szFrom, nDirectory, szTo, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    // A file system without the flag: only this program writes the directory (one update
    // at a time, and nobody else may write it), so looking first is enough.
    struct stat st;
    if (fstatat(nDirectory, szTo, &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
        errno = EEXIST;
        return 0;
    }
    if (errno != ENOENT)
        return 0;
    return renameat(nDirectory, szFrom, nDirectory, szTo) == 0 ? 1 : 0;
}

// The names in the open directory nDirectory; 0 with errno set when it cannot be listed.
int ListDirectory(int nDirectory, std::set<std::string>& names)
{
    int nList = openat(nDirectory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nList < 0)
        return 0;
    DIR* pDir = fdopendir(nList);
    if (pDir == nullptr)
    {
        close(nList);
        return 0;
    }
    for (;;)
    {
        errno = 0;
        struct dirent* pEntry = readdir(pDir);
        if (pEntry == nullptr)
            break;
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
            names.insert(pEntry->d_name);
    }
    const int nErrno = errno;
    closedir(pDir);
    errno = nErrno;
    return nErrno == 0 ? 1 : 0;
}

// The smallest number from 1 that numbers no name of the set; 0 when none is left.
unsigned long FirstFreeNumber(const std::set<unsigned long>& numbers)
{
    unsigned long ulNumber = 1;
    for (unsigned long ulTaken : numbers)
    {
        if (ulTaken > ulNumber)
            break;
        if (ulTaken == ulNumber)
            ulNumber++;
    }
    return ulNumber <= BACKUP_MAX_NUMBER ? ulNumber : 0;
}

CStr Numbered(const CStr& sName, unsigned long ulNumber)
{
    CStr sNumber;
    sNumber.Format("%lu", ulNumber);
    return sName + "." + sNumber;
}

} // namespace

CBackupStore::CBackupStore(const char* szDirectory, uid_t nOwner)
    : m_sDirectory(szDirectory), m_nOwner(nOwner), m_nDirectory(-1), m_nThreads(0)
{
}

CBackupStore::~CBackupStore()
{
    if (m_nDirectory >= 0)
        close(m_nDirectory);
}

CStr CBackupStore::GetBaseName(const CStr& sFamily, int nIndex)
{
    CStr sIndex;
    sIndex.Format("%x", static_cast<unsigned int>(nIndex));
    sIndex.MakeUpper();
    return CStr("DVK") + sFamily + "0" + sIndex.Left(1) + "." + sIndex.Right(3);
}

int CBackupStore::IsBackupName(const CStr& sName, const char* szEntry, unsigned long& ulNumber)
{
    ulNumber = 0;
    const size_t nName = static_cast<size_t>(sName.GetLength());
    if (szEntry == nullptr || strncmp(szEntry, sName, nName) != 0)
        return 0;
    const char* pRest = szEntry + nName;
    if (*pRest == '\0')
        return 1;
    if (*pRest != '.' || pRest[1] < '1' || pRest[1] > '9')
        return 0;
    unsigned long ulValue = 0;
    int nDigits = 0;
    for (const char* p = pRest + 1; *p != '\0'; p++)
    {
        if (*p < '0' || *p > '9' || ++nDigits > 9)
            return 0;
        ulValue = ulValue * 10 + static_cast<unsigned long>(*p - '0');
    }
    ulNumber = ulValue;
    return 1;
}

CStr CBackupStore::PathOf(const char* szEntry) const
{
    return m_sDirectory + "/" + szEntry;
}

CStr CBackupStore::EntryOf(const CStr& sPath) const
{
    return sPath.Right(sPath.GetLength() - m_sDirectory.GetLength() - 1);
}

int CBackupStore::Fail(BACKUP_PLAN& plan, CStr sPath, const char* szReason)
{
    plan.nResult = BACKUP_FAILED;
    plan.sPath = sPath;
    plan.sReason = szReason;
    return BACKUP_FAILED;
}

int CBackupStore::OpenDirectory(int bCreate, BACKUP_PLAN& plan)
{
    if (m_nDirectory >= 0)
    {
        close(m_nDirectory);
        m_nDirectory = -1;
    }
    bool bCreated = false;
    if (bCreate)
    {
        if (mkdir(m_sDirectory, BACKUP_DIRECTORY_MODE) == 0)
        {
            // The umask may have taken bits off (the owner's too); checked below.
            bCreated = true;
            chmod(m_sDirectory, BACKUP_DIRECTORY_MODE);
        }
        else if (errno != EEXIST)
            return Fail(plan, m_sDirectory, strerror(errno));
    }
    struct stat stPath;
    if (lstat(m_sDirectory, &stPath) != 0)
    {
        // Without the directory a plan still stands: the backup would go to its name.
        if (!bCreate && errno == ENOENT)
            return 1;
        return Fail(plan, m_sDirectory, strerror(errno));
    }
    if (S_ISLNK(stPath.st_mode))
        return Fail(plan, m_sDirectory, REASON_LINK);
    if (!S_ISDIR(stPath.st_mode))
        return Fail(plan, m_sDirectory, strerror(ENOTDIR));
    int nDirectory = open(m_sDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nDirectory < 0)
        return Fail(plan, m_sDirectory, strerror(errno));
    m_nDirectory = nDirectory;
    struct stat st;
    if (fstat(m_nDirectory, &st) != 0)
        return Fail(plan, m_sDirectory, strerror(errno));
    if (st.st_dev != stPath.st_dev || st.st_ino != stPath.st_ino)
        return Fail(plan, m_sDirectory, REASON_CHANGED);
    // The umask may have taken bits off a directory made now.
    if (bCreated && (st.st_mode & 07777) != BACKUP_DIRECTORY_MODE)
    {
        if (fchmod(m_nDirectory, BACKUP_DIRECTORY_MODE) != 0 || fstat(m_nDirectory, &st) != 0)
            return Fail(plan, m_sDirectory, strerror(errno));
    }
    if (st.st_uid != m_nOwner)
        return Fail(plan, m_sDirectory, m_nOwner == 0 ? REASON_OWNER : REASON_OTHER_OWNER);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fail(plan, m_sDirectory, REASON_LOOSE_MODE);
    return 1;
}

int CBackupStore::Decide(const CStr& sName, CFlashSectorSource& flash, BACKUP_PLAN& plan,
                         CStr& sFallback)
{
    plan.nResult = BACKUP_WRITTEN;
    plan.sPath = PathOf(sName);
    sFallback.Empty();
    if (m_nDirectory < 0) // no directory yet
        return BACKUP_WRITTEN;

    std::set<std::string> names;
    if (!ListDirectory(m_nDirectory, names))
        return Fail(plan, m_sDirectory, strerror(errno));
    bool bBase = false;
    std::set<unsigned long> numbers;
    std::set<unsigned long> damaged;
    const CStr sDamaged = sName + BACKUP_DAMAGED_SUFFIX;
    for (const std::string& sEntry : names)
    {
        unsigned long ulNumber = 0;
        if (IsBackupName(sName, sEntry.c_str(), ulNumber))
        {
            if (ulNumber == 0)
                bBase = true;
            else
                numbers.insert(ulNumber);
        }
        else if (IsBackupName(sDamaged, sEntry.c_str(), ulNumber))
            damaged.insert(ulNumber);
    }

    bool bBaseUnsound = false;
    std::vector<CStr> candidates;
    if (bBase)
        candidates.push_back(sName);
    for (unsigned long ulNumber : numbers)
        candidates.push_back(Numbered(sName, ulNumber));
    for (const CStr& sCandidate : candidates)
    {
        int nFile =
            openat(m_nDirectory, sCandidate, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Each file is compared with the flash from its first sector on.
        CFlashComparison comparison(flash);
        if (!comparison.IsReady())
        {
            if (nFile >= 0)
                close(nFile);
            return Fail(plan, plan.sPath, strerror(ENOMEM));
        }
        FILE_COMPARISON nComparison =
            nFile < 0 ? FILE_UNSOUND
                      : CompareWithFlash(nFile, comparison, flash.GetSize(), m_nThreads);
        if (nComparison == FLASH_UNREADABLE)
            return Fail(plan, PathOf(sName), REASON_FLASH);
        if (nComparison == FILE_MATCHES)
        {
            plan.nResult = BACKUP_SAVED;
            plan.sPath = PathOf(sCandidate);
            return BACKUP_SAVED;
        }
        if (nComparison == FILE_UNSOUND && sCandidate == sName)
            bBaseUnsound = true;
    }

    const unsigned long ulFree = FirstFreeNumber(numbers);
    if (!bBase)
        return BACKUP_WRITTEN;
    if (bBaseUnsound)
    {
        const unsigned long ulDamaged = damaged.count(0) == 0 ? 0 : FirstFreeNumber(damaged);
        if (damaged.count(0) == 0 || ulDamaged != 0)
        {
            plan.sUnsound = PathOf(sName);
            plan.sMovedTo = PathOf(ulDamaged == 0 ? sDamaged : Numbered(sDamaged, ulDamaged));
            if (ulFree != 0)
                sFallback = PathOf(Numbered(sName, ulFree));
            return BACKUP_WRITTEN;
        }
    }
    if (ulFree == 0)
        return Fail(plan, PathOf(sName), REASON_NO_NAME);
    plan.sPath = PathOf(Numbered(sName, ulFree));
    return BACKUP_WRITTEN;
}

int CBackupStore::Plan(const CStr& sName, CFlashSectorSource& flash, BACKUP_PLAN& plan)
{
    plan = BACKUP_PLAN();
    CStr sFallback;
    if (!OpenDirectory(0, plan))
        return plan.nResult;
    return Decide(sName, flash, plan, sFallback);
}

CStr CBackupStore::FindFirstSound(const CStr& sName, unsigned long ulSize)
{
    BACKUP_PLAN plan;
    std::set<std::string> names;
    if (!OpenDirectory(0, plan) || m_nDirectory < 0 || !ListDirectory(m_nDirectory, names))
        return CStr();
    std::set<unsigned long> numbers; // 0 for the name itself, which comes first
    for (const std::string& sEntry : names)
    {
        unsigned long ulNumber = 0;
        if (IsBackupName(sName, sEntry.c_str(), ulNumber))
            numbers.insert(ulNumber);
    }
    auto decodeOnly = [](const char*, unsigned long, unsigned long, CStr&) { return 1; };
    for (unsigned long ulNumber : numbers)
    {
        const CStr sEntry = ulNumber == 0 ? sName : Numbered(sName, ulNumber);
        int nFile = openat(m_nDirectory, sEntry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (nFile >= 0 && DecodeImage(nFile, ulSize, decodeOnly, m_nThreads) == FILE_MATCHES)
            return PathOf(sEntry);
    }
    return CStr();
}

void CBackupStore::RemoveTemporaries()
{
    std::set<std::string> names;
    if (!ListDirectory(m_nDirectory, names))
        return;
    const size_t nPrefix = strlen(BACKUP_TEMP_PREFIX);
    for (const std::string& sEntry : names)
    {
        if (sEntry.compare(0, nPrefix, BACKUP_TEMP_PREFIX) != 0)
            continue;
        struct stat st;
        if (fstatat(m_nDirectory, sEntry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            unlinkat(m_nDirectory, sEntry.c_str(), 0);
    }
}

int CBackupStore::Write(const CStr& sName, const ROM_HEADER& header, CFlashSectorSource& flash,
                        BACKUP_PLAN& plan)
{
    plan = BACKUP_PLAN();
    if (!OpenDirectory(1, plan))
        return plan.nResult;
    RemoveTemporaries();
    CStr sFallback;
    if (Decide(sName, flash, plan, sFallback) != BACKUP_WRITTEN)
        return plan.nResult;

    // An unsound file at the name goes aside first; when it cannot, the name stays taken.
    if (!plan.sUnsound.IsEmpty())
    {
        if (!RenameNoReplace(m_nDirectory, sName, EntryOf(plan.sMovedTo)))
        {
            plan.sMoveProblem = strerror(errno);
            if (sFallback.IsEmpty())
                return Fail(plan, plan.sPath, REASON_NO_NAME);
            plan.sPath = sFallback;
        }
    }
    const CStr sFinal = EntryOf(plan.sPath);

    CStr sTemp;
    int nFile = -1;
    for (int nTry = 0; nTry < BACKUP_TEMP_TRIES && nFile < 0; nTry++)
    {
        sTemp.Format(BACKUP_TEMP_PREFIX "%s-%ld-%d", static_cast<const char*>(sFinal),
                     static_cast<long>(getpid()), nTry);
        nFile = openat(m_nDirectory, sTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       BACKUP_FILE_MODE);
        if (nFile < 0 && errno != EEXIST)
            break;
    }
    if (nFile < 0)
        return Fail(plan, plan.sPath, strerror(errno));

    // From here every failure removes the temporary file.
    CStr sReason;
    int bWritten = 0;
    do
    {
        if (fchmod(nFile, BACKUP_FILE_MODE) != 0)
        {
            sReason = strerror(errno);
            break;
        }
        if (!WriteChunks(nFile, header, flash, m_nThreads, sReason))
            break;
        if (fsync(nFile) != 0)
        {
            sReason = strerror(errno);
            break;
        }
        bWritten = 1;
    } while (false);
    if (close(nFile) != 0 && bWritten)
    {
        sReason = strerror(errno);
        bWritten = 0;
    }
    if (bWritten && !RenameNoReplace(m_nDirectory, sTemp, sFinal))
    {
        sReason = strerror(errno);
        bWritten = 0;
    }
    if (!bWritten)
    {
        unlinkat(m_nDirectory, sTemp, 0);
        return Fail(plan, plan.sPath, sReason);
    }
    // The new name lasts once the directory is on disk.
    if (fsync(m_nDirectory) != 0)
        return Fail(plan, plan.sPath, strerror(errno));
    plan.nResult = BACKUP_WRITTEN;
    return BACKUP_WRITTEN;
}
