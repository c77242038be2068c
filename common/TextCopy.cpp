// Texts copied into fixed character buffers, cut to fit.
#include "TextCopy.h"

#include <string.h>

void DvkCopyText(char* pBuffer, size_t nSize, const char* szText, DVK_TEXT_FILL nFill)
{
    if (nSize == 0)
        return;
    if (nFill == DVK_TEXT_NUL_PADDED)
        memset(pBuffer, 0, nSize);
    const size_t nLength = strnlen(szText, nSize - 1);
    memcpy(pBuffer, szText, nLength);
    pBuffer[nLength] = '\0';
}
