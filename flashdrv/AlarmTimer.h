// CAlarmTimer: the time limit of each flash wait of one driver call, kept by the
// process's alarm timer without a system call per wait.
//
// The limit is FLASH_WAIT_TICKS ticks of a time base (one second in the driver, so 20 s).
// Arm sets the process's timer for one tick more than the limit, and sets it again only
// when the monotonic clock shows that a whole tick has passed since it was last set. A
// wait therefore always starts less than one tick after the timer was set and ends at
// the latest when it runs out: it gets at least the limit and at most one tick more
// (20 to 21 s), and a sector of fast bytes costs a clock read per byte and a timer call
// per tick instead of a system call per byte. The first Arm of a timer object always
// sets the timer; an object lives for one driver call, whose frame cancels the timer at
// the end.
//
// The clock read per byte is the coarse one (the monotonic time of the last timer
// interrupt, a few nanoseconds to read instead of some twenty-five): it never runs ahead
// of the monotonic clock and lags it by up to its resolution, a scheduler tick (4 ms at
// 250 Hz, 10 ms at 100 Hz). While it shows less than a tick minus a margin since the
// setting, less than a tick has passed; from then on the monotonic clock itself decides.
// The margin is a tenth of a tick, and at least twice the coarse clock's resolution (a
// scheduler tick that comes late still leaves the coarse clock within it). When the
// resolution is not small against the tick (an eighth of it or more: the shortened ticks
// of the simulated server and the tests), every Arm reads the monotonic clock.
//
// The SIGALRM handler that the owner installs sets the flag to 1; every Arm clears it,
// after the timer is set, so that an older alarm cannot end the new wait.
//
// TTimeBase (the seam the tests drive with a simulated clock):
//   uint64_t TickNanoseconds() const   the length of one tick
//   uint64_t Now()                     the monotonic clock, in nanoseconds
//   uint64_t CoarseNow()               the same clock at the last scheduler tick
//   uint64_t CoarseResolution() const  how far CoarseNow() can lag Now()
//   void Set(unsigned int nTicks)      arms the process's timer, replacing a pending one
#ifndef DVK_ALARMTIMER_H
#define DVK_ALARMTIMER_H

#include <signal.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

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
        const uint64_t nTick = m_timeBase.TickNanoseconds();
        const uint64_t nResolution = m_timeBase.CoarseResolution();
        if (nResolution < nTick / 8)
        {
            const uint64_t nMargin = nTick / 10 > 2 * nResolution ? nTick / 10 : 2 * nResolution;
            m_nCoarseBelow = static_cast<int64_t>(nTick - nMargin);
            m_bCoarse = true;
        }
    }

    void Arm()
    {
        const uint64_t nTick = m_timeBase.TickNanoseconds();
        if (!m_bSet || !m_bCoarse ||
            static_cast<int64_t>(m_timeBase.CoarseNow() - m_nSetAt) >= m_nCoarseBelow)
        {
            const uint64_t nNow = m_timeBase.Now();
            if (!m_bSet || nNow - m_nSetAt >= nTick)
            {
                // The time is read before the timer is set: the wait that follows gets
                // at least the limit even if this thread is held up in between.
                m_timeBase.Set(FLASH_WAIT_TICKS + 1);
                m_nSetAt = nNow;
                m_bSet = true;
            }
        }
        *m_pAlarmed = 0;
    }

    bool Expired() const { return *m_pAlarmed != 0; }

private:
    volatile sig_atomic_t* m_pAlarmed;
    TTimeBase m_timeBase;
    bool m_bSet = false;
    uint64_t m_nSetAt = 0;
    // Whether the coarse clock may spare the monotonic one, and its time since the setting
    // below which less than a tick has passed.
    bool m_bCoarse = false;
    int64_t m_nCoarseBelow = 0;
};

// The process's alarm timer, CLOCK_MONOTONIC and CLOCK_MONOTONIC_COARSE (vDSO calls, no
// system calls; the coarse clock's resolution is asked once per timer object). Ticks of
// whole seconds use alarm(); shorter ones (the simulated server's shortened time-outs,
// the tests) use the same timer through setitimer(ITIMER_REAL).
class CProcessTimeBase
{
public:
    explicit CProcessTimeBase(uint64_t nTickNanoseconds) : m_nTickNanoseconds(nTickNanoseconds)
    {
        if (m_nTickNanoseconds < 1000)
            m_nTickNanoseconds = 1000; // setitimer counts microseconds; 0 would cancel
    }

    uint64_t TickNanoseconds() const { return m_nTickNanoseconds; }

    uint64_t Now() const { return Read(CLOCK_MONOTONIC); }
    uint64_t CoarseNow() const { return Read(CLOCK_MONOTONIC_COARSE); }
    uint64_t CoarseResolution() const
    {
        struct timespec resolution;
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0)
            return m_nTickNanoseconds; // unknown: the monotonic clock decides
        return static_cast<uint64_t>(resolution.tv_sec) * NANOSECONDS_PER_SECOND +
               static_cast<uint64_t>(resolution.tv_nsec);
    }

    void Set(unsigned int nTicks) const
    {
        if (m_nTickNanoseconds % NANOSECONDS_PER_SECOND == 0)
        {
            alarm(
                static_cast<unsigned int>(nTicks * (m_nTickNanoseconds / NANOSECONDS_PER_SECOND)));
            return;
        }
        const uint64_t nMicroseconds = nTicks * m_nTickNanoseconds / 1000;
        struct itimerval timer = {};
        timer.it_value.tv_sec = static_cast<time_t>(nMicroseconds / 1000000);
        timer.it_value.tv_usec = static_cast<suseconds_t>(nMicroseconds % 1000000);
        setitimer(ITIMER_REAL, &timer, nullptr);
    }

private:
    static uint64_t Read(clockid_t nClock)
    {
        struct timespec now;
        clock_gettime(nClock, &now);
        return static_cast<uint64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND +
               static_cast<uint64_t>(now.tv_nsec);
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
