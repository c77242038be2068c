// The signals of a firmware update. From the first unlock of the flash until the
// session is complete (the post-update step, the outcome lines and the log footer),
// every signal that can be blocked and whose default action ends or stops the process
// is held: blocked, so that it waits. That includes the signals of program faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) when they are sent by
// another process: a real fault still ends the process, since the kernel unblocks a
// synchronous fault signal that it forces. It includes the two real-time numbers below
// SIGRTMIN that the C library keeps for itself (32 and 33): its sigaddset and sigaction
// refuse them and its sigprocmask leaves them out, so the hold works on the kernel's
// 64-bit mask with the raw system calls (KernelSignals.h). SIGALRM is not held, since
// the flash driver times its waits with it and takes it over during each call, letting
// it through; between the calls it is ignored and blocked, so that a stray alarm cannot
// end the process, not even just after a call has given it its default disposition
// back.
// Meanwhile the soft CPU-time and file-size limits are raised to their hard limits, so
// that neither SIGXCPU nor SIGXFSZ comes from a soft limit.
//
// The hold is process-wide (the program runs on one thread, so the process mask is the
// thread's) and counted. A CSignalGuard holds for its lifetime: the update's attempts
// and its post-update step. A CSignalKeeper raises the limits for its lifetime and
// keeps a hold that begins meanwhile going until it ends: the component's install
// with its outcome texts, and the session up to its log footer. When the last of them
// ends, the mask, the SIGALRM disposition and the limits are put back as they were
// found, and a held signal that arrived meanwhile takes effect then, unless
// TakeArrivedSignal took it before. A soft CPU-time limit that the process's CPU time
// has come within a second of stays raised: put back, it would end the process at once.
#ifndef DVK_SIGNALGUARD_H
#define DVK_SIGNALGUARD_H

#include <stdint.h>

class CSignalHold
{
public:
    // The signals that are held as a bit set of the kernel's mask: bit n - 1 for
    // signal n, 1 to 64 (SIGALRM is not among them).
    static uint64_t GetHeldSignalBits();
    // 1 when nSignal is held.
    static int IsHeldSignal(int nSignal);
    // 1 while the signals are held.
    static int IsHolding();
    // After each flash driver call, which gives SIGALRM its default disposition back:
    // ignores SIGALRM again while the signals are held.
    static void IgnoreAlarm();
    // The lowest-numbered held signal that has arrived and waits, or 0.
    static int GetArrivedSignal();
    // Like GetArrivedSignal, and drops every held signal that waits, so that none of
    // them takes effect when the hold ends.
    static int TakeArrivedSignal();

    static void BeginHold();
    static void EndHold();
    static void BeginKeep();
    static void EndKeep();
};

class CSignalGuard
{
public:
    CSignalGuard() { CSignalHold::BeginHold(); }
    ~CSignalGuard() { CSignalHold::EndHold(); }
    CSignalGuard(const CSignalGuard&) = delete;
    CSignalGuard& operator=(const CSignalGuard&) = delete;

    // 1 when the signals are held.
    int IsHolding() const { return CSignalHold::IsHolding(); }
};

class CSignalKeeper
{
public:
    CSignalKeeper() { CSignalHold::BeginKeep(); }
    ~CSignalKeeper() { CSignalHold::EndKeep(); }
    CSignalKeeper(const CSignalKeeper&) = delete;
    CSignalKeeper& operator=(const CSignalKeeper&) = delete;
};

#endif
