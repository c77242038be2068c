/*
 * Reads each sector that is not skipped into one reused buffer and compares it with the image at
 * the same offset. The flags start at 1 and drop to 0 only for a skipped sector or a proven match,
 * so a failed read or a missing buffer leads to a write.
 */
#include "ChangedSectors.h"

#include <string.h>

#include <memory>
#include <new>

std::vector<unsigned char> DvkFindChangedSectors(CFlashSectorSource& flash,
                                                 const unsigned char* pImage,
                                                 const std::vector<unsigned char>& skipped)
{
    std::vector<unsigned char> changed;
    const unsigned long ulSectors = flash.GetNumSectors();
    const unsigned long ulLength = flash.GetSectorLength();
    if (pImage == nullptr || ulSectors == 0 || ulLength == 0)
        return changed;
    changed.assign(ulSectors, 1);
    std::unique_ptr<unsigned char[]> pSector(new (std::nothrow) unsigned char[ulLength]);
    for (unsigned long ulSector = 0; ulSector < ulSectors; ulSector++)
    {
        // The bounds test comes first because skipped may be shorter than the flash, even empty.
        const bool bSkipped = ulSector < skipped.size() && skipped[ulSector] != 0;
        // A skipped sector is never read; one that cannot be read is written.
        const bool bHeld = !bSkipped && pSector && flash.ReadSector(ulSector, pSector.get()) &&
                           memcmp(pSector.get(), pImage + ulSector * ulLength, ulLength) == 0;
        changed[ulSector] = bSkipped || bHeld ? 0 : 1;
    }
    return changed;
}
