/*
 * Converts command line text to a number with strtoull and an optional binary suffix, and touches
 * the output only on success.
 */
#include "SimParse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

int DvkSimParseNumber(const char* szText, unsigned long long& ullValue)
{
    // Requiring a leading digit keeps out blanks and signs, which strtoull would accept: it wraps
    // "-1" to a huge value.
    if (szText == nullptr || !isdigit(static_cast<unsigned char>(szText[0])))
        return 0;
    errno = 0;
    char* pEnd = nullptr;
    unsigned long long ullNumber = strtoull(szText, &pEnd, 0);
    if (errno != 0 || pEnd == szText)
        return 0;
    unsigned int nShift = 0;
    switch (*pEnd)
    {
    case '\0':
        break;
    case 'K':
    case 'k':
        nShift = 10;
        break;
    case 'M':
        nShift = 20;
        break;
    case 'G':
        nShift = 30;
        break;
    default:
        return 0;
    }
    if (nShift != 0)
    {
        if (pEnd[1] != '\0')
            return 0;
        // Tested before shifting, which would drop high bits silently: for K the largest number is
        // 2^54 - 1.
        if (ullNumber > (~0ULL >> nShift))
            return 0;
        ullNumber <<= nShift;
    }
    ullValue = ullNumber;
    return 1;
}
