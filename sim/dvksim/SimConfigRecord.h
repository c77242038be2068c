/* The configuration record dvksim init writes into a simulated server, built through
 * the record code the setup program reads it with. The flash window comes from the
 * machine, divided into sectors of 64 KiB from the window's base unless the record is
 * given another sector length (which need not be the part's own: a rehearsal may try a
 * record that does not fit the part). */
#ifndef DVK_SIMCONFIGRECORD_H
#define DVK_SIMCONFIGRECORD_H

#include <cstdint>
#include <string>
#include <vector>

class CSimConfigRecord
{
public:
    static constexpr unsigned long long DEFAULT_SECTOR_LENGTH = 0x10000ULL;

    std::string m_sProduct;
    std::string m_sFamily; // szROMName: the family the record is for
    std::string m_sFileSpec;
    std::string m_sFlashDriver;
    std::string m_sRomDriver;
    std::string m_sMinTarget; // empty: no limit
    std::string m_sMinSource; // empty: no limit
    std::vector<uint32_t> m_skip;
    unsigned long long m_ullSectorLength = DEFAULT_SECTOR_LENGTH;

    // Reads a comma list of sector numbers into m_skip ("" is none), as dvkcfg reads
    // its --skip (DvkParseSkipList). 0 with sWhy.
    int ParseSkipList(const std::string& sList, std::string& sWhy);
    // The file bytes for a flash window of ullFlashSize bytes at ullFlashBase. 0 with sWhy
    // when a text does not fit its field, the sector length is 0 or above 4 GiB, or the
    // window is no whole number of sectors.
    int Build(unsigned long long ullFlashBase, unsigned long long ullFlashSize,
              std::vector<unsigned char>& bytes, std::string& sWhy) const;
};

#endif
