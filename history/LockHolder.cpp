// The update lock's holder from /proc/locks, and a process's start time and boot.
//
// A line of /proc/locks (Linux 2.6 and later):
//
//     1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF
//     2: -> FLOCK  ADVISORY  WRITE 1240 00:1a:5678 0 EOF
//
// the lock's number, "->" for a process that waits for the lock above it, the kind (FLOCK,
// POSIX, OFDLCK, LEASE...), ADVISORY or MANDATORY, READ or WRITE, the process (-1 for an
// open file description's lock), the device as major:minor in hexadecimal and the inode in
// decimal, then the range.
#include "LockHolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>

#include "BoundedFile.h"

namespace
{

// The lock table and a process's stat line are small; a bound keeps a strange one from
// costing much.
const size_t MAX_LOCKS_SIZE = 4u << 20;
const size_t MAX_STAT_SIZE = 4096;

int ReadProcFile(const char* szPath, size_t nMax, std::string& sText)
{
    struct stat st;
    int nErrno = 0;
    std::string sWhy;
    const int nFile = DvkOpenRegularFile(szPath, st, nErrno, sWhy);
    if (nFile < 0)
        return 0;
    const int bRead = DvkReadToEnd(nFile, nMax, sText, sWhy);
    close(nFile);
    return bRead;
}

// "00:1a" or "fd:01" as a device number.
int ParseDevice(const std::string& sText, dev_t& nDevice)
{
    const size_t nColon = sText.find(':');
    if (nColon == std::string::npos || nColon == 0 || nColon + 1 >= sText.size())
        return 0;
    char* pEnd = nullptr;
    const unsigned long ulMajor = strtoul(sText.c_str(), &pEnd, 16);
    if (pEnd != sText.c_str() + nColon)
        return 0;
    const unsigned long ulMinor = strtoul(sText.c_str() + nColon + 1, &pEnd, 16);
    if (*pEnd != '\0')
        return 0;
    nDevice = makedev(ulMajor, ulMinor);
    return 1;
}

} // namespace

int64_t DvkFindLockHolder(const char* szLockPath, const char* szProcLocks)
{
    // The lock's file as the path names it now; the table names files by device and inode.
    // The update opens the lock never through a link and only as a regular file, so a link
    // or anything else at the path is a lock nobody can hold.
    struct stat stLock;
    if (szLockPath == nullptr || lstat(szLockPath, &stLock) != 0 || !S_ISREG(stLock.st_mode))
        return DVK_LOCK_FREE;
    std::string sTable;
    if (!ReadProcFile(szProcLocks, MAX_LOCKS_SIZE, sTable))
        return DVK_LOCK_TABLE_UNREADABLE;
    std::istringstream lines(sTable);
    std::string sLine;
    int64_t nHolder = DVK_LOCK_FREE;
    while (std::getline(lines, sLine))
    {
        std::istringstream fields(sLine);
        std::string sNumber, sKind, sMode, sAccess, sPid, sFile;
        fields >> sNumber >> sKind;
        if (sKind == "->")
            continue;
        fields >> sMode >> sAccess >> sPid >> sFile;
        // The inode follows the device's second colon.
        const size_t nColon = sFile.rfind(':');
        if (sFile.empty() || nColon == std::string::npos)
            continue;
        dev_t nDevice = 0;
        if (!ParseDevice(sFile.substr(0, nColon), nDevice))
            continue;
        char* pEnd = nullptr;
        const unsigned long long ullInode = strtoull(sFile.c_str() + nColon + 1, &pEnd, 10);
        if (*pEnd != '\0' || ullInode != static_cast<unsigned long long>(stLock.st_ino) ||
            major(nDevice) != major(stLock.st_dev) || minor(nDevice) != minor(stLock.st_dev))
            continue;
        const long long nPid = strtoll(sPid.c_str(), &pEnd, 10);
        if (pEnd == sPid.c_str() || *pEnd != '\0')
            continue;
        if (nPid > 0)
            return nPid;
        // An open file description's lock names no process (-1 or 0); it is held all the
        // same.
        nHolder = DVK_LOCK_HOLDER_UNKNOWN;
    }
    return nHolder;
}

int64_t DvkProcessStartTime(int64_t nPid)
{
    if (nPid <= 0)
        return 0;
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/%lld/stat", static_cast<long long>(nPid));
    std::string sStat;
    if (!ReadProcFile(szPath, MAX_STAT_SIZE, sStat))
        return 0;
    // The command name in parentheses may hold blanks and parentheses; the fields after
    // the last ')' begin with the third, the state.
    const size_t nClose = sStat.rfind(')');
    if (nClose == std::string::npos)
        return 0;
    std::istringstream fields(sStat.substr(nClose + 1));
    std::string sField;
    for (int nField = 3; nField <= 22; nField++)
        if (!(fields >> sField))
            return 0;
    char* pEnd = nullptr;
    const long long nStart = strtoll(sField.c_str(), &pEnd, 10);
    return *pEnd == '\0' && nStart > 0 ? nStart : 0;
}

std::string DvkBootId()
{
    std::string sText;
    if (!ReadProcFile("/proc/sys/kernel/random/boot_id", 128, sText))
        return std::string();
    while (!sText.empty() && (sText.back() == '\n' || sText.back() == ' '))
        sText.pop_back();
    return sText;
}
