/*
 * Makes repeatable test bytes and runs the codec over memory. MakeStream wraps an input, the two
 * callbacks move bytes through the MEMORY_STREAM they get as param, and DclImplode and DclExplode
 * hand both to the engine with a fresh work area. A stream points into its input, so that buffer
 * must outlive it and stay unchanged.
 */
#include "DclTestData.h"

#include "dcl.h"

#include <algorithm>
#include <cstring>

BYTES RandomBytes(size_t nSize, unsigned int nSeed)
{
    BYTES data(nSize);
    // The added 1 keeps seed 0 from giving state 0, which the xorshift steps below could never
    // leave.
    unsigned int nState = nSeed * 2654435761u + 1;
    for (size_t i = 0; i < nSize; i++)
    {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        data[i] = static_cast<unsigned char>(nState >> 7);
    }
    return data;
}

BYTES TextBytes(size_t nSize)
{
    static const char* const kWords[] = {
        "the ",    "flash ", "sector ", "is ",    "erased ",  "and ",    "programmed ",
        "again, ", "while ", "BIOS ",   "image ", "chunks ",  "are ",    "read ",
        "from ",   "disk. ", "Setup ",  "keeps ", "a ",       "backup ", "copy ",
        "of ",     "every ", "ROM ",    "it ",    "writes.\n"};
    BYTES text;
    unsigned int nState = 7;
    while (text.size() < nSize)
    {
        nState = nState * 1103515245u + 12345u;
        // Takes the index from bit 16 up, since the low bits of this generator repeat after short
        // periods.
        const char* szWord = kWords[(nState >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
        text.insert(text.end(), szWord, szWord + std::strlen(szWord));
    }
    text.resize(nSize);
    return text;
}

unsigned int MemoryRead(char* buf, unsigned int* size, void* param)
{
    MEMORY_STREAM* pStream = static_cast<MEMORY_STREAM*>(param);
    pStream->nReads++;
    size_t nCount = std::min<size_t>(*size, pStream->nInSize - pStream->nInPos);
    // A piece of 0 sets no limit. With 10 bytes left and pieces of 7, large requests get 7, 3,
    // then 0 for the end.
    if (pStream->nPiece != 0)
    {
        nCount = std::min(nCount, pStream->nPiece);
    }
    if (nCount != 0)
    {
        std::memcpy(buf, pStream->pIn + pStream->nInPos, nCount);
    }
    pStream->nInPos += nCount;
    return static_cast<unsigned int>(nCount);
}

void MemoryWrite(char* buf, unsigned int* size, void* param)
{
    MEMORY_STREAM* pStream = static_cast<MEMORY_STREAM*>(param);
    pStream->out.insert(pStream->out.end(), buf, buf + *size);
}

MEMORY_STREAM MakeStream(const BYTES& in, size_t nPiece)
{
    return MEMORY_STREAM{in.data(), in.size(), 0, nPiece, BYTES(), 0};
}

BYTES DclImplode(const BYTES& in, unsigned int nType, unsigned int nDictSize, size_t nPiece,
                 unsigned int nParse)
{
    MEMORY_STREAM stream = MakeStream(in, nPiece);
    std::vector<char> work(dcl::IMPLODE_WORK_SIZE);
    // The result is dropped, so refused settings show up only as an empty stream.
    dcl::implode(MemoryRead, MemoryWrite, work.data(), &stream, &nType, &nDictSize, nParse);
    return stream.out;
}

unsigned int DclExplode(const BYTES& in, BYTES& out, size_t nPiece)
{
    MEMORY_STREAM stream = MakeStream(in, nPiece);
    std::vector<char> work(dcl::EXPLODE_WORK_SIZE);
    unsigned int nResult = dcl::explode(MemoryRead, MemoryWrite, work.data(), &stream);
    out = stream.out;
    return nResult;
}
