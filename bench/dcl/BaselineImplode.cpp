// The encoder as it stood at commit 1ea0170, before its lazy parse was made faster,
// kept unchanged (but for its namespace and this note) so that the benchmark times today's
// encoder against it in the same run, on the same machine load. Not part of the product.
//
// Encoder of the implode format.
//
// The input passes through a window that keeps the dictionary's 4 KiB of
// history in front of a 32 KiB block. Matches are found through the newest
// position of each two-byte prefix, of each hash of three bytes and the hash
// chains of four bytes, nearest first, so that each search yields for every
// length it reaches the nearest distance that gives it. The format's codes
// are fixed, so the exact bit cost of every literal and copy is known, and
// each block is parsed by dynamic programming into its cheapest sequence of
// literals and copies (the optimal parse), or, several times faster, by lazy
// matching: at each position the copy that saves the most bits over literals,
// unless the next position offers one that saves more (the lazy parse).
#include "BaselineImplode.h"
#include "bytes.h"
#include "codes.h"
#include "dcl.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace dcl
{
namespace baseline
{
namespace
{

constexpr unsigned kHistory = 0x1000; // the largest distance
constexpr unsigned kBlock = 0x8000;   // positions parsed together
constexpr unsigned kWindow = kHistory + kBlock + codes::kMaxCopy;
constexpr unsigned kHash3Bits = 16;
constexpr unsigned kHash4Bits = 16;
constexpr unsigned kCycle = 0x1000; // chain links, one per position within reach
constexpr unsigned kMaxPairs = codes::kMaxCopy + 1;
constexpr unsigned kOutPiece = 0x1000; // compressed bytes handed over per write call
constexpr unsigned kDepth = 32;        // chain links followed per search at most
constexpr unsigned kLazyDepth = 16;    // the same for the lazy parse
// The lazy parse takes a copy this long without looking at the next position.
constexpr unsigned kLazyNice = 128;
// A copy this long is taken without weighing the positions it covers.
constexpr unsigned kNice = 128;
// Within a match this long, the positions that follow reuse its shortened
// matches instead of searching again.
constexpr unsigned kFollow = 16;
constexpr uint64_t kInfinite = uint64_t(0x7FFFFFFF) << 32; // cost of a position not reached yet

// Bits of a literal, and of a copy's flag, length code and extra bits, as one
// field in stream order.
struct FIELD
{
    uint32_t nValue;
    uint32_t nBits;
};

struct ENCODE_TABLES
{
    FIELD binary[256];
    FIELD ascii[256];
    FIELD length[codes::kEndLength + 1]; // includes the flag bit
    uint8_t lengthCost[codes::kEndLength + 1];
};

constexpr ENCODE_TABLES MakeEncodeTables()
{
    ENCODE_TABLES t{};
    for (unsigned b = 0; b < 256; b++)
    {
        t.binary[b] = {b << 1, 9};
        t.ascii[b] = {static_cast<uint32_t>(codes::kLiteral.nStored[b]) << 1,
                      1u + codes::kLiteral.nBits[b]};
    }
    for (unsigned nLen = codes::kMinCopy; nLen <= codes::kEndLength; nLen++)
    {
        unsigned nSym = codes::LengthSymbol(nLen);
        unsigned nCode = codes::kLength.nBits[nSym];
        t.length[nLen] = {1u | (static_cast<uint32_t>(codes::kLength.nStored[nSym]) << 1) |
                              ((nLen - codes::kLengthBase[nSym]) << (1 + nCode)),
                          1u + nCode + codes::kLengthExtra[nSym]};
        t.lengthCost[nLen] = static_cast<uint8_t>(t.length[nLen].nBits);
    }
    return t;
}

constexpr ENCODE_TABLES kEncode = MakeEncodeTables();

// The search structures hold the low 16 bits of stream positions: the
// distance to an entry is the difference modulo 65536. An entry may be stale
// (from a bucket not used for 64 KiB), so every candidate is checked against
// the bytes before it is used.
struct IMPLODE_STATE
{
    uint8_t window[kWindow];
    uint16_t last2[0x10000];          // newest position per two-byte prefix
    uint16_t head3[1u << kHash3Bits]; // newest position per hash of three bytes
    uint16_t head4[1u << kHash4Bits]; // newest position per hash of four bytes
    uint16_t prev4[kCycle];           // next older position on the same four-byte chain
    // Cheapest parse of the block so far, per end position: the cost in bits
    // (high half) and the last step, length | distance << 10 (low half).
    uint64_t best[kBlock + 1];
    uint16_t pairLen[kMaxPairs];
    uint16_t pairDist[kMaxPairs];
    uint8_t distCost2[257];    // bits of a distance code and low bits, length-2 copies
    uint8_t distCostK[0x1001]; // the same for longer copies
    uint8_t out[kOutPiece + 16];
};

// Length of the common prefix of a and b, known to be at least nLen, at most nLimit.
inline unsigned MatchLength(const uint8_t* a, const uint8_t* b, unsigned nLen, unsigned nLimit)
{
    while (nLen + 8 <= nLimit)
    {
        uint64_t nDiff = Load64(a + nLen) ^ Load64(b + nLen);
        if (nDiff != 0)
        {
            return nLen + (static_cast<unsigned>(__builtin_ctzll(nDiff)) >> 3);
        }
        nLen += 8;
    }
    while (nLen < nLimit && a[nLen] == b[nLen])
    {
        nLen++;
    }
    return nLen;
}

inline unsigned Hash3(uint32_t nBytes)
{
    return ((nBytes & 0xFFFFFF) * 2654435761u) >> (32 - kHash3Bits);
}

inline unsigned Hash4(uint32_t nBytes)
{
    return (nBytes * 2654435761u) >> (32 - kHash4Bits);
}

class CImploder
{
public:
    CImploder(READ_FN pRead, WRITE_FN pWrite, IMPLODE_STATE& state, void* pParam, bool bAscii,
              unsigned nDictBits, bool bLazy)
        : m_pRead(pRead), m_pWrite(pWrite), m_state(state), m_pParam(pParam),
          m_pLiteral(bAscii ? kEncode.ascii : kEncode.binary), m_nDictBits(nDictBits),
          m_nDictSize(64u << nDictBits), m_bLazy(bLazy)
    {
    }

    void Run(unsigned nMode);

private:
    void Fill();
    void Slide();
    unsigned SearchTwo(const uint8_t* pCur, uint16_t nCur, unsigned nReach, unsigned nLimit);
    unsigned Search(unsigned nPos, unsigned nLimit);
    void Insert(unsigned nPos, unsigned nLimit);
    void InsertRange(unsigned nFrom, unsigned nTo);
    void ParseBlock(unsigned nSize);
    void TurnParseAround(unsigned nSize);
    int BestCopy(unsigned i, unsigned nPairs, unsigned nRoom, unsigned& nLen, unsigned& nDist);
    void ParseBlockLazy(unsigned nSize);
    void EmitBlock(unsigned nSize);
    void FlushBytes();

    READ_FN m_pRead;
    WRITE_FN m_pWrite;
    IMPLODE_STATE& m_state;
    void* m_pParam;
    const FIELD* m_pLiteral;
    unsigned m_nDictBits;
    unsigned m_nDictSize;
    bool m_bLazy;
    uint32_t m_nBase = 0; // stream position of window[0], modulo 2^32
    unsigned m_nPos = 0;  // next window offset to encode
    unsigned m_nEnd = 0;  // end of the input held in the window
    bool m_bEof = false;
    uint64_t m_nBits = 0;  // output bits not yet in m_state.out, next bit in bit 0
    unsigned m_nCount = 0; // bits held in m_nBits
    unsigned m_nOut = 0;   // bytes held in m_state.out
};

// Reads until the window is full or the input has ended.
void CImploder::Fill()
{
    while (!m_bEof && m_nEnd < kWindow)
    {
        unsigned nAsk = kWindow - m_nEnd;
        unsigned nGot = m_pRead(reinterpret_cast<char*>(m_state.window + m_nEnd), &nAsk, m_pParam);
        if (nGot == 0)
        {
            m_bEof = true;
        }
        m_nEnd += nGot < kWindow - m_nEnd ? nGot : kWindow - m_nEnd;
    }
}

// Keeps only the history within reach in front of the next position.
void CImploder::Slide()
{
    if (m_nPos <= kHistory)
    {
        return;
    }
    unsigned nShift = m_nPos - kHistory;
    std::memmove(m_state.window, m_state.window + nShift, m_nEnd - nShift);
    m_nBase += nShift;
    m_nPos -= nShift;
    m_nEnd -= nShift;
}

// Finds through the newest position of the two-byte prefix at pCur (stream
// position nCur, modulo 65536) the nearest match of two bytes or more, at most
// nLimit long, and records it as pairLen[0]/pairDist[0]; makes nCur the newest
// position of that prefix. Returns the length, or 0 when there is no match
// within nReach (a copy of length 2 reaches back at most 256 bytes).
unsigned CImploder::SearchTwo(const uint8_t* pCur, uint16_t nCur, unsigned nReach, unsigned nLimit)
{
    IMPLODE_STATE& st = m_state;
    const unsigned nKey2 = Load16(pCur);
    const unsigned nDist2 = static_cast<uint16_t>(nCur - st.last2[nKey2]);
    st.last2[nKey2] = nCur;
    if (nDist2 - 1 < nReach && Load16(pCur - nDist2) == nKey2)
    {
        const unsigned nLen = MatchLength(pCur - nDist2, pCur, 2, nLimit);
        if (nLen > 2 || nDist2 <= 256)
        {
            st.pairLen[0] = static_cast<uint16_t>(nLen);
            st.pairDist[0] = static_cast<uint16_t>(nDist2);
            return nLen;
        }
    }
    return 0;
}

// Records in pairLen/pairDist, nearest first, each match at window offset
// nPos that is longer than all nearer ones, and returns their number; nLimit
// (>= 2) is the longest match wanted. Adds the position to the search
// structures.
unsigned CImploder::Search(unsigned nPos, unsigned nLimit)
{
    IMPLODE_STATE& st = m_state;
    const uint8_t* pCur = st.window + nPos;
    const uint16_t nCur = static_cast<uint16_t>(m_nBase + nPos);
    const unsigned nReach = nPos < m_nDictSize ? nPos : m_nDictSize;
    if (nLimit < 4)
    {
        // the last bytes of the input: only the two-byte prefix is kept
        return SearchTwo(pCur, nCur, nReach, nLimit) != 0 ? 1 : 0;
    }
    const uint32_t nBytes = Load32(pCur);
    if (nLimit > 4)
    {
        // the next search's table entries are on their way meanwhile
        const uint32_t nNext = Load32(pCur + 1);
        __builtin_prefetch(&st.last2[nNext & 0xFFFF]);
        __builtin_prefetch(&st.head3[Hash3(nNext)]);
        __builtin_prefetch(&st.head4[Hash4(nNext)]);
    }

    // The nearest match of two bytes or more.
    const unsigned nLen2 = SearchTwo(pCur, nCur, nReach, nLimit);
    unsigned nPairs = nLen2 != 0 ? 1 : 0;
    unsigned nBest = nLen2 != 0 ? nLen2 : 1;

    // The nearest match of three bytes or more, when further back.
    const unsigned nHash3 = Hash3(nBytes);
    const unsigned nDist3 = static_cast<uint16_t>(nCur - st.head3[nHash3]);
    st.head3[nHash3] = nCur;
    if (nBest < 3 && nDist3 - 1 < nReach && ((Load32(pCur - nDist3) ^ nBytes) & 0xFFFFFF) == 0)
    {
        unsigned nLen = MatchLength(pCur - nDist3, pCur, 3, nLimit);
        st.pairLen[nPairs] = static_cast<uint16_t>(nLen);
        st.pairDist[nPairs] = static_cast<uint16_t>(nDist3);
        nPairs++;
        nBest = nLen;
    }

    // Longer matches further back, along the chain of the four-byte hash.
    // A chain only ever leads back; a link that does not is stale.
    const unsigned nHash4 = Hash4(nBytes);
    uint16_t nMatch = st.head4[nHash4];
    st.prev4[nCur & (kCycle - 1)] = nMatch;
    st.head4[nHash4] = nCur;
    unsigned nLast = 0;
    for (unsigned nDepth = m_bLazy ? kLazyDepth : kDepth; nDepth > 0 && nBest < nLimit; nDepth--)
    {
        unsigned nDist = static_cast<uint16_t>(nCur - nMatch);
        if (nDist <= nLast || nDist > nReach)
        {
            break;
        }
        nLast = nDist;
        const uint8_t* pOld = pCur - nDist;
        if (pOld[nBest] == pCur[nBest] && Load32(pOld) == nBytes)
        {
            unsigned nLen = MatchLength(pOld, pCur, 4, nLimit);
            if (nLen > nBest)
            {
                st.pairLen[nPairs] = static_cast<uint16_t>(nLen);
                st.pairDist[nPairs] = static_cast<uint16_t>(nDist);
                nPairs++;
                nBest = nLen;
            }
        }
        nMatch = st.prev4[nMatch & (kCycle - 1)];
    }
    return nPairs;
}

// Adds window offset nPos to the search structures without searching.
void CImploder::Insert(unsigned nPos, unsigned nLimit)
{
    IMPLODE_STATE& st = m_state;
    const uint8_t* pCur = st.window + nPos;
    const uint16_t nCur = static_cast<uint16_t>(m_nBase + nPos);
    st.last2[Load16(pCur)] = nCur;
    if (nLimit >= 4)
    {
        const uint32_t nBytes = Load32(pCur);
        st.head3[Hash3(nBytes)] = nCur;
        const unsigned nHash4 = Hash4(nBytes);
        st.prev4[nCur & (kCycle - 1)] = st.head4[nHash4];
        st.head4[nHash4] = nCur;
    }
}

// Finds the cheapest parse of the nSize positions from m_nPos.
void CImploder::ParseBlock(unsigned nSize)
{
    IMPLODE_STATE& st = m_state;
    uint64_t* pBest = st.best;
    pBest[0] = 0;
    for (unsigned j = 1; j <= nSize; j++)
    {
        pBest[j] = kInfinite;
    }
    const uint32_t nLen2Cost = kEncode.lengthCost[2];
    unsigned nSkipTo = 0;
    unsigned nPairs = 0;
    unsigned nFollow = 0;
    for (unsigned i = 0; i < nSize; i++)
    {
        const unsigned nPos = m_nPos + i;
        unsigned nLimit = m_nEnd - nPos;
        if (nLimit > codes::kMaxCopy)
        {
            nLimit = codes::kMaxCopy;
        }
        if (i < nSkipTo)
        {
            // inside a long copy already chosen
            if (nLimit >= 2)
            {
                Insert(nPos, nLimit);
            }
            continue;
        }
        const uint64_t nCost = pBest[i] & 0xFFFFFFFF00000000u;
        const uint64_t nLiteral = nCost + (uint64_t(m_pLiteral[st.window[nPos]].nBits) << 32) + 1;
        pBest[i + 1] = nLiteral < pBest[i + 1] ? nLiteral : pBest[i + 1];
        if (nLimit < 2)
        {
            continue;
        }
        if (nFollow > 0)
        {
            // inside a long match: its shortened pairs stand for a search
            nFollow--;
            Insert(nPos, nLimit);
            unsigned nKept = 0;
            for (unsigned p = 0; p < nPairs; p++)
            {
                if (st.pairLen[p] > 2)
                {
                    st.pairLen[nKept] = static_cast<uint16_t>(st.pairLen[p] - 1);
                    st.pairDist[nKept] = st.pairDist[p];
                    nKept++;
                }
            }
            nPairs = nKept;
        }
        else
        {
            nPairs = Search(nPos, nLimit);
            if (nPairs > 0 && st.pairLen[nPairs - 1] >= kFollow)
            {
                nFollow = st.pairLen[nPairs - 1] - kFollow;
            }
        }
        const unsigned nRoom = nSize - i;
        unsigned nPrev = 1;
        for (unsigned p = 0; p < nPairs && nPrev < nRoom; p++)
        {
            const unsigned nLen = st.pairLen[p] < nRoom ? st.pairLen[p] : nRoom;
            const unsigned nDist = st.pairDist[p];
            unsigned nCopy = nPrev + 1;
            if (nCopy == 2)
            {
                if (nDist <= 256)
                {
                    uint64_t nTry = nCost + (uint64_t(nLen2Cost + st.distCost2[nDist]) << 32) +
                                    (2 | (nDist << 10));
                    pBest[i + 2] = nTry < pBest[i + 2] ? nTry : pBest[i + 2];
                }
                nCopy = 3;
            }
            const uint64_t nBase = nCost + (uint64_t(st.distCostK[nDist]) << 32) + (nDist << 10);
            uint64_t* pTo = pBest + i;
            for (; nCopy <= nLen; nCopy++)
            {
                uint64_t nTry = nBase + (uint64_t(kEncode.lengthCost[nCopy]) << 32) + nCopy;
                pTo[nCopy] = nTry < pTo[nCopy] ? nTry : pTo[nCopy];
            }
            nPrev = nLen;
        }
        if (nPrev >= kNice)
        {
            nSkipTo = i + nPrev;
            nFollow = 0;
        }
    }
}

// Output bits gather in a 64-bit buffer and leave it 32 at a time.
struct BIT_WRITER
{
    uint64_t nBits;  // next bit in bit 0
    unsigned nCount; // bits held
    uint8_t* pOut;   // where the next bytes go

    void Put(uint32_t nValue, uint32_t nWidth)
    {
        nBits |= static_cast<uint64_t>(nValue) << nCount;
        nCount += nWidth;
        if (nCount >= 32)
        {
            uint8_t bytes[4] = {static_cast<uint8_t>(nBits), static_cast<uint8_t>(nBits >> 8),
                                static_cast<uint8_t>(nBits >> 16),
                                static_cast<uint8_t>(nBits >> 24)};
            std::memcpy(pOut, bytes, 4);
            pOut += 4;
            nBits >>= 32;
            nCount -= 32;
        }
    }
};

void CImploder::FlushBytes()
{
    unsigned nSize = m_nOut;
    m_pWrite(reinterpret_cast<char*>(m_state.out), &nSize, m_pParam);
    m_nOut = 0;
}

// Turns the parse that ParseBlock found around: walking back from the end,
// stores each step at the position where it starts (reading that entry first).
void CImploder::TurnParseAround(unsigned nSize)
{
    IMPLODE_STATE& st = m_state;
    uint32_t nStep = static_cast<uint32_t>(st.best[nSize]);
    for (unsigned j = nSize; j > 0;)
    {
        unsigned nStart = j - (nStep & 1023);
        uint32_t nPrevStep = static_cast<uint32_t>(st.best[nStart]);
        st.best[nStart] = nStep;
        j = nStart;
        nStep = nPrevStep;
    }
}

// Of the nPairs matches that Search left for block position i, the copy that
// saves the most bits over coding its bytes as literals, its length cut to
// nRoom; returns the bits saved (0 or less: no copy is worth it).
int CImploder::BestCopy(unsigned i, unsigned nPairs, unsigned nRoom, unsigned& nLen,
                        unsigned& nDist)
{
    IMPLODE_STATE& st = m_state;
    const uint8_t* pData = st.window + m_nPos + i;
    int nBestGain = 0;
    nLen = 0;
    nDist = 0;
    unsigned nLiteralLen = 0; // literal bits of the first nLiteralLen bytes
    int nLiteralBits = 0;
    for (unsigned p = 0; p < nPairs; p++)
    {
        const unsigned nPairDist = st.pairDist[p];
        unsigned nPairLen = st.pairLen[p] < nRoom ? st.pairLen[p] : nRoom;
        if (nPairLen == 2 && nPairDist > 256)
        {
            continue;
        }
        if (nPairLen < 2)
        {
            continue;
        }
        if (m_pLiteral == kEncode.binary)
        {
            nLiteralBits = static_cast<int>(9 * nPairLen); // every binary literal
        }
        else
        {
            for (; nLiteralLen < nPairLen; nLiteralLen++)
            {
                nLiteralBits += static_cast<int>(m_pLiteral[pData[nLiteralLen]].nBits);
            }
        }
        const int nCopyBits = kEncode.lengthCost[nPairLen] +
                              (nPairLen == 2 ? st.distCost2[nPairDist] : st.distCostK[nPairDist]);
        const int nGain = nLiteralBits - nCopyBits;
        if (nGain > nBestGain)
        {
            nBestGain = nGain;
            nLen = nPairLen;
            nDist = nPairDist;
        }
    }
    return nBestGain;
}

// Adds the window offsets from nFrom up to nTo to the search structures.
void CImploder::InsertRange(unsigned nFrom, unsigned nTo)
{
    for (unsigned nPos = nFrom; nPos < nTo; nPos++)
    {
        const unsigned nLeft = m_nEnd - nPos;
        if (nLeft >= 2)
        {
            Insert(nPos, nLeft > codes::kMaxCopy ? codes::kMaxCopy : nLeft);
        }
    }
}

// Lazy matching over the nSize positions from m_nPos: a copy found at one
// position is taken unless the next position's best copy saves more bits, in
// which case a literal goes first and the next position's copy is weighed in
// turn. Leaves each step at the position where it starts, as TurnParseAround.
void CImploder::ParseBlockLazy(unsigned nSize)
{
    IMPLODE_STATE& st = m_state;
    unsigned nLen = 0;
    unsigned nDist = 0;
    int nGain = 0;
    bool bHave = false; // nLen, nDist, nGain hold the copy found at position i
    for (unsigned i = 0; i < nSize;)
    {
        const unsigned nPos = m_nPos + i;
        const unsigned nRoom = nSize - i;
        if (!bHave)
        {
            unsigned nLimit = m_nEnd - nPos;
            nLimit = nLimit > codes::kMaxCopy ? codes::kMaxCopy : nLimit;
            nGain = nLimit >= 2 ? BestCopy(i, Search(nPos, nLimit), nRoom, nLen, nDist) : 0;
        }
        bHave = false;
        if (nGain <= 0)
        {
            st.best[i] = 1;
            i++;
            continue;
        }
        if (nLen < kLazyNice && nRoom > nLen)
        {
            // the next position, searched now, may offer a better copy
            unsigned nNextLimit = m_nEnd - nPos - 1;
            nNextLimit = nNextLimit > codes::kMaxCopy ? codes::kMaxCopy : nNextLimit;
            if (nNextLimit >= 2)
            {
                unsigned nNextLen;
                unsigned nNextDist;
                const int nNextGain =
                    BestCopy(i + 1, Search(nPos + 1, nNextLimit), nRoom - 1, nNextLen, nNextDist);
                if (nNextGain > nGain)
                {
                    st.best[i] = 1;
                    i++;
                    nLen = nNextLen;
                    nDist = nNextDist;
                    nGain = nNextGain;
                    bHave = true;
                    continue;
                }
            }
            // the next position is in the search structures already
            st.best[i] = nLen | (nDist << 10);
            InsertRange(nPos + 2, nPos + nLen);
            i += nLen;
            continue;
        }
        st.best[i] = nLen | (nDist << 10);
        InsertRange(nPos + 1, nPos + nLen);
        i += nLen;
    }
}

// Writes the parse, each step stored at the position where it starts.
void CImploder::EmitBlock(unsigned nSize)
{
    IMPLODE_STATE& st = m_state;
    uint32_t nStep;
    const unsigned nDictBits = m_nDictBits;
    const unsigned nDictMask = (1u << nDictBits) - 1;
    const FIELD* pLiteral = m_pLiteral;
    const uint8_t* pData = st.window + m_nPos;
    BIT_WRITER out{m_nBits, m_nCount, st.out + m_nOut};
    for (unsigned i = 0; i < nSize;)
    {
        nStep = static_cast<uint32_t>(st.best[i]);
        unsigned nLen = nStep & 1023;
        if (nLen == 1)
        {
            const FIELD& lit = pLiteral[pData[i]];
            out.Put(lit.nValue, lit.nBits);
        }
        else
        {
            unsigned nDist = (nStep >> 10) - 1;
            out.Put(kEncode.length[nLen].nValue, kEncode.length[nLen].nBits);
            unsigned nLowBits = nLen == 2 ? 2 : nDictBits;
            unsigned nLowMask = nLen == 2 ? 3 : nDictMask;
            unsigned nSym = nDist >> nLowBits;
            unsigned nCodeBits = codes::kDistance.nBits[nSym];
            out.Put(codes::kDistance.nStored[nSym] | ((nDist & nLowMask) << nCodeBits),
                    nCodeBits + nLowBits);
        }
        i += nLen;
        if (out.pOut >= st.out + kOutPiece)
        {
            m_nOut = static_cast<unsigned>(out.pOut - st.out);
            FlushBytes();
            out.pOut = st.out;
        }
    }
    m_nBits = out.nBits;
    m_nCount = out.nCount;
    m_nOut = static_cast<unsigned>(out.pOut - st.out);
}

void CImploder::Run(unsigned nMode)
{
    IMPLODE_STATE& st = m_state;
    std::memset(st.last2, 0, sizeof(st.last2));
    std::memset(st.head3, 0, sizeof(st.head3));
    std::memset(st.head4, 0, sizeof(st.head4));
    std::memset(st.prev4, 0, sizeof(st.prev4));
    for (unsigned d = 1; d <= 256; d++)
    {
        st.distCost2[d] = static_cast<uint8_t>(codes::kDistance.nBits[(d - 1) >> 2] + 2);
    }
    for (unsigned d = 1; d <= m_nDictSize; d++)
    {
        st.distCostK[d] =
            static_cast<uint8_t>(codes::kDistance.nBits[(d - 1) >> m_nDictBits] + m_nDictBits);
    }
    st.out[0] = static_cast<uint8_t>(nMode);
    st.out[1] = static_cast<uint8_t>(m_nDictBits);
    m_nOut = 2;

    Fill();
    while (m_nPos < m_nEnd)
    {
        unsigned nSize = m_nEnd - m_nPos < kBlock ? m_nEnd - m_nPos : kBlock;
        if (m_bLazy)
        {
            ParseBlockLazy(nSize);
        }
        else
        {
            ParseBlock(nSize);
            TurnParseAround(nSize);
        }
        EmitBlock(nSize);
        m_nPos += nSize;
        if (!m_bEof)
        {
            Slide();
            Fill();
        }
    }
    BIT_WRITER out{m_nBits, m_nCount, st.out + m_nOut};
    out.Put(kEncode.length[codes::kEndLength].nValue, kEncode.length[codes::kEndLength].nBits);
    // the rest of the last byte stays zero
    for (; out.nCount > 0; out.nCount = out.nCount > 8 ? out.nCount - 8 : 0)
    {
        *out.pOut++ = static_cast<uint8_t>(out.nBits);
        out.nBits >>= 8;
    }
    m_nOut = static_cast<unsigned>(out.pOut - st.out);
    FlushBytes();
}

constexpr unsigned kWorkAlign = alignof(IMPLODE_STATE);

} // namespace

const unsigned int IMPLODE_WORK_SIZE = sizeof(IMPLODE_STATE) + kWorkAlign;

unsigned int implode(READ_FN read, WRITE_FN write, char* work, void* param, unsigned int* type,
                     unsigned int* dsize, unsigned int nParse)
{
    if (*type != CMP_BINARY && *type != CMP_ASCII)
    {
        return CMP_INVALID_MODE;
    }
    unsigned nDictBits;
    switch (*dsize)
    {
    case 1024:
        nDictBits = 4;
        break;
    case 2048:
        nDictBits = 5;
        break;
    case 4096:
        nDictBits = 6;
        break;
    default:
        return CMP_INVALID_DICTSIZE;
    }
    uintptr_t nAddr = reinterpret_cast<uintptr_t>(work);
    char* pAligned = work + ((kWorkAlign - nAddr % kWorkAlign) % kWorkAlign);
    IMPLODE_STATE* pState = new (pAligned) IMPLODE_STATE;
    CImploder imploder(read, write, *pState, param, *type == CMP_ASCII, nDictBits,
                       nParse == CMP_PARSE_LAZY);
    imploder.Run(*type);
    return CMP_NO_ERROR;
}

} // namespace baseline
} // namespace dcl
