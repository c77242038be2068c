#include "SMBIOS.h"

#include "System.h"

#include <cstring>

namespace
{
// The firmware window that holds the entry point: 0xF0000 up to 1 MiB.
const unsigned long SMBIOS_WINDOW_ADDRESS = 0xF0000UL;
const int SMBIOS_WINDOW_SIZE = 65536;
const char SMBIOS_ANCHOR[4] = {'_', 'S', 'M', '_'};
// The search covers window offsets 0..65531: an anchor in the last four bytes is not seen.
const int SMBIOS_LAST_ANCHOR_OFFSET = SMBIOS_WINDOW_SIZE - 5;

int ReadThroughSystem(void*, unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
{
    CSystem system;
    return system.ReadPhysicalMemory(dwAddress, pBuffer, nBufSize);
}

// Little-endian fields, read byte by byte: the records are packed and unaligned.
uint16_t ReadWord(const unsigned char* pField)
{
    return static_cast<uint16_t>(pField[0] | (pField[1] << 8));
}

uint32_t ReadDword(const unsigned char* pField)
{
    return static_cast<uint32_t>(pField[0]) | (static_cast<uint32_t>(pField[1]) << 8) |
           (static_cast<uint32_t>(pField[2]) << 16) | (static_cast<uint32_t>(pField[3]) << 24);
}

// Offset just past the NUL of the string at nOffset, or 0 when the table ends
// first (a string always has at least its NUL, so 0 is never a valid answer).
size_t SkipString(const unsigned char* pTable, size_t nLength, size_t nOffset)
{
    while (nOffset < nLength && pTable[nOffset] != 0)
        nOffset++;
    return nOffset < nLength ? nOffset + 1 : 0;
}
} // namespace

CSMBIOS::CSMBIOS() : CSMBIOS(ReadThroughSystem, nullptr) {}

CSMBIOS::CSMBIOS(PFNREADPHYSICAL pfnRead, void* pContext)
    : m_pBuffer(nullptr), m_pEPS(nullptr), m_pRecordBase(nullptr), m_bExists(0)
{
    m_pBuffer = new unsigned char[SMBIOS_WINDOW_SIZE]();
    if (!pfnRead(pContext, SMBIOS_WINDOW_ADDRESS, m_pBuffer, SMBIOS_WINDOW_SIZE))
        return;

    // The anchor may sit at any byte offset (no paragraph alignment).
    int nFound = -1;
    for (int i = 0; i <= SMBIOS_LAST_ANCHOR_OFFSET; i++)
    {
        if (memcmp(m_pBuffer + i, SMBIOS_ANCHOR, sizeof(SMBIOS_ANCHOR)) == 0)
        {
            nFound = i;
            break;
        }
    }
    if (nFound < 0)
        return;

    // The copy takes only what lies in the window; the rest of it stays zero.
    m_bExists = 1;
    m_pEPS = new _SMBIOSEntryPoint();
    const int nInWindow = SMBIOS_WINDOW_SIZE - nFound;
    const bool bWhole = nInWindow >= static_cast<int>(sizeof(_SMBIOSEntryPoint));
    memcpy(m_pEPS, m_pBuffer + nFound,
           bWhole ? sizeof(_SMBIOSEntryPoint) : static_cast<size_t>(nInWindow));
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    // An entry point cut by the window's end cannot be used: no table.
    if (!bWhole)
        return;

    const unsigned char* pEPS = reinterpret_cast<const unsigned char*>(m_pEPS);
    const uint16_t wSTLength = ReadWord(pEPS + offsetof(_SMBIOSEntryPoint, wSTLength));
    const uint32_t dwSTAddr = ReadDword(pEPS + offsetof(_SMBIOSEntryPoint, dwSTAddr));
    m_pBuffer = new unsigned char[wSTLength > 0 ? wSTLength : 1]();
    // An empty table or a failed read leaves no table: the getters answer empty.
    if (wSTLength > 0 && pfnRead(pContext, dwSTAddr, m_pBuffer, wSTLength))
        m_pRecordBase = m_pBuffer;
}

CSMBIOS::~CSMBIOS()
{
    delete[] m_pBuffer;
    delete m_pEPS;
}

size_t CSMBIOS::TableLength() const
{
    if (!m_bExists || m_pRecordBase == nullptr)
        return 0;
    const unsigned char* pEPS = reinterpret_cast<const unsigned char*>(m_pEPS);
    return ReadWord(pEPS + offsetof(_SMBIOSEntryPoint, wSTLength));
}

unsigned char* CSMBIOS::GetRecordByType(int nType)
{
    const size_t nTable = TableLength();
    if (nTable == 0)
        return nullptr;
    const unsigned char* pEPS = reinterpret_cast<const unsigned char*>(m_pEPS);
    const unsigned nStructures = ReadWord(pEPS + offsetof(_SMBIOSEntryPoint, wNumStructures));

    size_t nOffset = 0;
    for (unsigned n = 0; n < nStructures; n++)
    {
        // The header must lie in the table and cover at least itself; a
        // byLength of 0 on the type asked for also ends the search.
        if (nOffset + sizeof(_SMBIOS_HEADER) > nTable)
            return nullptr;
        const unsigned nThisType = m_pRecordBase[nOffset + offsetof(_SMBIOS_HEADER, byType)];
        const size_t nFormatted = m_pRecordBase[nOffset + offsetof(_SMBIOS_HEADER, byLength)];
        if (nFormatted < sizeof(_SMBIOS_HEADER) || nOffset + nFormatted > nTable)
            return nullptr;
        if (static_cast<int>(nThisType) == nType)
            return m_pRecordBase + nOffset;

        // Past the formatted area, then the string set.
        nOffset += nFormatted;
        if (nOffset >= nTable)
            return nullptr;
        if (m_pRecordBase[nOffset] == 0)
        {
            // No strings: two NUL bytes.
            nOffset += 2;
            continue;
        }
        while (nOffset < nTable && m_pRecordBase[nOffset] != 0)
        {
            nOffset = SkipString(m_pRecordBase, nTable, nOffset);
            if (nOffset == 0)
                return nullptr;
        }
        if (nOffset >= nTable)
            return nullptr;
        nOffset++; // the set's terminating NUL
    }
    return nullptr;
}

CStr CSMBIOS::GetString(unsigned char* pRecord, int nStringNum)
{
    const size_t nTable = TableLength();
    if (pRecord == nullptr || nStringNum <= 0 || nTable == 0)
        return CStr();
    size_t nOffset =
        static_cast<size_t>(pRecord - m_pRecordBase) + pRecord[offsetof(_SMBIOS_HEADER, byLength)];
    // A NUL where a string should start ends the set: the number is past the
    // last string (or the set is empty).
    for (int i = 1; i < nStringNum; i++)
    {
        if (nOffset >= nTable || m_pRecordBase[nOffset] == 0)
            return CStr();
        nOffset = SkipString(m_pRecordBase, nTable, nOffset);
        if (nOffset == 0)
            return CStr();
    }
    if (nOffset >= nTable || m_pRecordBase[nOffset] == 0)
        return CStr();
    // A string without its NUL inside the table is not taken.
    if (SkipString(m_pRecordBase, nTable, nOffset) == 0)
        return CStr();
    return CStr(reinterpret_cast<const char*>(m_pRecordBase + nOffset));
}

CStr CSMBIOS::GetStringField(unsigned char* pRecord, size_t nFieldOffset)
{
    if (pRecord == nullptr)
        return CStr();
    // A field beyond the structure's formatted area holds no string.
    if (nFieldOffset >= pRecord[offsetof(_SMBIOS_HEADER, byLength)])
        return CStr();
    return GetString(pRecord, pRecord[nFieldOffset]);
}

CStr CSMBIOS::GetProductName()
{
    return GetStringField(GetRecordByType(1), offsetof(_SMBIOS_SYSTEM_INFORMATION, byProductName));
}

CStr CSMBIOS::GetROMName()
{
    return GetStringField(GetRecordByType(0), offsetof(_SMBIOS_BIOS_INFORMATION, byBIOSVersion));
}

CStr CSMBIOS::GetROMDate()
{
    return GetStringField(GetRecordByType(0), offsetof(_SMBIOS_BIOS_INFORMATION, byReleaseDate));
}
