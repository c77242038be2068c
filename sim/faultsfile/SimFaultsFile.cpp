/*
 * Cuts a line into key and value within the object's own buffer, ending both in place, and turns
 * numeric text into range-checked integers.
 */
#include "SimFaultsFile.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

int CSimFaultLine::Split(const char* szLine)
{
    snprintf(m_szText, sizeof(m_szText), "%s", szLine);
    // Runs before the search for '=', so "# a=b" becomes empty and Split returns 0.
    m_szText[strcspn(m_szText, "#\r\n")] = '\0';
    char* pEquals = strchr(m_szText, '=');
    if (pEquals == nullptr)
        return 0;
    *pEquals = '\0';
    m_szKey = DvkSimTrimBlanks(m_szText);
    m_szValue = DvkSimTrimBlanks(pEquals + 1);
    return 1;
}

char* DvkSimTrimBlanks(char* szText)
{
    size_t nEnd = strlen(szText);
    while (nEnd > 0 && isspace(static_cast<unsigned char>(szText[nEnd - 1])))
        szText[--nEnd] = '\0';
    while (isspace(static_cast<unsigned char>(*szText)))
        ++szText;
    return szText;
}

int DvkSimParseFaultNumber(const char* szText, uint64_t nMax, uint64_t& nValue, const char** ppEnd)
{
    // strtoull alone would skip blanks and accept a sign, turning "-1" into a huge value.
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
