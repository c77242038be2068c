// Fields of a configuration record as a command line gives them: dvkcfg make and
// dvksim init read their numbers and skip lists here.
#ifndef DVK_CONFIGOPTIONS_H
#define DVK_CONFIGOPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

// An unsigned number in C notation (decimal, 0x hexadecimal, 0 octal) that fits in 32
// bits: digits from the first character on, nothing after them.
bool DvkParseConfigNumber(const std::string& sText, uint32_t& dwValue);

// What DvkParseSkipList comes to.
#define DVK_SKIP_LIST_OK 0
#define DVK_SKIP_LIST_NOT_A_NUMBER 1 // the entry is not a 32-bit number
#define DVK_SKIP_LIST_NO_SECTOR 2    // the entry is not below the sector count

// The skip list "N,N,...": sector numbers separated by commas, each one read by
// DvkParseConfigNumber; the empty text is the empty list. Entries are read from the left
// and the first one that is not a number, or not below ullSectors, stops the list:
// sEntry is then that entry as written and skip holds those before it.
int DvkParseSkipList(const std::string& sList, unsigned long long ullSectors,
                     std::vector<uint32_t>& skip, std::string& sEntry);

#endif
