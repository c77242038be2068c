// Our compression engine against StormLib on firmware files cut into 64 KiB pieces
// (binary literals, 4096-byte dictionary), side by side in one run:
//   - compression speed and compressed size of each of our parses, the optimal one
//     (dvkimage pack) and the lazy one (the backup), beside StormLib's implode;
//   - the lazy parse against the encoder as it stood at commit 1ea0170 (BaselineImplode.cpp),
//     timed in the same interleaved pairs;
//   - decompression through CZipFile, as dvksetup runs it (decoder, callbacks and CRC-32),
//     against StormLib's explode of the same stream;
//   - both decoders on the same stream: ours, and StormLib's.
// Each speed row times pairs interleaved (ours, StormLib, ours, StormLib ...), so that
// both sides of a pair meet the same machine load, and gives the ratio of each pair
// (StormLib's time / ours: above 1 means ours is faster) as min / median / max.
//
//   dcl_bench [FILE...]   (default: the Debian SeaBIOS and OVMF images)
#include "BaselineImplode.h"
#include "StormDcl.h"
#include "ZipFile.h"
#include "dcl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{

const size_t kPiece = 0x10000;
const unsigned kStormWork = 0x10000;
const int kPairs = 15;                 // timed pairs per row
const double kMinSampleSeconds = 0.02; // each sample repeats its pass at least this long

// The sizes the optimal parse gives today, which it must keep: bios-256k.bin's image
// chunks at most 115,376 bytes.
const char kSeaBiosName[] = "bios-256k.bin";
const size_t kSeaBiosLimit = 115376;
const double kDecodeTarget = 2.0; // CZipFile decompression at least twice StormLib's speed
// The lazy parse (the backup's) at least twice as fast as the lazy parse of commit 1ea0170
// (48.7 MB/s when it was measured on this machine), with streams no larger than StormLib's.
const double kLazyTarget = 2.0;

struct IO
{
    const char* pIn;
    size_t nInSize;
    size_t nInPos;
    char* pOut;
    size_t nOutCapacity;
    size_t nOutSize;
};

unsigned int Read(char* buf, unsigned int* size, void* param)
{
    IO* pIo = static_cast<IO*>(param);
    size_t n = std::min<size_t>(*size, pIo->nInSize - pIo->nInPos);
    std::memcpy(buf, pIo->pIn + pIo->nInPos, n);
    pIo->nInPos += n;
    return static_cast<unsigned int>(n);
}

void Write(char* buf, unsigned int* size, void* param)
{
    IO* pIo = static_cast<IO*>(param);
    if (pIo->nOutSize + *size <= pIo->nOutCapacity)
    {
        std::memcpy(pIo->pOut + pIo->nOutSize, buf, *size);
    }
    pIo->nOutSize += *size;
}

typedef std::vector<std::vector<char>> PIECES;

// Compresses every piece with one engine; the streams go to *pStreams.
typedef std::function<void(const std::vector<char>& in, std::vector<char>& out, char* pWork)>
    COMPRESS_FN;

COMPRESS_FN OursImplode(unsigned int nParse)
{
    return [nParse](const std::vector<char>& in, std::vector<char>& out, char* pWork)
    {
        out.resize(2 * in.size() + 64);
        IO io{in.data(), in.size(), 0, out.data(), out.size(), 0};
        unsigned int nType = dcl::CMP_BINARY;
        unsigned int nDict = 4096;
        dcl::implode(Read, Write, pWork, &io, &nType, &nDict, nParse);
        out.resize(io.nOutSize);
    };
}

// The lazy parse of commit 1ea0170, the yardstick of today's.
void BaselineImplode(const std::vector<char>& in, std::vector<char>& out, char* pWork)
{
    out.resize(2 * in.size() + 64);
    IO io{in.data(), in.size(), 0, out.data(), out.size(), 0};
    unsigned int nType = dcl::CMP_BINARY;
    unsigned int nDict = 4096;
    dcl::baseline::implode(Read, Write, pWork, &io, &nType, &nDict, dcl::CMP_PARSE_LAZY);
    out.resize(io.nOutSize);
}

void StormImplode(const std::vector<char>& in, std::vector<char>& out, char* pWork)
{
    out.resize(2 * in.size() + 64);
    IO io{in.data(), in.size(), 0, out.data(), out.size(), 0};
    unsigned int nType = 0;
    unsigned int nDict = 4096;
    ::implode(Read, Write, pWork, &io, &nType, &nDict);
    out.resize(io.nOutSize);
}

// Decompresses one stream into out (capacity kPiece); false when it fails.
typedef std::function<bool(std::vector<char>& in, std::vector<char>& out, size_t& nOut,
                           char* pWork)>
    DECODE_FN;

bool OursExplode(std::vector<char>& in, std::vector<char>& out, size_t& nOut, char* pWork)
{
    IO io{in.data(), in.size(), 0, out.data(), out.size(), 0};
    nOut = io.nOutSize;
    const bool bOk = dcl::explode(Read, Write, pWork, &io) == dcl::CMP_NO_ERROR;
    nOut = io.nOutSize;
    return bOk;
}

bool StormExplode(std::vector<char>& in, std::vector<char>& out, size_t& nOut, char* pWork)
{
    IO io{in.data(), in.size(), 0, out.data(), out.size(), 0};
    const bool bOk = ::explode(Read, Write, pWork, &io) == 0;
    nOut = io.nOutSize;
    return bOk;
}

// CZipFile as the image reader runs it: its own work area, callbacks and CRC-32.
bool ZipFileUncompress(std::vector<char>& in, std::vector<char>& out, size_t& nOut, char*)
{
    CZipFile zip;
    unsigned long ulSize = out.size();
    const bool bOk = zip.UncompressBuffer(in.data(), in.size(), out.data(), ulSize) == 1;
    nOut = ulSize;
    return bOk;
}

typedef std::chrono::steady_clock CLOCK;

double Seconds(const std::function<void()>& fn, int nRepeats)
{
    const CLOCK::time_point t0 = CLOCK::now();
    for (int i = 0; i < nRepeats; i++)
        fn();
    return std::chrono::duration<double>(CLOCK::now() - t0).count() / nRepeats;
}

struct PAIRS
{
    double dOursMBs;  // median
    double dPeerMBs;  // median
    double dRatio[3]; // peer time / our time: min, median, max
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times ours and the peer in kPairs interleaved pairs, each a pass over nBytes.
PAIRS TimePairs(size_t nBytes, const std::function<void()>& ours, const std::function<void()>& peer)
{
    ours();
    peer();
    // enough passes per sample that the faster side still takes kMinSampleSeconds
    const double dOnce = std::min(Seconds(ours, 1), Seconds(peer, 1));
    const int nRepeats = std::max(1, static_cast<int>(kMinSampleSeconds / std::max(dOnce, 1e-6)));
    std::vector<double> oursMBs, peerMBs, ratios;
    for (int i = 0; i < kPairs; i++)
    {
        const double dOurs = Seconds(ours, nRepeats);
        const double dPeer = Seconds(peer, nRepeats);
        oursMBs.push_back(nBytes / dOurs / 1e6);
        peerMBs.push_back(nBytes / dPeer / 1e6);
        ratios.push_back(dPeer / dOurs);
    }
    PAIRS pairs;
    pairs.dOursMBs = Median(oursMBs);
    pairs.dPeerMBs = Median(peerMBs);
    pairs.dRatio[0] = *std::min_element(ratios.begin(), ratios.end());
    pairs.dRatio[1] = Median(ratios);
    pairs.dRatio[2] = *std::max_element(ratios.begin(), ratios.end());
    return pairs;
}

void PrintPairs(const char* szLabel, const PAIRS& pairs, const char* szTarget)
{
    std::printf("  %-46s %9.1f %9.1f   %5.2f %5.2f %5.2f  %s\n", szLabel, pairs.dOursMBs,
                pairs.dPeerMBs, pairs.dRatio[0], pairs.dRatio[1], pairs.dRatio[2], szTarget);
}

// A compression row: speed and compressed size, ours beside StormLib's.
void PrintCompression(const char* szLabel, const PAIRS& pairs, size_t nOurs, size_t nPeer,
                      const char* szTarget)
{
    std::printf("  %-24s %9.1f %9.1f   %5.2f %5.2f %5.2f  %9zu %9zu %7.4f  %s\n", szLabel,
                pairs.dOursMBs, pairs.dPeerMBs, pairs.dRatio[0], pairs.dRatio[1], pairs.dRatio[2],
                nOurs, nPeer, double(nOurs) / double(nPeer), szTarget);
}

size_t TotalSize(const PIECES& streams)
{
    size_t nTotal = 0;
    for (const std::vector<char>& stream : streams)
        nTotal += stream.size();
    return nTotal;
}

// Compresses all pieces with fn into streams.
void CompressAll(const COMPRESS_FN& fn, const PIECES& pieces, PIECES& streams, char* pWork)
{
    streams.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); i++)
        fn(pieces[i], streams[i], pWork);
}

// Decodes all streams with fn; false when one fails or does not give its piece back.
bool DecodeAll(const DECODE_FN& fn, PIECES& streams, const PIECES& pieces, std::vector<char>& out,
               char* pWork)
{
    bool bOk = true;
    for (size_t i = 0; i < streams.size(); i++)
    {
        size_t nOut = 0;
        if (!fn(streams[i], out, nOut, pWork) || nOut != pieces[i].size() ||
            std::memcmp(out.data(), pieces[i].data(), nOut) != 0)
            bOk = false;
    }
    return bOk;
}

bool BenchFile(const std::string& sFile)
{
    std::ifstream in(sFile, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty())
    {
        std::fprintf(stderr, "dcl_bench: %s: cannot read\n", sFile.c_str());
        return false;
    }
    PIECES pieces;
    for (size_t nOff = 0; nOff < data.size(); nOff += kPiece)
        pieces.emplace_back(data.begin() + static_cast<long>(nOff),
                            data.begin() + static_cast<long>(std::min(data.size(), nOff + kPiece)));
    std::vector<char> work(std::max({dcl::IMPLODE_WORK_SIZE, dcl::EXPLODE_WORK_SIZE,
                                     dcl::baseline::IMPLODE_WORK_SIZE, kStormWork}));
    std::vector<char> baselineWork(dcl::baseline::IMPLODE_WORK_SIZE);
    std::vector<char> stormWork(kStormWork);
    std::vector<char> out(kPiece);

    PIECES optimal, lazy, baseline, storm;
    CompressAll(OursImplode(dcl::CMP_PARSE_OPTIMAL), pieces, optimal, work.data());
    CompressAll(OursImplode(dcl::CMP_PARSE_LAZY), pieces, lazy, work.data());
    CompressAll(BaselineImplode, pieces, baseline, baselineWork.data());
    CompressAll(StormImplode, pieces, storm, stormWork.data());
    bool bOk = true;
    for (PIECES* pStreams : {&optimal, &lazy, &baseline, &storm})
    {
        bOk = DecodeAll(OursExplode, *pStreams, pieces, out, work.data()) && bOk;
        bOk = DecodeAll(StormExplode, *pStreams, pieces, out, stormWork.data()) && bOk;
        bOk = DecodeAll(ZipFileUncompress, *pStreams, pieces, out, nullptr) && bOk;
    }

    std::printf("\n%s (%zu bytes, %zu pieces)\n", sFile.c_str(), data.size(), pieces.size());
    const size_t nOptimal = TotalSize(optimal);
    const size_t nLazy = TotalSize(lazy);
    const size_t nBaseline = TotalSize(baseline);
    const size_t nStorm = TotalSize(storm);
    if (!bOk)
        std::printf("  ROUND TRIP FAILED\n");

    auto compress = [&](const COMPRESS_FN& fn, PIECES& streams, char* pWork)
    { return [&, fn, pWork] { CompressAll(fn, pieces, streams, pWork); }; };
    PIECES scratchOurs, scratchPeer;
    const PAIRS optimalPairs = TimePairs(
        data.size(), compress(OursImplode(dcl::CMP_PARSE_OPTIMAL), scratchOurs, work.data()),
        compress(StormImplode, scratchPeer, stormWork.data()));
    const PAIRS lazyPairs =
        TimePairs(data.size(), compress(OursImplode(dcl::CMP_PARSE_LAZY), scratchOurs, work.data()),
                  compress(StormImplode, scratchPeer, stormWork.data()));
    const PAIRS lazyBaselinePairs =
        TimePairs(data.size(), compress(OursImplode(dcl::CMP_PARSE_LAZY), scratchOurs, work.data()),
                  compress(BaselineImplode, scratchPeer, baselineWork.data()));
    std::printf("  %-24s %9s %9s   %-17s  %9s %9s %7s  %s\n", "compression (median)", "MB/s ours",
                "StormLib", "ratio min med max", "B ours", "StormLib", "size", "target");
    const bool bSeaBios = sFile.size() >= sizeof(kSeaBiosName) - 1 &&
                          sFile.compare(sFile.size() - (sizeof(kSeaBiosName) - 1),
                                        std::string::npos, kSeaBiosName) == 0;
    char szTarget[96] = "";
    if (bSeaBios)
        std::snprintf(szTarget, sizeof(szTarget), "<= %zu B: %s", kSeaBiosLimit,
                      nOptimal <= kSeaBiosLimit ? "met" : "MISSED");
    PrintCompression("implode, optimal parse", optimalPairs, nOptimal, nStorm, szTarget);
    std::snprintf(szTarget, sizeof(szTarget), "<= StormLib: %s",
                  nLazy <= nStorm ? "met" : "MISSED");
    PrintCompression("implode, lazy parse", lazyPairs, nLazy, nStorm, szTarget);
    std::printf("  %-24s %9s %9s   %-17s  %9s %9s %7s  %s\n", "lazy parse (median)", "MB/s ours",
                "1ea0170", "ratio min med max", "B ours", "1ea0170", "size", "target");
    std::snprintf(szTarget, sizeof(szTarget), ">= %.0fx 1ea0170's speed: %s", kLazyTarget,
                  lazyBaselinePairs.dRatio[1] >= kLazyTarget ? "met" : "MISSED");
    PrintCompression("implode, lazy parse", lazyBaselinePairs, nLazy, nBaseline, szTarget);

    std::printf("  %-46s %9s %9s   %-17s  %s\n",
                "decompression, MB/s of uncompressed data (median)", "ours", "StormLib",
                "ratio min med max", "target");
    auto decode = [&](const DECODE_FN& fn, PIECES& streams, char* pWork)
    { return [&, fn, pWork] { DecodeAll(fn, streams, pieces, out, pWork); }; };
    const PAIRS zip = TimePairs(data.size(), decode(ZipFileUncompress, optimal, nullptr),
                                decode(StormExplode, optimal, stormWork.data()));
    std::snprintf(szTarget, sizeof(szTarget), ">= %.0fx: %s", kDecodeTarget,
                  zip.dRatio[1] >= kDecodeTarget ? "met" : "MISSED");
    PrintPairs("CZipFile (with CRC-32) vs explode, our stream", zip, szTarget);
    PrintPairs("explode vs explode, our stream",
               TimePairs(data.size(), decode(OursExplode, optimal, work.data()),
                         decode(StormExplode, optimal, stormWork.data())),
               "");
    PrintPairs("explode vs explode, StormLib's stream",
               TimePairs(data.size(), decode(OursExplode, storm, work.data()),
                         decode(StormExplode, storm, stormWork.data())),
               "");
    return bOk;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
        files.push_back(argv[i]);
    if (files.empty())
        files = {"/usr/share/seabios/bios-256k.bin", "/usr/share/ovmf/OVMF.fd"};
    std::printf("64 KiB pieces, binary literals, 4096-byte dictionary; %d interleaved pairs a "
                "row,\nratio = the other side's time (StormLib, or commit 1ea0170) / ours\n",
                kPairs);
    int nExit = 0;
    for (const std::string& sFile : files)
    {
        if (!BenchFile(sFile))
            nExit = 1;
    }
    return nExit;
}
