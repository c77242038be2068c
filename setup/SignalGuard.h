// CSignalGuard: holds back the signals by which a user or the system asks the
// program to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP) for as long as
// the guard lives, and puts the signal mask back as it found it when the guard
// goes. A signal that arrives meanwhile stays pending and takes effect the
// moment the old mask returns. SIGALRM is left alone: the flash driver times
// its waits with it. The program runs on one thread, so the process mask is
// the thread's.
#ifndef DVK_SIGNALGUARD_H
#define DVK_SIGNALGUARD_H

#include <signal.h>

class CSignalGuard
{
public:
    CSignalGuard();
    ~CSignalGuard();
    CSignalGuard(const CSignalGuard&) = delete;
    CSignalGuard& operator=(const CSignalGuard&) = delete;

    // 1 when the signals are held back (the mask could be changed).
    int IsHolding() const { return m_bHolding; }

    // The signals the guard holds back.
    static void GetHeldSignals(sigset_t* pSet);

private:
    sigset_t m_oldMask;
    int m_bHolding;
};

#endif
