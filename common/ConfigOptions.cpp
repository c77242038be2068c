/*
 * Turns command-line text into 32-bit numbers and lists of sector numbers, refusing what does not
 * fit instead of cutting it. The list parser hands each piece between commas to the number parser,
 * so both accept the same notation.
 */
#include "ConfigOptions.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

bool DvkParseConfigNumber(const std::string& sText, uint32_t& dwValue)
{
    // strtoull would skip leading blanks and take a sign, making a huge value of "-1"; demanding a
    // digit first shuts both out.
    if (sText.empty() || !isdigit(static_cast<unsigned char>(sText[0])))
        return false;
    errno = 0;
    char* pEnd = nullptr;
    const unsigned long long ullValue = strtoull(sText.c_str(), &pEnd, 0);
    // "08" is read as octal and stops at the 8, so *pEnd refuses it.
    if (errno != 0 || *pEnd != '\0' || ullValue > 0xFFFFFFFFull)
        return false;
    dwValue = uint32_t(ullValue);
    return true;
}

int DvkParseSkipList(const std::string& sList, unsigned long long ullSectors,
                     std::vector<uint32_t>& skip, std::string& sEntry)
{
    skip.clear();
    sEntry.clear();
    if (sList.empty())
        return DVK_SKIP_LIST_OK;
    size_t nStart = 0;
    for (;;)
    {
        const size_t nComma = sList.find(',', nStart);
        sEntry = sList.substr(nStart, nComma == std::string::npos ? nComma : nComma - nStart);
        uint32_t dwSector = 0;
        // An empty entry, as in "1,,2" or after the last comma of "1,", ends here.
        if (!DvkParseConfigNumber(sEntry, dwSector))
            return DVK_SKIP_LIST_NOT_A_NUMBER;
        if (dwSector >= ullSectors)
            return DVK_SKIP_LIST_NO_SECTOR;
        skip.push_back(dwSector);
        if (nComma == std::string::npos)
            break;
        nStart = nComma + 1;
    }
    sEntry.clear();
    return DVK_SKIP_LIST_OK;
}
