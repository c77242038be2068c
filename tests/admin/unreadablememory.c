/* A library preloaded into dvksetup inside a simulated server that makes one range of
 * physical memory unreadable, as a bus error or a hole in the memory map would: a
 * mapping of /dev/mem that reaches the address DVK_UNREADABLE_ADDRESS (hex) fails with
 * EIO. Every other mapping is left to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int IsPhysicalMemory(int nFd)
{
    char szLink[64];
    char szPath[64];
    snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", nFd);
    ssize_t n = readlink(szLink, szPath, sizeof(szPath) - 1);
    if (n <= 0)
        return 0;
    szPath[n] = '\0';
    /* Inside the simulated server /dev/mem is the machine's physmem file. */
    return strcmp(szPath, "/dev/mem") == 0 || strstr(szPath, "/physmem") != NULL;
}

static void* Map(const char* szName, void* pAddress, size_t nLength, int nProt, int nFlags, int nFd,
                 off_t nOffset)
{
    void* (*pReal)(void*, size_t, int, int, int, off_t) =
        (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, szName);
    const char* szAddress = getenv("DVK_UNREADABLE_ADDRESS");
    if (szAddress != NULL && nFd >= 0 && IsPhysicalMemory(nFd))
    {
        const unsigned long long ullBad = strtoull(szAddress, NULL, 16);
        const unsigned long long ullStart = (unsigned long long)nOffset;
        if (ullBad >= ullStart && ullBad < ullStart + nLength)
        {
            errno = EIO;
            return MAP_FAILED;
        }
    }
    return pReal(pAddress, nLength, nProt, nFlags, nFd, nOffset);
}

/* Both names: a program built with 64-bit file offsets calls mmap64. */
void* mmap(void* pAddress, size_t nLength, int nProt, int nFlags, int nFd, off_t nOffset)
{
    return Map("mmap", pAddress, nLength, nProt, nFlags, nFd, nOffset);
}

void* mmap64(void* pAddress, size_t nLength, int nProt, int nFlags, int nFd, off_t nOffset)
{
    return Map("mmap64", pAddress, nLength, nProt, nFlags, nFd, nOffset);
}
