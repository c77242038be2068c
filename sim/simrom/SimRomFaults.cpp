/*
 * Turns the text of a faults file into settings that the ROM driver's calls query. Load hands this
 * object to the faults file reader, while ParseLine takes a single line, splits it and matches its
 * key. A value is parsed into locals first and stored in the members only once all of it is good,
 * so a refused line leaves the earlier setting in force.
 */
#include "SimRomFaults.h"

#include "SimFaultsFile.h"
#include "SimRomFiles.h"

#include <string.h>

namespace
{

// The calls a rom.status_untouched value names, as a bit mask; 0 for a bad value.
int ParseCalls(char* szValue, unsigned int& nCalls)
{
    if (strcmp(szValue, "1") == 0 || strcmp(szValue, "all") == 0)
    {
        // With three calls this is (1 << 3) - 1 = 7, one bit for each call number 0 to 2.
        nCalls = (1u << SIM_ROM_CALL_COUNT) - 1;
        return 1;
    }
    if (strcmp(szValue, "0") == 0)
    {
        nCalls = 0;
        return 1;
    }
    static const char* const CALL_NAMES[SIM_ROM_CALL_COUNT] = SIM_ROM_CALL_NAMES;
    unsigned int nFound = 0;
    char* pSave = nullptr;
    // strtok_r cuts szValue up in place and skips empty pieces: "unlock,,lock" gives 2 | 4 = 6.
    for (char* szName = strtok_r(szValue, ",", &pSave); szName != nullptr;
         szName = strtok_r(nullptr, ",", &pSave))
    {
        szName = DvkSimTrimBlanks(szName);
        int nCall = 0;
        while (nCall < SIM_ROM_CALL_COUNT && strcmp(szName, CALL_NAMES[nCall]) != 0)
            ++nCall;
        if (nCall == SIM_ROM_CALL_COUNT)
            return 0;
        nFound |= 1u << nCall;
    }
    // An empty value or one of commas alone names no call and is refused; only "0" clears the
    // mask.
    if (nFound == 0)
        return 0;
    nCalls = nFound;
    return 1;
}

} // namespace

CSimRomFaults::CSimRomFaults()
    : m_nUntouchedCalls(0), m_nPasswordStatus(0), m_aulUnlockFailOn(), m_nUnlockFailures(0),
      m_bLockFail(0)
{
}

void CSimRomFaults::Load(const char* szFileName)
{
    DvkSimReadFaultsFile(szFileName, *this);
}

int CSimRomFaults::ParseLine(const char* szLine)
{
    CSimFaultLine line;
    if (!line.Split(szLine))
        return 0;
    const char* szKey = line.Key();
    char* szValue = line.Value();

    uint64_t nValue = 0;
    if (strcmp(szKey, "rom.status_untouched") == 0)
    {
        unsigned int nCalls = 0;
        if (!ParseCalls(szValue, nCalls))
            return 0;
        m_nUntouchedCalls = nCalls;
        return 1;
    }
    if (strcmp(szKey, "rom.password") == 0)
    {
        if (!DvkSimParseFaultNumber(szValue, UINT32_MAX, nValue))
            return 0;
        m_nPasswordStatus = static_cast<uint32_t>(nValue);
        return 1;
    }
    if (strcmp(szKey, "rom.lock_fail") == 0)
    {
        if (!DvkSimParseFaultNumber(szValue, 1, nValue))
            return 0;
        m_bLockFail = static_cast<int>(nValue);
        return 1;
    }
    if (strcmp(szKey, "rom.unlock_fail_on") == 0)
    {
        unsigned long aulNumbers[MAX_UNLOCK_FAILURES];
        int nNumbers = 0;
        char* pSave = nullptr;
        for (char* szNumber = strtok_r(szValue, ",", &pSave); szNumber != nullptr;
             szNumber = strtok_r(nullptr, ",", &pSave))
        {
            // The count is tested first, so a 17th number refuses the line before anything is
            // stored past the array.
            if (nNumbers == MAX_UNLOCK_FAILURES ||
                !DvkSimParseFaultNumber(DvkSimTrimBlanks(szNumber), UINT32_MAX, nValue) ||
                nValue == 0)
                return 0;
            aulNumbers[nNumbers++] = static_cast<unsigned long>(nValue);
        }
        if (nNumbers == 0)
            return 0;
        // Entries past the new count keep old numbers, but UnlockFails stops at m_nUnlockFailures:
        // "2,5" after "1,3,4" leaves 2,5,4 with count 2, and call 4 no longer fails.
        memcpy(m_aulUnlockFailOn, aulNumbers, sizeof(aulNumbers[0]) * nNumbers);
        m_nUnlockFailures = nNumbers;
        return 1;
    }
    return 0;
}

int CSimRomFaults::UnlockFails(unsigned long ulCallNumber) const
{
    for (int i = 0; i < m_nUnlockFailures; ++i)
        if (m_aulUnlockFailOn[i] == ulCallNumber)
            return 1;
    return 0;
}
