// Fuzz target: the SMBIOS reader over a firmware window, a structure table and the kernel's
// two files taken from the input instead of physical memory and /sys: the search for both
// kinds of entry point, the order of the three sources, the table copies, the structure walk
// and the string lookup behind the three getters.
#include "FuzzInput.h"
#include "SMBIOS.h"

#include <algorithm>
#include <cstring>
#include <string.h>

namespace
{

// Physical memory and the kernel's files as the input describes them.
struct FUZZ_MEMORY
{
    uint8_t byFlags;
    std::vector<unsigned char> window; // the 64 KiB at 0xF0000
    const uint8_t* pEntry;             // the kernel's entry point file
    size_t nEntry;
    const uint8_t* pTable; // the memory at any other address, and the kernel's table file
    size_t nTable;
    int nReads;
    int nFileReads;
};

int ReadFuzzMemory(void* pContext, unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
{
    FUZZ_MEMORY* pMemory = static_cast<FUZZ_MEMORY*>(pContext);
    pMemory->nReads++;
    DVK_FUZZ_CHECK(nBufSize > 0);
    const size_t nWanted = size_t(nBufSize);
    // Nothing at or beyond 4 GiB is ever asked for.
    DVK_FUZZ_CHECK(uint64_t(dwAddress) + nWanted <= CSMBIOS::MAPPABLE_END);
    if (dwAddress == DVK_FUZZ_SMBIOS_WINDOW_ADDRESS && nWanted == DVK_FUZZ_SMBIOS_WINDOW_SIZE)
    {
        if (pMemory->byFlags & DVK_FUZZ_SMBIOS_WINDOW_FAILS)
            return 0;
        memcpy(pBuffer, pMemory->window.data(), nWanted);
        return 1;
    }
    DVK_FUZZ_CHECK(nWanted <= CSMBIOS::MAX_TABLE_COPY);
    if (pMemory->byFlags & DVK_FUZZ_SMBIOS_TABLE_FAILS)
        return 0;
    const size_t nCopy = nWanted < pMemory->nTable ? nWanted : pMemory->nTable;
    if (nCopy > 0)
        memcpy(pBuffer, pMemory->pTable, nCopy);
    memset(pBuffer + nCopy, 0, nWanted - nCopy);
    return 1;
}

int ReadFuzzFile(void* pContext, const char* szPath, unsigned char* pBuffer, int nBufSize)
{
    FUZZ_MEMORY* pMemory = static_cast<FUZZ_MEMORY*>(pContext);
    pMemory->nFileReads++;
    DVK_FUZZ_CHECK(nBufSize > 0 && size_t(nBufSize) <= CSMBIOS::MAX_TABLE_COPY);
    const uint8_t* pFile = nullptr;
    size_t nFile = 0;
    if (strcmp(szPath, CSMBIOS::SYSFS_ENTRY_POINT_PATH) == 0)
    {
        if (!(pMemory->byFlags & DVK_FUZZ_SMBIOS_SYSFS_ENTRY))
            return -1;
        pFile = pMemory->pEntry;
        nFile = pMemory->nEntry;
    }
    else
    {
        DVK_FUZZ_CHECK(strcmp(szPath, CSMBIOS::SYSFS_TABLE_PATH) == 0);
        if (!(pMemory->byFlags & DVK_FUZZ_SMBIOS_SYSFS_TABLE))
            return -1;
        pFile = pMemory->pTable;
        nFile = pMemory->nTable;
    }
    const size_t nCopy = std::min(nFile, size_t(nBufSize));
    if (nCopy > 0)
        memcpy(pBuffer, pFile, nCopy);
    return int(nCopy);
}

// The first nNeedle bytes equal to pNeedle within the nHaystack bytes at pHaystack, or null.
// The C library's search, which the fuzzer does not trace: the target's own scans of the
// 64 KiB window stay cheap.
const unsigned char* FindBytes(const unsigned char* pHaystack, size_t nHaystack,
                               const char* pNeedle, size_t nNeedle)
{
    return static_cast<const unsigned char*>(memmem(pHaystack, nHaystack, pNeedle, nNeedle));
}

// A getter's answer is a text of a table copy: never longer than the longest copy.
void CheckAnswer(const CStr& sText, size_t nLongest)
{
    DVK_FUZZ_CHECK(size_t(sText.GetLength()) < (nLongest > 0 ? nLongest : 1));
}

int IsSource(const char* szSource)
{
    const char* const apszSources[] = {CSMBIOS::SOURCE_NONE, CSMBIOS::SOURCE_ENTRY_32,
                                       CSMBIOS::SOURCE_ENTRY_64, CSMBIOS::SOURCE_SYSFS};
    for (const char* szKnown : apszSources)
        if (strcmp(szSource, szKnown) == 0)
            return 1;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    FUZZ_MEMORY memory;
    memory.byFlags = uint8_t(input.TakeLE(1));
    const size_t nOffset = input.TakeLE(2);
    const size_t nPart = input.TakeLE(2);
    size_t nTaken = 0;
    const uint8_t* pPart = input.TakeBytes(nPart, nTaken);
    memory.window.assign(DVK_FUZZ_SMBIOS_WINDOW_SIZE, 0);
    const size_t nFits = nTaken < DVK_FUZZ_SMBIOS_WINDOW_SIZE - nOffset
                             ? nTaken
                             : DVK_FUZZ_SMBIOS_WINDOW_SIZE - nOffset;
    if (nFits > 0)
        memcpy(memory.window.data() + nOffset, pPart, nFits);
    memory.pEntry = nullptr;
    memory.nEntry = 0;
    if (memory.byFlags & DVK_FUZZ_SMBIOS_SYSFS_ENTRY)
        memory.pEntry = input.TakeBytes(input.TakeLE(1), memory.nEntry);
    memory.pTable = input.Rest();
    memory.nTable = input.RestSize();
    memory.nReads = 0;
    memory.nFileReads = 0;

    // Where the 32-bit entry point is: the first anchor at window offsets 0..65531 (an anchor
    // in the last four bytes is not seen). One that starts in the window's last 30 bytes is
    // cut by the window's end and leads to no table.
    const unsigned char* pAnchor =
        FindBytes(memory.window.data(), memory.window.size() - 1, "_SM_", 4);
    const bool bAnchor = !(memory.byFlags & DVK_FUZZ_SMBIOS_WINDOW_FAILS) && pAnchor != nullptr;

    CSMBIOS smbios(ReadFuzzMemory, ReadFuzzFile, &memory);
    const int bExists = smbios.Exists();
    // Window, then at most one table behind each kind of entry point; the kernel's entry
    // point file, then its table file.
    DVK_FUZZ_CHECK(memory.nReads >= 1 && memory.nReads <= 3);
    DVK_FUZZ_CHECK(memory.nFileReads <= 2);
    DVK_FUZZ_CHECK(IsSource(smbios.GetSource()));
    DVK_FUZZ_CHECK((strcmp(smbios.GetSource(), CSMBIOS::SOURCE_NONE) == 0) == !bExists);
    if (bAnchor)
        DVK_FUZZ_CHECK(bExists);
    if (!bExists)
    {
        DVK_FUZZ_CHECK(smbios.GetProductName().IsEmpty());
        DVK_FUZZ_CHECK(smbios.GetROMName().IsEmpty());
        DVK_FUZZ_CHECK(smbios.GetROMDate().IsEmpty());
        return 0;
    }
    // A table is a copy of the rest, or of the window when a 64-bit entry point names it.
    const size_t nLongest = std::max<size_t>(memory.nTable, DVK_FUZZ_SMBIOS_WINDOW_SIZE);
    CheckAnswer(smbios.GetProductName(), nLongest);
    const CStr sROMName = smbios.GetROMName();
    CheckAnswer(sROMName, nLongest);
    CheckAnswer(smbios.GetROMDate(), nLongest);
    // The getters read the copy again each time and give the same answer.
    DVK_FUZZ_CHECK(smbios.GetROMName() == sROMName);

    // The 32-bit entry point keeps its answers: the same memory without any "_SM3_" and
    // without the kernel's files, when its table names a ROM, gives the same three strings.
    // (Only when no "_SM3_" overlaps the 32-bit entry point, whose fields would change.)
    if (bAnchor)
    {
        const size_t nAnchor = size_t(pAnchor - memory.window.data());
        FUZZ_MEMORY only32 = memory;
        only32.byFlags &= uint8_t(~(DVK_FUZZ_SMBIOS_SYSFS_ENTRY | DVK_FUZZ_SMBIOS_SYSFS_TABLE));
        bool bOverlap = false;
        unsigned char* pWindow = only32.window.data();
        const size_t nWindow = only32.window.size();
        for (size_t nAt = 0; nAt < nWindow; nAt++)
        {
            const unsigned char* pFound = FindBytes(pWindow + nAt, nWindow - nAt, "_SM3_", 5);
            if (pFound == nullptr)
                break;
            nAt = size_t(pFound - pWindow);
            bOverlap = bOverlap || (nAt + 5 > nAnchor && nAt < nAnchor + 31);
            pWindow[nAt + 3] = 'x';
        }
        if (!bOverlap)
        {
            CSMBIOS smbios32(ReadFuzzMemory, nullptr, &only32);
            DVK_FUZZ_CHECK(smbios32.Exists());
            DVK_FUZZ_CHECK(strcmp(smbios32.GetSource(), CSMBIOS::SOURCE_ENTRY_32) == 0);
            if (!smbios32.GetROMName().IsEmpty() || !smbios32.GetROMDate().IsEmpty())
            {
                DVK_FUZZ_CHECK(strcmp(smbios.GetSource(), CSMBIOS::SOURCE_ENTRY_32) == 0);
                DVK_FUZZ_CHECK(smbios.GetROMName() == smbios32.GetROMName());
                DVK_FUZZ_CHECK(smbios.GetROMDate() == smbios32.GetROMDate());
                DVK_FUZZ_CHECK(smbios.GetProductName() == smbios32.GetProductName());
            }
        }
    }
    return 0;
}
