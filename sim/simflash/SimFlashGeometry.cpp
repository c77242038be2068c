/*
 * Reads the flash window's base, size and sector size, then judges them together once the file is
 * at its end. Flags record how each value parsed, so a missing base or size fails IsSound while a
 * missing sector size keeps its default.
 */
#include "SimFlashGeometry.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

const unsigned long long ADDRESS_SPACE = 0x100000000ULL;

// The whole value text as an unsigned number; 0 when it is not one.
int ParseValue(const char* szText, unsigned long long& ullValue)
{
    // strtoull would skip leading spaces and accept a sign, turning -1 into a huge number, so the
    // first character must be a digit.
    if (!isdigit(static_cast<unsigned char>(*szText)))
        return 0;
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long long ullParsed = strtoull(szText, &pEnd, 0);
    // The line end left by fgets may follow the number, but other text such as the k in 64k
    // refuses it.
    if (errno != 0 || pEnd == szText || strspn(pEnd, " \t\r\n") != strlen(pEnd))
        return 0;
    ullValue = ullParsed;
    return 1;
}

} // namespace

int CSimFlashGeometry::Load(const char* szFileName)
{
    FILE* pFile = fopen(szFileName, "r");
    if (pFile == nullptr)
        return 0;
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
        ParseLine(szLine);
    fclose(pFile);
    return IsSound();
}

void CSimFlashGeometry::ParseLine(const char* szLine)
{
    const char* pEquals = strchr(szLine, '=');
    if (pEquals == nullptr)
        return;
    const size_t nKey = static_cast<size_t>(pEquals - szLine);
    const char* szValue = pEquals + 1;
    if (nKey == 10 && strncmp(szLine, "flash_base", nKey) == 0)
        m_bBase = ParseValue(szValue, m_ullBase);
    else if (nKey == 10 && strncmp(szLine, "flash_size", nKey) == 0)
        m_bSize = ParseValue(szValue, m_ullSize);
    else if (nKey == 12 && strncmp(szLine, "flash_sector", nKey) == 0)
        m_bSectorBad = !ParseValue(szValue, m_ullSector);
}

int CSimFlashGeometry::IsSound() const
{
    // A size of 4 GiB is refused even at base 0, because Size() would cast it to 0.
    return m_bBase && m_bSize && !m_bSectorBad && m_ullBase < ADDRESS_SPACE && m_ullSize != 0 &&
           m_ullSize < ADDRESS_SPACE && m_ullSize <= ADDRESS_SPACE - m_ullBase &&
           m_ullSector != 0 && m_ullSector < ADDRESS_SPACE;
}
