/*
 * Builds a firmware image file from raw ROM contents in two stages. Prepare checks the header
 * values and loads the raw file, then keeps the family, date and chunk size in the object; Write
 * fills a header from them and hands the bytes to the image class chunk by chunk. Write does not
 * repeat the checks, so it must follow a Prepare that returned 1.
 */
#include "SimImageWriter.h"

#include "RomkitFile.h"
#include "SimFileReader.h"
#include "rombase.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Larger raw files are refused: no flash window of a simulated server comes near.
const unsigned long long MAX_RAW_SIZE = 1ULL << 30;
// "DVK" + family + "0" must fit the 8 bytes of the product id.
const size_t MAX_FAMILY_LENGTH = sizeof(ROM_HEADER::product_id) - 4;
// The revision text keeps a NUL within its 40 bytes.
const size_t MAX_DATE_LENGTH = sizeof(ROM_HEADER::rom_revision) - 1;

// Empty text passes, so a caller that needs content tests for it separately. Bytes above 0x7E are
// refused whether char is signed (they are then negative) or unsigned.
int IsPrintable(const std::string& sText)
{
    for (char ch : sText)
        if (ch < 0x20 || ch > 0x7E)
            return 0;
    return 1;
}

} // namespace

int CSimImageWriter::Prepare(const std::string& sRawPath, const std::string& sFamily,
                             const std::string& sDate, unsigned long ulChunk, std::string& sWhy)
{
    // An empty family is accepted and gives the product id DVK0.
    if (sFamily.size() > MAX_FAMILY_LENGTH || !IsPrintable(sFamily))
    {
        sWhy = "--image-family '" + sFamily + "': at most " + std::to_string(MAX_FAMILY_LENGTH) +
               " printable characters, so that DVK<family>0 fits the product id";
        return 0;
    }
    if (sDate.empty() || sDate.size() > MAX_DATE_LENGTH || !IsPrintable(sDate))
    {
        sWhy = "--image-date '" + sDate + "': 1 to " + std::to_string(MAX_DATE_LENGTH) +
               " printable characters, the date first (MM/DD/YYYY)";
        return 0;
    }
    if (ulChunk == 0 || ulChunk > ROMKIT_MAX_CHUNK_SIZE)
    {
        sWhy = "--image-chunk must be 1 to " + std::to_string(ROMKIT_MAX_CHUNK_SIZE) + " bytes";
        return 0;
    }
    // From here on m_raw is overwritten even when a later check fails, while family, date and
    // chunk size keep their old values.
    if (!DvkSimReadWholeFile(sRawPath, MAX_RAW_SIZE, m_raw, sWhy))
    {
        sWhy = "--image " + sWhy;
        return 0;
    }
    // The zero test on ulChunk above keeps this modulo defined.
    if (m_raw.empty() || m_raw.size() % ulChunk != 0)
    {
        sWhy = "--image " + sRawPath + " is " + std::to_string(m_raw.size()) +
               " bytes, not a whole number of " + std::to_string(ulChunk) + "-byte chunks";
        return 0;
    }
    // The header counts chunks in 16 bits. A 1 GiB file in 65536-byte chunks needs 16384 and
    // passes; in 4096-byte chunks it would need 262144 and is refused.
    if (m_raw.size() / ulChunk > 0xFFFF)
    {
        sWhy = "--image " + sRawPath + " needs more than 65535 chunks; give a larger --image-chunk";
        return 0;
    }
    m_sFamily = sFamily;
    m_sDate = sDate;
    m_ulChunk = ulChunk;
    return 1;
}

int CSimImageWriter::Write(const std::string& sPath, std::string& sWhy)
{
    // The image class follows symlinks; one in the data directory could lead it out.
    struct stat st;
    if (lstat(sPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        sWhy = sPath + " exists and is not a regular file";
        return 0;
    }
    // Divides without remainder, as Prepare refused any other size.
    const unsigned long ulChunks = static_cast<unsigned long>(m_raw.size() / m_ulChunk);
    CRomkitFile romkit;
    // Zeroing first pads a short product id and revision text with NULs, since the copies below
    // bring no terminator.
    memset(&romkit.m_header, 0, sizeof(romkit.m_header));
    // MAX_RAW_SIZE keeps the size within 32 bits, so the cast loses nothing.
    romkit.m_header.image_size = static_cast<uint32_t>(m_raw.size());
    // The ROM index is the date packed the way the setup program packs it.
    CROM_BASE dates;
    romkit.m_header.rom_index = static_cast<uint16_t>(dates.GetROMIndex(m_sDate.c_str()));
    romkit.m_header.header_version = ROMKIT_HEADER_VERSION;
    std::string sProductId = "DVK" + m_sFamily + "0";
    memcpy(romkit.m_header.product_id, sProductId.data(), sProductId.size());
    memcpy(romkit.m_header.rom_revision, m_sDate.data(), m_sDate.size());
    romkit.m_header.num_comp_files = static_cast<uint16_t>(ulChunks);
    if (!romkit.CompressFile(sPath.c_str(), m_raw.data(), m_raw.size(), ulChunks, m_ulChunk))
    {
        unlink(sPath.c_str());
        sWhy = "cannot write the image file " + sPath;
        return 0;
    }
    return 1;
}
