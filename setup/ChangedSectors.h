// Which sectors of the flash do not hold the image yet: the sectors that a pass writing
// only what differs erases and programs. A sector counts as changed when any of its bytes
// differs from the image's bytes at the same offset, and also when it cannot be read, so
// that a doubt always ends in a write.
#ifndef DVK_CHANGEDSECTORS_H
#define DVK_CHANGEDSECTORS_H

#include <vector>

#include "FlashSectorSource.h"

// One entry per sector of flash: 1 when the sector must be written to hold the image, 0
// when it holds the image already or is skipped. skipped has one entry per sector (1:
// skipped, never read) or fewer, the sectors beyond it not skipped. pImage holds the
// flash's GetSize() bytes, sector i at i * sector length. When no sector buffer can be
// had, every sector not skipped counts as changed; without an image the result is empty.
std::vector<unsigned char> DvkFindChangedSectors(CFlashSectorSource& flash,
                                                 const unsigned char* pImage,
                                                 const std::vector<unsigned char>& skipped);

#endif
