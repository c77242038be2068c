/*
 * Turns a file of back-to-back chunks, each a 72-byte header followed by its stored bytes, into
 * one flat image. The walk checks a chunk's bounds and CRC before using its data, then copies it
 * as it is or has explode expand it through StormRead and StormWrite, which share one STORM_STREAM
 * per chunk. An error returns at once with the chunk's zero-based number, leaving in the output
 * what the earlier chunks gave.
 */
#include "StormImageReader.h"

#include "StormDcl.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{

// The header fields by their byte offsets, little-endian.
const size_t kHeaderSize = 72;
const size_t kChecksumAt = 4;
const size_t kMethodAt = 60;
const size_t kLengthAt = 63;
const size_t kMaxStored = 102400;
const size_t kMaxExpanded = 0x80000;

uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CRC-32, reflected polynomial 0xEDB88320, bit by bit.
uint32_t Crc32(const unsigned char* p, size_t n)
{
    uint32_t nCrc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
    {
        nCrc ^= p[i];
        // 0u - (nCrc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int nBit = 0; nBit < 8; nBit++)
            nCrc = (nCrc >> 1) ^ (0xEDB88320u & (0u - (nCrc & 1u)));
    }
    return ~nCrc;
}

struct STORM_STREAM
{
    const unsigned char* pIn;
    size_t nIn;
    size_t nTaken;
    std::vector<unsigned char>* pOut;
    bool bTooLong;
};

unsigned int StormRead(char* pBuffer, unsigned int* pSize, void* pParam)
{
    STORM_STREAM* pStream = static_cast<STORM_STREAM*>(pParam);
    size_t nPiece = pStream->nIn - pStream->nTaken;
    // Once nTaken reaches nIn the piece is 0 bytes long, which tells explode that the input is
    // over.
    if (nPiece > *pSize)
        nPiece = *pSize;
    memcpy(pBuffer, pStream->pIn + pStream->nTaken, nPiece);
    pStream->nTaken += nPiece;
    return static_cast<unsigned int>(nPiece);
}

// The callback returns nothing, so passing the limit sets bTooLong and drops the piece; the caller
// must test the flag as well as explode's result.
void StormWrite(char* pBuffer, unsigned int* pSize, void* pParam)
{
    STORM_STREAM* pStream = static_cast<STORM_STREAM*>(pParam);
    if (pStream->pOut->size() + *pSize > kMaxExpanded)
    {
        pStream->bTooLong = true;
        return;
    }
    pStream->pOut->insert(pStream->pOut->end(), pBuffer, pBuffer + *pSize);
}

} // namespace

std::string StormDecodeImage(const std::string& sPath, std::vector<unsigned char>& image)
{
    image.clear();
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
        return "cannot open " + sPath;
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::vector<char> work(0x10000); // StormLib's work areas are larger on 64-bit builds
    size_t nAt = 0;
    int nChunk = 0;
    while (nAt < file.size())
    {
        const std::string sWhere = "chunk " + std::to_string(nChunk) + ": ";
        if (file.size() - nAt < kHeaderSize)
            return sWhere + "the file ends inside the header";
        const unsigned char* pHeader = file.data() + nAt;
        const size_t nStored = Le32(pHeader + kLengthAt);
        // The header check above keeps this subtraction from wrapping below zero.
        if (nStored > kMaxStored || file.size() - nAt - kHeaderSize < nStored)
            return sWhere + "stored data too long or cut short";
        const unsigned char* pStored = pHeader + kHeaderSize;
        if (Crc32(pStored, nStored) != Le32(pHeader + kChecksumAt))
            return sWhere + "checksum mismatch";
        if (pHeader[kMethodAt] == 2)
        {
            std::vector<unsigned char> expanded;
            STORM_STREAM stream = {pStored, nStored, 0, &expanded, false};
            if (explode(StormRead, StormWrite, work.data(), &stream) != 0 || stream.bTooLong)
                return sWhere + "StormLib cannot expand it";
            image.insert(image.end(), expanded.begin(), expanded.end());
        }
        else
            image.insert(image.end(), pStored, pStored + nStored);
        // Even a chunk with no stored data moves nAt by 72, so the loop ends.
        nAt += kHeaderSize + nStored;
        nChunk++;
    }
    return "";
}
