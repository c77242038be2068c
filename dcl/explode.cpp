// Decoder of the implode format.
//
// Format notes
// ------------
//
// A stream is two header bytes and a bit stream. The first byte is the
// literal mode: 0 (binary) stores every literal as a plain byte, 1 (ASCII)
// codes it with the fixed literal code; any other value is refused
// (CMP_INVALID_MODE). The second byte is the dictionary code k, 4, 5 or 6,
// for a dictionary of 64 << k = 1024, 2048 or 4096 bytes; any other value is
// refused (CMP_INVALID_DICTSIZE).
//
// Bits are taken from each byte starting with the least significant one, and
// a plain field of n bits (a binary literal, the extra bits of a length, the
// low bits of a distance) comes least significant bit first. The three fixed
// prefix codes (codes.h) are canonical codes stored most significant bit
// first with every bit inverted; codes.h turns them around once, at compile
// time, so that here every code is one lookup of the next bits, least
// significant bit first like the plain fields.
//
// Every item starts with one flag bit. 0: a literal follows, 8 plain bits in
// binary mode, one symbol of the 256-symbol literal code (at most 13 bits) in
// ASCII mode. 1: a copy follows, a length and then a distance.
//
// The length is one symbol s of the 16-symbol length code (2 to 7 bits) and
// kLengthExtra[s] plain bits e after it: length = kLengthBase[s] + e.
//
//     symbol  0  1  2  3  4  5  6  7   8   9  10  11  12  13   14   15
//     base    3  2  4  5  6  7  8  9  10  12  16  24  40  72  136  264
//     extra   0  0  0  0  0  0  0  0   1   2   3   4   5   6    7    8
//
// The bases are not in order: symbol 0 is length 3 and symbol 1 length 2, the
// shortest copy.
//
// Length 519 (symbol 15, extra bits all ones) is the end code: no distance
// follows, the stream ends there and the rest of its last byte is padding.
// Bytes after it are ignored. A real copy is 2 to 518 bytes long.
//
// The distance is one symbol h of the 64-symbol distance code (2 to 8 bits)
// and L plain low bits l after it: distance = (h << L) + l + 1. L is 2 for a
// copy of length 2, so such a copy reaches back at most 256 bytes, and the
// dictionary code k for every longer copy, which then reaches back at most
// the dictionary size. A distance that reaches before the first byte of the
// output is an error (CMP_ABORT), as is a stream that ends before its end
// code.
//
// A copy takes length bytes from distance bytes back in the output and may
// overlap the bytes it produces: distance 1 with length 10 repeats the last
// byte ten times, distance 2 repeats the last two bytes. The copy loops below
// therefore never move more than the distance at once.
//
// Example: the 8 bytes 00 04 82 24 25 8f 80 7f (binary mode, 1024-byte
// dictionary) are the literals 'A' and 'I', a copy of length 11 at distance
// 2, and the end code; they decode to "AIAIAIAIAIAIA".
//
// The decoder
// -----------
//
// The first read must deliver at least 5 bytes (CMP_BAD_DATA otherwise).
// Bits are kept in a 64-bit buffer that is topped up eight bytes at a time;
// every code is decoded by one table lookup. The output is produced in a
// window that holds the last 4 KiB of history in front of a chunk of about
// 32 KiB, which is handed to the write callback whenever it fills up.
#include "bytes.h"
#include "codes.h"
#include "dcl.h"

#include <cstdint>
#include <cstring>

namespace dcl
{
namespace
{

constexpr unsigned kInSize = 0x2000;  // bytes asked of the read callback
constexpr unsigned kHistory = 0x1000; // largest distance of the format
constexpr unsigned kChunk = 0x8000;   // output handed over per write call (plus up to 517)
constexpr unsigned kFlushAt = kHistory + kChunk;
constexpr unsigned kCopySlack = 16; // copies move up to 16 bytes at a time
constexpr unsigned kOutSize = kFlushAt + codes::kMaxCopy + kCopySlack;
// Per distance 2 to 7, the largest multiple of it up to 8.
constexpr uint8_t kRepeatStep[8] = {8, 8, 8, 6, 8, 5, 6, 7};
constexpr unsigned kMaxItemBits =
    1 + 7 + 8 + 8 + 6; // flag, length code, extra, distance code, low bits

// Length symbol by the next 7 stream bits: base, extra bit count and code length.
struct LENGTH_ENTRY
{
    uint16_t nBase;
    uint8_t nExtra;
    uint8_t nBits;
};

struct LENGTH_TABLE
{
    LENGTH_ENTRY entry[1u << codes::kLengthBits];
};

constexpr LENGTH_TABLE MakeLengthTable()
{
    LENGTH_TABLE table{};
    for (unsigned i = 0; i < (1u << codes::kLengthBits); i++)
    {
        unsigned nSym = codes::kLengthDecode.nEntry[i] & 0xFF;
        table.entry[i].nBase = codes::kLengthBase[nSym];
        table.entry[i].nExtra = codes::kLengthExtra[nSym];
        table.entry[i].nBits = static_cast<uint8_t>(codes::kLengthDecode.nEntry[i] >> 8);
    }
    return table;
}

constexpr LENGTH_TABLE kLengthTable = MakeLengthTable();

// Input side: the bytes held from the read callback and the bit buffer.
struct BIT_READER
{
    READ_FN pRead;
    void* pParam;
    uint8_t* pIn;         // start of the input buffer
    const uint8_t* pNext; // next unread input byte
    const uint8_t* pEnd;  // end of the input bytes held
    bool bEof;
    uint64_t nBits;  // next bit in bit 0
    unsigned nCount; // valid bits in nBits

    // Moves the unread bytes to the front and asks the read callback for
    // more, until eight bytes are held or the input has ended.
    void ReadMore()
    {
        unsigned nHeld = static_cast<unsigned>(pEnd - pNext);
        std::memmove(pIn, pNext, nHeld);
        while (!bEof && nHeld < 8)
        {
            unsigned nAsk = kInSize - nHeld;
            unsigned nGot = pRead(reinterpret_cast<char*>(pIn + nHeld), &nAsk, pParam);
            if (nGot == 0)
            {
                bEof = true;
            }
            nHeld += nGot < kInSize - nHeld ? nGot : kInSize - nHeld;
        }
        pNext = pIn;
        pEnd = pIn + nHeld;
    }

    // Brings the bit buffer to at least 56 bits, or to all the input left.
    void Refill()
    {
        if (pEnd - pNext < 8)
        {
            if (!bEof)
            {
                ReadMore();
            }
            if (pEnd - pNext < 8)
            {
                while (nCount <= 56 && pNext < pEnd)
                {
                    nBits |= static_cast<uint64_t>(*pNext++) << nCount;
                    nCount += 8;
                }
                return;
            }
        }
        // The bits above the count that this load leaves behind are the true
        // next bits of the stream, so loading them again later changes nothing.
        nBits |= Load64(pNext) << nCount;
        pNext += (63 - nCount) >> 3;
        nCount |= 56;
    }
};

// Hands the chunk out[kHistory, nPos) to the write callback.
void Flush(WRITE_FN pWrite, void* pParam, uint8_t* pOut, unsigned nPos)
{
    unsigned nSize = nPos - kHistory;
    if (nSize != 0)
    {
        pWrite(reinterpret_cast<char*>(pOut + kHistory), &nSize, pParam);
    }
}

unsigned int Explode(READ_FN pRead, WRITE_FN pWrite, uint8_t* pWork, void* pParam)
{
    BIT_READER in{pRead, pParam, pWork, nullptr, nullptr, false, 0, 0};
    uint8_t* const pOut = pWork + kInSize;
    unsigned nAsk = kInSize;
    unsigned nGot = pRead(reinterpret_cast<char*>(in.pIn), &nAsk, pParam);
    if (nGot > kInSize)
    {
        nGot = kInSize;
    }
    if (nGot < 5)
    {
        return CMP_BAD_DATA;
    }
    const unsigned nMode = in.pIn[0];
    const unsigned nDictBits = in.pIn[1];
    if (nMode != CMP_BINARY && nMode != CMP_ASCII)
    {
        return CMP_INVALID_MODE;
    }
    if (nDictBits < 4 || nDictBits > 6)
    {
        return CMP_INVALID_DICTSIZE;
    }
    const bool bAscii = nMode == CMP_ASCII;
    const unsigned nDictMask = (1u << nDictBits) - 1;
    in.pNext = in.pIn + 2;
    in.pEnd = in.pIn + nGot;
    // The output of each chunk starts at pOut + kHistory, after the last
    // 4 KiB of the previous chunks; nFloor is where the output so far starts.
    unsigned nPos = kHistory;
    unsigned nFloor = kHistory;

    for (;;)
    {
        if (in.nCount < kMaxItemBits)
        {
            in.Refill();
        }
        const uint64_t nBits = in.nBits;
        unsigned nUsed;
        if ((nBits & 1) == 0)
        {
            unsigned nByte;
            if (bAscii)
            {
                unsigned nEntry = codes::kLiteralDecode.nEntry[(nBits >> 1) & 0x1FFF];
                nByte = nEntry & 0xFF;
                nUsed = 1 + (nEntry >> 8);
            }
            else
            {
                nByte = (nBits >> 1) & 0xFF;
                nUsed = 9;
            }
            if (nUsed > in.nCount)
            {
                return CMP_ABORT; // truncated
            }
            uint64_t nRest = nBits >> nUsed;
            unsigned nCount = in.nCount - nUsed;
            pOut[nPos++] = static_cast<uint8_t>(nByte);
            if (!bAscii)
            {
                // the binary literals that follow within the bits held, 9 bits each
                // (a few bytes past the chunk's end are room enough for them)
                while (nCount >= 9 && (nRest & 1) == 0)
                {
                    pOut[nPos++] = static_cast<uint8_t>(nRest >> 1);
                    nRest >>= 9;
                    nCount -= 9;
                }
            }
            in.nBits = nRest;
            in.nCount = nCount;
        }
        else
        {
            const LENGTH_ENTRY& len = kLengthTable.entry[(nBits >> 1) & 0x7F];
            nUsed = 1 + len.nBits;
            const unsigned nLength =
                len.nBase + static_cast<unsigned>((nBits >> nUsed) & ((1u << len.nExtra) - 1));
            nUsed += len.nExtra;
            if (nLength == codes::kEndLength)
            {
                if (nUsed > in.nCount)
                {
                    return CMP_ABORT;
                }
                break;
            }
            const unsigned nEntry = codes::kDistanceDecode.nEntry[(nBits >> nUsed) & 0xFF];
            nUsed += nEntry >> 8;
            const unsigned nLowBits = nLength == 2 ? 2 : nDictBits;
            const unsigned nLowMask = nLength == 2 ? 3 : nDictMask;
            const unsigned nDistance = ((nEntry & 0xFF) << nLowBits) +
                                       static_cast<unsigned>((nBits >> nUsed) & nLowMask) + 1;
            nUsed += nLowBits;
            if (nUsed > in.nCount || nDistance > nPos - nFloor)
            {
                return CMP_ABORT; // truncated, or reaching before the first byte
            }
            in.nBits = nBits >> nUsed;
            in.nCount -= nUsed;
            uint8_t* pDst = pOut + nPos;
            const uint8_t* pSrc = pDst - nDistance;
            if (nDistance >= 16)
            {
                for (unsigned i = 0; i < nLength; i += 16)
                {
                    std::memcpy(pDst + i, pSrc + i, 16);
                }
            }
            else if (nDistance >= 8)
            {
                for (unsigned i = 0; i < nLength; i += 8)
                {
                    std::memcpy(pDst + i, pSrc + i, 8);
                }
            }
            else if (nDistance == 1)
            {
                std::memset(pDst, *pSrc, nLength);
            }
            else
            {
                // The copy repeats the nDistance bytes before it: its first eight bytes,
                // copied one at a time, are that pattern, stored again a whole number of
                // repeats apart.
                for (unsigned i = 0; i < 8; i++)
                {
                    pDst[i] = pSrc[i];
                }
                const unsigned nStep = kRepeatStep[nDistance];
                for (unsigned i = nStep; i < nLength; i += nStep)
                {
                    std::memcpy(pDst + i, pDst, 8);
                }
            }
            nPos += nLength;
        }
        if (nPos >= kFlushAt)
        {
            // the chunk's last 4 KiB become the history of the next one
            Flush(pWrite, pParam, pOut, nPos);
            std::memmove(pOut, pOut + nPos - kHistory, kHistory);
            nPos = kHistory;
            nFloor = 0;
        }
    }
    Flush(pWrite, pParam, pOut, nPos);
    return CMP_NO_ERROR;
}

} // namespace

const unsigned int EXPLODE_WORK_SIZE = kInSize + kOutSize;

unsigned int explode(READ_FN read, WRITE_FN write, char* work, void* param)
{
    return Explode(read, write, reinterpret_cast<uint8_t*>(work), param);
}

} // namespace dcl
