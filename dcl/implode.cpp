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
#include "bytes.h"
#include "codes.h"
#include "dcl.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace dcl
{
namespace
{

constexpr unsigned kHistory = 0x1000; // the largest distance
#ifdef DCL_SMALL_GEOMETRY
// The fuzz targets' build: short inputs cross blocks and output pieces.
constexpr unsigned kBlock = 0x200;
constexpr unsigned kOutPiece = 0x100;
#else
constexpr unsigned kBlock = 0x8000;    // positions parsed together
constexpr unsigned kOutPiece = 0x1000; // compressed bytes handed over per write call
#endif
constexpr unsigned kWindow = kHistory + kBlock + codes::kMaxCopy;
constexpr unsigned kHash3Bits = 16;
constexpr unsigned kHash4Bits = 16;
constexpr unsigned kCycle = 0x1000; // chain links, one per position within reach
constexpr unsigned kMaxPairs = codes::kMaxCopy + 1;
constexpr unsigned kDepth = 32;     // chain links followed per search at most
constexpr unsigned kLazyDepth = 16; // the same for the lazy parse
// The lazy parse takes a copy this long without looking at the next position: one that
// long is seldom beaten there, and most copies in firmware code are shorter.
constexpr unsigned kLazyNice = 5;
// Bits that the next position's copy must save beyond those of the copy waiting.
constexpr int kLazyBias = 1;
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
    // bits a copy saves over binary literals, before its distance
    int16_t binaryGain[codes::kEndLength + 1];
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
        t.binaryGain[nLen] = static_cast<int16_t>(9 * nLen - t.length[nLen].nBits);
    }
    return t;
}

constexpr ENCODE_TABLES kEncode = MakeEncodeTables();

// Bits of a copy's distance code and low bits, per distance.
// A copy of length 2 cannot reach further than 256 bytes: its entries beyond cost
// more than any copy can save, so that a search weighs such a match without a branch.
constexpr uint8_t kOutOfReach = 100;

struct DISTANCE_COSTS
{
    uint8_t two[0x1001];       // copies of length 2 (2 low bits)
    uint8_t longer[3][0x1001]; // longer copies, per dictionary code 4, 5, 6 (its low bits)
};

constexpr DISTANCE_COSTS MakeDistanceCosts()
{
    DISTANCE_COSTS t{};
    for (unsigned d = 1; d <= 0x1000; d++)
    {
        t.two[d] =
            d <= 256 ? static_cast<uint8_t>(codes::kDistance.nBits[(d - 1) >> 2] + 2) : kOutOfReach;
    }
    for (unsigned k = 4; k <= 6; k++)
    {
        for (unsigned d = 1; d <= (64u << k); d++)
        {
            t.longer[k - 4][d] = static_cast<uint8_t>(codes::kDistance.nBits[(d - 1) >> k] + k);
        }
    }
    return t;
}

constexpr DISTANCE_COSTS kDistanceCost = MakeDistanceCosts();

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
    uint8_t out[kOutPiece + 16]; // a piece, and room for the 8 bytes each field stores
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

// Output bits gather in a 64-bit buffer, fewer than 8 of them between fields.
// Each field stores the whole buffer and moves on by the bytes it completed
// (the output area has room for the bytes stored past its end), so that no
// branch depends on the bit count.
struct BIT_WRITER
{
    uint64_t nBits;  // next bit in bit 0
    unsigned nCount; // bits held, 0 to 7
    uint8_t* pOut;   // where the next bytes go

    // nWidth at most 32.
    void Put(uint32_t nValue, uint32_t nWidth)
    {
        nBits |= static_cast<uint64_t>(nValue) << nCount;
        nCount += nWidth;
        Store64(pOut, nBits);
        pOut += nCount >> 3;
        nBits >>= nCount & ~7u;
        nCount &= 7;
    }

    // A copy: its flag, length code and extra bits, then the distance's code and low
    // bits (2 of them for a copy of length 2, nDictBits otherwise).
    void PutCopy(unsigned nLen, unsigned nDist, unsigned nDictBits)
    {
        const FIELD& length = kEncode.length[nLen];
        const unsigned nLowBits = nLen == 2 ? 2 : nDictBits;
        const unsigned nBack = nDist - 1;
        const unsigned nSym = nBack >> nLowBits;
        const unsigned nCodeBits = codes::kDistance.nBits[nSym];
        const uint32_t nDistance =
            codes::kDistance.nStored[nSym] | ((nBack & ((1u << nLowBits) - 1)) << nCodeBits);
        // at most 16 + 14 bits
        Put(length.nValue | (nDistance << length.nBits), length.nBits + nCodeBits + nLowBits);
    }
};

// A literal: its flag 0 and the byte, plain (binary) or through the literal code.
template <bool bBinary>
inline void PutLiteral(BIT_WRITER& out, const FIELD* pLiteral, uint8_t nByte)
{
    if (bBinary)
    {
        out.Put(static_cast<uint32_t>(nByte) << 1, 9);
    }
    else
    {
        out.Put(pLiteral[nByte].nValue, pLiteral[nByte].nBits);
    }
}

class CImploder
{
public:
    CImploder(READ_FN pRead, WRITE_FN pWrite, IMPLODE_STATE& state, void* pParam, bool bAscii,
              unsigned nDictBits, bool bLazy)
        : m_pRead(pRead), m_pWrite(pWrite), m_state(state), m_pParam(pParam),
          m_pLiteral(bAscii ? kEncode.ascii : kEncode.binary), m_nDictBits(nDictBits),
          m_nDictSize(64u << nDictBits), m_pDistCostK(kDistanceCost.longer[nDictBits - 4]),
          m_bLazy(bLazy)
    {
    }

    void Run(unsigned nMode);

private:
    void Fill();
    void Slide();
    unsigned SearchTwo(const uint8_t* pCur, uint16_t nCur, unsigned nReach, unsigned nLimit);
    unsigned Search(unsigned nPos, unsigned nLimit);
    void Insert(unsigned nPos, unsigned nLimit);
    void ParseBlock(unsigned nSize);
    void TurnParseAround(unsigned nSize);
    template <bool bBinary> void ParseBlockLazy(unsigned nSize);
    void EmitBlock(unsigned nSize);
    void FlushBytes();

    READ_FN m_pRead;
    WRITE_FN m_pWrite;
    IMPLODE_STATE& m_state;
    void* m_pParam;
    const FIELD* m_pLiteral;
    unsigned m_nDictBits;
    unsigned m_nDictSize;
    const uint8_t* m_pDistCostK; // kDistanceCost.longer for the dictionary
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
                    uint64_t nTry = nCost + (uint64_t(nLen2Cost + kDistanceCost.two[nDist]) << 32) +
                                    (2 | (nDist << 10));
                    pBest[i + 2] = nTry < pBest[i + 2] ? nTry : pBest[i + 2];
                }
                nCopy = 3;
            }
            const uint64_t nBase = nCost + (uint64_t(m_pDistCostK[nDist]) << 32) + (nDist << 10);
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

// The lazy parse's view of the search structures: the tables and the facts of the
// block in locals of its own, so that the stores of the output and the tables (bytes
// and 16-bit entries that may alias anything) never force them to be read again.
struct LAZY_SEARCH
{
    IMPLODE_STATE* pState; // one base for the window and the tables
    const FIELD* pLiteral;
    const uint8_t* pDistCostK;
    uint32_t nBase;     // stream position of window[0]
    unsigned nEnd;      // end of the input held in the window
    unsigned nDictSize; // the longest distance of a copy longer than 2

    // Adds the window offsets from nFrom up to nTo, the end of a copy at distance
    // nDist, to the search structures: all of them to last2, those with four bytes
    // left to the hashes too.
    // Inlined at both places of the loop: a call would save and restore the loop's state.
    __attribute__((always_inline)) void InsertRange(unsigned nFrom, unsigned nTo,
                                                    unsigned nDist) const
    {
        unsigned nPos = nFrom;
        if (nDist == 1 && nTo >= nFrom + 4)
        {
            // A run of one byte value: up to the last three positions all have the
            // same four bytes, so that each joins the same entries in turn, and each
            // position's chain link is the position before.
            const unsigned nRunEnd = nTo - 3;
            const uint32_t nBytes = Load32(pState->window + nPos);
            const unsigned nHash4 = Hash4(nBytes);
            uint16_t nCur = static_cast<uint16_t>(nBase + nPos);
            if (nRunEnd - nPos > kCycle)
            {
                // the chain keeps one link per position of the last kCycle: in a longer
                // run only the last kCycle positions' links stay
                nPos = nRunEnd - kCycle;
                nCur = static_cast<uint16_t>(nBase + nPos);
                pState->prev4[nCur & (kCycle - 1)] = static_cast<uint16_t>(nCur - 1);
            }
            else
            {
                pState->prev4[nCur & (kCycle - 1)] = pState->head4[nHash4];
            }
            for (nPos++; nPos < nRunEnd; nPos++)
            {
                nCur++;
                pState->prev4[nCur & (kCycle - 1)] = static_cast<uint16_t>(nCur - 1);
            }
            pState->last2[nBytes & 0xFFFF] = nCur;
            pState->head3[Hash3(nBytes)] = nCur;
            pState->head4[nHash4] = nCur;
        }
        const unsigned nTo4 = nTo < nEnd - 3 ? nTo : nEnd - 3;
        for (; nPos < nTo4; nPos++)
        {
            const uint16_t nCur = static_cast<uint16_t>(nBase + nPos);
            const uint32_t nBytes = Load32(pState->window + nPos);
            pState->last2[nBytes & 0xFFFF] = nCur;
            pState->head3[Hash3(nBytes)] = nCur;
            const unsigned nHash4 = Hash4(nBytes);
            pState->prev4[nCur & (kCycle - 1)] = pState->head4[nHash4];
            pState->head4[nHash4] = nCur;
        }
        const unsigned nTo2 = nTo < nEnd - 1 ? nTo : nEnd - 1;
        for (; nPos < nTo2; nPos++)
        {
            pState->last2[Load16(pState->window + nPos)] = static_cast<uint16_t>(nBase + nPos);
        }
    }

    // Adds window offset nPos (at least two bytes before the end) to the search
    // structures and returns the copy from there that saves the most bits over
    // coding its bytes as literals, its length cut to nRoom, among the nearest
    // match of two bytes or more, the nearest of three when further back, and the
    // longer ones along the chain of the four-byte hash. Returns the bits saved, 0
    // when no copy saves any (nLen and nDist are then left as they were).
    //
    // Every position is in last2, so it holds the newest one of each two-byte
    // prefix: when that is out of reach (or a stale entry), so is every match.
    //
    // bInside: no distance from the tables reaches before the window (a dictionary
    // from its start, or the stream's first block), and nPos is a longest copy and four
    // bytes from the end and from the block's end, so that none of them limits the
    // search. bBinary: literals are plain bytes of 9 bits each with their flag.
    //
    // nWaiting: the length of a copy from the position before that waits for this
    // search, 0 if none. A copy from here beats one of 3 bytes or more waiting only by
    // being about as long, so that the nearest two- and three-byte matches are not
    // weighed then, and the chain looks for matches of nWaiting bytes or more.
    template <bool bInside, bool bBinary>
    int FindCopy(unsigned nPos, unsigned nRoom, unsigned nWaiting, unsigned& nLen,
                 unsigned& nDist) const
    {
        const uint8_t* pCur = pState->window + nPos;
        const uint16_t nCur = static_cast<uint16_t>(nBase + nPos);
        const unsigned nLeft = nEnd - nPos;
        const unsigned nLimit =
            bInside ? codes::kMaxCopy : (nLeft < codes::kMaxCopy ? nLeft : codes::kMaxCopy);
        const unsigned nReach = bInside ? nDictSize : (nPos < nDictSize ? nPos : nDictSize);
        const unsigned nKey2 = Load16(pCur);
        const unsigned nDist2 = static_cast<uint16_t>(nCur - pState->last2[nKey2]);
        pState->last2[nKey2] = nCur;
        uint32_t nBytes = 0;
        unsigned nDist3 = 0;
        uint16_t nMatch = 0;
        if (bInside || nLimit >= 4)
        {
            nBytes = Load32(pCur);
            if (bInside)
            {
                const uint32_t nNext = Load32(pCur + 1);
                __builtin_prefetch(&pState->last2[nNext & 0xFFFF]);
                __builtin_prefetch(&pState->head3[Hash3(nNext)]);
                __builtin_prefetch(&pState->head4[Hash4(nNext)]);
            }
            const unsigned nHash3 = Hash3(nBytes);
            nDist3 = static_cast<uint16_t>(nCur - pState->head3[nHash3]);
            pState->head3[nHash3] = nCur;
            const unsigned nHash4 = Hash4(nBytes);
            nMatch = pState->head4[nHash4];
            pState->prev4[nCur & (kCycle - 1)] = nMatch;
            pState->head4[nHash4] = nCur;
        }
        if (nDist2 - 1 >= nReach || Load16(pCur - nDist2) != nKey2)
        {
            return 0;
        }

        int nBestGain = 0;
        unsigned nLiteralLen = 0; // literal bits of the first nLiteralLen bytes
        int nLiteralBits = 0;
        auto weigh = [&](unsigned nMatchLen, unsigned nMatchDist)
        {
            // inside, the block has room for a longest copy
            const unsigned nCopy = bInside || nMatchLen < nRoom ? nMatchLen : nRoom;
            if (!bInside && nCopy < 2)
            {
                return;
            }
            const uint8_t* pDistCost = nCopy == 2 ? kDistanceCost.two : pDistCostK;
            int nGain;
            if (bBinary)
            {
                nGain = kEncode.binaryGain[nCopy] - pDistCost[nMatchDist];
            }
            else
            {
                for (; nLiteralLen < nCopy; nLiteralLen++)
                {
                    nLiteralBits += static_cast<int>(pLiteral[pCur[nLiteralLen]].nBits);
                }
                nGain = nLiteralBits - kEncode.lengthCost[nCopy] - pDistCost[nMatchDist];
            }
            if (nGain > nBestGain)
            {
                nBestGain = nGain;
                nLen = nCopy;
                nDist = nMatchDist;
            }
        };

        unsigned nBest = nWaiting - 1;
        if (bInside && nWaiting < 3 && nDist2 > 256 && pCur[2] != (pCur - nDist2)[2])
        {
            // a match of two bytes only, too far for a copy of two bytes
            nBest = 2;
        }
        else if (!bInside || nWaiting < 3)
        {
            // The nearest match of two bytes or more (a copy of two bytes beyond its reach
            // saves nothing; the longer matches searched next have three bytes or more in
            // any case).
            nBest = MatchLength(pCur - nDist2, pCur, 2, nLimit);
            weigh(nBest, nDist2);
            if (!bInside && nLimit < 4)
            {
                return nBestGain;
            }
        }
        // The nearest match of three bytes or more, when further back. head3 holds the
        // newest position of each hash of three bytes: when that is out of reach, no
        // match of three bytes or more is within reach, and the chain is not walked.
        if (nBest < 3)
        {
            if (nDist3 - 1 >= nReach)
            {
                return nBestGain;
            }
            if (((Load32(pCur - nDist3) ^ nBytes) & 0xFFFFFF) == 0)
            {
                nBest = MatchLength(pCur - nDist3, pCur, 3, nLimit);
                weigh(nBest, nDist3);
            }
        }
        // Longer matches further back, along the chain of the four-byte hash; a link
        // that does not lead further back is stale.
        unsigned nLast = 0;
        for (unsigned nDepth = kLazyDepth; nDepth > 0 && nBest < nLimit; nDepth--)
        {
            const unsigned nMatchDist = static_cast<uint16_t>(nCur - nMatch);
            // nLast < nMatchDist <= nReach in one comparison
            if (nMatchDist - nLast - 1 >= nReach - nLast)
            {
                break;
            }
            nLast = nMatchDist;
            const uint8_t* pOld = pCur - nMatchDist;
            if (pOld[nBest] == pCur[nBest] && Load32(pOld) == nBytes)
            {
                const unsigned nMatchLen = MatchLength(pOld, pCur, 4, nLimit);
                if (nMatchLen > nBest)
                {
                    weigh(nMatchLen, nMatchDist);
                    nBest = nMatchLen;
                }
            }
            nMatch = pState->prev4[nMatch & (kCycle - 1)];
        }
        return nBestGain;
    }
};

// Lazy matching over the nSize positions from m_nPos, written out as it goes:
// a copy found at one position is taken unless the next position's best copy
// saves more bits, in which case a literal goes first and the next position's
// copy is weighed in turn. Each position is searched at one place in the loop,
// so that the search is compiled into it.
template <bool bBinary> void CImploder::ParseBlockLazy(unsigned nSize)
{
    IMPLODE_STATE& st = m_state;
    const LAZY_SEARCH search{&st, m_pLiteral, m_pDistCostK, m_nBase, m_nEnd, m_nDictSize};
    const FIELD* const pLiteral = m_pLiteral;
    const uint8_t* const pWindow = search.pState->window;
    uint8_t* const pOutStart = st.out;
    uint8_t* const pOutFull = st.out + kOutPiece;
    const unsigned nDictBits = m_nDictBits;
    const unsigned nEnd = m_nEnd;
    const unsigned nStop = m_nPos + nSize;
    // The window offsets where FindCopy<true> applies: a longest copy from there
    // stays four bytes before the end of the input and within the block, and no
    // distance it takes from the tables reaches before the window. That holds a
    // dictionary from the window's start, and in the stream's first block everywhere:
    // its offsets are stream positions below 65536, and every table entry (0 to begin
    // with) is a position before the one searched.
    const unsigned nInsideFrom = m_nBase == 0 && m_nPos == 0 ? 0 : m_nDictSize;
    unsigned nInsideEnd = nStop;
    if (nInsideEnd + 4 > nEnd)
    {
        nInsideEnd = nEnd >= 4 ? nEnd - 4 : 0;
    }
    const unsigned nInsideTo =
        nInsideEnd > nInsideFrom + codes::kMaxCopy ? nInsideEnd - codes::kMaxCopy : nInsideFrom;
    BIT_WRITER out{m_nBits, m_nCount, st.out + m_nOut};
    // A copy found at window offset nPos - 1 that waits for the search at nPos.
    bool bPending = false;
    unsigned nPendingLen = 0;
    unsigned nPendingDist = 0;
    int nPendingGain = 0;
    for (unsigned nPos = m_nPos; nPos < nStop;)
    {
        const unsigned nRoom = nStop - nPos;
        const unsigned nWaiting = bPending ? nPendingLen : 0;
        unsigned nLen = 0;
        unsigned nDist = 0;
        const int nGain =
            nPos - nInsideFrom < nInsideTo - nInsideFrom
                ? search.template FindCopy<true, bBinary>(nPos, nRoom, nWaiting, nLen, nDist)
                : (nEnd - nPos >= 2
                       ? search.template FindCopy<false, bBinary>(nPos, nRoom, 0, nLen, nDist)
                       : 0);
        unsigned nStep = 1;
        // The copy from here must save more than a bit over the one waiting: it comes
        // after a literal, and the bytes it covers past the end of the waiting one
        // would often have gone into the copy that follows that one.
        if (bPending && nGain <= nPendingGain + kLazyBias)
        {
            // the copy from the position before is taken; this one is in the
            // search structures already
            bPending = false;
            search.InsertRange(nPos + 1, nPos - 1 + nPendingLen, nPendingDist);
            out.PutCopy(nPendingLen, nPendingDist, nDictBits);
            nStep = nPendingLen - 1;
        }
        else
        {
            if (bPending)
            {
                PutLiteral<bBinary>(out, pLiteral, pWindow[nPos - 1]);
                bPending = false;
            }
            if (nGain <= 0)
            {
                PutLiteral<bBinary>(out, pLiteral, pWindow[nPos]);
            }
            else if (nLen < kLazyNice && nRoom > nLen && nEnd - nPos - 1 >= 2)
            {
                // the next position may offer a better copy
                bPending = true;
                nPendingLen = nLen;
                nPendingDist = nDist;
                nPendingGain = nGain;
            }
            else
            {
                search.InsertRange(nPos + 1, nPos + nLen, nDist);
                out.PutCopy(nLen, nDist, nDictBits);
                nStep = nLen;
            }
        }
        nPos += nStep;
        if (out.pOut >= pOutFull)
        {
            m_nOut = static_cast<unsigned>(out.pOut - pOutStart);
            FlushBytes();
            out.pOut = pOutStart;
        }
    }
    m_nBits = out.nBits;
    m_nCount = out.nCount;
    m_nOut = static_cast<unsigned>(out.pOut - pOutStart);
}

// Writes the parse, each step stored at the position where it starts.
void CImploder::EmitBlock(unsigned nSize)
{
    IMPLODE_STATE& st = m_state;
    const FIELD* pLiteral = m_pLiteral;
    const uint8_t* pData = st.window + m_nPos;
    BIT_WRITER out{m_nBits, m_nCount, st.out + m_nOut};
    for (unsigned i = 0; i < nSize;)
    {
        const uint32_t nStep = static_cast<uint32_t>(st.best[i]);
        const unsigned nLen = nStep & 1023;
        if (nLen == 1)
        {
            const FIELD& lit = pLiteral[pData[i]];
            out.Put(lit.nValue, lit.nBits);
        }
        else
        {
            out.PutCopy(nLen, nStep >> 10, m_nDictBits);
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
    st.out[0] = static_cast<uint8_t>(nMode);
    st.out[1] = static_cast<uint8_t>(m_nDictBits);
    m_nOut = 2;

    Fill();
    while (m_nPos < m_nEnd)
    {
        unsigned nSize = m_nEnd - m_nPos < kBlock ? m_nEnd - m_nPos : kBlock;
        if (m_bLazy)
        {
            if (m_pLiteral == kEncode.binary)
            {
                ParseBlockLazy<true>(nSize);
            }
            else
            {
                ParseBlockLazy<false>(nSize);
            }
        }
        else
        {
            ParseBlock(nSize);
            TurnParseAround(nSize);
            EmitBlock(nSize);
        }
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

} // namespace dcl