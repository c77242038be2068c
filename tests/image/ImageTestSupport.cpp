/*
 * Makes the input bytes for the image tests with plain loops and small tables. EncodeChunk writes
 * numbers and texts into one zeroed buffer and takes the checksum from ReferenceCrc32 unless the
 * test sets its own. RepeatedByteStream feeds a CBitWriter, with PutLength choosing a length
 * symbol and LengthCode working out its code; the result can then serve as the data of a chunk. No
 * state survives a call, so equal arguments give equal bytes.
 */
#include "ImageTestSupport.h"

#include <algorithm>
#include <cstring>

BYTES TextBytes(const std::string& sText)
{
    return BYTES(sText.begin(), sText.end());
}

// The register starts with all bits set and is inverted at the end, so empty data gives 0.
uint32_t ReferenceCrc32(const BYTES& data)
{
    uint32_t nCrc = 0xFFFFFFFFu;
    for (unsigned char ch : data)
    {
        nCrc ^= ch;
        for (int nBit = 0; nBit < 8; nBit++)
            nCrc = (nCrc & 1) ? (nCrc >> 1) ^ 0xEDB88320u : nCrc >> 1;
    }
    return ~nCrc;
}

namespace
{

// The lowest byte goes first: 0x10AF in two bytes becomes AF 10. The buffer must already reach
// nOffset + nBytes, and nBytes may be at most 4.
void PutLittleEndian(BYTES& out, size_t nOffset, uint32_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; i++)
        out[nOffset + i] = static_cast<unsigned char>(nValue >> (8 * i));
}

// Text longer than nWidth is cut and gets no nul; shorter text is padded by the zeros already in
// the buffer.
void PutText(BYTES& out, size_t nOffset, size_t nWidth, const std::string& sText)
{
    std::memcpy(out.data() + nOffset, sText.data(), std::min(nWidth, sText.size()));
}

// Packs bits from the least significant end of each byte.
class CBitWriter
{
public:
    void Bits(uint32_t nValue, int nCount)
    {
        for (int i = 0; i < nCount; i++)
            Bit((nValue >> i) & 1);
    }
    // A prefix code: most significant bit first, every bit inverted.
    void Code(uint32_t nCode, int nLength)
    {
        // Code 2 of length 3 is 010, so the bits 1, 0, 1 go out in that order.
        for (int i = nLength - 1; i >= 0; i--)
            Bit(((nCode >> i) & 1) ^ 1);
    }
    BYTES Finish() { return m_bytes; }

private:
    void Bit(uint32_t nBit)
    {
        // m_nUsed counts the bits taken in the last byte. At 0 a fresh byte has to be added before
        // back() is used; bits never written stay 0.
        if (m_nUsed == 0)
            m_bytes.push_back(0);
        m_bytes.back() |= static_cast<unsigned char>(nBit << m_nUsed);
        m_nUsed = (m_nUsed + 1) % 8;
    }
    BYTES m_bytes;
    int m_nUsed = 0;
};

const int LENGTH_BASE[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
const int LENGTH_EXTRA[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
const int LENGTH_CODE_BITS[16] = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};

// Canonical codes of the length code; its lengths already ascend with the symbol number.
void LengthCode(int nSymbol, uint32_t& nCode, int& nBits)
{
    // Each code is the previous one plus 1, shifted left when the length grows: symbol 0 gets 00,
    // symbol 1 gets 010, symbol 4 gets 1010 and symbol 15 gets seven ones.
    uint32_t nNext = 0;
    int nPrevBits = LENGTH_CODE_BITS[0];
    for (int s = 0; s <= nSymbol; s++)
    {
        nNext <<= (LENGTH_CODE_BITS[s] - nPrevBits);
        nPrevBits = LENGTH_CODE_BITS[s];
        nCode = nNext++;
    }
    nBits = LENGTH_CODE_BITS[nSymbol];
}

void PutLength(CBitWriter& bits, int nLength)
{
    for (int s = 0; s < 16; s++)
    {
        // The ranges join without a gap from 2 to 519, so one symbol fits each length: 518 is
        // symbol 15 with 254 in its 8 extra bits. Nothing is written for a length outside them.
        if (nLength >= LENGTH_BASE[s] && nLength < LENGTH_BASE[s] + (1 << LENGTH_EXTRA[s]))
        {
            uint32_t nCode = 0;
            int nBits = 0;
            LengthCode(s, nCode, nBits);
            bits.Code(nCode, nBits);
            bits.Bits(static_cast<uint32_t>(nLength - LENGTH_BASE[s]), LENGTH_EXTRA[s]);
            return;
        }
    }
}

} // namespace

BYTES EncodeChunk(const TEST_CHUNK& chunk)
{
    // Sized once: g++ 12 at -O3 warns falsely about growing a 72-byte vector with insert.
    BYTES out(72 + chunk.data.size(), 0);
    PutLittleEndian(out, 0, 0x40000, 4);
    // The checksum covers the data as stored, so for a compressed chunk it is that of the
    // compressed bytes.
    PutLittleEndian(out, 4, chunk.bSetChecksum ? chunk.nChecksum : ReferenceCrc32(chunk.data), 4);
    PutLittleEndian(out, 8, 0x10AF, 2);
    PutLittleEndian(out, 10, 0x0101, 2);
    PutText(out, 12, 8, chunk.sProductId);
    PutText(out, 20, 40, chunk.sRevision);
    out[60] = static_cast<unsigned char>(chunk.nMethod);
    PutLittleEndian(out, 61, 1, 2);
    PutLittleEndian(out, 63,
                    chunk.bSetIterationSize ? chunk.nIterationSize
                                            : static_cast<uint32_t>(chunk.data.size()),
                    4);
    std::copy(chunk.data.begin(), chunk.data.end(), out.begin() + 72);
    return out;
}

BYTES Concat(const std::vector<BYTES>& parts)
{
    BYTES out;
    for (const BYTES& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

BYTES RepeatedByteStream(unsigned char chByte, unsigned long ulLength)
{
    const int nDictionaryCode = 6;
    CBitWriter bits;
    bits.Bits(0, 8);               // binary literals
    bits.Bits(nDictionaryCode, 8); // 4096-byte dictionary
    bits.Bits(0, 1);               // the first byte as a literal
    bits.Bits(chByte, 8);
    unsigned long ulLeft = ulLength - 1;
    while (ulLeft > 0)
    {
        if (ulLeft == 1)
        {
            bits.Bits(0, 1);
            bits.Bits(chByte, 8);
            break;
        }
        unsigned long ulCopy = std::min(ulLeft, 518UL);
        // No copy can be 1 byte long, so a remainder of 1 is avoided: 519 left becomes 517 and
        // then 2.
        if (ulLeft - ulCopy == 1)
            ulCopy--;
        bits.Bits(1, 1);
        PutLength(bits, static_cast<int>(ulCopy));
        bits.Code(0, 2);                                 // distance symbol 0 ...
        bits.Bits(0, ulCopy == 2 ? 2 : nDictionaryCode); // ... and low bits 0: distance 1
        ulLeft -= ulCopy;
    }
    bits.Bits(1, 1); // end code: length 519
    PutLength(bits, 519);
    return bits.Finish();
}

BYTES NoiseBytes(unsigned long ulLength, uint32_t nSeed)
{
    BYTES out(ulLength);
    uint32_t nState = nSeed;
    for (unsigned long i = 0; i < ulLength; i++)
    {
        nState = nState * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods; the lowest one merely alternates.
        out[i] = static_cast<unsigned char>(nState >> 24);
    }
    return out;
}
