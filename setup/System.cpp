// Physical addresses above 2 GiB (the flash window) must reach mmap as positive
// file offsets on 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "System.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "physical addresses need a 64-bit file offset");

int CSystem::ReadPhysicalMemory(unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
{
    return DvkReadPhysicalDevice("/dev/mem", dwAddress, pBuffer, nBufSize);
}

int DvkReadPhysicalDevice(const char* szDevice, unsigned long dwAddress, unsigned char* pBuffer,
                          int nBufSize)
{
    if (szDevice == nullptr || pBuffer == nullptr || nBufSize <= 0)
        return 0;
    // A 32-bit address and length from the firmware can name a range past 4 GiB; nothing
    // there is read.
    const uint64_t nAddress = static_cast<uint64_t>(dwAddress);
    const uint64_t nEnd = nAddress + static_cast<uint64_t>(nBufSize);
    if (nAddress >= DVK_PHYSICAL_LIMIT || nEnd > DVK_PHYSICAL_LIMIT)
        return 0;

    // The mapping must start on a page boundary. A misaligned range is mapped
    // from the page start with one whole page more, which covers the
    // misalignment (always less than a page).
    const uint64_t nPageSize = static_cast<uint64_t>(getpagesize());
    const uint64_t nMisalignment = nAddress % nPageSize;
    uint64_t nOffset = nAddress;
    size_t nMapLength = static_cast<size_t>(nBufSize);
    if (nMisalignment != 0)
    {
        nOffset = nAddress - nMisalignment;
        nMapLength += static_cast<size_t>(nPageSize);
    }

    int fd = open(szDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A page of a file mapping that lies wholly past the file's end faults when it is
    // touched: a file holds only the range up to its end. (The memory device itself has
    // no size to check.)
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && nEnd > static_cast<uint64_t>(st.st_size)))
    {
        close(fd);
        return 0;
    }
    void* pMapping =
        mmap(nullptr, nMapLength, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(nOffset));
    if (pMapping == MAP_FAILED)
    {
        close(fd);
        return 0;
    }
    memcpy(pBuffer, static_cast<const unsigned char*>(pMapping) + nMisalignment,
           static_cast<size_t>(nBufSize));
    munmap(pMapping, nMapLength);
    close(fd);
    return 1;
}
