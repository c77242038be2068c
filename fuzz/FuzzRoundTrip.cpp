// Fuzz target: compression and decompression give back the data. Once through CZipFile as the
// image writer uses it (binary literals, 4096-byte dictionary, capacity twice the input; the
// fast parse when the input's last byte is odd), once through the engine with the literal
// mode, dictionary size and parse the input's first byte chooses.
#include "FuzzInput.h"
#include "ZipFile.h"
#include "dcl.h"

#include <memory>

namespace
{

const unsigned int g_anDictionary[4] = {1024, 2048, 4096, 4096};

void CheckZipFile(const uint8_t* pData, size_t nSize)
{
    std::unique_ptr<char[]> pIn(new char[nSize]);
    if (nSize > 0)
        memcpy(pIn.get(), pData, nSize);
    const unsigned long ulCapacity = 2 * nSize;
    std::unique_ptr<char[]> pPacked(new char[ulCapacity]);
    unsigned long ulPacked = ulCapacity;
    CZipFile zip;
    const CZipFile::PARSE nParse =
        nSize > 0 && (pData[nSize - 1] & 1) ? CZipFile::PARSE_FAST : CZipFile::PARSE_SMALLEST;
    const int bPacked = zip.CompressBuffer(pIn.get(), nSize, pPacked.get(), ulPacked, nParse);
    if (nSize > CZipFile::MAX_INPUT_SIZE)
    {
        DVK_FUZZ_CHECK(!bPacked);
        return;
    }
    DVK_FUZZ_CHECK(bPacked);
    // A form at least as long as the input may be cut off; the image writer stores such a
    // sector unchanged. A shorter one is whole.
    if (ulPacked >= nSize)
        return;
    std::unique_ptr<char[]> pBack(new char[nSize]);
    unsigned long ulBack = nSize;
    DVK_FUZZ_CHECK(zip.UncompressBuffer(pPacked.get(), ulPacked, pBack.get(), ulBack));
    DVK_FUZZ_CHECK(ulBack == nSize);
    DVK_FUZZ_CHECK(memcmp(pBack.get(), pIn.get(), nSize) == 0);
}

// The engine's interface over memory, with one work area for every input (the compressor
// zeroes the parts of its area it reads first).
struct MEMORY_STREAM
{
    const uint8_t* pIn;
    size_t nInSize;
    size_t nInPos;
    char* pOut;
    size_t nOutCapacity;
    size_t nOutSize; // bytes produced, written or not
};

unsigned int ReadMemory(char* pBuffer, unsigned int* pnSize, void* pParam)
{
    MEMORY_STREAM* pStream = static_cast<MEMORY_STREAM*>(pParam);
    const size_t nLeft = pStream->nInSize - pStream->nInPos;
    const size_t nCount = nLeft < *pnSize ? nLeft : *pnSize;
    if (nCount > 0)
        memcpy(pBuffer, pStream->pIn + pStream->nInPos, nCount);
    pStream->nInPos += nCount;
    return static_cast<unsigned int>(nCount);
}

void WriteMemory(char* pBuffer, unsigned int* pnSize, void* pParam)
{
    MEMORY_STREAM* pStream = static_cast<MEMORY_STREAM*>(pParam);
    if (pStream->nOutSize < pStream->nOutCapacity)
    {
        const size_t nRoom = pStream->nOutCapacity - pStream->nOutSize;
        memcpy(pStream->pOut + pStream->nOutSize, pBuffer, *pnSize < nRoom ? *pnSize : nRoom);
    }
    pStream->nOutSize += *pnSize;
}

char* EngineWork()
{
    static std::unique_ptr<char[]> s_pWork(
        new char[dcl::IMPLODE_WORK_SIZE > dcl::EXPLODE_WORK_SIZE ? dcl::IMPLODE_WORK_SIZE
                                                                 : dcl::EXPLODE_WORK_SIZE]);
    return s_pWork.get();
}

void CheckEngine(const uint8_t* pData, size_t nSize)
{
    // Empty data implodes to its two header bytes and the end code, 4 bytes, which the
    // format's decoder refuses as too short: nothing to give back.
    if (nSize == 0)
        return;
    const unsigned int nType = (pData[0] & 1) ? dcl::CMP_ASCII : dcl::CMP_BINARY;
    const unsigned int nDictionary = g_anDictionary[(pData[0] >> 1) & 3];
    const unsigned int nParse = (pData[0] & 8) ? dcl::CMP_PARSE_LAZY : dcl::CMP_PARSE_OPTIMAL;
    // The longest form: 9 bits a literal in binary mode, at most 13 in ASCII mode, a header
    // and an end code.
    const size_t nCapacity = 2 * nSize + 16;
    std::unique_ptr<char[]> pPacked(new char[nCapacity]);
    MEMORY_STREAM packing = {pData, nSize, 0, pPacked.get(), nCapacity, 0};
    unsigned int nTypeArg = nType;
    unsigned int nDictionaryArg = nDictionary;
    DVK_FUZZ_CHECK(dcl::implode(ReadMemory, WriteMemory, EngineWork(), &packing, &nTypeArg,
                                &nDictionaryArg, nParse) == dcl::CMP_NO_ERROR);
    DVK_FUZZ_CHECK(packing.nOutSize <= nCapacity);
    DVK_FUZZ_CHECK(static_cast<unsigned char>(pPacked[0]) == nType);
    std::unique_ptr<char[]> pBack(new char[nSize]);
    MEMORY_STREAM unpacking = {reinterpret_cast<const uint8_t*>(pPacked.get()),
                               packing.nOutSize,
                               0,
                               pBack.get(),
                               nSize,
                               0};
    DVK_FUZZ_CHECK(dcl::explode(ReadMemory, WriteMemory, EngineWork(), &unpacking) ==
                   dcl::CMP_NO_ERROR);
    DVK_FUZZ_CHECK(unpacking.nOutSize == nSize);
    DVK_FUZZ_CHECK(memcmp(pBack.get(), pData, nSize) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CheckZipFile(pData, nSize);
    CheckEngine(pData, nSize);
    return 0;
}
