// DvkPrintableText: a text that came from the firmware or a file (the SMBIOS ROM
// name and date, the product, an image's date) as the console and the log may show
// it: every control character and every byte above 0x7E becomes '?', so that such a
// text can neither forge a line of the log nor drive the terminal. Lookups and file
// names keep using the raw bytes.
#ifndef DVK_PRINTABLETEXT_H
#define DVK_PRINTABLETEXT_H

#include <string>

std::string DvkPrintableText(const char* szText);

#endif
