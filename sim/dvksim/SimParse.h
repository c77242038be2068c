/* Parsing of the numbers given on the dvksim command line. */
#ifndef DVK_SIMPARSE_H
#define DVK_SIMPARSE_H

/* Reads an unsigned number: decimal, 0x hexadecimal or 0 octal, optionally followed
 * by K, M or G (binary multiples). Returns 1 and sets ullValue, or 0 when the text
 * is empty, has trailing garbage, is negative or does not fit in 64 bits. */
int DvkSimParseNumber(const char* szText, unsigned long long& ullValue);

#endif
