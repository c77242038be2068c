#include "BackupStore.h"

#include "RomkitChunkReader.h"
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

// Decodes the image file nFile (which it closes) chunk by chunk, handing each chunk's bytes
// and their offset in the image to onData, which returns 0 when the flash could not be read.
// Only a file that decodes whole to exactly ulSize bytes is sound (FILE_MATCHES here), so
// the decoding goes on whatever onData found.
template <typename FOnData>
FILE_COMPARISON DecodeImage(int nFile, unsigned long ulSize, FOnData onData)
{
    CRomkitChunkReader reader;
    if (!reader.OpenFile(nFile))
        return FILE_UNSOUND;
    CZipFile zip;
    unsigned long ulPosition = 0;
    for (;;)
    {
        int nChunk = reader.ReadChunk();
        if (nChunk == ROMKIT_CHUNK_END)
            break;
        if (nChunk != ROMKIT_CHUNK_READ || !reader.IsChecksumValid())
            return FILE_UNSOUND;
        const char* pData = nullptr;
        unsigned long ulData = 0;
        if (!reader.DecodeChunk(zip, pData, ulData))
            return FILE_UNSOUND;
        if (ulData > ulSize - ulPosition)
            return FILE_UNSOUND;
        if (!onData(pData, ulData, ulPosition))
            return FLASH_UNREADABLE;
        ulPosition += ulData;
    }
    return ulPosition == ulSize ? FILE_MATCHES : FILE_UNSOUND;
}

// Decodes the image file nFile (which it closes) and compares the image with the flash,
// reading the flash one sector at a time into pSector.
FILE_COMPARISON CompareWithFlash(int nFile, CFlashSectorSource& flash, unsigned char* pSector)
{
    const unsigned long ulLength = flash.GetSectorLength();
    bool bCached = false;
    unsigned long ulCached = 0;
    bool bEqual = true;
    auto compare = [&](const char* pData, unsigned long ulData, unsigned long ulPosition)
    {
        unsigned long ulDone = 0;
        while (bEqual && ulDone < ulData)
        {
            const unsigned long ulAt = ulPosition + ulDone;
            const unsigned long ulSector = ulAt / ulLength;
            const unsigned long ulInSector = ulAt % ulLength;
            if (!bCached || ulCached != ulSector)
            {
                if (!flash.ReadSector(ulSector, pSector))
                    return 0;
                bCached = true;
                ulCached = ulSector;
            }
            unsigned long ulPiece = ulLength - ulInSector;
            if (ulPiece > ulData - ulDone)
                ulPiece = ulData - ulDone;
            if (memcmp(pSector + ulInSector, pData + ulDone, ulPiece) != 0)
                bEqual = false;
            ulDone += ulPiece;
        }
        return 1;
    };
    FILE_COMPARISON nComparison = DecodeImage(nFile, flash.GetSize(), compare);
    if (nComparison != FILE_MATCHES)
        return nComparison;
    return bEqual ? FILE_MATCHES : FILE_DIFFERS;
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
    : m_sDirectory(szDirectory), m_nOwner(nOwner), m_nDirectory(-1)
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

    std::unique_ptr<unsigned char[]> pSector(
        new (std::nothrow) unsigned char[flash.GetSectorLength()]);
    if (!pSector)
        return Fail(plan, plan.sPath, strerror(ENOMEM));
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
        FILE_COMPARISON nComparison =
            nFile < 0 ? FILE_UNSOUND : CompareWithFlash(nFile, flash, pSector.get());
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
    auto decodeOnly = [](const char*, unsigned long, unsigned long) { return 1; };
    for (unsigned long ulNumber : numbers)
    {
        const CStr sEntry = ulNumber == 0 ? sName : Numbered(sName, ulNumber);
        int nFile = openat(m_nDirectory, sEntry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (nFile >= 0 && DecodeImage(nFile, ulSize, decodeOnly) == FILE_MATCHES)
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

    std::unique_ptr<unsigned char[]> pSector(
        new (std::nothrow) unsigned char[flash.GetSectorLength()]);
    if (!pSector)
        return Fail(plan, plan.sPath, strerror(ENOMEM));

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
        CRomkitFile writer;
        writer.m_header = header;
        unsigned long ulSector = 0;
        for (; ulSector < flash.GetNumSectors(); ulSector++)
        {
            if (!flash.ReadSector(ulSector, pSector.get()))
            {
                sReason = REASON_FLASH;
                break;
            }
            // The quicker parse: the backup is made while the administrator waits.
            if (!writer.WriteSector(nFile, reinterpret_cast<char*>(pSector.get()),
                                    flash.GetSectorLength(), CZipFile::PARSE_FAST))
            {
                sReason = strerror(errno);
                break;
            }
        }
        if (ulSector != flash.GetNumSectors())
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
