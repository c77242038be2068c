// The update's signal hold: every signal that would end or stop the process waits
// while a guard lives (and, with a keeper, until the keeper goes) and arrives then,
// unless the session took it; SIGALRM is ignored instead of held; the soft CPU and
// file-size limits are raised meanwhile; commands started during the hold get the
// default mask and dispositions.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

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

// SIGALRM is the flash driver's during its calls: never blocked, and ignored from the
// start of the hold and again after each driver call, which gives it its default
// disposition back; the disposition found comes back at the end.
TEST_F(SignalHoldTest, AlarmIgnoredBetweenDriverCalls)
{
    Count(SIGALRM);
    CSignalHold::IgnoreAlarm(); // no hold: nothing changes
    raise(SIGALRM);
    EXPECT_EQ(1, g_nDelivered[SIGALRM]);
    {
        CSignalGuard guard;
        EXPECT_EQ(0, IsBlocked(SIGALRM));
        raise(SIGALRM);
        signal(SIGALRM, SIG_DFL); // as a driver call leaves it
        CSignalHold::IgnoreAlarm();
        raise(SIGALRM); // would end the process with the default disposition
        struct sigaction now;
        sigaction(SIGALRM, nullptr, &now);
        EXPECT_TRUE(now.sa_handler == SIG_IGN);
        EXPECT_EQ(0, CSignalHold::GetArrivedSignal());
    }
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
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigaddset(&hup, SIGCHLD);
    sigprocmask(SIG_BLOCK, &hup, nullptr);
    const sigset_t outer = CurrentMask();
    {
        CSignalGuard guard;
        {
            CSignalGuard inner;
        }
        sigset_t held;
        CSignalGuard::GetHeldSignals(&held);
        for (int nSignal = 1; nSignal < NSIG; nSignal++)
        {
            if (sigismember(&held, nSignal) == 1)
            {
                EXPECT_EQ(1, IsBlocked(nSignal)) << nSignal;
            }
        }
    }
    const sigset_t after = CurrentMask();
    for (int nSignal = 1; nSignal < NSIG; nSignal++)
    {
        EXPECT_EQ(sigismember(&outer, nSignal), sigismember(&after, nSignal)) << nSignal;
    }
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
    sigset_t held;
    CSignalGuard::GetHeldSignals(&held);
    sigaddset(&held, SIGALRM);
    for (int nSignal = 1; nSignal < 64; nSignal++)
    {
        if (sigismember(&held, nSignal) == 1)
        {
            EXPECT_EQ(0ULL, ullIgnored & (1ULL << (nSignal - 1))) << "ignored: " << nSignal;
        }
    }
    EXPECT_EQ(-1, DvkRunShellCommand(nullptr));
}

} // namespace
