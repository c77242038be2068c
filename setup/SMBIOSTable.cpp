#include "SMBIOSTable.h"

#include <utility>

namespace
{
// Bytes of every structure's header: type, length, 16-bit handle.
const size_t HEADER_LENGTH = 4;
const size_t TYPE_OFFSET = 0;
const size_t LENGTH_OFFSET = 1;

// Offset just past the NUL of the string at nOffset, or 0 when the table ends
// first (a string always has at least its NUL, so 0 is never a valid answer).
size_t SkipString(const unsigned char* pTable, size_t nLength, size_t nOffset)
{
    while (nOffset < nLength && pTable[nOffset] != 0)
        nOffset++;
    return nOffset < nLength ? nOffset + 1 : 0;
}
} // namespace

CSMBIOSTable::CSMBIOSTable() : m_nLength(0), m_ulMaxStructures(0), m_bEndsAtEndOfTable(0) {}

CSMBIOSTable::CSMBIOSTable(std::unique_ptr<unsigned char[]> pData, size_t nLength,
                           unsigned long ulMaxStructures, int bEndsAtEndOfTable)
    : m_pData(std::move(pData)), m_nLength(nLength), m_ulMaxStructures(ulMaxStructures),
      m_bEndsAtEndOfTable(bEndsAtEndOfTable)
{
}

const unsigned char* CSMBIOSTable::GetRecordByType(int nType) const
{
    const size_t nTable = GetLength();
    if (nTable == 0)
        return nullptr;
    const unsigned char* pTable = m_pData.get();

    size_t nOffset = 0;
    for (unsigned long n = 0; n < m_ulMaxStructures; n++)
    {
        // The header must lie in the table and cover at least itself; a
        // byLength of 0 on the type asked for also ends the search.
        if (nOffset + HEADER_LENGTH > nTable)
            return nullptr;
        const int nThisType = pTable[nOffset + TYPE_OFFSET];
        const size_t nFormatted = pTable[nOffset + LENGTH_OFFSET];
        if (nFormatted < HEADER_LENGTH || nOffset + nFormatted > nTable)
            return nullptr;
        if (nThisType == nType)
            return pTable + nOffset;
        if (m_bEndsAtEndOfTable && nThisType == END_OF_TABLE_TYPE)
            return nullptr;

        // Past the formatted area, then the string set.
        nOffset += nFormatted;
        if (nOffset >= nTable)
            return nullptr;
        if (pTable[nOffset] == 0)
        {
            // No strings: two NUL bytes.
            nOffset += 2;
            continue;
        }
        while (nOffset < nTable && pTable[nOffset] != 0)
        {
            nOffset = SkipString(pTable, nTable, nOffset);
            if (nOffset == 0)
                return nullptr;
        }
        if (nOffset >= nTable)
            return nullptr;
        nOffset++; // the set's terminating NUL
    }
    return nullptr;
}

CStr CSMBIOSTable::GetString(const unsigned char* pRecord, int nStringNum) const
{
    const size_t nTable = GetLength();
    if (pRecord == nullptr || nStringNum <= 0 || nTable == 0)
        return CStr();
    const unsigned char* pTable = m_pData.get();
    size_t nOffset = static_cast<size_t>(pRecord - pTable) + pRecord[LENGTH_OFFSET];
    // A NUL where a string should start ends the set: the number is past the
    // last string (or the set is empty).
    for (int i = 1; i < nStringNum; i++)
    {
        if (nOffset >= nTable || pTable[nOffset] == 0)
            return CStr();
        nOffset = SkipString(pTable, nTable, nOffset);
        if (nOffset == 0)
            return CStr();
    }
    if (nOffset >= nTable || pTable[nOffset] == 0)
        return CStr();
    // A string without its NUL inside the table is not taken.
    if (SkipString(pTable, nTable, nOffset) == 0)
        return CStr();
    return CStr(reinterpret_cast<const char*>(pTable + nOffset));
}

CStr CSMBIOSTable::GetStringField(int nType, size_t nFieldOffset) const
{
    const unsigned char* pRecord = GetRecordByType(nType);
    if (pRecord == nullptr)
        return CStr();
    // A field beyond the structure's formatted area holds no string.
    if (nFieldOffset >= pRecord[LENGTH_OFFSET])
        return CStr();
    return GetString(pRecord, pRecord[nFieldOffset]);
}
