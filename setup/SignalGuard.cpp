/*
 * Blocks the stop signals on construction and restores the saved mask on destruction, so the hold
 * follows the object's scope.
 */
#include "SignalGuard.h"

void CSignalGuard::GetHeldSignals(sigset_t* pSet)
{
    sigemptyset(pSet);
    sigaddset(pSet, SIGINT);
    sigaddset(pSet, SIGTERM);
    sigaddset(pSet, SIGHUP);
    sigaddset(pSet, SIGQUIT);
    sigaddset(pSet, SIGTSTP);
}

CSignalGuard::CSignalGuard() : m_bHolding(0)
{
    sigset_t held;
    GetHeldSignals(&held);
    // Gives the saved mask a defined value even when sigprocmask fails.
    sigemptyset(&m_oldMask);
    if (sigprocmask(SIG_BLOCK, &held, &m_oldMask) == 0)
        m_bHolding = 1;
}

CSignalGuard::~CSignalGuard()
{
    // Signals that came in while held are delivered here.
    if (m_bHolding)
        sigprocmask(SIG_SETMASK, &m_oldMask, nullptr);
}
