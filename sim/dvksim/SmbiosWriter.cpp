/*
 * Collects SMBIOS structures as separate byte vectors and serializes them, with a matching entry
 * point, into a memory buffer or a physmem file. The typed Adds prepare a formatted area and a
 * string list, AddStructure lays them out, and AddBytes stores the result and returns its index.
 * Lengths, counts and checksums are worked out from the stored structures each time an entry point
 * is built, unless an override replaces them, so later Adds and patches show up in the next build.
 */
#include "SmbiosWriter.h"

#include "ByteOrder.h"
#include "PhysmemFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace
{

// The low 16 or 32 bits of ulValue at bytes[nOffset].
void PutWord(std::vector<unsigned char>& bytes, size_t nOffset, unsigned long ulValue)
{
    // The vector must already reach past nOffset: nothing here grows it or checks the range.
    DvkStoreLE16(bytes.data() + nOffset, static_cast<uint16_t>(ulValue));
}

void PutDword(std::vector<unsigned char>& bytes, size_t nOffset, unsigned long ulValue)
{
    DvkStoreLE32(bytes.data() + nOffset, static_cast<uint32_t>(ulValue));
}

// The byte that makes the bytes [nStart, nEnd) sum to zero modulo 256.
unsigned char ChecksumOf(const std::vector<unsigned char>& bytes, size_t nStart, size_t nEnd)
{
    unsigned int nSum = 0;
    for (size_t i = nStart; i < nEnd; ++i)
        nSum += bytes[i];
    // A sum of 0x1F5 has the low byte 0xF5 and gives 0x0B. The outer mask turns the 0x100 of a
    // zero low byte into 0.
    return static_cast<unsigned char>((0x100 - (nSum & 0xFF)) & 0xFF);
}

} // namespace

// The version equals what SetEntryKind(32) sets. The override flags start at 0, so the entry point
// fields are computed until an override is called.
CSmbiosWriter::CSmbiosWriter()
    : m_nEntryKind(32), m_ulEntryAddress(DEFAULT_ENTRY_ADDRESS),
      m_ulTableAddress(DEFAULT_TABLE_ADDRESS), m_byMajor(2), m_byMinor(8), m_bTableLengthSet(0),
      m_wTableLength(0), m_bMaxTableSizeSet(0), m_ulMaxTableSize(0), m_bNumStructuresSet(0),
      m_wNumStructures(0), m_bChecksumSet(0), m_byChecksum(0), m_bIntermediateChecksumSet(0),
      m_byIntermediateChecksum(0)
{
}

int CSmbiosWriter::AddBytes(const std::vector<unsigned char>& bytes)
{
    m_structures.push_back(bytes);
    return static_cast<int>(m_structures.size() - 1);
}

int CSmbiosWriter::AddStructure(unsigned char byType, const std::vector<unsigned char>& body,
                                const std::vector<std::string>& strings)
{
    // Header: type, length of the formatted area (header included), 16-bit handle.
    // String set: NUL-terminated strings and one more NUL; no strings: two NULs. The
    // structure is sized once and filled in place (g++ 12 at -O3 warns falsely about
    // growing a 4-byte vector with insert).
    size_t nLength = 4 + body.size() + (strings.empty() ? 2 : 1);
    for (const std::string& sText : strings)
        nLength += sText.size() + 1;
    // The zero fill supplies all the NULs, so only the texts are copied in. A 20-byte body with
    // the strings "A" and "BC" takes 4 + 20 + 1 + 2 + 3 = 30 bytes.
    std::vector<unsigned char> bytes(nLength, 0);
    bytes[0] = byType;
    // One byte has to hold header and body together: a 20-byte body gives 24, and 251 bytes is the
    // longest body it can describe.
    bytes[1] = static_cast<unsigned char>((4 + body.size()) & 0xFF);
    // The handle is the index this structure is about to get. Raw structures added earlier count
    // too, so they use up a number.
    PutWord(bytes, 2, m_structures.size());
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    size_t nAt = 4 + body.size();
    for (const std::string& sText : strings)
    {
        std::copy(sText.begin(), sText.end(), bytes.begin() + static_cast<std::ptrdiff_t>(nAt));
        // Steps over the text and the NUL that is already there.
        nAt += sText.size() + 1;
    }
    return AddBytes(bytes);
}

unsigned char CSmbiosWriter::InternString(std::vector<std::string>& strings,
                                          const std::string& sText)
{
    // An empty string cannot be stored (its NUL would end the set): number 0 means none.
    if (sText.empty())
        return 0;
    // String numbers start at 1, so the size after the push is the number of this text. A text
    // given twice is stored twice, under two numbers.
    strings.push_back(sText);
    return static_cast<unsigned char>(strings.size());
}

int CSmbiosWriter::AddBiosInformation(const std::string& sVendor, const std::string& sVersion,
                                      const std::string& sReleaseDate)
{
    std::vector<std::string> strings;
    std::vector<unsigned char> body(20, 0);    // offsets 4..23
    // The order of the InternString calls is the order of the string set. With an empty vendor the
    // version becomes string 1.
    body[0] = InternString(strings, sVendor);  // offset 4: vendor
    body[1] = InternString(strings, sVersion); // offset 5: BIOS version
    body[2] = 0x00;                            // offset 6: starting segment 0xE000
    body[3] = 0xE0;
    body[4] = InternString(strings, sReleaseDate); // offset 8: release date
    body[5] = 0x07;                                // offset 9: ROM size, 64 KiB * (7 + 1)
    body[6] = 0x80;                                // offset 10: characteristics: PCI,
    body[7] = 0x88;                                // upgradeable, boot from CD
    body[14] = 0x01;                               // offset 18: extension: ACPI
    body[16] = 0x01;                               // offset 20: BIOS release 1.0
    body[18] = 0xFF;                               // offset 22: no embedded controller
    body[19] = 0xFF;
    return AddStructure(0, body, strings);
}

int CSmbiosWriter::AddSystemInformation(const std::string& sManufacturer,
                                        const std::string& sProductName)
{
    std::vector<std::string> strings;
    std::vector<unsigned char> body(23, 0);         // offsets 4..26
    body[0] = InternString(strings, sManufacturer); // offset 4: manufacturer
    body[1] = InternString(strings, sProductName);  // offset 5: product name
    // The UUID is the fixed bytes 0x10 to 0x1F, so the machines built here share it.
    for (int i = 0; i < 16; ++i)                    // offset 8: UUID
        body[4 + i] = static_cast<unsigned char>(0x10 + i);
    body[20] = 0x06; // offset 24: wake-up type: power switch
    return AddStructure(1, body, strings);
}

int CSmbiosWriter::AddEndOfTable()
{
    // Without body and strings this makes six bytes: a header with length 4 and two NULs.
    return AddStructure(127, {}, {});
}

int CSmbiosWriter::AddRawStructure(const std::vector<unsigned char>& bytes)
{
    // Neither a handle nor a terminator is added, so the caller decides whether the structure is
    // well formed.
    return AddBytes(bytes);
}

int CSmbiosWriter::SetStructureLength(int nIndex, unsigned char byLength)
{
    // A raw structure may be shorter than two bytes and then has no length byte to patch.
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_structures.size() ||
        m_structures[nIndex].size() < 2)
        return 0;
    // Only the stated length changes. The stored bytes stay, so the table length and the maximum
    // structure size do too.
    m_structures[nIndex][1] = byLength;
    return 1;
}

void CSmbiosWriter::SetEntryKind(int nBits)
{
    // Any value other than 64 selects the 32-bit kind.
    m_nEntryKind = nBits == 64 ? 64 : 32;
    m_byMajor = nBits == 64 ? 3 : 2;
    m_byMinor = nBits == 64 ? 0 : 8;
}

void CSmbiosWriter::SetVersion(unsigned char byMajor, unsigned char byMinor)
{
    m_byMajor = byMajor;
    m_byMinor = byMinor;
}

void CSmbiosWriter::OverrideTableLength(unsigned short wLength)
{
    // The separate flag lets 0 be a forced value as well.
    m_bTableLengthSet = 1;
    m_wTableLength = wLength;
}

void CSmbiosWriter::OverrideMaxTableSize(unsigned long ulMaxSize)
{
    m_bMaxTableSizeSet = 1;
    m_ulMaxTableSize = ulMaxSize;
}

void CSmbiosWriter::OverrideNumStructures(unsigned short wCount)
{
    m_bNumStructuresSet = 1;
    m_wNumStructures = wCount;
}

void CSmbiosWriter::OverrideChecksum(unsigned char byChecksum)
{
    m_bChecksumSet = 1;
    m_byChecksum = byChecksum;
}

void CSmbiosWriter::OverrideIntermediateChecksum(unsigned char byChecksum)
{
    m_bIntermediateChecksumSet = 1;
    m_byIntermediateChecksum = byChecksum;
}

std::vector<unsigned char> CSmbiosWriter::BuildTable() const
{
    std::vector<unsigned char> table;
    for (const std::vector<unsigned char>& structure : m_structures)
        table.insert(table.end(), structure.begin(), structure.end());
    return table;
}

std::vector<unsigned char> CSmbiosWriter::BuildEntryPoint() const
{
    return m_nEntryKind == 64 ? BuildEntryPoint64() : BuildEntryPoint32();
}

std::vector<unsigned char> CSmbiosWriter::BuildEntryPoint64() const
{
    size_t nTableLength = 0;
    for (const std::vector<unsigned char>& structure : m_structures)
        nTableLength += structure.size();

    std::vector<unsigned char> eps(ENTRY_POINT_64_LENGTH, 0);
    memcpy(eps.data(), "_SM3_", 5);
    eps[6] = ENTRY_POINT_64_LENGTH;
    eps[7] = m_byMajor;
    eps[8] = m_byMinor;
    eps[9] = 0;  // docrev
    eps[10] = 1; // entry point revision: 3.0
    // offset 11: reserved
    PutDword(eps, 12, m_bMaxTableSizeSet ? m_ulMaxTableSize : (nTableLength & 0xFFFFFFFFUL));
    PutDword(eps, 16, m_ulTableAddress & 0xFFFFFFFFUL);
    // Widening before the shift keeps it defined where unsigned long has only 32 bits.
    PutDword(eps, 20,
             static_cast<unsigned long>(static_cast<unsigned long long>(m_ulTableAddress) >> 32));
    // Computed last, while byte 5 is still zero; a field stored after this would spoil the sum.
    eps[5] = m_bChecksumSet ? m_byChecksum : ChecksumOf(eps, 0, ENTRY_POINT_64_LENGTH);
    return eps;
}

std::vector<unsigned char> CSmbiosWriter::BuildEntryPoint32() const
{
    size_t nTableLength = 0;
    size_t nLargest = 0;
    for (const std::vector<unsigned char>& structure : m_structures)
    {
        nTableLength += structure.size();
        if (structure.size() > nLargest)
            nLargest = structure.size();
    }

    std::vector<unsigned char> eps(ENTRY_POINT_LENGTH, 0);
    memcpy(eps.data(), "_SM_", 4);
    eps[5] = ENTRY_POINT_LENGTH;
    eps[6] = m_byMajor;
    eps[7] = m_byMinor;
    // Clamped, not masked: a size of 0x10000 would otherwise be stored as 0.
    PutWord(eps, 8, nLargest > 0xFFFF ? 0xFFFF : nLargest); // maximum structure size
    // offset 10: entry point revision 0; 11..15: formatted area, zero
    memcpy(eps.data() + 16, "_DMI_", 5);
    PutWord(eps, 22, m_bTableLengthSet ? m_wTableLength : (nTableLength & 0xFFFF));
    PutDword(eps, 24, m_ulTableAddress);
    PutWord(eps, 28, m_bNumStructuresSet ? m_wNumStructures : (m_structures.size() & 0xFFFF));
    // The version once more, one digit per nibble: 2.8 gives 0x28.
    eps[30] = static_cast<unsigned char>(((m_byMajor & 0x0F) << 4) | (m_byMinor & 0x0F));
    // The intermediate checksum covers bytes 16..30, the main one all 31 bytes.
    eps[21] = m_bIntermediateChecksumSet ? m_byIntermediateChecksum
                                         : ChecksumOf(eps, 16, ENTRY_POINT_LENGTH);
    // Has to follow the intermediate checksum, because byte 21 is part of this sum.
    eps[4] = m_bChecksumSet ? m_byChecksum : ChecksumOf(eps, 0, ENTRY_POINT_LENGTH);
    return eps;
}

int CSmbiosWriter::WriteToBuffer(std::vector<unsigned char>& memory, unsigned long ulBase) const
{
    std::vector<unsigned char> table = BuildTable();
    std::vector<unsigned char> eps = BuildEntryPoint();
    // 0xFFFF is the most the 16-bit length field of the 32-bit entry point can state. The limit
    // holds for the 64-bit kind too.
    if (table.size() > MAX_TABLE_LENGTH)
        return 0;
    const unsigned long long ullEnd = static_cast<unsigned long long>(ulBase) + memory.size();
    // Both ranges are checked before either copy, so a refused call leaves the buffer unchanged.
    if (m_ulTableAddress < ulBase || m_ulTableAddress + table.size() > ullEnd ||
        m_ulEntryAddress < ulBase || m_ulEntryAddress + eps.size() > ullEnd)
        return 0;
    memcpy(memory.data() + (m_ulTableAddress - ulBase), table.data(), table.size());
    memcpy(memory.data() + (m_ulEntryAddress - ulBase), eps.data(), eps.size());
    return 1;
}

int CSmbiosWriter::WriteToPhysmem(CPhysmemFile& physmem) const
{
    std::vector<unsigned char> table = BuildTable();
    std::vector<unsigned char> eps = BuildEntryPoint();
    if (table.size() > MAX_TABLE_LENGTH)
        return 0;
    // The && skips the entry point when the table write fails, so no new entry point leads to a
    // table that was not written.
    return physmem.Write(m_ulTableAddress, table.data(), table.size()) &&
           physmem.Write(m_ulEntryAddress, eps.data(), eps.size());
}

int CSmbiosWriter::WriteToPhysmem(const std::string& sPhysmemPath) const
{
    CPhysmemFile physmem;
    std::string sWhy;
    if (!physmem.Open(sPhysmemPath, 1, sWhy))
        return 0;
    return WriteToPhysmem(physmem);
}
