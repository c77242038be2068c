// CSignalGuard: the stop signals wait while a guard lives and arrive when it goes;
// SIGALRM, which the flash driver times its waits with, is never held.
#include <gtest/gtest.h>

#include <signal.h>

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

// Counts deliveries of one signal for the test's duration, then puts the old
// disposition and mask back.
class SignalGuardTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        sigprocmask(SIG_BLOCK, nullptr, &m_oldMask);
        struct sigaction action = {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        sigaction(GetParam(), &action, &m_oldAction);
        g_nDelivered[GetParam()] = 0;
    }
    void TearDown() override
    {
        sigaction(GetParam(), &m_oldAction, nullptr);
        sigprocmask(SIG_SETMASK, &m_oldMask, nullptr);
    }

    sigset_t m_oldMask;
    struct sigaction m_oldAction;
};

class HeldSignalTest : public SignalGuardTest
{
};

TEST_P(HeldSignalTest, ArrivesOnceTheGuardGoes)
{
    const int nSignal = GetParam();
    {
        CSignalGuard guard;
        ASSERT_EQ(1, guard.IsHolding());
        EXPECT_EQ(1, IsBlocked(nSignal));
        raise(nSignal);
        raise(nSignal);
        EXPECT_EQ(0, g_nDelivered[nSignal]) << "delivered while held";
    }
    EXPECT_EQ(1, g_nDelivered[nSignal]) << "a pending signal arrives once";
    EXPECT_EQ(0, IsBlocked(nSignal));
}

INSTANTIATE_TEST_SUITE_P(StopSignals, HeldSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP));

class FreeSignalTest : public SignalGuardTest
{
};

TEST_P(FreeSignalTest, ArrivesAtOnce)
{
    const int nSignal = GetParam();
    CSignalGuard guard;
    EXPECT_EQ(0, IsBlocked(nSignal));
    raise(nSignal);
    EXPECT_EQ(1, g_nDelivered[nSignal]);
}

INSTANTIATE_TEST_SUITE_P(OtherSignals, FreeSignalTest, ::testing::Values(SIGALRM, SIGUSR1));

// The mask comes back as it was, also for a stop signal blocked before the guard
// and through nested guards.
TEST(SignalGuardMaskTest, RestoresTheMaskItFound)
{
    sigset_t before;
    sigprocmask(SIG_BLOCK, nullptr, &before);
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigaddset(&hup, SIGUSR2);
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
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
