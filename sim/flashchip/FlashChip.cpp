#include "FlashChip.h"

#include "JedecAlgorithm.h"

#include <string.h>
#include <time.h>

namespace
{

// Unlock and command addresses are decoded on address bits A10..A0 only.
const uint32_t COMMAND_ADDRESS_MASK = 0x7FF;
const unsigned char DQ6_TOGGLE = 0x40;

} // namespace

CFlashChip::CFlashChip(unsigned char* pCells, uint32_t nLength, uint32_t nSectorSize)
    : m_pCells(pCells), m_nLength(nLength), m_nSectorSize(nSectorSize ? nSectorSize : nLength)
{
}

void CFlashChip::Record(bool bRecord)
{
    m_bRecord = bRecord;
    m_aAccesses.clear();
}

unsigned char CFlashChip::Read(uint32_t nOffset)
{
    unsigned char byData = 0;
    bool bStatus = false;
    if (m_nMode == MODE_BUSY)
    {
        byData = ReadStatus();
        bStatus = m_nMode == MODE_BUSY;
    }
    if (!bStatus)
        byData = nOffset < m_nLength ? m_pCells[nOffset] : 0xFF;
    Note(false, nOffset, byData);
    return byData;
}

void CFlashChip::Write(uint32_t nOffset, unsigned char byData)
{
    Note(true, nOffset, byData);
    const uint32_t nCommandAddress = nOffset & COMMAND_ADDRESS_MASK;
    const bool bUnlock1 = nCommandAddress == JEDEC_UNLOCK_OFFSET1 && byData == JEDEC_UNLOCK_DATA1;
    const bool bUnlock2 = nCommandAddress == JEDEC_UNLOCK_OFFSET2 && byData == JEDEC_UNLOCK_DATA2;

    switch (m_nMode)
    {
    case MODE_BUSY:
        // Only an operation past its limit listens, and only to the reset command.
        if (m_bExceeded && byData == JEDEC_RESET && !m_settings.bIgnoresReset)
            m_nMode = MODE_READ;
        break;
    case MODE_READ:
        m_nMode = bUnlock1 ? MODE_UNLOCKED1 : MODE_READ;
        break;
    case MODE_UNLOCKED1:
        m_nMode = bUnlock2 ? MODE_UNLOCKED2 : MODE_READ;
        break;
    case MODE_UNLOCKED2:
        if (nCommandAddress == JEDEC_UNLOCK_OFFSET1 && byData == JEDEC_BYTE_PROGRAM)
            m_nMode = MODE_PROGRAM_SETUP;
        else if (nCommandAddress == JEDEC_UNLOCK_OFFSET1 && byData == JEDEC_ERASE_SETUP)
            m_nMode = MODE_ERASE_SETUP;
        else
            m_nMode = MODE_READ;
        break;
    case MODE_PROGRAM_SETUP:
        m_nMode = MODE_READ;
        if (nOffset < m_nLength)
        {
            // Programming only clears bits. A byte that needs a 0 turned back into 1, or a
            // stuck bit cleared, never reaches its data: the bits that can clear do, and the
            // operation runs into its limit.
            bool bStuck = static_cast<int64_t>(nOffset) == m_settings.nStuckOffset &&
                          (m_settings.byStuckMask & ~byData) != 0;
            if (bStuck && m_settings.nStuckTimes != 0)
            {
                bStuck = m_nStuckHits < m_settings.nStuckTimes;
                if (bStuck)
                    ++m_nStuckHits;
            }
            const bool bSetsBits = (m_pCells[nOffset] & byData) != byData;
            Start(OPERATION_PROGRAM, nOffset, byData, !bStuck && !bSetsBits);
            if (bStuck || bSetsBits)
                m_pCells[nOffset] = static_cast<unsigned char>(
                    (m_pCells[nOffset] & byData) | (bStuck ? m_settings.byStuckMask : 0));
        }
        break;
    case MODE_ERASE_SETUP:
        m_nMode = bUnlock1 ? MODE_ERASE_UNLOCKED1 : MODE_READ;
        break;
    case MODE_ERASE_UNLOCKED1:
        m_nMode = bUnlock2 ? MODE_ERASE_UNLOCKED2 : MODE_READ;
        break;
    case MODE_ERASE_UNLOCKED2:
        m_nMode = MODE_READ;
        if (byData == JEDEC_SECTOR_ERASE && nOffset < m_nLength)
        {
            const bool bFails =
                m_settings.nEraseFailOffset >= 0 &&
                m_settings.nEraseFailOffset / m_nSectorSize == nOffset / m_nSectorSize;
            Start(OPERATION_ERASE, nOffset, 0, !bFails);
        }
        break;
    }
}

CFlashChip::STATE CFlashChip::GetState() const
{
    STATE state;
    state.bStopped = m_nMode == MODE_BUSY && m_bExceeded;
    if (state.bStopped)
    {
        state.nOperation = m_nOperation;
        state.nOffset = m_nOpOffset;
        state.byData = m_byOpData;
    }
    state.nStuckHits = m_nStuckHits;
    return state;
}

void CFlashChip::SetState(const STATE& state)
{
    m_nStuckHits = state.nStuckHits;
    if (!state.bStopped)
        return;
    m_nMode = MODE_BUSY;
    m_nOperation = state.nOperation;
    m_nOpOffset = state.nOffset;
    m_byOpData = state.byData;
    m_bCompletes = false;
    m_bExceeded = true;
    m_bGlitchShown = false;
    m_nStatusReads = 0;
}

void CFlashChip::Start(int nOperation, uint32_t nOffset, unsigned char byData, bool bCompletes)
{
    m_nMode = MODE_BUSY;
    m_nOperation = nOperation;
    m_nOpOffset = nOffset;
    m_byOpData = byData;
    m_bCompletes = bCompletes && (m_settings.nNeverCompletes & nOperation) == 0;
    m_bExceeded = false;
    m_bGlitchShown = false;
    m_nStatusReads = 0;
    if (m_settings.nDelayMicroseconds != 0)
    {
        struct timespec delay;
        delay.tv_sec = m_settings.nDelayMicroseconds / 1000000;
        delay.tv_nsec = static_cast<long>(m_settings.nDelayMicroseconds % 1000000) * 1000;
        nanosleep(&delay, nullptr);
    }
}

// One read while busy: either the status byte, or completion (the mode turns back to
// read-array and the caller reads the cell).
unsigned char CFlashChip::ReadStatus()
{
    ++m_nStatusReads;
    const unsigned char byDq7 =
        m_nOperation == OPERATION_PROGRAM ? static_cast<unsigned char>(~m_byOpData & JEDEC_DQ7) : 0;
    m_byToggle ^= DQ6_TOGGLE;
    unsigned char byStatus = static_cast<unsigned char>(byDq7 | m_byToggle);

    if (m_bCompletes && !m_bExceeded && m_nStatusReads > m_settings.nBusyReads)
    {
        if (!m_settings.bDq5Glitch || m_bGlitchShown)
        {
            Complete();
            return 0;
        }
        m_bGlitchShown = true;
        return static_cast<unsigned char>(byStatus | JEDEC_DQ5);
    }
    const bool bTimed = (m_settings.nNeverCompletes & m_nOperation) == 0;
    if (bTimed && m_nStatusReads > m_settings.nLimitReads)
        m_bExceeded = true;
    if (m_bExceeded)
        byStatus |= JEDEC_DQ5;
    return byStatus;
}

void CFlashChip::Complete()
{
    if (m_nOperation == OPERATION_PROGRAM)
    {
        m_pCells[m_nOpOffset] &= m_byOpData;
    }
    else
    {
        const uint32_t nStart = m_nOpOffset - m_nOpOffset % m_nSectorSize;
        const uint32_t nEnd =
            m_nLength - nStart < m_nSectorSize ? m_nLength : nStart + m_nSectorSize;
        memset(m_pCells + nStart, 0xFF, nEnd - nStart);
    }
    m_nMode = MODE_READ;
}

void CFlashChip::Note(bool bWrite, uint32_t nOffset, unsigned char byData)
{
    if (!m_bRecord)
        return;
    if (!bWrite && !m_aAccesses.empty() && !m_aAccesses.back().bWrite &&
        m_aAccesses.back().nOffset == nOffset)
    {
        m_aAccesses.back().byData = byData;
        ++m_aAccesses.back().nCount;
        return;
    }
    m_aAccesses.push_back(FLASH_ACCESS{bWrite, nOffset, byData, 1});
}
