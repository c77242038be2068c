// Compresses and decompresses firmware files in 64 KiB pieces (binary
// literals, 4096-byte dictionary) with our engine and with StormLib, and
// prints size and speed side by side.
//
//   dcl_bench [FILE...]   (default: the Debian SeaBIOS and OVMF images)
#include "StormDcl.h"
#include "dcl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

const size_t kPiece = 0x10000;
const unsigned kStormWork = 0x10000;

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

struct ENGINE
{
    const char* szName;
    unsigned int nWorkImplode;
    unsigned int nWorkExplode;
    unsigned int (*pImplode)(IO&, char*);
    unsigned int (*pExplode)(IO&, char*);
};

unsigned int OursImplode(IO& io, char* pWork)
{
    unsigned int nType = dcl::CMP_BINARY;
    unsigned int nDict = 4096;
    return dcl::implode(Read, Write, pWork, &io, &nType, &nDict);
}

unsigned int OursExplode(IO& io, char* pWork)
{
    return dcl::explode(Read, Write, pWork, &io);
}

unsigned int StormImplode(IO& io, char* pWork)
{
    unsigned int nType = 0;
    unsigned int nDict = 4096;
    return ::implode(Read, Write, pWork, &io, &nType, &nDict);
}

unsigned int StormExplode(IO& io, char* pWork)
{
    return ::explode(Read, Write, pWork, &io);
}

struct RESULT
{
    size_t nCompressed = 0;
    double dImplodeMBs = 0;
    double dExplodeMBs = 0;
    bool bOk = true;
};

typedef std::chrono::steady_clock CLOCK;

// Runs fn over all pieces repeatedly for at least 0.5 s (and 3 passes) and
// returns the fastest pass in MB/s of uncompressed data.
template <typename FN> double Measure(size_t nBytes, FN fn)
{
    double dBest = 1e30;
    double dTotal = 0;
    for (int nPass = 0; nPass < 3 || dTotal < 0.5; nPass++)
    {
        CLOCK::time_point t0 = CLOCK::now();
        fn();
        double d = std::chrono::duration<double>(CLOCK::now() - t0).count();
        dBest = std::min(dBest, d);
        dTotal += d;
    }
    return nBytes / dBest / 1e6;
}

RESULT Run(const ENGINE& engine, const std::vector<char>& data)
{
    RESULT result;
    size_t nPieces = (data.size() + kPiece - 1) / kPiece;
    std::vector<std::vector<char>> packed(nPieces, std::vector<char>(2 * kPiece + 64));
    std::vector<size_t> packedSize(nPieces);
    std::vector<char> unpacked(kPiece);
    std::vector<char> work(std::max(engine.nWorkImplode, engine.nWorkExplode));

    result.dImplodeMBs = Measure(data.size(),
                                 [&]
                                 {
                                     for (size_t i = 0; i < nPieces; i++)
                                     {
                                         size_t nOff = i * kPiece;
                                         IO io{data.data() + nOff,
                                               std::min(kPiece, data.size() - nOff),
                                               0,
                                               packed[i].data(),
                                               packed[i].size(),
                                               0};
                                         engine.pImplode(io, work.data());
                                         packedSize[i] = io.nOutSize;
                                     }
                                 });
    for (size_t i = 0; i < nPieces; i++)
    {
        result.nCompressed += packedSize[i];
    }
    result.dExplodeMBs = Measure(
        data.size(),
        [&]
        {
            for (size_t i = 0; i < nPieces; i++)
            {
                IO io{packed[i].data(), packedSize[i], 0, unpacked.data(), unpacked.size(), 0};
                unsigned int nRc = engine.pExplode(io, work.data());
                size_t nOff = i * kPiece;
                size_t nLen = std::min(kPiece, data.size() - nOff);
                if (nRc != 0 || io.nOutSize != nLen ||
                    std::memcmp(unpacked.data(), data.data() + nOff, nLen) != 0)
                {
                    result.bOk = false;
                }
            }
        });
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
    {
        files.push_back(argv[i]);
    }
    if (files.empty())
    {
        files = {"/usr/share/seabios/bios-256k.bin", "/usr/share/ovmf/OVMF.fd"};
    }
    const ENGINE engines[2] = {
        {"ours", dcl::IMPLODE_WORK_SIZE, dcl::EXPLODE_WORK_SIZE, OursImplode, OursExplode},
        {"StormLib", kStormWork, kStormWork, StormImplode, StormExplode}};
    int nExit = 0;
    std::printf("64 KiB pieces, binary literals, 4096-byte dictionary\n");
    for (const std::string& sFile : files)
    {
        std::ifstream in(sFile, std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (!in.eof() && !in.good())
        {
            std::fprintf(stderr, "%s: cannot read\n", sFile.c_str());
            return 1;
        }
        RESULT results[2] = {Run(engines[0], data), Run(engines[1], data)};
        std::printf("\n%s (%zu bytes)\n", sFile.c_str(), data.size());
        std::printf("  %-9s %12s %10s %14s %14s\n", "engine", "compressed", "ratio", "implode MB/s",
                    "explode MB/s");
        for (int e = 0; e < 2; e++)
        {
            std::printf("  %-9s %12zu %9.2f%% %14.1f %14.1f%s\n", engines[e].szName,
                        results[e].nCompressed, 100.0 * results[e].nCompressed / data.size(),
                        results[e].dImplodeMBs, results[e].dExplodeMBs,
                        results[e].bOk ? "" : "  ROUND TRIP FAILED");
            if (!results[e].bOk)
            {
                nExit = 1;
            }
        }
        std::printf("  ours/StormLib: size %.4f, implode speed %.2fx, explode speed %.2fx\n",
                    double(results[0].nCompressed) / results[1].nCompressed,
                    results[0].dImplodeMBs / results[1].dImplodeMBs,
                    results[0].dExplodeMBs / results[1].dExplodeMBs);
    }
    return nExit;
}
