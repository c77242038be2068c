// The simulated server of the tests that count sectors: a W19 whose 128 KiB flash of 32
// sectors of 4 KiB ends at 4 GiB, so that one sector, sixteen and all of them make rows of
// their own; its record names the same sectors, and its data directory the new image.
#ifndef DVK_SMALLFLASHSERVER_H
#define DVK_SMALLFLASHSERVER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

const uint64_t kSmallFlashBase = 0xFFFE0000u;
const size_t kSmallSectorLength = 0x1000;
const int kSmallSectors = 32;
const size_t kSmallRomSize = kSmallSectors * kSmallSectorLength;

// The dvksim init options of that server: its flash holds the file sOldFlash, its data
// directory the image of the file sNewImage; the record skips the sectors skipped; extra
// (faults, another flash driver) follows.
std::vector<std::string> DvkSmallFlashInitArgs(const std::string& sOldFlash,
                                               const std::string& sNewImage,
                                               const std::vector<int>& skipped,
                                               const std::vector<std::string>& extra);

#endif
