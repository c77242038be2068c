#include "SimRomFaults.h"

#include "SimRomFiles.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// A whole-token unsigned number from 0 to ulMax, decimal or 0x hexadecimal.
int ParseNumber(const char* szText, unsigned long ulMax, unsigned long& ulValue)
{
    if (!isdigit(static_cast<unsigned char>(*szText)))
        return 0;
    char* pEnd = nullptr;
    errno = 0;
    unsigned long long ullParsed = strtoull(szText, &pEnd, 0);
    if (errno != 0 || pEnd == szText || *pEnd != '\0' || ullParsed > ulMax)
        return 0;
    ulValue = static_cast<unsigned long>(ullParsed);
    return 1;
}

void TrimEnd(char* szText)
{
    size_t nEnd = strlen(szText);
    while (nEnd > 0 && isspace(static_cast<unsigned char>(szText[nEnd - 1])))
        szText[--nEnd] = '\0';
}

char* SkipBlanks(char* szText)
{
    while (isspace(static_cast<unsigned char>(*szText)))
        ++szText;
    return szText;
}

// The calls a rom.status_untouched value names, as a bit mask; 0 for a bad value.
int ParseCalls(char* szValue, unsigned int& nCalls)
{
    if (strcmp(szValue, "1") == 0 || strcmp(szValue, "all") == 0)
    {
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
    for (char* szName = strtok_r(szValue, ",", &pSave); szName != nullptr;
         szName = strtok_r(nullptr, ",", &pSave))
    {
        szName = SkipBlanks(szName);
        TrimEnd(szName);
        int nCall = 0;
        while (nCall < SIM_ROM_CALL_COUNT && strcmp(szName, CALL_NAMES[nCall]) != 0)
            ++nCall;
        if (nCall == SIM_ROM_CALL_COUNT)
            return 0;
        nFound |= 1u << nCall;
    }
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
    FILE* pFile = fopen(szFileName, "re");
    if (pFile == nullptr)
        return;
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
        ParseLine(szLine);
    fclose(pFile);
}

int CSimRomFaults::ParseLine(const char* szLine)
{
    char szText[256];
    snprintf(szText, sizeof(szText), "%s", szLine);
    szText[strcspn(szText, "#\r\n")] = '\0';
    char* pEquals = strchr(szText, '=');
    if (pEquals == nullptr)
        return 0;
    *pEquals = '\0';
    char* szKey = SkipBlanks(szText);
    char* szValue = SkipBlanks(pEquals + 1);
    TrimEnd(szKey);
    TrimEnd(szValue);

    unsigned long ulValue = 0;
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
        if (!ParseNumber(szValue, 0xFFFFFFFFUL, ulValue))
            return 0;
        m_nPasswordStatus = static_cast<uint32_t>(ulValue);
        return 1;
    }
    if (strcmp(szKey, "rom.lock_fail") == 0)
    {
        if (!ParseNumber(szValue, 1, ulValue))
            return 0;
        m_bLockFail = static_cast<int>(ulValue);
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
            szNumber = SkipBlanks(szNumber);
            TrimEnd(szNumber);
            if (nNumbers == MAX_UNLOCK_FAILURES ||
                !ParseNumber(szNumber, 0xFFFFFFFFUL, aulNumbers[nNumbers]) ||
                aulNumbers[nNumbers] == 0)
                return 0;
            ++nNumbers;
        }
        if (nNumbers == 0)
            return 0;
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
