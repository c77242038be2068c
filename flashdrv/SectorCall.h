// DvkSectorCall: the frame of one flash driver call. It sets status 1, installs the
// SIGALRM handler, lets SIGALRM through if the caller blocks it, checks the record, opens
// /dev/mem and maps the sector; it runs the operation on the mapping only when all of
// that succeeded, and on every path then unmaps, closes, cancels any pending alarm,
// blocks SIGALRM again if the caller did, and restores the default disposition of
// SIGALRM, so nothing of the call outlives it. A caller that ignores SIGALRM and keeps it
// blocked between the calls (the update does) is thus never met by an alarm from
// outside while the default disposition is back: one that comes then waits blocked, and
// the caller's ignoring drops it.
#ifndef DVK_SECTORCALL_H
#define DVK_SECTORCALL_H

#include "flashdriver.h"

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

// The flash window lies just below 4 GiB: the sector address must reach mmap as an
// unsigned 64-bit file offset.
static_assert(sizeof(off_t) >= 8, "a 64-bit file offset is needed for the flash window");

static const char DVK_PHYSMEM_DEVICE[] = "/dev/mem";

// bNeedsBuffer: the operation reads pROMInfo->pBuffer (programming). A sector of
// length 0 or at an address that is not page-aligned cannot be mapped.
template <class TOperation>
void DvkSectorCall(PROM_UPDATE_INFO pROMInfo, void (*pfnAlarmHandler)(int), int bNeedsBuffer,
                   TOperation operation)
{
    if (pROMInfo == nullptr)
        return;
    pROMInfo->status = FLASH_STATUS_NOT_STARTED;
    signal(SIGALRM, pfnAlarmHandler);
    // Only SIGALRM's bit changes (SIG_BLOCK and SIG_UNBLOCK of it alone): a whole mask
    // set back through the C library would lose the bits it keeps for itself.
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigset_t callerMask;
    sigemptyset(&callerMask);
    const bool bCallerBlocks = sigprocmask(SIG_UNBLOCK, &alarmOnly, &callerMask) == 0 &&
                               sigismember(&callerMask, SIGALRM) == 1;

    const uint32_t nLength = pROMInfo->length;
    int nDevice = -1;
    void* pSector = MAP_FAILED;
    if (nLength <= FLASH_MAX_SECTOR_LENGTH && (!bNeedsBuffer || pROMInfo->pBuffer != nullptr))
    {
        // O_SYNC: the kernel maps the window uncached, so each poll reaches the chip.
        nDevice = open(DVK_PHYSMEM_DEVICE, O_RDWR | O_SYNC);
        if (nDevice >= 0)
        {
            const off_t nOffset = static_cast<off_t>(static_cast<uint64_t>(pROMInfo->address));
            pSector = mmap(nullptr, nLength, PROT_READ | PROT_WRITE, MAP_SHARED, nDevice, nOffset);
            if (pSector != MAP_FAILED)
                operation(pSector);
        }
    }

    if (pSector != MAP_FAILED)
        munmap(pSector, nLength);
    if (nDevice >= 0)
        close(nDevice);
    alarm(0);
    if (bCallerBlocks)
        sigprocmask(SIG_BLOCK, &alarmOnly, nullptr);
    signal(SIGALRM, SIG_DFL);
}

#endif
