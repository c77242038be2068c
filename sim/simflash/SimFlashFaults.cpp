#include "SimFlashFaults.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// A whole-token unsigned number up to nMax; 0 when the text is not one.
int ParseNumber(const char* szText, uint64_t nMax, uint64_t& nValue, const char** ppEnd = nullptr)
{
    if (!isdigit(static_cast<unsigned char>(*szText)))
        return 0;
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long long nParsed = strtoull(szText, &pEnd, 0);
    if (errno != 0 || pEnd == szText || nParsed > nMax)
        return 0;
    if (ppEnd != nullptr)
        *ppEnd = pEnd;
    else if (*pEnd != '\0')
        return 0;
    nValue = nParsed;
    return 1;
}

} // namespace

void CSimFlashFaults::Load(const char* szFileName)
{
    FILE* pFile = fopen(szFileName, "r");
    if (pFile == nullptr)
        return;
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
        ParseLine(szLine);
    fclose(pFile);
}

int CSimFlashFaults::ParseLine(const char* szLine)
{
    // key=value with blanks around either, comment and line end cut off
    char szText[256];
    snprintf(szText, sizeof(szText), "%s", szLine);
    szText[strcspn(szText, "#\r\n")] = '\0';
    char* pEquals = strchr(szText, '=');
    if (pEquals == nullptr)
        return 0;
    *pEquals = '\0';
    char* szKey = szText;
    char* szValue = pEquals + 1;
    for (char* sz : {szKey, szValue})
    {
        size_t nEnd = strlen(sz);
        while (nEnd > 0 && isspace(static_cast<unsigned char>(sz[nEnd - 1])))
            sz[--nEnd] = '\0';
    }
    while (isspace(static_cast<unsigned char>(*szKey)))
        ++szKey;
    while (isspace(static_cast<unsigned char>(*szValue)))
        ++szValue;

    uint64_t nValue = 0;
    if (strcmp(szKey, "flash.busy_reads") == 0 && ParseNumber(szValue, UINT32_MAX, nValue))
        m_settings.nBusyReads = static_cast<uint32_t>(nValue);
    else if (strcmp(szKey, "flash.limit_reads") == 0 && ParseNumber(szValue, UINT32_MAX, nValue))
        m_settings.nLimitReads = static_cast<uint32_t>(nValue);
    else if (strcmp(szKey, "flash.dq5_glitch") == 0 && ParseNumber(szValue, 1, nValue))
        m_settings.bDq5Glitch = nValue != 0;
    else if (strcmp(szKey, "flash.delay_us") == 0 && ParseNumber(szValue, UINT32_MAX, nValue))
        m_settings.nDelayMicroseconds = static_cast<uint32_t>(nValue);
    else if (strcmp(szKey, "flash.timeout_ms") == 0 && ParseNumber(szValue, UINT32_MAX, nValue) &&
             nValue != 0)
        m_nTimeoutMilliseconds = static_cast<unsigned int>(nValue);
    else if (strcmp(szKey, "flash.erase_fails") == 0 && ParseNumber(szValue, UINT32_MAX, nValue))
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
        if (!ParseNumber(szValue, UINT32_MAX, nValue, &pColon) || *pColon != ':' ||
            !ParseNumber(pColon + 1, 7, nBit))
            return 0;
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
    const int64_t nStart = nAddress;
    const int64_t nEnd = nStart + nLength;
    if (m_nStuckAddress >= nStart && m_nStuckAddress < nEnd)
    {
        settings.nStuckOffset = m_nStuckAddress - nStart;
        settings.byStuckMask = m_byStuckMask;
    }
    if (m_nEraseFailAddress >= nStart && m_nEraseFailAddress < nEnd)
        settings.nEraseFailOffset = m_nEraseFailAddress - nStart;
    return settings;
}
