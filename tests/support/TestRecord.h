/* Test support: configuration records built through the setup program's own record code,
 * for the tests and the fuzz seeds. */
#ifndef DVK_TESTRECORD_H
#define DVK_TESTRECORD_H

#include <stdint.h>

#include <vector>

#include "ConfigRecord.h"

// The record of the test server (product "Drovik DS-2000", images dvkw19??.rom, the
// drivers dvkabase and dvkrom) for family szFamily and the two minimum versions.
ROM_DEVICE_INFO DvkTestRecordInfo(const char* szFamily = "W19", const char* szMinTarget = "",
                                  const char* szMinSource = "");

// The record's bytes with this skip list; the count of sectors to skip is the list's.
std::vector<unsigned char> DvkTestRecordBytes(ROM_DEVICE_INFO info,
                                              const std::vector<uint32_t>& skip = {});

#endif
