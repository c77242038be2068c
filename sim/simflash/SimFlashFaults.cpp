/*
 * Turns key=value lines into fault settings and then into settings for one flash window. ParseLine
 * stores addresses as physical ones, and ChipSettings converts those that fall inside the window
 * to offsets. Nothing here puts a value back to its default, so dropping a fault whose line has
 * gone takes a fresh object, and a later line for the same key replaces the earlier value.
 */
#include "SimFlashFaults.h"

#include "SimFaultsFile.h"

#include <string.h>

void CSimFlashFaults::Load(const char* szFileName)
{
    DvkSimReadFaultsFile(szFileName, *this);
}

int CSimFlashFaults::ParseLine(const char* szLine)
{
    CSimFaultLine line;
    if (!line.Split(szLine))
        return 0;
    const char* szKey = line.Key();
    const char* szValue = line.Value();

    uint64_t nValue = 0;
    // Key and value are tested in one condition, so a known key with a rejected value matches no
    // later branch and ends at return 0 with its setting unchanged. A time-out of 0 is turned away
    // like this too.
    if (strcmp(szKey, "flash.busy_reads") == 0 &&
        DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue))
        m_settings.nBusyReads = static_cast<uint32_t>(nValue);
    else if (strcmp(szKey, "flash.limit_reads") == 0 &&
             DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue))
        m_settings.nLimitReads = static_cast<uint32_t>(nValue);
    else if (strcmp(szKey, "flash.dq5_glitch") == 0 && DvkSimParseFaultNumber(szValue, 1, nValue))
        m_settings.bDq5Glitch = nValue != 0;
    else if (strcmp(szKey, "flash.delay_us") == 0 &&
             DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue))
        m_settings.nDelayMicroseconds = static_cast<uint32_t>(nValue);
    else if (strcmp(szKey, "flash.timeout_ms") == 0 &&
             DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue) && nValue != 0)
        m_nTimeoutMilliseconds = static_cast<unsigned int>(nValue);
    else if (strcmp(szKey, "flash.stuck_bit_times") == 0 &&
             DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue))
        m_settings.nStuckTimes = static_cast<uint32_t>(nValue);
    else if (strcmp(szKey, "flash.ignore_reset") == 0 && DvkSimParseFaultNumber(szValue, 1, nValue))
        m_settings.bIgnoresReset = nValue != 0;
    else if (strcmp(szKey, "flash.erase_fails") == 0 &&
             DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue))
        m_nEraseFailAddress = static_cast<int64_t>(nValue);
    else if (strcmp(szKey, "flash.never_completes") == 0 && strcmp(szValue, "erase") == 0)
        m_settings.nNeverCompletes = CFlashChip::OPERATION_ERASE;
    else if (strcmp(szKey, "flash.never_completes") == 0 && strcmp(szValue, "program") == 0)
        m_settings.nNeverCompletes = CFlashChip::OPERATION_PROGRAM;
    else if (strcmp(szKey, "flash.never_completes") == 0 && strcmp(szValue, "both") == 0)
        m_settings.nNeverCompletes = CFlashChip::OPERATION_ERASE | CFlashChip::OPERATION_PROGRAM;
    else if (strcmp(szKey, "flash.stuck_bit") == 0)
    {
        const char* pColon = nullptr;
        uint64_t nBit = 0;
        // The first number may end before the end of the text, so pColon takes the place where it
        // stopped, and the bit number must follow the colon there.
        if (!DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue, &pColon) || *pColon != ':' ||
            !DvkSimParseFaultNumber(pColon + 1, 7, nBit))
            return 0;
        // Both fields are set only after both numbers parsed, so a bad line cannot pair a new
        // address with an old mask. For 0xFFF80010:3 the mask becomes 1 << 3 = 0x08.
        m_nStuckAddress = static_cast<int64_t>(nValue);
        m_byStuckMask = static_cast<unsigned char>(1u << nBit);
    }
    else
        return 0;
    return 1;
}

CFlashChip::SETTINGS CSimFlashFaults::ChipSettings(uint32_t nAddress, uint32_t nLength) const
{
    CFlashChip::SETTINGS settings = m_settings;
    // In 64 bits a window that ends at 4 GiB keeps its end: 0xFFF80000 + 0x80000 is 0x100000000,
    // not 0. The signed type also lets the default address -1 lie below every window, so an unset
    // fault never applies.
    const int64_t nStart = nAddress;
    const int64_t nEnd = nStart + nLength;
    if (m_nStuckAddress >= nStart && m_nStuckAddress < nEnd)
    {
        // Address 0xFFF80010 in a window at 0xFFF80000 gives offset 0x10.
        settings.nStuckOffset = m_nStuckAddress - nStart;
        settings.byStuckMask = m_byStuckMask;
    }
    if (m_nEraseFailAddress >= nStart && m_nEraseFailAddress < nEnd)
        settings.nEraseFailOffset = m_nEraseFailAddress - nStart;
    return settings;
}
