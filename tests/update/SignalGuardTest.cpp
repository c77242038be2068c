// The update's signal hold: every signal that would end or stop the process waits
// while a guard lives (and, with a keeper, until the keeper goes) and arrives then,
// unless the session took it; SIGALRM is ignored instead of held; the soft CPU and
// file-size limits are raised meanwhile; commands started during the hold get the
// default mask and dispositions.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KernelSignals.h"
#include "ShellCommand.h"
#include "SignalGuard.h"

namespace
{

volatile sig_atomic_t g_nDelivered[NSIG];

void CountSignal(int nSignal)
{
    g_nDelivered[nSignal]++;
}

sigset_t CurrentMask()
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

int IsBlocked(int nSignal)
{
    sigset_t mask = CurrentMask();
    return sigismember(&mask, nSignal);
}

// Counts deliveries of the signals for the test's duration, then puts the old
// dispositions and mask back.
class SignalHoldTest : public ::testing::Test
{
protected:
    void Count(int nSignal)
    {
        struct sigaction action = {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        sigaction(nSignal, &action, &m_oldActions[nSignal]);
        m_bCounted[nSignal] = true;
        g_nDelivered[nSignal] = 0;
    }
    void SetUp() override { sigprocmask(SIG_BLOCK, nullptr, &m_oldMask); }
    void TearDown() override
    {
        for (int nSignal = 1; nSignal < NSIG; nSignal++)
        {
            if (m_bCounted[nSignal])
                sigaction(nSignal, &m_oldActions[nSignal], nullptr);
        }
        sigprocmask(SIG_SETMASK, &m_oldMask, nullptr);
    }

    sigset_t m_oldMask;
    struct sigaction m_oldActions[NSIG] = {};
    bool m_bCounted[NSIG] = {};
};

struct HELD_CASE
{
    const char* szName;
    int nSignal;
    int nDeliveries = 1; // of two raised: real-time signals queue, the others merge
};

void PrintTo(const HELD_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class HeldSignalTest : public SignalHoldTest, public ::testing::WithParamInterface<HELD_CASE>
{
};

TEST_P(HeldSignalTest, ArrivesOnceTheGuardGoes)
{
    const int nSignal = GetParam().nSignal;
    Count(nSignal);
    {
        CSignalGuard guard;
        ASSERT_EQ(1, guard.IsHolding());
        EXPECT_EQ(1, IsBlocked(nSignal));
        raise(nSignal);
        raise(nSignal);
        EXPECT_EQ(0, g_nDelivered[nSignal]) << "delivered while held";
        EXPECT_EQ(nSignal, CSignalHold::GetArrivedSignal());
    }
    EXPECT_EQ(GetParam().nDeliveries, g_nDelivered[nSignal]) << "a waiting signal arrives then";
    EXPECT_EQ(0, IsBlocked(nSignal));
    EXPECT_EQ(0, CSignalHold::IsHolding());
}

// Every asynchronous signal whose default ends or stops the process.
const HELD_CASE kHeld[] = {
    {"Hup", SIGHUP},          {"Int", SIGINT},         {"Quit", SIGQUIT},     {"Pipe", SIGPIPE},
    {"Term", SIGTERM},        {"Usr1", SIGUSR1},       {"Usr2", SIGUSR2},     {"Tstp", SIGTSTP},
    {"Ttin", SIGTTIN},        {"Ttou", SIGTTOU},       {"Xcpu", SIGXCPU},     {"Xfsz", SIGXFSZ},
    {"Prof", SIGPROF},        {"Io", SIGIO},           {"Vtalrm", SIGVTALRM}, {"Pwr", SIGPWR},
    {"RtFirst", SIGRTMIN, 2}, {"RtLast", SIGRTMAX, 2},
};

INSTANTIATE_TEST_SUITE_P(Signals, HeldSignalTest, ::testing::ValuesIn(kHeld),
                         [](const ::testing::TestParamInfo<HELD_CASE>& info)
                         { return std::string(info.param.szName); });

// The kernel's signal mask of this thread, 32 and 33 included (the C library's
// sigprocmask leaves them out).
uint64_t KernelMask()
{
    uint64_t mask = 0;
    syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &mask, sizeof(mask));
    return mask;
}

uint64_t Bit(int nSignal)
{
    return uint64_t(1) << (nSignal - 1);
}

// How a child process ended: exited with a status, killed or stopped by a signal.
struct CHILD_END
{
    int bExited;
    int nCode; // the exit status or the signal
    int bStopped;
};

// Runs body in a child process with the default disposition of nSignal and no core
// file; returns how the child ended (a stopped child is killed after). The child has a
// process group of its own, which its parent outside keeps from being orphaned: the
// kernel drops the stop signals of an orphaned group (as under ctest) instead of
// stopping it.
CHILD_END RunInChild(int nSignal, const std::function<int()>& body)
{
    const pid_t nChild = fork();
    if (nChild == 0)
    {
        setpgid(0, 0);
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (nSignal != 0)
            // Through the raw call, which also takes 32 and 33: a test started by make
            // inherits those two ignored (make starts its commands with posix_spawn).
            DvkSetDefaultAction(nSignal);
        _exit(body());
    }
    CHILD_END end = {0, -1, 0};
    if (nChild < 0)
        return end;
    int nStatus = 0;
    while (waitpid(nChild, &nStatus, WUNTRACED) < 0 && errno == EINTR)
    {
    }
    if (WIFSTOPPED(nStatus))
    {
        end.bStopped = 1;
        end.nCode = WSTOPSIG(nStatus);
        kill(nChild, SIGKILL);
        waitpid(nChild, &nStatus, 0);
        return end;
    }
    end.bExited = WIFEXITED(nStatus);
    end.nCode = end.bExited ? WEXITSTATUS(nStatus) : WTERMSIG(nStatus);
    return end;
}

std::string Describe(const CHILD_END& end)
{
    if (end.bStopped)
        return "stopped by signal " + std::to_string(end.nCode);
    return (end.bExited ? "exited with status " : "killed by signal ") + std::to_string(end.nCode);
}

// The default action of each signal, as the kernel applies it.
enum DEFAULT_ACTION
{
    ENDS,    // terminates (or dumps core)
    STOPS,   // SIGTSTP, SIGTTIN, SIGTTOU
    NOTHING, // SIGCHLD, SIGCONT, SIGURG, SIGWINCH
};

DEFAULT_ACTION DefaultAction(int nSignal)
{
    switch (nSignal)
    {
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return STOPS;
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
        return NOTHING;
    default:
        return ENDS;
    }
}

// Every signal number from 1 to 64 but SIGKILL and SIGSTOP, which cannot be held.
std::vector<int> EverySignal()
{
    std::vector<int> signals;
    for (int nSignal = 1; nSignal <= 64; nSignal++)
    {
        if (nSignal != SIGKILL && nSignal != SIGSTOP)
            signals.push_back(nSignal);
    }
    return signals;
}

std::string SignalName(const ::testing::TestParamInfo<int>& info)
{
    const char* szAbbrev = sigabbrev_np(info.param);
    return szAbbrev != nullptr ? std::string(szAbbrev) : "Number" + std::to_string(info.param);
}

// Each signal sent twice to a child that holds: one whose default ends or stops the
// process waits and is the arrived signal; when the hold ends it takes effect (the
// process ends or stops by it). SIGALRM is ignored meanwhile and never arrives; the
// signals whose default does nothing do nothing.
class HeldInChildTest : public ::testing::TestWithParam<int>
{
};

TEST_P(HeldInChildTest, WaitsUntilTheHoldEnds)
{
    const int nSignal = GetParam();
    const bool bHeld = nSignal != SIGALRM && DefaultAction(nSignal) != NOTHING;
    EXPECT_EQ(bHeld ? 1 : 0, CSignalHold::IsHeldSignal(nSignal));
    int aPipe[2];
    ASSERT_EQ(0, pipe(aPipe));
    const CHILD_END end =
        RunInChild(nSignal,
                   [&]()
                   {
                       close(aPipe[0]);
                       char cArrived = 0;
                       {
                           CSignalGuard guard;
                           kill(getpid(), nSignal);
                           kill(getpid(), nSignal);
                           cArrived = static_cast<char>(CSignalHold::GetArrivedSignal());
                           if ((KernelMask() & Bit(nSignal)) != 0)
                               cArrived = static_cast<char>(cArrived | 0x80); // blocked
                           if (write(aPipe[1], &cArrived, 1) != 1)
                               return 3;
                       }
                       return 0;
                   });
    close(aPipe[1]);
    char cArrived = -1;
    ASSERT_EQ(1, read(aPipe[0], &cArrived, 1))
        << "the child did not last the hold: " << Describe(end);
    close(aPipe[0]);
    const int nArrived = static_cast<unsigned char>(cArrived) & 0x7F;
    const bool bBlocked = (static_cast<unsigned char>(cArrived) & 0x80) != 0;
    EXPECT_EQ(bHeld || nSignal == SIGALRM, bBlocked);
    EXPECT_EQ(bHeld ? nSignal : 0, nArrived);
    if (bHeld && DefaultAction(nSignal) == STOPS)
    {
        EXPECT_TRUE(end.bStopped && end.nCode == nSignal) << Describe(end);
    }
    else if (bHeld)
    {
        EXPECT_TRUE(!end.bExited && !end.bStopped && end.nCode == nSignal) << Describe(end);
    }
    else
    {
        EXPECT_TRUE(end.bExited && end.nCode == 0) << Describe(end);
    }
}

// What the session takes never arrives: every held signal that waits is dropped, the
// real-time ones queued twice as well, so the process exits as it chooses once the
// mask is back (a pending 32 left there would end it with status 160).
TEST_P(HeldInChildTest, TakenSignalNeverArrives)
{
    const int nSignal = GetParam();
    const bool bHeld = CSignalHold::IsHeldSignal(nSignal) != 0;
    const CHILD_END end = RunInChild(nSignal,
                                     [&]()
                                     {
                                         int nTaken = 0;
                                         {
                                             CSignalKeeper keeper;
                                             CSignalGuard guard;
                                             kill(getpid(), nSignal);
                                             kill(getpid(), nSignal);
                                             nTaken = CSignalHold::TakeArrivedSignal();
                                         }
                                         return nTaken == (bHeld ? nSignal : 0) ? 0 : 1;
                                     });
    EXPECT_TRUE(end.bExited && end.nCode == 0) << Describe(end);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldInChildTest, ::testing::ValuesIn(EverySignal()), SignalName);

// A fault of the program itself still ends it while the signals are held: the kernel
// unblocks the fault signal it forces.
struct FAULT_CASE
{
    const char* szName;
    int nSignal;
    void (*pfnFault)();
};

void PrintTo(const FAULT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

void WriteToAnInaccessiblePage()
{
    void* pPage = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pPage != MAP_FAILED)
        *static_cast<volatile char*>(pPage) = 1;
}

void ExecuteAnInvalidInstruction()
{
    __builtin_trap();
}

const FAULT_CASE kFaults[] = {
    {"Segv", SIGSEGV, WriteToAnInaccessiblePage},
    {"Ill", SIGILL, ExecuteAnInvalidInstruction},
};

class RealFaultTest : public ::testing::TestWithParam<FAULT_CASE>
{
};

TEST_P(RealFaultTest, EndsTheProcessDuringTheHold)
{
    const FAULT_CASE& fault = GetParam();
    const CHILD_END end = RunInChild(fault.nSignal,
                                     [&]()
                                     {
                                         CSignalGuard guard;
                                         fault.pfnFault();
                                         return 0;
                                     });
    EXPECT_TRUE(!end.bExited && !end.bStopped && end.nCode == fault.nSignal) << Describe(end);
}

INSTANTIATE_TEST_SUITE_P(Faults, RealFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FAULT_CASE>& info)
                         { return std::string(info.param.szName); });

// SIGALRM is the flash driver's during its calls, which let it through: blocked and
// ignored from the start of the hold and ignored again after each driver call, which
// gives it its default disposition back (an alarm that comes just then waits, and the
// ignoring drops it); the disposition and the mask found come back at the end.
TEST_F(SignalHoldTest, AlarmIgnoredBetweenDriverCalls)
{
    Count(SIGALRM);
    CSignalHold::IgnoreAlarm(); // no hold: nothing changes
    raise(SIGALRM);
    EXPECT_EQ(1, g_nDelivered[SIGALRM]);
    {
        CSignalGuard guard;
        EXPECT_EQ(1, IsBlocked(SIGALRM));
        raise(SIGALRM);
        signal(SIGALRM, SIG_DFL); // as a driver call leaves it
        raise(SIGALRM);           // waits, blocked
        CSignalHold::IgnoreAlarm();
        raise(SIGALRM); // would end the process with the default disposition
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_TRUE(now.sa_handler == SIG_IGN);
        EXPECT_EQ(0, CSignalHold::GetArrivedSignal());
    }
    EXPECT_EQ(0, IsBlocked(SIGALRM));
    EXPECT_EQ(1, g_nDelivered[SIGALRM]) << "an ignored alarm arrived later";
    raise(SIGALRM);
    EXPECT_EQ(2, g_nDelivered[SIGALRM]) << "the handler did not come back";
}

// A hold that a guard begins inside a keeper lasts until the keeper goes; what the
// session takes does not arrive at all.
TEST_F(SignalHoldTest, KeeperKeepsTheHoldAndTakenSignalsAreDropped)
{
    Count(SIGTERM);
    Count(SIGUSR2);
    Count(SIGUSR1);
    {
        CSignalKeeper keeper;
        EXPECT_EQ(0, CSignalHold::IsHolding()) << "a keeper alone holds nothing";
        {
            CSignalGuard guard;
            raise(SIGTERM);
            raise(SIGUSR2);
        }
        EXPECT_EQ(1, CSignalHold::IsHolding());
        EXPECT_EQ(0, g_nDelivered[SIGTERM]);
        EXPECT_EQ(SIGUSR2, CSignalHold::TakeArrivedSignal()) << "the lowest number first";
        EXPECT_EQ(0, CSignalHold::GetArrivedSignal()) << "taking drops them all";
        raise(SIGUSR1);
    }
    EXPECT_EQ(0, g_nDelivered[SIGTERM]);
    EXPECT_EQ(0, g_nDelivered[SIGUSR2]);
    EXPECT_EQ(1, g_nDelivered[SIGUSR1]) << "one that came after the take arrives";
    EXPECT_EQ(0, CSignalHold::IsHolding());
}

// The mask comes back as it was, also for a held signal blocked before the guard and
// through nested guards.
TEST_F(SignalHoldTest, RestoresTheMaskItFound)
{
    // SIGHUP, SIGCHLD and the C library's 33 blocked before, through the kernel's mask.
    const uint64_t before = Bit(SIGHUP) | Bit(SIGCHLD) | Bit(33);
    ASSERT_EQ(0, syscall(SYS_rt_sigprocmask, SIG_BLOCK, &before, nullptr, sizeof(before)));
    const uint64_t outer = KernelMask();
    {
        CSignalGuard guard;
        {
            CSignalGuard inner;
        }
        const uint64_t held = CSignalHold::GetHeldSignalBits();
        EXPECT_EQ(held, KernelMask() & held) << "a held signal is not blocked";
        EXPECT_NE(uint64_t(0), held & Bit(32));
        EXPECT_NE(uint64_t(0), held & Bit(33));
    }
    EXPECT_EQ(outer, KernelMask());
    syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &before, nullptr, sizeof(before));
}

// The soft CPU-time and file-size limits are the hard ones while a keeper or guard
// lives, and what they were afterwards.
TEST_F(SignalHoldTest, SoftLimitsRaisedMeanwhile)
{
    const int kLimits[] = {RLIMIT_CPU, RLIMIT_FSIZE};
    struct rlimit before[2];
    for (int i = 0; i < 2; i++)
    {
        ASSERT_EQ(0, getrlimit(kLimits[i], &before[i]));
        struct rlimit lower = before[i];
        lower.rlim_cur = lower.rlim_max == RLIM_INFINITY ? 1000000 : lower.rlim_max / 2;
        ASSERT_EQ(0, setrlimit(kLimits[i], &lower));
    }
    struct rlimit lowered[2];
    for (int i = 0; i < 2; i++)
        getrlimit(kLimits[i], &lowered[i]);
    {
        CSignalKeeper keeper;
        CSignalGuard guard;
        for (int i = 0; i < 2; i++)
        {
            struct rlimit now;
            getrlimit(kLimits[i], &now);
            EXPECT_EQ(now.rlim_max, now.rlim_cur) << kLimits[i];
        }
    }
    for (int i = 0; i < 2; i++)
    {
        struct rlimit now;
        getrlimit(kLimits[i], &now);
        EXPECT_EQ(lowered[i].rlim_cur, now.rlim_cur) << kLimits[i];
        setrlimit(kLimits[i], &before[i]);
    }
}

// A soft CPU-time limit that the process has come within a second of stays raised after
// the hold: put back, it would send SIGXCPU at once for time the update spent. The
// file-size limit goes back as always.
TEST_F(SignalHoldTest, SoftCpuLimitNearlyUsedStaysRaised)
{
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXCPU, &ignore, &previous));
    struct rusage usage;
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &usage));
    const rlim_t nUsed = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
    const int kLimits[] = {RLIMIT_CPU, RLIMIT_FSIZE};
    struct rlimit before[2];
    for (int i = 0; i < 2; i++)
    {
        ASSERT_EQ(0, getrlimit(kLimits[i], &before[i]));
        ASSERT_TRUE(before[i].rlim_max == RLIM_INFINITY || before[i].rlim_max > nUsed + 2);
        struct rlimit lower = before[i];
        lower.rlim_cur = kLimits[i] == RLIMIT_CPU ? nUsed + 1 : 1000000;
        ASSERT_EQ(0, setrlimit(kLimits[i], &lower));
    }
    {
        CSignalGuard guard;
    }
    struct rlimit cpu;
    struct rlimit fsize;
    getrlimit(RLIMIT_CPU, &cpu);
    getrlimit(RLIMIT_FSIZE, &fsize);
    for (int i = 0; i < 2; i++)
        setrlimit(kLimits[i], &before[i]);
    sigaction(SIGXCPU, &previous, nullptr);
    EXPECT_EQ(cpu.rlim_max, cpu.rlim_cur);
    EXPECT_EQ(rlim_t(1000000), fsize.rlim_cur);
}

// A shell command started during the hold blocks and ignores none of the held signals
// nor SIGALRM, and its status comes back as waitpid gives it.
TEST_F(SignalHoldTest, CommandsStartWithDefaultMaskAndDispositions)
{
    const char* szTmp = getenv("TMPDIR");
    const std::string sFile = std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") +
                              "/dvksignals-" + std::to_string(getpid());
    signal(SIGPIPE, SIG_IGN); // as a parent might have left it
    m_bCounted[SIGPIPE] = true;
    int nStatus = 0;
    {
        CSignalGuard guard;
        nStatus = DvkRunShellCommand(
            ("exec grep -E '^Sig(Blk|Ign):' /proc/self/status >'" + sFile + "'").c_str());
        EXPECT_EQ(3, WEXITSTATUS(DvkRunShellCommand("exit 3")));
    }
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    std::ifstream in(sFile);
    std::string sLine;
    unsigned long long ullBlocked = ~0ULL;
    unsigned long long ullIgnored = ~0ULL;
    while (std::getline(in, sLine))
    {
        if (sLine.rfind("SigBlk:", 0) == 0)
            ullBlocked = std::stoull(sLine.substr(7), nullptr, 16);
        if (sLine.rfind("SigIgn:", 0) == 0)
            ullIgnored = std::stoull(sLine.substr(7), nullptr, 16);
    }
    unlink(sFile.c_str());
    EXPECT_EQ(0ULL, ullBlocked);
    const uint64_t held = CSignalHold::GetHeldSignalBits() | Bit(SIGALRM);
    for (int nSignal = 1; nSignal <= 64; nSignal++)
    {
        if ((held & Bit(nSignal)) != 0)
        {
            EXPECT_EQ(0ULL, ullIgnored & Bit(nSignal)) << "ignored: " << nSignal;
        }
    }
    EXPECT_EQ(-1, DvkRunShellCommand(nullptr));
}

} // namespace
