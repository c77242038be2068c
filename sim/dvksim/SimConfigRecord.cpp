/*
 * Turns the texts and numbers held in a CSimConfigRecord into the bytes of a configuration record.
 * ParseSkipList fills m_skip, which Build later reads. Build checks the sector length and the
 * flash window, copies the texts into their fixed-width fields, and hands the fields and the skip
 * list to DvkBuildConfigRecord. A failed check returns before bytes is touched.
 */
#include "SimConfigRecord.h"

#include "ConfigOptions.h"
#include "ConfigRecord.h"

#include <cstddef>
#include <cstring>

int CSimConfigRecord::ParseSkipList(const std::string& sList, std::string& sWhy)
{
    // Any 32-bit sector number: a rehearsal may name sectors the window lacks.
    std::string sEntry;
    if (DvkParseSkipList(sList, 0x100000000ULL, m_skip, sEntry) != DVK_SKIP_LIST_OK)
    {
        sWhy = "--cfg-skip: '" + sEntry + "' is not a sector number";
        return 0;
    }
    return 1;
}

int CSimConfigRecord::Build(unsigned long long ullFlashBase, unsigned long long ullFlashSize,
                            std::vector<unsigned char>& bytes, std::string& sWhy) const
{
    if (m_ullSectorLength == 0 || m_ullSectorLength > 0xFFFFFFFFULL)
    {
        sWhy = "--cfg-sector-length must be 1 to 4294967295 bytes";
        return 0;
    }
    // A window of 0 bytes would pass the remainder test, so the size is compared first. With the
    // default 65536-byte sectors a 1 MiB window gives 16 sectors, while 100000 bytes leave a
    // remainder of 34464 and are refused.
    if (ullFlashSize < m_ullSectorLength || ullFlashSize % m_ullSectorLength != 0)
    {
        sWhy = "the configuration record divides the flash into sectors of " +
               std::to_string(m_ullSectorLength) + " bytes: --flash-size " +
               std::to_string(ullFlashSize) + " is not a multiple of " +
               std::to_string(m_ullSectorLength);
        return 0;
    }
    // The cast to dwBaseAddress below keeps 32 bits; a higher base would silently lose its upper
    // ones.
    if (ullFlashBase > 0xFFFFFFFFULL)
    {
        sWhy = "the flash window lies above 4 GiB";
        return 0;
    }
    ROM_DEVICE_INFO info;
    DvkInitConfigRecord(&info);
    const struct
    {
        const char* szOption;
        const std::string& sText;
        char* pField;
        size_t nWidth;
    } texts[] = {
        {"--cfg-product", m_sProduct, info.szProductName, sizeof(info.szProductName)},
        {"--cfg-family", m_sFamily, info.szROMName, sizeof(info.szROMName)},
        {"--cfg-filespec", m_sFileSpec, info.szFileSpec, sizeof(info.szFileSpec)},
        {"--cfg-flash-driver", m_sFlashDriver, info.szFlashDriver, sizeof(info.szFlashDriver)},
        {"--cfg-rom-driver", m_sRomDriver, info.szROMDriver, sizeof(info.szROMDriver)},
        {"--cfg-min-target", m_sMinTarget, info.szMinTargetROMVersion,
         sizeof(info.szMinTargetROMVersion)},
        {"--cfg-min-source", m_sMinSource, info.szMinSourceROMVersion,
         sizeof(info.szMinSourceROMVersion)},
    };
    for (const auto& text : texts)
    {
        // c_str() ends at the first NUL, so a text with one inside would be cut short unnoticed;
        // the search refuses it first.
        if (text.sText.find('\0') != std::string::npos ||
            !DvkSetConfigText(text.pField, text.nWidth, text.sText.c_str()))
        {
            sWhy = std::string(text.szOption) + " '" + text.sText +
                   "' does not fit the record: " + "at most " + std::to_string(text.nWidth - 1) +
                   " characters";
            return 0;
        }
    }
    info.dwBaseAddress = static_cast<uint32_t>(ullFlashBase);
    info.dwNumSectors = static_cast<uint32_t>(ullFlashSize / m_ullSectorLength);
    info.dwSectorLength = static_cast<uint32_t>(m_ullSectorLength);
    // The count comes from the same vector as the list passed below, so the two agree.
    info.dwNumSectorsToSkip = static_cast<uint32_t>(m_skip.size());
    bytes = DvkBuildConfigRecord(info, m_skip.data(), m_skip.size());
    return 1;
}
