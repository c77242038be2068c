// Texts copied into fixed character buffers: the ROM object's names and versions, the
// component's, and the text fields of a file record.
#ifndef DVK_TEXTCOPY_H
#define DVK_TEXTCOPY_H

#include <stddef.h>

// What follows the text in the buffer: its NUL alone, or NULs to the end of the buffer
// (a fixed field of a file record, which is written whole).
enum DVK_TEXT_FILL
{
    DVK_TEXT_NUL_ENDED,
    DVK_TEXT_NUL_PADDED
};

// Copies szText into pBuffer of nSize bytes, cut to nSize - 1 characters so that the NUL
// always fits. Nothing is written to a buffer of no bytes.
void DvkCopyText(char* pBuffer, size_t nSize, const char* szText,
                 DVK_TEXT_FILL nFill = DVK_TEXT_NUL_ENDED);

#endif
