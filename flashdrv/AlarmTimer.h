// CAlarmTimer: the time limit of one flash wait, kept by the process's alarm timer.
// The SIGALRM handler that the owner installs sets the flag to 1; Arm clears it.
// Whole seconds use alarm(); shorter limits (tests) use the same timer through
// setitimer(ITIMER_REAL).
#ifndef DVK_ALARMTIMER_H
#define DVK_ALARMTIMER_H

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

class CAlarmTimer
{
public:
    CAlarmTimer(volatile sig_atomic_t* pAlarmed, unsigned int nMilliseconds)
        : m_pAlarmed(pAlarmed), m_nMilliseconds(nMilliseconds)
    {
    }

    // The new alarm replaces a pending one before the flag is cleared, so an older
    // alarm cannot end the new wait.
    void Arm()
    {
        if (m_nMilliseconds % 1000 == 0)
        {
            alarm(m_nMilliseconds / 1000);
        }
        else
        {
            struct itimerval timer = {};
            timer.it_value.tv_sec = m_nMilliseconds / 1000;
            timer.it_value.tv_usec = static_cast<long>(m_nMilliseconds % 1000) * 1000;
            setitimer(ITIMER_REAL, &timer, nullptr);
        }
        *m_pAlarmed = 0;
    }

    bool Expired() const { return *m_pAlarmed != 0; }

private:
    volatile sig_atomic_t* m_pAlarmed;
    unsigned int m_nMilliseconds;
};

#endif
