#include "SignalGuard.h"

#include <signal.h>
#include <sys/resource.h>

#include "KernelSignals.h"

namespace
{

// The limits whose soft values are raised, and the signals they would send.
const int RAISED_LIMITS[] = {RLIMIT_CPU, RLIMIT_FSIZE};
const int RAISED_LIMIT_COUNT = sizeof(RAISED_LIMITS) / sizeof(RAISED_LIMITS[0]);

// What the hold found and puts back. One thread: plain statics.
struct HOLD_STATE
{
    int nGuards;
    int nKeepers;
    int bHolding;
    int bLimitsRaised;
    uint64_t oldMask;
    struct sigaction oldAlarm;
    struct rlimit oldLimits[RAISED_LIMIT_COUNT];
    int bLimitSaved[RAISED_LIMIT_COUNT];
};

HOLD_STATE g_hold = {};

void IgnoreSignal(int nSignal, struct sigaction* pOld)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(nSignal, &ignore, pOld);
}

void RaiseLimits()
{
    if (g_hold.bLimitsRaised)
        return;
    for (int i = 0; i < RAISED_LIMIT_COUNT; i++)
    {
        struct rlimit limit;
        g_hold.bLimitSaved[i] = 0;
        if (getrlimit(RAISED_LIMITS[i], &limit) != 0 || limit.rlim_cur == limit.rlim_max)
            continue;
        g_hold.oldLimits[i] = limit;
        limit.rlim_cur = limit.rlim_max;
        g_hold.bLimitSaved[i] = setrlimit(RAISED_LIMITS[i], &limit) == 0;
    }
    g_hold.bLimitsRaised = 1;
}

// 1 when the process's CPU time (user and system) is within a second of nSeconds: put
// back as the soft limit, that would send SIGXCPU at once (the kernel counts whole
// seconds), for time that the update spent while the limit was raised.
int CpuTimeNear(rlim_t nSeconds)
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 1;
    const rlim_t nUsed =
        static_cast<rlim_t>(usage.ru_utime.tv_sec) + static_cast<rlim_t>(usage.ru_stime.tv_sec) +
        static_cast<rlim_t>((usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000000);
    return nUsed + 1 >= nSeconds;
}

void RestoreLimits()
{
    if (!g_hold.bLimitsRaised)
        return;
    for (int i = 0; i < RAISED_LIMIT_COUNT; i++)
    {
        // A soft CPU-time limit that the process has (nearly) used up stays raised.
        if (g_hold.bLimitSaved[i] &&
            !(RAISED_LIMITS[i] == RLIMIT_CPU && CpuTimeNear(g_hold.oldLimits[i].rlim_cur)))
            setrlimit(RAISED_LIMITS[i], &g_hold.oldLimits[i]);
        g_hold.bLimitSaved[i] = 0;
    }
    g_hold.bLimitsRaised = 0;
}

// Ends the hold once no guard and no keeper is left.
void EndIfLast()
{
    if (g_hold.nGuards > 0 || g_hold.nKeepers > 0)
        return;
    RestoreLimits();
    if (!g_hold.bHolding)
        return;
    g_hold.bHolding = 0;
    // An alarm that came while SIGALRM was blocked waits even though it is ignored;
    // ignoring it once more drops it before the disposition found comes back.
    IgnoreSignal(SIGALRM, nullptr);
    sigaction(SIGALRM, &g_hold.oldAlarm, nullptr);
    // A held signal that waits takes effect here.
    DvkSetKernelMask(SIG_SETMASK, &g_hold.oldMask, nullptr);
}

} // namespace

uint64_t CSignalHold::GetHeldSignalBits()
{
    // Every signal but those that cannot be blocked (SIGKILL, SIGSTOP), those whose
    // default ends or stops nothing (SIGCHLD, SIGCONT, SIGURG, SIGWINCH), and SIGALRM,
    // which the flash driver takes over.
    static const int NOT_HELD[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGALRM};
    uint64_t bits = ~uint64_t(0);
    for (int nSignal : NOT_HELD)
        bits &= ~DvkSignalBit(nSignal);
    return bits;
}

int CSignalHold::IsHeldSignal(int nSignal)
{
    return nSignal >= 1 && nSignal <= DVK_KERNEL_SIGNAL_COUNT &&
           (GetHeldSignalBits() & DvkSignalBit(nSignal)) != 0;
}

int CSignalHold::IsHolding()
{
    return g_hold.bHolding;
}

void CSignalHold::IgnoreAlarm()
{
    if (g_hold.bHolding)
        IgnoreSignal(SIGALRM, nullptr);
}

int CSignalHold::GetArrivedSignal()
{
    if (!g_hold.bHolding)
        return 0;
    return DvkLowestSignal(DvkKernelPending() & GetHeldSignalBits());
}

int CSignalHold::TakeArrivedSignal()
{
    const int nFirst = GetArrivedSignal();
    if (nFirst == 0)
        return 0;
    uint64_t waiting = DvkKernelPending() & GetHeldSignalBits();
    for (int nSignal = DvkLowestSignal(waiting); nSignal != 0; nSignal = DvkLowestSignal(waiting))
    {
        DvkDropPendingSignal(nSignal);
        waiting &= ~DvkSignalBit(nSignal);
    }
    return nFirst;
}

void CSignalHold::BeginHold()
{
    g_hold.nGuards++;
    RaiseLimits();
    if (g_hold.bHolding)
        return;
    // SIGALRM is blocked too: ignored, and let through by each flash driver call for
    // its own waits, it finds no moment with the default disposition a call leaves.
    const uint64_t held = GetHeldSignalBits() | DvkSignalBit(SIGALRM);
    g_hold.oldMask = 0;
    if (!DvkSetKernelMask(SIG_BLOCK, &held, &g_hold.oldMask))
        return;
    IgnoreSignal(SIGALRM, &g_hold.oldAlarm);
    g_hold.bHolding = 1;
}

void CSignalHold::EndHold()
{
    if (g_hold.nGuards > 0)
        g_hold.nGuards--;
    EndIfLast();
}

void CSignalHold::BeginKeep()
{
    g_hold.nKeepers++;
    RaiseLimits();
}

void CSignalHold::EndKeep()
{
    if (g_hold.nKeepers > 0)
        g_hold.nKeepers--;
    EndIfLast();
}
