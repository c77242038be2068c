#include "SMBIOS.h"

#include "ByteOrder.h"
#include "FileIo.h"
#include "System.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace
{
typedef std::unique_ptr<unsigned char[]> BUFFER;

// The firmware window that holds the entry points: 0xF0000 up to 1 MiB.
const unsigned long SMBIOS_WINDOW_ADDRESS = 0xF0000UL;
const int SMBIOS_WINDOW_SIZE = 65536;
const char SMBIOS_ANCHOR[4] = {'_', 'S', 'M', '_'};
const char SMBIOS3_ANCHOR[5] = {'_', 'S', 'M', '3', '_'};
// The search covers window offsets 0..65531: an anchor in the last four bytes is not seen.
const int SMBIOS_LAST_ANCHOR_OFFSET = SMBIOS_WINDOW_SIZE - 5;
// "_SM3_" is one byte longer: offsets 0..65531 as well, the last place it fits.
const int SMBIOS3_LAST_ANCHOR_OFFSET = SMBIOS_WINDOW_SIZE - 5;
// The lengths a 64-bit entry point may give itself: its fields, up to the largest entry
// point the kernel keeps.
const unsigned SMBIOS3_MIN_LENGTH = sizeof(CSMBIOS::_SMBIOS3EntryPoint);
const unsigned SMBIOS3_MAX_LENGTH = 32;
// The fields the reader takes from a 32-bit entry point end at the structure count; the
// kernel's copy of an SMBIOS 2.1 entry point may be one byte short of the whole 31.
const size_t SMBIOS_FIELDS_LENGTH = offsetof(CSMBIOS::_SMBIOSEntryPoint, wNumStructures) + 2;
// Each of the kernel's files is read in one go: the entry point file holds one entry point.
const int SYSFS_ENTRY_POINT_CAPACITY = 32;

// Where one source led: whether it had an entry point, and the table copy behind it.
struct FOUND
{
    int bEntry = 0;
    CSMBIOSTable table;
    const char* szSource = CSMBIOS::SOURCE_NONE;
};

int ReadThroughSystem(void*, unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
{
    CSystem system;
    return system.ReadPhysicalMemory(dwAddress, pBuffer, nBufSize);
}

int ReadThroughFile(void*, const char* szPath, unsigned char* pBuffer, int nBufSize)
{
    int nFd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return -1;
    int nErrno = 0;
    const size_t nDone =
        DvkReadAll(nFd, pBuffer, nBufSize > 0 ? static_cast<size_t>(nBufSize) : 0, &nErrno);
    close(nFd);
    return nErrno != 0 ? -1 : static_cast<int>(nDone);
}

// nLength bytes of physical memory at ullAddress, or none when the range reaches past what
// the reader maps, or the read fails.
BUFFER ReadPhysicalTable(PFNREADPHYSICAL pfnRead, void* pContext, unsigned long long ullAddress,
                         size_t nLength)
{
    if (nLength == 0 || nLength > static_cast<size_t>(INT_MAX) ||
        ullAddress > CSMBIOS::MAPPABLE_END - nLength ||
        ullAddress + nLength - 1 > static_cast<unsigned long long>(ULONG_MAX))
        return nullptr;
    BUFFER pTable(new unsigned char[nLength]());
    if (!pfnRead(pContext, static_cast<unsigned long>(ullAddress), pTable.get(),
                 static_cast<int>(nLength)))
        return nullptr;
    return pTable;
}

// How much of a table behind a 64-bit entry point is copied.
size_t Table64Length(uint32_t dwMaxSize)
{
    return dwMaxSize < CSMBIOS::MAX_TABLE_COPY ? dwMaxSize : CSMBIOS::MAX_TABLE_COPY;
}

// 1 when the bytes at pEntry (nAvailable of them readable) are a 64-bit entry point the
// reader takes: anchor, a length from 24 to 32 within what is readable, checksum 0.
int IsEntryPoint64(const unsigned char* pEntry, size_t nAvailable)
{
    if (nAvailable < SMBIOS3_MIN_LENGTH ||
        memcmp(pEntry, SMBIOS3_ANCHOR, sizeof(SMBIOS3_ANCHOR)) != 0)
        return 0;
    const unsigned nLength = pEntry[offsetof(CSMBIOS::_SMBIOS3EntryPoint, byLength)];
    if (nLength < SMBIOS3_MIN_LENGTH || nLength > SMBIOS3_MAX_LENGTH || nLength > nAvailable)
        return 0;
    unsigned char bySum = 0;
    for (unsigned i = 0; i < nLength; i++)
        bySum = static_cast<unsigned char>(bySum + pEntry[i]);
    return bySum == 0;
}

// The offset of the first nAnchor bytes equal to pAnchor that start at nFrom..nLast of the
// window, or -1. Found by their first byte, which is rare in the window, then compared.
int FindAnchor(const unsigned char* pWindow, int nFrom, int nLast, const char* pAnchor,
               size_t nAnchor)
{
    int nAt = nFrom;
    while (nAt <= nLast)
    {
        const void* pFirst = memchr(pWindow + nAt, pAnchor[0],
                                    static_cast<size_t>(nLast) - static_cast<size_t>(nAt) + 1);
        if (pFirst == nullptr)
            return -1;
        nAt = static_cast<int>(static_cast<const unsigned char*>(pFirst) - pWindow);
        if (memcmp(pWindow + nAt, pAnchor, nAnchor) == 0)
            return nAt;
        nAt++;
    }
    return -1;
}

// Source 1: the first "_SM_" in the window, taken as it is (no checksum). An entry point
// cut by the window's end has no usable table; nor has a table that would reach past
// what the reader maps.
FOUND FindEntryPoint32(const unsigned char* pWindow, PFNREADPHYSICAL pfnRead, void* pContext)
{
    FOUND found;
    // The anchor may sit at any byte offset (no paragraph alignment).
    const int nFound =
        FindAnchor(pWindow, 0, SMBIOS_LAST_ANCHOR_OFFSET, SMBIOS_ANCHOR, sizeof(SMBIOS_ANCHOR));
    if (nFound < 0)
        return found;
    found.bEntry = 1;
    found.szSource = CSMBIOS::SOURCE_ENTRY_32;
    if (SMBIOS_WINDOW_SIZE - nFound < static_cast<int>(sizeof(CSMBIOS::_SMBIOSEntryPoint)))
        return found;

    const unsigned char* pEPS = pWindow + nFound;
    const uint16_t wSTLength = DvkLoadLE16(pEPS + offsetof(CSMBIOS::_SMBIOSEntryPoint, wSTLength));
    const uint32_t dwSTAddr = DvkLoadLE32(pEPS + offsetof(CSMBIOS::_SMBIOSEntryPoint, dwSTAddr));
    const uint16_t wCount =
        DvkLoadLE16(pEPS + offsetof(CSMBIOS::_SMBIOSEntryPoint, wNumStructures));
    // An empty table or a failed read leaves no table: the getters answer empty.
    BUFFER pTable = ReadPhysicalTable(pfnRead, pContext, dwSTAddr, wSTLength);
    if (pTable != nullptr)
        found.table = CSMBIOSTable(std::move(pTable), wSTLength, wCount, 0);
    return found;
}

// Source 2: the first "_SM3_" in the window that is a whole 64-bit entry point with a
// right checksum; others are passed over.
FOUND FindEntryPoint64(const unsigned char* pWindow, PFNREADPHYSICAL pfnRead, void* pContext)
{
    FOUND found;
    for (int i = 0; (i = FindAnchor(pWindow, i, SMBIOS3_LAST_ANCHOR_OFFSET, SMBIOS3_ANCHOR,
                                    sizeof(SMBIOS3_ANCHOR))) >= 0;
         i++)
    {
        if (!IsEntryPoint64(pWindow + i, static_cast<size_t>(SMBIOS_WINDOW_SIZE - i)))
            continue;
        const unsigned char* pEPS = pWindow + i;
        found.bEntry = 1;
        found.szSource = CSMBIOS::SOURCE_ENTRY_64;
        const size_t nLength =
            Table64Length(DvkLoadLE32(pEPS + offsetof(CSMBIOS::_SMBIOS3EntryPoint, dwSTMaxSize)));
        const uint64_t qwSTAddr =
            DvkLoadLE64(pEPS + offsetof(CSMBIOS::_SMBIOS3EntryPoint, qwSTAddr));
        BUFFER pTable = ReadPhysicalTable(pfnRead, pContext, qwSTAddr, nLength);
        if (pTable != nullptr)
            found.table = CSMBIOSTable(std::move(pTable), nLength, ULONG_MAX, 1);
        return found;
    }
    return found;
}

// Source 3: the kernel's copy of the entry point, either kind, and the table from the DMI
// file (the entry point's address is not used). The table is what the file holds, up to the
// length the entry point gives.
FOUND FindSysfsTables(PFNREADFILE pfnReadFile, void* pContext)
{
    FOUND found;
    unsigned char abyEntry[SYSFS_ENTRY_POINT_CAPACITY] = {};
    const int nEntry =
        pfnReadFile(pContext, CSMBIOS::SYSFS_ENTRY_POINT_PATH, abyEntry, sizeof(abyEntry));
    if (nEntry < static_cast<int>(sizeof(SMBIOS_ANCHOR)))
        return found;
    size_t nLength = 0;
    unsigned long ulMaxStructures = 0;
    int bEndsAtEndOfTable = 0;
    if (memcmp(abyEntry, SMBIOS_ANCHOR, sizeof(SMBIOS_ANCHOR)) == 0)
    {
        found.bEntry = 1;
        found.szSource = CSMBIOS::SOURCE_SYSFS;
        if (static_cast<size_t>(nEntry) < SMBIOS_FIELDS_LENGTH)
            return found;
        nLength = DvkLoadLE16(abyEntry + offsetof(CSMBIOS::_SMBIOSEntryPoint, wSTLength));
        ulMaxStructures =
            DvkLoadLE16(abyEntry + offsetof(CSMBIOS::_SMBIOSEntryPoint, wNumStructures));
    }
    else if (IsEntryPoint64(abyEntry, static_cast<size_t>(nEntry)))
    {
        found.bEntry = 1;
        found.szSource = CSMBIOS::SOURCE_SYSFS;
        nLength = Table64Length(
            DvkLoadLE32(abyEntry + offsetof(CSMBIOS::_SMBIOS3EntryPoint, dwSTMaxSize)));
        ulMaxStructures = ULONG_MAX;
        bEndsAtEndOfTable = 1;
    }
    else
    {
        return found;
    }
    if (nLength == 0)
        return found;
    BUFFER pTable(new unsigned char[nLength]());
    const int nRead =
        pfnReadFile(pContext, CSMBIOS::SYSFS_TABLE_PATH, pTable.get(), static_cast<int>(nLength));
    if (nRead > 0)
        found.table = CSMBIOSTable(std::move(pTable), static_cast<size_t>(nRead), ulMaxStructures,
                                   bEndsAtEndOfTable);
    return found;
}
} // namespace

CSMBIOS::CSMBIOS() : CSMBIOS(ReadThroughSystem, ReadThroughFile, nullptr) {}

CSMBIOS::CSMBIOS(PFNREADPHYSICAL pfnRead, void* pContext) : CSMBIOS(pfnRead, nullptr, pContext) {}

CSMBIOS::CSMBIOS(PFNREADPHYSICAL pfnRead, PFNREADFILE pfnReadFile, void* pContext)
    : m_bExists(0), m_szSource(SOURCE_NONE)
{
    BUFFER pWindow(new unsigned char[SMBIOS_WINDOW_SIZE]());
    const int bWindow = pfnRead(pContext, SMBIOS_WINDOW_ADDRESS, pWindow.get(), SMBIOS_WINDOW_SIZE);

    // Each source is asked only when the ones before gave no BIOS information structure.
    FOUND first;
    for (int nSource = 0; nSource < 3; nSource++)
    {
        FOUND found;
        if (nSource == 0 && bWindow)
            found = FindEntryPoint32(pWindow.get(), pfnRead, pContext);
        else if (nSource == 1 && bWindow)
            found = FindEntryPoint64(pWindow.get(), pfnRead, pContext);
        else if (nSource == 2 && pfnReadFile != nullptr)
            found = FindSysfsTables(pfnReadFile, pContext);
        if (!found.bEntry)
            continue;
        if (found.table.GetRecordByType(0) != nullptr)
        {
            first = std::move(found);
            break;
        }
        if (!first.bEntry)
            first = std::move(found);
    }
    m_bExists = first.bEntry;
    m_szSource = first.szSource;
    m_table = std::move(first.table);
}

CStr CSMBIOS::GetProductName()
{
    return m_table.GetStringField(1, offsetof(_SMBIOS_SYSTEM_INFORMATION, byProductName));
}

CStr CSMBIOS::GetROMName()
{
    return m_table.GetStringField(0, offsetof(_SMBIOS_BIOS_INFORMATION, byBIOSVersion));
}

CStr CSMBIOS::GetROMDate()
{
    return m_table.GetStringField(0, offsetof(_SMBIOS_BIOS_INFORMATION, byReleaseDate));
}
