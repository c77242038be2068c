/*
 * Walks a piece of image data across the sectors it overlaps and compares each part with a
 * one-sector buffer. The buffer outlives the call, so consecutive pieces within one sector share a
 * single flash read.
 */
#include "FlashComparison.h"

#include <cstring>
#include <new>

CFlashComparison::CFlashComparison(CFlashSectorSource& flash)
    : m_flash(flash), m_bCached(false), m_ulCached(0), m_ulSector(0)
{
    m_pSector.reset(new (std::nothrow) unsigned char[flash.GetSectorLength()]);
}

CFlashComparison::RESULT CFlashComparison::Compare(const char* pData, unsigned long ulData,
                                                   unsigned long ulOffset)
{
    const unsigned long ulLength = m_flash.GetSectorLength();
    // A zero length would divide by zero below.
    if (!m_pSector || (ulLength == 0 && ulData > 0))
        return COMPARE_UNREADABLE;
    unsigned long ulDone = 0;
    while (ulDone < ulData)
    {
        const unsigned long ulAt = ulOffset + ulDone;
        m_ulSector = ulAt / ulLength;
        const unsigned long ulInSector = ulAt % ulLength;
        if (!m_bCached || m_ulCached != m_ulSector)
        {
            if (!m_flash.ReadSector(m_ulSector, m_pSector.get()))
                return COMPARE_UNREADABLE;
            m_bCached = true;
            m_ulCached = m_ulSector;
        }
        // With 65536-byte sectors, 100 bytes at offset 65500 split into 36 for sector 0 and 64 for
        // sector 1.
        unsigned long ulPiece = ulLength - ulInSector;
        if (ulPiece > ulData - ulDone)
            ulPiece = ulData - ulDone;
        if (memcmp(m_pSector.get() + ulInSector, pData + ulDone, ulPiece) != 0)
            return COMPARE_DIFFERS;
        ulDone += ulPiece;
    }
    return COMPARE_EQUAL;
}
