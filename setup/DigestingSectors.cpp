/*
 * Forwards each read to the wrapped source and feeds the sectors that arrive in turn to a SHA-256.
 */
#include "DigestingSectors.h"

CDigestingSectors::CDigestingSectors(CFlashSectorSource& flash)
    : CFlashSectorSource(flash.GetNumSectors(), flash.GetSectorLength()), m_flash(flash),
      m_ulNext(0), m_bFinished(0)
{
}

int CDigestingSectors::ReadSector(unsigned long ulSector, unsigned char* pBuffer)
{
    if (!m_flash.ReadSector(ulSector, pBuffer))
        return 0;
    // For reads of 0, 1, 1, 2 the second 1 is skipped, as m_ulNext is 2 by then.
    if (ulSector == m_ulNext && !m_bFinished)
    {
        m_sha.Update(pBuffer, GetSectorLength());
        m_ulNext++;
    }
    return 1;
}

std::string CDigestingSectors::GetSha256()
{
    if (!m_bFinished && m_ulNext == GetNumSectors())
    {
        m_sSha256 = m_sha.Finish();
        m_bFinished = 1;
    }
    return m_sSha256;
}
