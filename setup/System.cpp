// Physical addresses above 2 GiB (the flash window) must reach mmap as positive
// file offsets on 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "System.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8, "physical addresses need a 64-bit file offset");

int CSystem::ReadPhysicalMemory(unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
{
    if (pBuffer == nullptr || nBufSize <= 0)
        return 0;

    // The mapping must start on a page boundary. A misaligned range is mapped
    // from the page start with one whole page more, which covers the
    // misalignment (always less than a page).
    const uint64_t nPageSize = static_cast<uint64_t>(getpagesize());
    const uint64_t nAddress = static_cast<uint64_t>(dwAddress);
    const uint64_t nMisalignment = nAddress % nPageSize;
    uint64_t nOffset = nAddress;
    size_t nMapLength = static_cast<size_t>(nBufSize);
    if (nMisalignment != 0)
    {
        nOffset = nAddress - nMisalignment;
        nMapLength += static_cast<size_t>(nPageSize);
    }

    int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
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
