// Fuzz target: the SMBIOS reader over a firmware window and a structure table taken from the
// input instead of physical memory: the entry point search, the table copy, the structure walk
// and the string lookup behind the three getters.
#include "FuzzInput.h"
#include "SMBIOS.h"

#include <algorithm>

namespace
{

// Physical memory as the input describes it.
struct FUZZ_MEMORY
{
    uint8_t byFlags;
    std::vector<unsigned char> window; // the 64 KiB at 0xF0000
    const uint8_t* pTable;             // the memory at any other address
    size_t nTable;
    int nReads;
};

int ReadFuzzMemory(void* pContext, unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
{
    FUZZ_MEMORY* pMemory = static_cast<FUZZ_MEMORY*>(pContext);
    pMemory->nReads++;
    DVK_FUZZ_CHECK(nBufSize >= 0);
    const size_t nWanted = size_t(nBufSize);
    if (dwAddress == DVK_FUZZ_SMBIOS_WINDOW_ADDRESS && nWanted == DVK_FUZZ_SMBIOS_WINDOW_SIZE)
    {
        if (pMemory->byFlags & DVK_FUZZ_SMBIOS_WINDOW_FAILS)
            return 0;
        memcpy(pBuffer, pMemory->window.data(), nWanted);
        return 1;
    }
    if (pMemory->byFlags & DVK_FUZZ_SMBIOS_TABLE_FAILS)
        return 0;
    const size_t nCopy = nWanted < pMemory->nTable ? nWanted : pMemory->nTable;
    if (nCopy > 0)
        memcpy(pBuffer, pMemory->pTable, nCopy);
    memset(pBuffer + nCopy, 0, nWanted - nCopy);
    return 1;
}

// A getter's answer is a text of the table: never longer than the table.
void CheckAnswer(const CStr& sText, size_t nTable)
{
    DVK_FUZZ_CHECK(size_t(sText.GetLength()) < (nTable > 0 ? nTable : 1));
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
    memory.pTable = input.Rest();
    memory.nTable = input.RestSize();
    memory.nReads = 0;

    // Where the entry point is: the first anchor at window offsets 0..65531 (an anchor in the
    // last four bytes is not seen). One that starts in the window's last 30 bytes is cut by
    // the window's end and leads to no table.
    static const char s_szAnchor[] = "_SM_";
    const auto itSearchEnd = memory.window.end() - 1;
    const auto itAnchor =
        std::search(memory.window.begin(), itSearchEnd, s_szAnchor, s_szAnchor + 4);
    const bool bAnchor =
        !(memory.byFlags & DVK_FUZZ_SMBIOS_WINDOW_FAILS) && itAnchor != itSearchEnd;
    const size_t nAnchor = size_t(itAnchor - memory.window.begin());
    const bool bWhole = nAnchor + sizeof(CSMBIOS::_SMBIOSEntryPoint) <= DVK_FUZZ_SMBIOS_WINDOW_SIZE;

    CSMBIOS smbios(ReadFuzzMemory, &memory);
    const int bExists = smbios.Exists();
    DVK_FUZZ_CHECK(bExists == (bAnchor ? 1 : 0));
    DVK_FUZZ_CHECK(memory.nReads >= 1 && memory.nReads <= (bWhole ? 2 : 1));
    if (!bExists)
    {
        DVK_FUZZ_CHECK(smbios.GetProductName().IsEmpty());
        DVK_FUZZ_CHECK(smbios.GetROMName().IsEmpty());
        DVK_FUZZ_CHECK(smbios.GetROMDate().IsEmpty());
        return 0;
    }
    // The table is as long as a whole entry point says; a cut one gives none.
    size_t nTable = 0;
    if (bWhole)
    {
        const size_t nLengthAt = nAnchor + offsetof(CSMBIOS::_SMBIOSEntryPoint, wSTLength);
        nTable = memory.window[nLengthAt] | (size_t(memory.window[nLengthAt + 1]) << 8);
    }
    CheckAnswer(smbios.GetProductName(), nTable);
    const CStr sROMName = smbios.GetROMName();
    CheckAnswer(sROMName, nTable);
    CheckAnswer(smbios.GetROMDate(), nTable);
    // The getters read the copy again each time and give the same answer.
    DVK_FUZZ_CHECK(smbios.GetROMName() == sROMName);
    return 0;
}
