/* A library preloaded into dvksetup inside a simulated server that records, in the order
 * they are made, the calls that put a file durably at its name: fsync and fdatasync with
 * the path of their descriptor, renameat2 with both paths and whether RENAME_NOREPLACE was
 * asked. One line per call is appended to the file that DVK_CALL_RECORD names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void PathOf(int nFd, char* szPath, size_t nSize)
{
    char szLink[64];
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", nFd);
    ssize_t n = readlink(szLink, szPath, nSize - 1);
    szPath[n > 0 ? n : 0] = '\0';
}

static void PathAt(int nDir, const char* szName, char* szPath, size_t nSize)
{
    if (szName[0] == '/' || nDir == AT_FDCWD)
    {
        snprintf(szPath, nSize, "%s", szName);
        return;
    }
    char szDir[4096];
    PathOf(nDir, szDir, sizeof(szDir));
    if (snprintf(szPath, nSize, "%s/%s", szDir, szName) >= (int)nSize)
        szPath[nSize - 1] = '\0'; /* cut short: the record still shows the start */
}

static void Record(const char* szLine)
{
    const char* szFile = getenv("DVK_CALL_RECORD");
    if (szFile == NULL)
        return;
    int nFile = open(szFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (nFile < 0)
        return;
    ssize_t nIgnored = write(nFile, szLine, strlen(szLine));
    (void)nIgnored;
    close(nFile);
}

static int RecordSync(const char* szCall, int nFd, int nResult)
{
    char szPath[4096];
    char szLine[4200];
    PathOf(nFd, szPath, sizeof(szPath));
    if (snprintf(szLine, sizeof(szLine), "%s %s %d\n", szCall, szPath, nResult) >=
        (int)sizeof(szLine))
        return nResult;
    Record(szLine);
    return nResult;
}

int fsync(int nFd)
{
    int (*pReal)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return RecordSync("fsync", nFd, pReal(nFd));
}

int fdatasync(int nFd)
{
    int (*pReal)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return RecordSync("fdatasync", nFd, pReal(nFd));
}

int renameat2(int nOldDir, const char* szOld, int nNewDir, const char* szNew, unsigned int nFlags)
{
    int (*pReal)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    char szFrom[4096];
    char szTo[4096];
    char szLine[8300];
    PathAt(nOldDir, szOld, szFrom, sizeof(szFrom));
    PathAt(nNewDir, szNew, szTo, sizeof(szTo));
    const int nResult = pReal(nOldDir, szOld, nNewDir, szNew, nFlags);
    if (snprintf(szLine, sizeof(szLine), "renameat2 %s %s%s %d\n", szFrom, szTo,
                 (nFlags & RENAME_NOREPLACE) != 0 ? " noreplace" : "",
                 nResult) < (int)sizeof(szLine))
        Record(szLine);
    return nResult;
}
