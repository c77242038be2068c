// CTimedChip: a flash chip for the timer tests whose operations take set times, over a
// clock that is either simulated (time passes as the chip is read) or the real one.
#ifndef DVK_TIMEDCHIP_H
#define DVK_TIMEDCHIP_H

#include "AlarmTimer.h"
#include "JedecAlgorithm.h"

#include <stdint.h>

#include <utility>
#include <vector>

const uint64_t SECOND = NANOSECONDS_PER_SECOND;
const uint64_t NEVER = UINT64_MAX;

// The real monotonic clock, for the chip below on the process's real timer.
struct REAL_CLOCK
{
    uint64_t Now() const { return CProcessTimeBase(SECOND).Now(); }
    void Advance(uint64_t) {}
};

// A chip whose operations take set times: operation k (the erase, or byte k) is done
// aDurations[k] (the last entry for all later ones; NEVER: not at all) after its command,
// and reads show DQ7 wrong until then, never DQ5. It notes when each operation started
// and when its last status read was.
template <class TClock> class CTimedChip
{
public:
    CTimedChip(TClock& clock, std::vector<uint64_t> aDurations, uint64_t nReadNanoseconds)
        : m_clock(clock), m_aDurations(std::move(aDurations)), m_nReadNanoseconds(nReadNanoseconds)
    {
    }

    void Write(uint32_t nOffset, unsigned char byData)
    {
        if (m_bProgramSetup || (m_bEraseSetup && byData == JEDEC_SECTOR_ERASE))
        {
            m_byData = m_bProgramSetup ? byData : 0xFF;
            m_nStart = m_clock.Now();
            m_nDuration =
                m_aDurations[m_nOperations < m_aDurations.size() ? m_nOperations
                                                                 : m_aDurations.size() - 1];
            m_nOperations++;
            m_bBusy = true;
        }
        m_bProgramSetup = nOffset == JEDEC_UNLOCK_OFFSET1 && byData == JEDEC_BYTE_PROGRAM;
        if (nOffset == JEDEC_UNLOCK_OFFSET1 && byData == JEDEC_ERASE_SETUP)
            m_bEraseSetup = true;
    }

    unsigned char Read(uint32_t)
    {
        m_clock.Advance(m_nReadNanoseconds);
        m_nLastRead = m_clock.Now();
        if (m_bBusy && (m_nDuration == NEVER || m_nLastRead - m_nStart < m_nDuration))
            return static_cast<unsigned char>(~m_byData & JEDEC_DQ7);
        m_bBusy = false;
        return m_byData;
    }

    uint64_t LastWait() const { return m_nLastRead - m_nStart; }
    uint32_t Operations() const { return m_nOperations; }

private:
    TClock& m_clock;
    std::vector<uint64_t> m_aDurations;
    uint64_t m_nReadNanoseconds;
    bool m_bProgramSetup = false;
    bool m_bEraseSetup = false;
    bool m_bBusy = false;
    unsigned char m_byData = 0xFF;
    uint64_t m_nStart = 0;
    uint64_t m_nDuration = 0;
    uint32_t m_nOperations = 0;
    uint64_t m_nLastRead = 0;
};

#endif
