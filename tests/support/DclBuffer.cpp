// Memory-to-memory forms of implode and explode.
#include "DclBuffer.h"

#include <cstring>
#include <new>

namespace dcl
{
namespace
{

// The state both callbacks share through their param pointer, one per call. nInPos never passes
// nInSize, so the subtraction in ReadMemory cannot wrap.
struct MEMORY_IO
{
    const char* pIn;
    size_t nInSize;
    size_t nInPos;
    char* pOut;
    size_t nOutCapacity;
    size_t nOutSize; // bytes produced, written or not
};

unsigned int ReadMemory(char* buf, unsigned int* size, void* param)
{
    MEMORY_IO* pIo = static_cast<MEMORY_IO*>(param);
    size_t nCount = pIo->nInSize - pIo->nInPos;
    if (nCount > *size)
    {
        nCount = *size;
    }
    // memcpy needs valid pointers even for zero bytes, and an empty input may come with a null
    // one.
    if (nCount != 0)
    {
        std::memcpy(buf, pIo->pIn + pIo->nInPos, nCount);
    }
    pIo->nInPos += nCount;
    return static_cast<unsigned int>(nCount);
}

void WriteMemory(char* buf, unsigned int* size, void* param)
{
    MEMORY_IO* pIo = static_cast<MEMORY_IO*>(param);
    size_t nCount = *size;
    // Once the output has outgrown the buffer, the subtraction below would wrap, so nothing more
    // is copied. With capacity 10, 8 bytes produced and a block of 4, two bytes are copied and
    // nOutSize becomes 12.
    if (pIo->nOutSize < pIo->nOutCapacity)
    {
        size_t nRoom = pIo->nOutCapacity - pIo->nOutSize;
        std::memcpy(pIo->pOut + pIo->nOutSize, buf, nCount < nRoom ? nCount : nRoom);
    }
    // Counts the whole block, so the caller learns the capacity that a second call needs.
    pIo->nOutSize += nCount;
}

} // namespace

unsigned int implode_buffer(const void* pIn, size_t nInSize, void* pOut, size_t* pOutSize,
                            unsigned int nType, unsigned int nDictSize, unsigned int nParse)
{
    MEMORY_IO io{static_cast<const char*>(pIn), nInSize, 0, static_cast<char*>(pOut), *pOutSize, 0};
    // On this early return *pOutSize still holds the capacity, not a result length.
    char* pWork = new (std::nothrow) char[IMPLODE_WORK_SIZE];
    if (pWork == nullptr)
    {
        return CMP_ABORT;
    }
    // nType and nDictSize are this function's own copies, so the caller's values stay as they
    // were.
    unsigned int nResult = implode(ReadMemory, WriteMemory, pWork, &io, &nType, &nDictSize, nParse);
    delete[] pWork;
    *pOutSize = io.nOutSize;
    return nResult;
}

unsigned int explode_buffer(const void* pIn, size_t nInSize, void* pOut, size_t* pOutSize)
{
    MEMORY_IO io{static_cast<const char*>(pIn), nInSize, 0, static_cast<char*>(pOut), *pOutSize, 0};
    char* pWork = new (std::nothrow) char[EXPLODE_WORK_SIZE];
    if (pWork == nullptr)
    {
        return CMP_ABORT;
    }
    unsigned int nResult = explode(ReadMemory, WriteMemory, pWork, &io);
    delete[] pWork;
    *pOutSize = io.nOutSize;
    return nResult;
}

} // namespace dcl
