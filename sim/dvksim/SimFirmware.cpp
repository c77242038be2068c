/*
 * Recognises the firmware in a simulated machine's flash by block hashes and plays the part of a
 * boot. Add records an image as its size, hashes and names; Write and Read carry that list to and
 * from the machine's firmware file. Boot reads the list, hashes the flash window and looks for a
 * match: a known image gets its SMBIOS tables written and the bricked marker removed, an unknown
 * one gets the marker. The reboot request is removed last.
 */
#include "SimFirmware.h"

#include "ConfigRecord.h"
#include "PhysmemFile.h"
#include "SimFileReader.h"
#include "SmbiosPublication.h"
#include "SmbiosWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char PRODUCT_KEY[] = "product=";
const char KNOWN_KEY[] = "known=";
const char VENDOR[] = "Drovik";

// Texts are kept in hexadecimal: a ROM name may hold any byte but NUL.
std::string ToHex(const std::string& sText)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string sHex;
    // Taken as unsigned, a byte gives indexes of 0 to 15; a negative char would index before
    // DIGITS.
    for (unsigned char by : sText)
    {
        sHex += DIGITS[by >> 4];
        sHex += DIGITS[by & 0xF];
    }
    return sHex;
}

// Accepts only the lower-case digits ToHex writes: "4a" gives 4 * 16 + 10 = 74, the letter J.
// Empty input is a valid empty text. After a bad digit sText holds what was decoded up to there.
int FromHex(const std::string& sHex, std::string& sText)
{
    if (sHex.size() % 2 != 0)
        return 0;
    sText.clear();
    for (size_t i = 0; i < sHex.size(); i += 2)
    {
        int nValue = 0;
        for (size_t j = i; j < i + 2; ++j)
        {
            char c = sHex[j];
            int nDigit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (nDigit < 0)
                return 0;
            nValue = nValue * 16 + nDigit;
        }
        sText += static_cast<char>(nValue);
    }
    return 1;
}

// Empty parts are kept, so "a::b" gives three parts and an empty text gives one; Read relies on
// this to count the fields of a line whose texts may be empty.
std::vector<std::string> Split(const std::string& sText, char cAt)
{
    std::vector<std::string> parts;
    size_t nStart = 0;
    for (;;)
    {
        size_t nAt = sText.find(cAt, nStart);
        // For the last part nAt is npos, and the oversized length makes substr stop at the end of
        // the text.
        parts.push_back(sText.substr(nStart, nAt - nStart));
        if (nAt == std::string::npos)
            return parts;
        nStart = nAt + 1;
    }
}

// Sixteen digits fill exactly 64 bits, so stoull cannot overflow and throw. The digit check also
// keeps out the signs, spaces and "0x" that stoull would accept.
int ParseHexNumber(const std::string& sText, unsigned long long& ullValue)
{
    if (sText.empty() || sText.size() > 16 ||
        sText.find_first_not_of("0123456789abcdef") != std::string::npos)
        return 0;
    ullValue = std::stoull(sText, nullptr, 16);
    return 1;
}

// The hashes stand without separators, 16 digits each: 32 digits are two blocks. An empty text is
// a valid list of none.
int ParseBlockHashes(const std::string& sText, std::vector<unsigned long long>& blocks)
{
    if (sText.size() % 16 != 0)
        return 0;
    blocks.clear();
    for (size_t i = 0; i < sText.size(); i += 16)
    {
        unsigned long long ullBlock = 0;
        if (!ParseHexNumber(sText.substr(i, 16), ullBlock))
            return 0;
        blocks.push_back(ullBlock);
    }
    return 1;
}

int Exists(const std::string& sPath)
{
    // lstat does not follow a link, so a dangling symbolic link counts as present; an lstat
    // failure of whatever kind counts as absent.
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0;
}

// The 64-bit FNV-1a hash, whose product wraps modulo 2^64 by design. Its results are stored in the
// firmware file, so a change here would stop lists already written from matching their flash.
unsigned long long Fnv1a(const unsigned char* pBytes, size_t nLength)
{
    unsigned long long ullHash = 0xCBF29CE484222325ULL;
    for (size_t i = 0; i < nLength; ++i)
    {
        ullHash ^= pBytes[i];
        ullHash *= 0x100000001B3ULL;
    }
    return ullHash;
}

// Which blocks of the flash window the record of the ROM name's family skips: each
// block that overlaps a skipped sector. None without a sound record.
std::vector<bool> SkippedBlocks(const CSimMachineLayout& layout, const std::string& sRomName,
                                size_t nBlocks)
{
    std::vector<bool> skipped(nBlocks, false);
    const std::string sFamily = sRomName.substr(0, 3);
    unsigned long long ullBase = 0, ullSize = 0;
    std::string sWhy;
    std::vector<char> bytes;
    DVK_CONFIG_RECORD record;
    if (!DvkIsConfigFamily(sFamily.c_str()) || !layout.ReadFlashWindow(ullBase, ullSize, sWhy) ||
        !DvkSimReadWholeFile(layout.VarDrovikPath() + "/" + DvkConfigFileName(sFamily.c_str()),
                             1 << 20, bytes, sWhy) ||
        !DvkParseConfigRecord(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              &record))
        return skipped;
    // Kept in 64 bits so that the product with a 32-bit sector number does not wrap: sector 70000
    // of 65536 bytes starts 4587520000 bytes above the base, which is past 4 GiB.
    const unsigned long long ullLength = record.info.dwSectorLength;
    for (uint32_t nSector : record.skip)
    {
        if (nSector >= record.info.dwNumSectors || ullLength == 0)
            continue;
        // The sector's bytes, as offsets into the flash window.
        const unsigned long long ullStart = record.info.dwBaseAddress + nSector * ullLength;
        const unsigned long long ullEnd = ullStart + ullLength;
        if (ullEnd <= ullBase || ullStart >= ullBase + ullSize)
            continue;
        // Clipping to the window first keeps the subtraction from going below zero when a sector
        // begins before the window.
        const unsigned long long ullFrom = std::max(ullStart, ullBase) - ullBase;
        const unsigned long long ullTo = std::min(ullEnd, ullBase + ullSize) - ullBase;
        // Rounding the start down and running while a block begins before ullTo takes in partly
        // covered blocks: a sector from 1.5 to 2.5 blocks marks blocks 1 and 2.
        for (unsigned long long ullBlock = ullFrom / CSimFirmwareList::BLOCK;
             ullBlock < nBlocks && ullBlock * CSimFirmwareList::BLOCK < ullTo; ++ullBlock)
            skipped[ullBlock] = true;
    }
    return skipped;
}

// How the machine's firmware publishes its tables (the machine file's smbios_publication);
// 0 for a machine without tables. A machine file from before the choice has a 32-bit entry
// point whenever it has tables.
int ReadSmbiosPublication(const CSimMachineLayout& layout, int& nPublication)
{
    std::ifstream in(layout.MachineInfoPath());
    std::string sLine;
    int bEntry = 0;
    while (std::getline(in, sLine))
    {
        // This key decides at once, even after an smbios_entry= line; the older key counts only
        // when the loop reaches the end of the file. An unreadable file gives no lines and so no
        // tables.
        if (sLine.compare(0, 19, "smbios_publication=") == 0)
            return DvkSimParseSmbiosPublication(sLine.substr(19), nPublication);
        if (sLine.compare(0, 13, "smbios_entry=") == 0)
            bEntry = sLine != "smbios_entry=none";
    }
    nPublication = SIM_SMBIOS_ENTRY_32;
    return bEntry;
}

} // namespace

// A last block shorter than BLOCK is hashed over the bytes it has, and empty data gives no hashes.
// Add and HashFlash both hash through here, which is what makes an image and the flash comparable.
std::vector<unsigned long long> CSimFirmwareList::BlockHashes(const void* pData, size_t nLength)
{
    const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
    std::vector<unsigned long long> blocks;
    blocks.reserve(nLength / BLOCK + 1);
    for (size_t nAt = 0; nAt < nLength; nAt += BLOCK)
        blocks.push_back(Fnv1a(pBytes + nAt, std::min(BLOCK, nLength - nAt)));
    return blocks;
}

int CSimFirmwareList::HashFlash(const CSimMachineLayout& layout, unsigned long long& ullSize,
                                std::vector<unsigned long long>& blocks, std::string& sWhy)
{
    unsigned long long ullBase = 0;
    if (!layout.ReadFlashWindow(ullBase, ullSize, sWhy))
        return 0;
    CPhysmemFile physmem;
    if (!physmem.Open(layout.PhysmemPath(), 0, sWhy))
        return 0;
    std::vector<unsigned char> chunk(1 << 20); // a whole number of blocks
    blocks.clear();
    // Since a chunk is a whole number of blocks, hashing chunk by chunk gives the same list as
    // hashing the window in one piece. A window of 2.5 MiB is read as 1, 1 and 0.5 MiB; only the
    // last part can end in a short block.
    for (unsigned long long ullAt = 0; ullAt < ullSize; ullAt += chunk.size())
    {
        size_t nPart =
            static_cast<size_t>(std::min<unsigned long long>(chunk.size(), ullSize - ullAt));
        if (!physmem.Read(ullBase + ullAt, chunk.data(), nPart))
        {
            sWhy = "cannot read the flash window from " + layout.PhysmemPath();
            return 0;
        }
        std::vector<unsigned long long> part = BlockHashes(chunk.data(), nPart);
        blocks.insert(blocks.end(), part.begin(), part.end());
    }
    return 1;
}

// Keeps the size and hashes, not the image itself. The order of adding matters, because Find
// returns the first entry that matches.
void CSimFirmwareList::Add(const std::vector<char>& raw, const std::string& sRomName,
                           const std::string& sRomDate, const std::string& sOrigin)
{
    m_known.push_back(
        {raw.size(), BlockHashes(raw.data(), raw.size()), sRomName, sRomDate, sOrigin});
}

// The result points into m_known, so it holds only until the list is changed or destroyed; nullptr
// means that no entry matches.
const SIM_FIRMWARE* CSimFirmwareList::Find(const CSimMachineLayout& layout,
                                           unsigned long long ullSize,
                                           const std::vector<unsigned long long>& blocks) const
{
    for (const SIM_FIRMWARE& firmware : m_known)
    {
        // Read takes the size and the hashes from separate fields, so both are compared. Equal
        // counts also keep the index loop below within both lists.
        if (firmware.ullSize != ullSize || firmware.blocks.size() != blocks.size())
            continue;
        if (firmware.blocks == blocks)
            return &firmware;
        // Worked out anew for each entry, because the entry's ROM name selects the record. Blocks
        // that record skips may differ from the image: if only block 5 differs and is skipped, the
        // entry still matches.
        const std::vector<bool> skipped = SkippedBlocks(layout, firmware.sRomName, blocks.size());
        size_t i = 0;
        while (i < blocks.size() && (skipped[i] || firmware.blocks[i] == blocks[i]))
            ++i;
        if (i == blocks.size())
            return &firmware;
    }
    return nullptr;
}

// Success with pFirmware null means the flash was read but is unknown; 0 means it could not be
// hashed, and pFirmware is left as it was.
int CSimFirmwareList::FindInFlash(const CSimMachineLayout& layout, const SIM_FIRMWARE*& pFirmware,
                                  std::string& sWhy) const
{
    unsigned long long ullSize = 0;
    std::vector<unsigned long long> blocks;
    if (!HashFlash(layout, ullSize, blocks, sWhy))
        return 0;
    pFirmware = Find(layout, ullSize, blocks);
    return 1;
}

int CSimFirmwareList::Write(const CSimMachineLayout& layout, std::string& sWhy) const
{
    std::string sText =
        "# The firmware this machine boots: size:block hashes:date:ROM name:origin\n";
    sText += PRODUCT_KEY + ToHex(m_sProduct) + "\n";
    char szNumber[32];
    for (const SIM_FIRMWARE& firmware : m_known)
    {
        snprintf(szNumber, sizeof(szNumber), "%llx:", firmware.ullSize);
        sText += KNOWN_KEY + std::string(szNumber);
        for (unsigned long long ullBlock : firmware.blocks)
        {
            // Padded to 16 digits because ParseBlockHashes cuts the text at fixed widths; without
            // the zeros a small hash would shift those after it.
            snprintf(szNumber, sizeof(szNumber), "%016llx", ullBlock);
            sText += szNumber;
        }
        // Hexadecimal texts hold no colon or line break, so a name containing either cannot upset
        // the fields or lines Read splits.
        sText += ":" + ToHex(firmware.sRomDate) + ":" + ToHex(firmware.sRomName) + ":" +
                 ToHex(firmware.sOrigin) + "\n";
    }
    return layout.WriteTextFile(layout.FirmwarePath(), sText, 0644, sWhy);
}

// A missing file is a success with an empty list, told apart by bPresent. After a damaged line the
// entries read before it stay in the list.
int CSimFirmwareList::Read(const CSimMachineLayout& layout, int& bPresent, std::string& sWhy)
{
    m_known.clear();
    m_sProduct.clear();
    bPresent = Exists(layout.FirmwarePath());
    if (!bPresent)
        return 1;
    std::ifstream in(layout.FirmwarePath());
    if (!in)
    {
        sWhy = "cannot read " + layout.FirmwarePath();
        return 0;
    }
    std::string sLine;
    while (std::getline(in, sLine))
    {
        if (sLine.empty() || sLine[0] == '#')
            continue;
        // Stays 0 for a line with neither key, so an unknown line counts as damage too.
        int bOk = 0;
        if (sLine.compare(0, strlen(PRODUCT_KEY), PRODUCT_KEY) == 0)
        {
            bOk = FromHex(sLine.substr(strlen(PRODUCT_KEY)), m_sProduct);
        }
        else if (sLine.compare(0, strlen(KNOWN_KEY), KNOWN_KEY) == 0)
        {
            std::vector<std::string> parts = Split(sLine.substr(strlen(KNOWN_KEY)), ':');
            SIM_FIRMWARE firmware;
            // The count comes first: the && chain stops there before a missing part could be
            // indexed.
            bOk = parts.size() == 5 && ParseHexNumber(parts[0], firmware.ullSize) &&
                  ParseBlockHashes(parts[1], firmware.blocks) &&
                  FromHex(parts[2], firmware.sRomDate) && FromHex(parts[3], firmware.sRomName) &&
                  FromHex(parts[4], firmware.sOrigin);
            if (bOk)
                m_known.push_back(firmware);
        }
        if (!bOk)
        {
            sWhy = layout.FirmwarePath() + " is damaged: '" + sLine.substr(0, 80) + "'";
            return 0;
        }
    }
    return 1;
}

int CSimBoot::RebootRequested() const
{
    return Exists(m_layout.RebootRequestPath());
}

int CSimBoot::IsBricked() const
{
    return Exists(m_layout.BrickedPath());
}

// Returns 1 for a bricked machine as well, since the boot itself was carried out; IsBricked tells
// the outcome. 0 means that a step failed.
int CSimBoot::Boot(std::string& sWhy) const
{
    CSimFirmwareList list;
    int bPresent = 0;
    if (!list.Read(m_layout, bPresent, sWhy))
        return 0;
    // A machine that keeps no list of its firmware keeps its tables too.
    if (bPresent)
    {
        const SIM_FIRMWARE* pFirmware = nullptr;
        if (!list.FindInFlash(m_layout, pFirmware, sWhy))
            return 0;
        if (pFirmware == nullptr)
        {
            if (!m_layout.WriteTextFile(m_layout.BrickedPath(),
                                        "the flash holds no known firmware\n", 0644, sWhy))
                return 0;
        }
        else
        {
            int nPublication = SIM_SMBIOS_ENTRY_32;
            if (ReadSmbiosPublication(m_layout, nPublication))
            {
                CPhysmemFile physmem;
                if (!physmem.Open(m_layout.PhysmemPath(), 1, sWhy) ||
                    !DvkSimWriteFirmwareTables(m_layout, physmem, nPublication, pFirmware->sRomName,
                                               pFirmware->sRomDate, list.Product(), sWhy))
                    return 0;
            }
            // ENOENT is the usual case of a machine that was not bricked. The marker goes only
            // after the tables are written, so a failure there leaves it in place.
            if (unlink(m_layout.BrickedPath().c_str()) != 0 && errno != ENOENT)
            {
                sWhy = "cannot remove " + m_layout.BrickedPath() + ": " + strerror(errno);
                return 0;
            }
        }
    }
    // Removed last: a failure above returns earlier and leaves the request, so RebootRequested
    // still reports it.
    if (unlink(m_layout.RebootRequestPath().c_str()) != 0 && errno != ENOENT)
    {
        sWhy = "cannot remove " + m_layout.RebootRequestPath() + ": " + strerror(errno);
        return 0;
    }
    return 1;
}

// The old tables are cleared before the new ones are published, so a failure while publishing does
// not bring them back. physmem must be open for writing.
int DvkSimWriteFirmwareTables(const CSimMachineLayout& layout, CPhysmemFile& physmem,
                              int nPublication, const std::string& sRomName,
                              const std::string& sRomDate, const std::string& sProduct,
                              std::string& sWhy)
{
    // The tables of the firmware before go first: a shorter table leaves nothing behind.
    if (!physmem.Fill(CSimMachineLayout::LOW_TABLES_START, 0,
                      CSimMachineLayout::LOW_MEMORY_END - CSimMachineLayout::LOW_TABLES_START))
    {
        sWhy = "cannot clear the SMBIOS tables in " + layout.PhysmemPath();
        return 0;
    }
    CSmbiosWriter smbios;
    smbios.AddBiosInformation(VENDOR, sRomName, sRomDate);
    smbios.AddSystemInformation(VENDOR, sProduct);
    // SMBIOS readers stop at the end-of-table structure, so it is added after the others.
    smbios.AddEndOfTable();
    return DvkSimPublishSmbios(layout, physmem, smbios, nPublication, sWhy);
}
