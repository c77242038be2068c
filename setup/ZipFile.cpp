#include "ZipFile.h"

#include "dcl.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{

// The dictionary size of every stream this system writes.
const unsigned int ZIP_DICTIONARY_SIZE = 4096;

// Hands the engine the next piece of an input: at most *size of the nLeft bytes still to
// take from pSource at nOffset. Returns the piece's length, also left in *size; 0 at the
// end, *size then untouched.
unsigned int TakeInput(const char* pSource, uint32_t& nOffset, uint32_t& nLeft, char* buff,
                       unsigned int* size)
{
    if (nLeft == 0)
    {
        return 0;
    }
    if (*size > nLeft)
    {
        *size = nLeft;
    }
    std::memcpy(buff, pSource + nOffset, *size);
    nOffset += *size;
    nLeft -= *size;
    return *size;
}

// The engine's work area of one call: allocated at the call's start and released before it
// returns, so that no state passes from one call to the next. Get() is null when no memory
// is left. Left uninitialised: the engine sets up every table it reads.
class CEngineWork
{
public:
    explicit CEngineWork(unsigned int nSize) : m_pWork(new (std::nothrow) char[nSize]) {}

    char* Get() const { return m_pWork.get(); }

private:
    std::unique_ptr<char[]> m_pWork;
};

} // namespace

int CZipFile::CompressBuffer(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                             unsigned long& nOutBufferSize, PARSE nParse)
{
    if (pInBuffer == nullptr || pOutBuffer == nullptr || nInBufferSize > MAX_INPUT_SIZE ||
        nOutBufferSize < nInBufferSize)
    {
        return 0;
    }
    PassedParam param;
    param.pSource = pInBuffer;
    param.pDestination = pOutBuffer;
    param.SourceOffset = 0;
    param.DestinationOffset = 0;
    param.CompressedSize = 0;
    param.UnCompressedSize = static_cast<uint32_t>(nInBufferSize);
    // The compressed form is kept only up to the input's own length.
    param.BufferSize = static_cast<uint32_t>(nInBufferSize);
    param.Crc = 0xFFFFFFFFu;
    param.OrigCrc = 0xFFFFFFFFu;

    CEngineWork work(dcl::IMPLODE_WORK_SIZE);
    char* pWork = work.Get();
    if (pWork == nullptr)
    {
        return 0;
    }
    unsigned int nType = dcl::CMP_BINARY;
    unsigned int nDictSize = ZIP_DICTIONARY_SIZE;
    // With these settings implode always succeeds.
    dcl::implode(ReadUnCompressed, WriteCompressed, pWork, &param, &nType, &nDictSize,
                 nParse == PARSE_FAST ? dcl::CMP_PARSE_LAZY : dcl::CMP_PARSE_OPTIMAL);
    param.OrigCrc = ~param.Crc;
    nOutBufferSize = param.CompressedSize;
    return 1;
}

int CZipFile::Explode(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                      unsigned long& nOutBufferSize, uint32_t& nPlaced)
{
    nPlaced = 0;
    CEngineWork work(dcl::EXPLODE_WORK_SIZE);
    char* pWork = work.Get();
    if (pWork == nullptr)
    {
        return 0;
    }
    PassedParam param;
    param.pSource = pInBuffer;
    param.pDestination = pOutBuffer;
    param.SourceOffset = 0;
    param.DestinationOffset = 0;
    param.CompressedSize = static_cast<uint32_t>(nInBufferSize);
    param.UnCompressedSize = 0;
    param.BufferSize =
        nOutBufferSize > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(nOutBufferSize);
    param.Crc = 0xFFFFFFFFu;
    param.OrigCrc = 0xFFFFFFFFu;

    unsigned int nResult = dcl::explode(ReadCompressed, WriteUnCompressed, pWork, &param);
    param.Crc = ~param.Crc;
    nPlaced = param.DestinationOffset;
    if (nResult != dcl::CMP_NO_ERROR)
    {
        return 0;
    }
    nOutBufferSize = param.UnCompressedSize;
    return 1;
}

int CZipFile::UncompressBuffer(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                               unsigned long& nOutBufferSize)
{
    if (pInBuffer == nullptr || pOutBuffer == nullptr || nInBufferSize > MAX_INPUT_SIZE)
    {
        return 0;
    }
    const unsigned long ulCapacity = nOutBufferSize;
    uint32_t nPlaced = 0;
    const int bDone = Explode(pInBuffer, nInBufferSize, pOutBuffer, nOutBufferSize, nPlaced);
    // The bytes placed are the stream's first ones, from the buffer's start; only those
    // after them are cleared.
    std::memset(pOutBuffer + nPlaced, 0, ulCapacity - nPlaced);
    return bDone;
}

int CZipFile::UncompressPrefix(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                               unsigned long& nOutBufferSize)
{
    if (pInBuffer == nullptr || pOutBuffer == nullptr || nInBufferSize > MAX_INPUT_SIZE)
    {
        return 0;
    }
    uint32_t nPlaced = 0;
    return Explode(pInBuffer, nInBufferSize, pOutBuffer, nOutBufferSize, nPlaced);
}

unsigned int CZipFile::ReadUnCompressed(char* buff, unsigned int* size, void* param)
{
    PassedParam* pParam = static_cast<PassedParam*>(param);
    unsigned int nTaken =
        TakeInput(pParam->pSource, pParam->SourceOffset, pParam->UnCompressedSize, buff, size);
    if (nTaken != 0)
    {
        pParam->Crc = dcl::crc32(buff, size, &pParam->Crc);
    }
    return nTaken;
}

unsigned int CZipFile::ReadCompressed(char* buff, unsigned int* size, void* param)
{
    PassedParam* pParam = static_cast<PassedParam*>(param);
    return TakeInput(pParam->pSource, pParam->SourceOffset, pParam->CompressedSize, buff, size);
}

void CZipFile::WriteCompressed(char* buff, unsigned int* size, void* param)
{
    PassedParam* pParam = static_cast<PassedParam*>(param);
    if (static_cast<unsigned long long>(pParam->CompressedSize) + *size > pParam->BufferSize)
    {
        // Dropped, but counted: the reported length then reaches past the
        // input length, and so does every later piece.
        pParam->CompressedSize += *size;
        return;
    }
    std::memcpy(pParam->pDestination + pParam->DestinationOffset, buff, *size);
    pParam->DestinationOffset += *size;
    pParam->CompressedSize += *size;
}

void CZipFile::WriteUnCompressed(char* buff, unsigned int* size, void* param)
{
    PassedParam* pParam = static_cast<PassedParam*>(param);
    if (static_cast<unsigned long long>(pParam->UnCompressedSize) + *size > pParam->BufferSize)
    {
        // Dropped; the capacity shrinks to what is written so that no later
        // piece lands after the gap.
        pParam->BufferSize = pParam->UnCompressedSize;
        return;
    }
    std::memcpy(pParam->pDestination + pParam->DestinationOffset, buff, *size);
    pParam->DestinationOffset += *size;
    pParam->UnCompressedSize += *size;
    pParam->Crc = dcl::crc32(buff, size, &pParam->Crc);
}
