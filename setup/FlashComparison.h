// The pieces of an image, in the order they are decoded, compared with the flash as it is
// now. Chunks need not be sector-sized: each piece is compared with the sectors it falls
// in, and a sector is read (once) when the first piece within it arrives.
#ifndef DVK_FLASHCOMPARISON_H
#define DVK_FLASHCOMPARISON_H

#include <memory>

#include "FlashSectorSource.h"

class CFlashComparison
{
public:
    enum RESULT
    {
        COMPARE_EQUAL,     // the piece is what the flash holds
        COMPARE_DIFFERS,   // it is not: GetSector() is the sector where it differs
        COMPARE_UNREADABLE // the flash could not be read
    };

    explicit CFlashComparison(CFlashSectorSource& flash);
    CFlashComparison(const CFlashComparison&) = delete;
    CFlashComparison& operator=(const CFlashComparison&) = delete;

    // 0 when the sector buffer could not be had.
    int IsReady() const { return m_pSector != nullptr; }
    // Compares the ulData bytes at pData, which lie at ulOffset in the image, with the
    // flash; stops at the first sector that differs.
    RESULT Compare(const char* pData, unsigned long ulData, unsigned long ulOffset);
    unsigned long GetSector() const { return m_ulSector; }

private:
    CFlashSectorSource& m_flash;
    std::unique_ptr<unsigned char[]> m_pSector;
    bool m_bCached;
    unsigned long m_ulCached; // the sector in m_pSector
    unsigned long m_ulSector; // the sector of the last piece compared
};

#endif
