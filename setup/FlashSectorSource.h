// Where a backup reads the flash from, one sector at a time, so that no copy of the whole
// flash is ever held: the ROM object reads physical memory, tests hand in memory.
#ifndef DVK_FLASHSECTORSOURCE_H
#define DVK_FLASHSECTORSOURCE_H

class CFlashSectorSource
{
public:
    CFlashSectorSource(unsigned long ulNumSectors, unsigned long ulSectorLength)
        : m_ulNumSectors(ulNumSectors), m_ulSectorLength(ulSectorLength)
    {
    }
    virtual ~CFlashSectorSource() = default;

    unsigned long GetNumSectors() const { return m_ulNumSectors; }
    unsigned long GetSectorLength() const { return m_ulSectorLength; }
    // The flash's size in bytes.
    unsigned long GetSize() const { return m_ulNumSectors * m_ulSectorLength; }

    // Copies sector ulSector (GetSectorLength() bytes) into pBuffer; 1 on success, 0 when
    // the flash cannot be read.
    virtual int ReadSector(unsigned long ulSector, unsigned char* pBuffer) = 0;

private:
    unsigned long m_ulNumSectors;
    unsigned long m_ulSectorLength;
};

#endif
