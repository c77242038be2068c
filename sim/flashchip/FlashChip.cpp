/*
 * Models the flash operations that do not finish at once. Program and WriteErase hand an operation
 * to Start, which makes the chip busy; from then on it advances with reads, not with time.
 * ReadBusy asks ReadStatus, which counts the reads and lets Complete change the cells when the
 * operation is due. Until then the cells keep their old bytes, except under a program that cannot
 * succeed, which Program writes itself. GetState and SetState carry over only an operation past
 * its limit and the stuck bit's count.
 */
#include "FlashChip.h"

#include <string.h>
#include <time.h>

const CFlashChip::PART CFlashChip::PART_29F = {"29F", 0x555, 0x2AA, 0x7FF};
const CFlashChip::PART CFlashChip::PART_39SF = {"39SF", 0x5555, 0x2AAA, 0x7FFF};

CFlashChip::CFlashChip(unsigned char* pCells, uint32_t nLength, uint32_t nSectorSize,
                       const PART& part)
    : m_pCells(pCells), m_nLength(nLength), m_nSectorSize(nSectorSize ? nSectorSize : nLength),
      m_part(part)
{
    // Needed even for default settings: it derives m_nInstantLength, which would otherwise stay 0
    // and send every program down the slow path.
    Configure(m_settings);
}

void CFlashChip::Record(bool bRecord)
{
    m_bRecord = bRecord;
    // Cleared when recording stops as well, so the accesses must be fetched before Record(false).
    m_aAccesses.clear();
}

unsigned char CFlashChip::ReadRecorded(uint32_t nOffset)
{
    const unsigned char byData = ReadCycle(nOffset);
    Note(false, nOffset, byData);
    return byData;
}

void CFlashChip::WriteRecorded(uint32_t nOffset, unsigned char byData)
{
    Note(true, nOffset, byData);
    WriteCycle(nOffset, byData);
}

void CFlashChip::Program(uint32_t nOffset, unsigned char byData)
{
    m_nMode = MODE_READ;
    if (nOffset >= m_nLength)
        return;
    // Programming only clears bits. A byte that needs a 0 turned back into 1, or a stuck
    // bit cleared, never reaches its data: the bits that can clear do, and the operation
    // runs into its limit.
    unsigned char& byCell = m_pCells[nOffset];
    // A stuck bit matters only if the data wants it 0: with mask 0x01, data 0xFE is affected and
    // 0xFF is not.
    bool bStuck = static_cast<int64_t>(nOffset) == m_settings.nStuckOffset &&
                  (m_settings.byStuckMask & ~byData) != 0;
    if (bStuck && m_settings.nStuckTimes != 0)
    {
        // With nStuckTimes 2 the first two affected programs fail and the third goes through.
        bStuck = m_nStuckHits < m_settings.nStuckTimes;
        if (bStuck)
            ++m_nStuckHits;
    }
    // Cell 0xF0 with data 0x0F gives 0x00, not 0x0F, so this program cannot succeed.
    const bool bSetsBits = (byCell & byData) != byData;
    Start(OPERATION_PROGRAM, nOffset, byData, !bStuck && !bSetsBits);
    // Complete never runs for a failing program, so the bits that can clear are cleared here. Cell
    // 0xFF, data 0x00 and mask 0x04 leave 0x04.
    if (bStuck || bSetsBits)
        byCell =
            static_cast<unsigned char>((byCell & byData) | (bStuck ? m_settings.byStuckMask : 0));
}

void CFlashChip::WriteErase(uint32_t nOffset, uint32_t nCommandAddress, unsigned char byData)
{
    const bool bUnlock1 = nCommandAddress == m_part.nUnlockAddress1 && byData == UNLOCK_DATA1;
    const bool bUnlock2 = nCommandAddress == m_part.nUnlockAddress2 && byData == UNLOCK_DATA2;
    switch (m_nMode)
    {
    case MODE_BUSY:
        // Only an operation past its limit listens, and only to the reset command.
        if (m_bExceeded && byData == COMMAND_RESET && !m_settings.bIgnoresReset)
            m_nMode = MODE_READ;
        break;
    case MODE_ERASE_SETUP:
        m_nMode = bUnlock1 ? MODE_ERASE_UNLOCKED1 : MODE_READ;
        break;
    case MODE_ERASE_UNLOCKED1:
        m_nMode = bUnlock2 ? MODE_ERASE_UNLOCKED2 : MODE_READ;
        break;
    case MODE_ERASE_UNLOCKED2:
        m_nMode = MODE_READ;
        if (byData == COMMAND_SECTOR_ERASE && nOffset < m_nLength)
        {
            // Compares sector numbers: with 64 KiB sectors, a failing offset 0x12345 also stops an
            // erase at 0x1F000.
            const bool bFails =
                m_settings.nEraseFailOffset >= 0 &&
                m_settings.nEraseFailOffset / m_nSectorSize == nOffset / m_nSectorSize;
            Start(OPERATION_ERASE, nOffset, 0, !bFails);
            m_bWholeChip = false;
        }
        else if (byData == COMMAND_CHIP_ERASE && nCommandAddress == m_part.nUnlockAddress1)
        {
            // One failing sector anywhere in the array fails the whole chip erase, and no cell
            // changes.
            const bool bFails = m_settings.nEraseFailOffset >= 0 &&
                                m_settings.nEraseFailOffset < static_cast<int64_t>(m_nLength);
            Start(OPERATION_ERASE, 0, 0, !bFails);
            m_bWholeChip = true;
        }
        break;
    default:
        m_nMode = MODE_READ;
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
    // The stuck count is restored in either case; without a stopped operation the mode stays as it
    // is.
    if (!state.bStopped)
        return;
    m_nMode = MODE_BUSY;
    m_nOperation = state.nOperation;
    m_nOpOffset = state.nOffset;
    m_byOpData = state.byData;
    m_bWholeChip = false;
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
        // nanosleep needs tv_nsec below one second, hence the split: 2500000 microseconds become 2
        // s and 500000000 ns.
        delay.tv_nsec = static_cast<long>(m_settings.nDelayMicroseconds % 1000000) * 1000;
        nanosleep(&delay, nullptr);
    }
}

unsigned char CFlashChip::ReadBusy(uint32_t nOffset)
{
    unsigned char byData;
    if (!ReadStatus(byData))
        byData = nOffset < m_nLength ? m_pCells[nOffset] : 0xFF;
    return byData;
}

bool CFlashChip::ReadStatus(unsigned char& byStatus)
{
    ++m_nStatusReads;
    m_byToggle ^= DQ6;
    const unsigned char byDq7 =
        m_nOperation == OPERATION_PROGRAM ? static_cast<unsigned char>(~m_byOpData & DQ7) : 0;
    byStatus = static_cast<unsigned char>(byDq7 | m_byToggle);
    // With nBusyReads 2, reads 1 and 2 return status and read 3 the data; with the glitch, read 3
    // shows DQ5 and read 4 the data. Once the limit has passed, completion is ruled out.
    if (m_bCompletes && !m_bExceeded && m_nStatusReads > m_settings.nBusyReads)
    {
        if (!m_settings.bDq5Glitch || m_bGlitchShown)
        {
            Complete();
            return false;
        }
        // The glitch: one read at completion shows DQ5 while DQ7 is still wrong.
        m_bGlitchShown = true;
        byStatus |= DQ5;
        return true;
    }
    // An operation set never to complete shows no DQ5 either, so a polling caller needs a timeout
    // of its own.
    const bool bTimed = (m_settings.nNeverCompletes & m_nOperation) == 0;
    if (bTimed && m_nStatusReads > m_settings.nLimitReads)
        m_bExceeded = true;
    if (m_bExceeded)
        byStatus |= DQ5;
    return true;
}

void CFlashChip::Complete()
{
    if (m_nOperation == OPERATION_PROGRAM)
    {
        m_pCells[m_nOpOffset] &= m_byOpData;
    }
    else if (m_bWholeChip)
    {
        memset(m_pCells, 0xFF, m_nLength);
    }
    else
    {
        const uint32_t nStart = m_nOpOffset - m_nOpOffset % m_nSectorSize;
        // Comparing the length left avoids a 32-bit overflow of nStart + m_nSectorSize and clips a
        // short last sector.
        const uint32_t nEnd =
            m_nLength - nStart < m_nSectorSize ? m_nLength : nStart + m_nSectorSize;
        memset(m_pCells + nStart, 0xFF, nEnd - nStart);
    }
    m_nMode = MODE_READ;
}

void CFlashChip::Note(bool bWrite, uint32_t nOffset, unsigned char byData)
{
    // Merging keeps a long status poll to one entry; stores are never merged, so each command
    // cycle stays visible.
    if (!bWrite && !m_aAccesses.empty() && !m_aAccesses.back().bWrite &&
        m_aAccesses.back().nOffset == nOffset)
    {
        m_aAccesses.back().byData = byData;
        ++m_aAccesses.back().nCount;
        return;
    }
    m_aAccesses.push_back(FLASH_ACCESS{bWrite, nOffset, byData, 1});
}
