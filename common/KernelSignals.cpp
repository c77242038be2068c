/*
 * Wraps the raw signal system calls, passing signal sets as plain 64-bit numbers.
 */
#include "KernelSignals.h"

#include <signal.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// The kernel compares this size with that of its own set and refuses the call when they differ.
const size_t KERNEL_SIGSET_SIZE = sizeof(uint64_t);

// The kernel's struct sigaction of x86 and x86-64, as rt_sigaction reads and writes it.
#if !defined(__x86_64__) && !defined(__i386__)
// cppcheck-suppress preprocessorErrorDirective
#error "KERNEL_SIGACTION has the layout of x86 and x86-64"
#endif
// The order of the fields matters: the mask comes last here, while the C library's own struct
// sigaction puts it before the flags.
struct KERNEL_SIGACTION
{
    void (*pfnHandler)(int);
    unsigned long ulFlags;
    void (*pfnRestorer)();
    uint64_t mask;
};

} // namespace

int DvkSetKernelMask(int nHow, const uint64_t* pNew, uint64_t* pOld)
{
    return syscall(SYS_rt_sigprocmask, nHow, pNew, pOld, KERNEL_SIGSET_SIZE) == 0;
}

uint64_t DvkKernelPending()
{
    uint64_t pending = 0;
    if (syscall(SYS_rt_sigpending, &pending, KERNEL_SIGSET_SIZE) != 0)
        return 0;
    return pending;
}

void DvkDropPendingSignal(int nSignal)
{
    KERNEL_SIGACTION ignore = {};
    ignore.pfnHandler = SIG_IGN;
    KERNEL_SIGACTION old = {};
    // The old action is put back only if it was really fetched; after a failed call old is still
    // all zeros, which would mean the default action.
    if (syscall(SYS_rt_sigaction, nSignal, &ignore, &old, KERNEL_SIGSET_SIZE) == 0)
        syscall(SYS_rt_sigaction, nSignal, &old, nullptr, KERNEL_SIGSET_SIZE);
}

void DvkSetDefaultAction(int nSignal)
{
    KERNEL_SIGACTION action = {};
    action.pfnHandler = SIG_DFL;
    syscall(SYS_rt_sigaction, nSignal, &action, nullptr, KERNEL_SIGSET_SIZE);
}
