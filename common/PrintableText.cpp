/*
 * Copies the text, replacing unprintable bytes one for one so that its length stays; null gives an
 * empty text.
 */
#include "PrintableText.h"

std::string DvkPrintableText(const char* szText)
{
    std::string sText = szText != nullptr ? szText : "";
    for (char& c : sText)
    {
        const unsigned char by = static_cast<unsigned char>(c);
        if (by < 0x20 || by > 0x7E)
            c = '?';
    }
    return sText;
}
