// CSMBIOSTable: one copy of an SMBIOS structure table and the walk over it. Firmware
// data is not trusted: the walk and the string lookup never leave the copy, and a
// malformed table gives no structure or an empty string, whichever entry point or
// file the table came from.
#ifndef DVK_SMBIOSTABLE_H
#define DVK_SMBIOSTABLE_H

#include "Str.h"

#include <cstddef>
#include <memory>

class CSMBIOSTable
{
public:
    // Structure type that ends a table behind a 64-bit entry point.
    static constexpr int END_OF_TABLE_TYPE = 127;

    // No table: every lookup gives nothing.
    CSMBIOSTable();
    // Takes over the nLength bytes at pData. The walk visits at most ulMaxStructures
    // structures (the 32-bit entry point's count) and, when bEndsAtEndOfTable, stops at
    // the first structure of type 127 (tables behind a 64-bit entry point have no count).
    CSMBIOSTable(std::unique_ptr<unsigned char[]> pData, size_t nLength,
                 unsigned long ulMaxStructures, int bEndsAtEndOfTable);
    CSMBIOSTable(CSMBIOSTable&&) = default;
    CSMBIOSTable& operator=(CSMBIOSTable&&) = default;

    // 1 when a table copy of at least one byte is held.
    int HasTable() const { return m_pData != nullptr && m_nLength > 0 ? 1 : 0; }
    size_t GetLength() const { return HasTable() ? m_nLength : 0; }

    // The first structure of type nType, or null. A structure whose header does not fit,
    // whose byLength is below 4 or whose formatted area runs past the table ends the walk.
    const unsigned char* GetRecordByType(int nType) const;
    // String nStringNum (1-based) of pRecord's string set; empty for 0, for a number past
    // the last string and for a string without its NUL in the table.
    CStr GetString(const unsigned char* pRecord, int nStringNum) const;
    // The string whose number the first structure of type nType holds at nFieldOffset;
    // empty when there is no such structure or the field lies beyond its formatted area.
    CStr GetStringField(int nType, size_t nFieldOffset) const;

private:
    std::unique_ptr<unsigned char[]> m_pData;
    size_t m_nLength;
    unsigned long m_ulMaxStructures;
    int m_bEndsAtEndOfTable;
};

#endif
