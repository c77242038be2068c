/* Builds the SMBIOS tables of a simulated machine: the structure table and the entry point
 * that leads to it, either the 31-byte 32-bit one with the "_SM_" anchor (SMBIOS 2.x) or the
 * 24-byte 64-bit one with the "_SM3_" anchor (SMBIOS 3.0). Besides well-formed tables it
 * makes the odd ones tests need: raw structures, a patched byLength, wrong checksums and
 * overridden table length, maximum size or structure count. */
#ifndef DVK_SMBIOSWRITER_H
#define DVK_SMBIOSWRITER_H

#include <string>
#include <vector>

class CPhysmemFile;

class CSmbiosWriter
{
public:
    static constexpr unsigned long ENTRY_POINT_LENGTH = 31;
    static constexpr unsigned long ENTRY_POINT_64_LENGTH = 24;
    // Where a machine made by dvksim init has its tables.
    static constexpr unsigned long DEFAULT_ENTRY_ADDRESS = 0xF5B10;
    static constexpr unsigned long DEFAULT_TABLE_ADDRESS = 0xE1010;
    static constexpr unsigned long MAX_TABLE_LENGTH = 0xFFFF;

    CSmbiosWriter();

    // Table content, in table order. Each Add returns the structure's index.
    // A structure from a type, the formatted area after the 4-byte header, and its string
    // set (empty: the two NUL bytes of a structure without strings).
    int AddStructure(unsigned char byType, const std::vector<unsigned char>& body,
                     const std::vector<std::string>& strings);
    // Type 0; empty texts get string number 0.
    int AddBiosInformation(const std::string& sVendor, const std::string& sVersion,
                           const std::string& sReleaseDate);
    // Type 1; empty texts get string number 0.
    int AddSystemInformation(const std::string& sManufacturer, const std::string& sProductName);
    // Type 127.
    int AddEndOfTable();
    // Bytes taken into the table as they are and counted as one structure.
    int AddRawStructure(const std::vector<unsigned char>& bytes);
    // Patches byte 1 (byLength) of a structure made by one of the Adds. 0 for a bad index.
    int SetStructureLength(int nIndex, unsigned char byLength);

    // Entry point.
    // 32 (the default, version 2.8) or 64 (version 3.0); SetVersion after it changes the
    // version.
    void SetEntryKind(int nBits);
    int EntryKind() const { return m_nEntryKind; }
    void SetEntryAddress(unsigned long ulAddress) { m_ulEntryAddress = ulAddress; }
    void SetTableAddress(unsigned long ulAddress) { m_ulTableAddress = ulAddress; }
    void SetVersion(unsigned char byMajor, unsigned char byMinor);
    void OverrideTableLength(unsigned short wLength);   // 32-bit entry point
    void OverrideMaxTableSize(unsigned long ulMaxSize); // 64-bit entry point
    void OverrideNumStructures(unsigned short wCount);
    void OverrideChecksum(unsigned char byChecksum);
    void OverrideIntermediateChecksum(unsigned char byChecksum);
    unsigned long EntryAddress() const { return m_ulEntryAddress; }
    unsigned long TableAddress() const { return m_ulTableAddress; }

    // The structure table and the entry point bytes (31 or 24) as they are written.
    std::vector<unsigned char> BuildTable() const;
    std::vector<unsigned char> BuildEntryPoint() const;

    // Writes the table at its address and then the entry point at its address, into a
    // buffer that holds physical memory from ulBase on, or into a physmem file. 0 when a
    // part falls outside, or the table is longer than MAX_TABLE_LENGTH.
    int WriteToBuffer(std::vector<unsigned char>& memory, unsigned long ulBase) const;
    int WriteToPhysmem(CPhysmemFile& physmem) const;
    int WriteToPhysmem(const std::string& sPhysmemPath) const;

private:
    int AddBytes(const std::vector<unsigned char>& bytes);
    static unsigned char InternString(std::vector<std::string>& strings, const std::string& sText);

    std::vector<unsigned char> BuildEntryPoint32() const;
    std::vector<unsigned char> BuildEntryPoint64() const;

    std::vector<std::vector<unsigned char>> m_structures;
    int m_nEntryKind;
    unsigned long m_ulEntryAddress;
    unsigned long m_ulTableAddress;
    unsigned char m_byMajor;
    unsigned char m_byMinor;
    int m_bTableLengthSet;
    unsigned short m_wTableLength;
    int m_bMaxTableSizeSet;
    unsigned long m_ulMaxTableSize;
    int m_bNumStructuresSet;
    unsigned short m_wNumStructures;
    int m_bChecksumSet;
    unsigned char m_byChecksum;
    int m_bIntermediateChecksumSet;
    unsigned char m_byIntermediateChecksum;
};

#endif
