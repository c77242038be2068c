// The kernel's signal interface without the C library's filter: a signal set of 64 bits
// (bit n - 1 for signal n) and the raw rt_sigprocmask, rt_sigpending and rt_sigaction
// system calls. The C library keeps the real-time numbers 32 and 33 for itself: its
// sigaddset and sigaction refuse them and its sigprocmask leaves them out, so whatever
// must block, find or drop them goes through these. Each call is a plain system call,
// safe between fork and exec.
#ifndef DVK_KERNELSIGNALS_H
#define DVK_KERNELSIGNALS_H

#include <stdint.h>

// The highest signal number of the kernel's set.
#define DVK_KERNEL_SIGNAL_COUNT 64

inline uint64_t DvkSignalBit(int nSignal)
{
    return uint64_t(1) << (nSignal - 1);
}

// The lowest signal of bits, 0 for none.
inline int DvkLowestSignal(uint64_t bits)
{
    return bits == 0 ? 0 : __builtin_ctzll(bits) + 1;
}

// rt_sigprocmask: nHow is SIG_BLOCK, SIG_UNBLOCK or SIG_SETMASK; pNew or pOld may be null.
// 1 on success.
int DvkSetKernelMask(int nHow, const uint64_t* pNew, uint64_t* pOld);
// The blocked signals that wait (the process's and the thread's); 0 when unknown.
uint64_t DvkKernelPending();
// Drops every instance of nSignal that waits (ignoring a signal drops it), then gives
// it back its disposition exactly as the kernel held it.
void DvkDropPendingSignal(int nSignal);
// Gives nSignal its default disposition.
void DvkSetDefaultAction(int nSignal);

#endif
