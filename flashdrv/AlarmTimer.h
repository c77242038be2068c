// CAlarmTimer: the time limit of each flash wait of one driver call, kept by the
// process's alarm timer without a clock read or a system call per wait.
//
// The limit is FLASH_WAIT_TICKS ticks of a time base (one second in the driver, so 20 s).
// The first Arm of a timer object starts the process's timer ticking: a first alarm one
// tick later, then one every tick. Arm itself reads no clock: it only marks that a new
// wait began. An alarm does not end a wait by itself, since any process may send
// SIGALRM: on the first alarm of a wait, the wait reads the monotonic clock (the wait
// began before that moment) and sets the timer to go off the limit later, then every
// tick again; on a later alarm it counts as timed out only when the clock shows the limit
// passed since that first alarm. A wait therefore gets at least the limit, and at most
// one tick more (the time to its first alarm), 20 to 21 s; a stray alarm costs a clock
// read and, on the first of a wait, two timer calls. The next Arm after a wait that set
// the timer sets it ticking again, so that every wait meets its first alarm within a
// tick. An object lives for one driver call, whose frame cancels the timer at the end.
//
// The SIGALRM handler that the owner installs sets the flag to 1; Arm and each alarm that
// the wait has looked at clear it.
//
// TTimeBase (the seam the tests drive with a simulated clock):
//   uint64_t TickNanoseconds() const   the length of one tick
//   uint64_t Now()                     the monotonic clock, in nanoseconds
//   void Set(unsigned int nTicks)      arms the process's timer to go off nTicks ticks
//                                      from now and every tick after, replacing a pending one
#ifndef DVK_ALARMTIMER_H
#define DVK_ALARMTIMER_H

#include <signal.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

// The driver's limit of each wait, and the ticks it is counted in.
static const unsigned int FLASH_WAIT_MILLISECONDS = 20000;
static const unsigned int FLASH_WAIT_TICKS = 20;
static const uint64_t NANOSECONDS_PER_SECOND = 1000000000u;

template <class TTimeBase> class CAlarmTimerOf
{
public:
    CAlarmTimerOf(volatile sig_atomic_t* pAlarmed, const TTimeBase& timeBase)
        : m_pAlarmed(pAlarmed), m_timeBase(timeBase)
    {
    }

    // Arm and Expired run once for every programmed byte: their common case is a few
    // flag tests, and the timer calls and the clock read are kept out of line.
    void Arm()
    {
        if (__builtin_expect(!m_bTicking || m_bSetForWait, 0))
            StartTicking();
        m_bAlarmSeen = false;
        m_bExpired = false;
        *m_pAlarmed = 0;
    }

    bool Expired()
    {
        if (m_bExpired || *m_pAlarmed == 0)
            return m_bExpired;
        return OnAlarm();
    }

private:
    __attribute__((noinline)) void StartTicking()
    {
        m_timeBase.Set(1);
        m_bTicking = true;
        m_bSetForWait = false;
    }

    __attribute__((noinline)) bool OnAlarm()
    {
        *m_pAlarmed = 0;
        const uint64_t nNow = m_timeBase.Now();
        const uint64_t nLimit = FLASH_WAIT_TICKS * m_timeBase.TickNanoseconds();
        if (!m_bAlarmSeen)
        {
            // The time is read before the timer is set: the alarm it brings comes at
            // least the limit after the wait began.
            m_bAlarmSeen = true;
            m_nFirstAlarmAt = nNow;
            m_timeBase.Set(FLASH_WAIT_TICKS);
            m_bSetForWait = true;
            return false;
        }
        m_bExpired = nNow - m_nFirstAlarmAt >= nLimit;
        return m_bExpired;
    }

    volatile sig_atomic_t* m_pAlarmed;
    TTimeBase m_timeBase;
    bool m_bTicking = false;    // the process's timer was set by this object
    bool m_bSetForWait = false; // and last set for a wait's limit rather than the tick
    bool m_bAlarmSeen = false;  // the wait under way has seen an alarm
    bool m_bExpired = false;
    uint64_t m_nFirstAlarmAt = 0;
};

// The process's alarm timer (setitimer(ITIMER_REAL), which alarm() shares, so the frame's
// alarm(0) cancels it) and CLOCK_MONOTONIC (a vDSO call, no system call).
class CProcessTimeBase
{
public:
    explicit CProcessTimeBase(uint64_t nTickNanoseconds) : m_nTickNanoseconds(nTickNanoseconds)
    {
        if (m_nTickNanoseconds < 1000)
            m_nTickNanoseconds = 1000; // setitimer counts microseconds; 0 would cancel
    }

    uint64_t TickNanoseconds() const { return m_nTickNanoseconds; }

    uint64_t Now() const
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND +
               static_cast<uint64_t>(now.tv_nsec);
    }

    void Set(unsigned int nTicks) const
    {
        struct itimerval timer = {};
        timer.it_value = ToTimeval(nTicks * m_nTickNanoseconds);
        timer.it_interval = ToTimeval(m_nTickNanoseconds);
        setitimer(ITIMER_REAL, &timer, nullptr);
    }

private:
    static struct timeval ToTimeval(uint64_t nNanoseconds)
    {
        const uint64_t nMicroseconds = nNanoseconds / 1000;
        struct timeval value = {};
        value.tv_sec = static_cast<time_t>(nMicroseconds / 1000000);
        value.tv_usec = static_cast<suseconds_t>(nMicroseconds % 1000000);
        return value;
    }

    uint64_t m_nTickNanoseconds;
};

// The timer of the driver libraries: a limit of nLimitMilliseconds (FLASH_WAIT_MILLISECONDS
// in the real driver) in FLASH_WAIT_TICKS ticks.
class CAlarmTimer : public CAlarmTimerOf<CProcessTimeBase>
{
public:
    CAlarmTimer(volatile sig_atomic_t* pAlarmed, unsigned int nLimitMilliseconds)
        : CAlarmTimerOf<CProcessTimeBase>(
              pAlarmed, CProcessTimeBase(static_cast<uint64_t>(nLimitMilliseconds) * 1000000u /
                                         FLASH_WAIT_TICKS))
    {
    }
};

#endif
