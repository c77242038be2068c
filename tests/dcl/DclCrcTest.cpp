// The engine's CRC-32 against zlib's crc32 (an independent implementation of the same
// checksum): random buffers of every length from 0 to 1024 bytes, from every start
// offset within sixteen bytes (the engine takes sixteen bytes a step, or folds 64 bytes a
// step where the processor multiplies without carries), long buffers, and in pieces that
// carry the register from one call to the next.
#include "dcl.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

unsigned int Engine(const unsigned char* pData, unsigned int nSize)
{
    unsigned int nCrc = 0xFFFFFFFFu;
    return ~dcl::crc32(reinterpret_cast<const char*>(pData), &nSize, &nCrc);
}

unsigned int Zlib(const unsigned char* pData, unsigned int nSize)
{
    return static_cast<unsigned int>(::crc32(::crc32(0L, Z_NULL, 0), pData, nSize));
}

std::vector<unsigned char> RandomBytes(size_t nSize, unsigned int nSeed)
{
    std::mt19937 random(nSeed);
    std::vector<unsigned char> data(nSize);
    for (unsigned char& by : data)
        by = static_cast<unsigned char>(random());
    return data;
}

TEST(DclCrc, EveryLengthAndStartAgreesWithZlib)
{
    const std::vector<unsigned char> data = RandomBytes(1024 + 16, 20);
    for (unsigned int nStart = 0; nStart < 16; nStart++)
    {
        for (unsigned int nSize = 0; nSize <= 1024; nSize++)
        {
            ASSERT_EQ(Engine(data.data() + nStart, nSize), Zlib(data.data() + nStart, nSize))
                << "start " << nStart << ", length " << nSize;
        }
    }
}

// Long buffers: many folding steps, each number of 16-byte blocks after them and each
// number of bytes left over.
TEST(DclCrc, LongBuffersAgreeWithZlib)
{
    const std::vector<unsigned char> data = RandomBytes((1u << 20) + 80, 22);
    for (unsigned int nSize : {4096u, 65536u, 1u << 20})
    {
        for (unsigned int nMore = 0; nMore < 80; nMore++)
        {
            for (unsigned int nStart : {0u, 1u, 7u})
            {
                ASSERT_EQ(Engine(data.data() + nStart, nSize + nMore - nStart),
                          Zlib(data.data() + nStart, nSize + nMore - nStart))
                    << "start " << nStart << ", length " << nSize + nMore - nStart;
            }
        }
    }
}

// Pieces of every length up to 33 (shorter and longer than a step, and than two) carry the
// register.
TEST(DclCrc, PiecesCarryTheRegister)
{
    const std::vector<unsigned char> data = RandomBytes(4099, 21);
    for (unsigned int nPiece = 1; nPiece <= 33; nPiece++)
    {
        unsigned int nCrc = 0xFFFFFFFFu;
        for (size_t nDone = 0; nDone < data.size(); nDone += nPiece)
        {
            unsigned int nSize =
                static_cast<unsigned int>(std::min<size_t>(nPiece, data.size() - nDone));
            nCrc = dcl::crc32(reinterpret_cast<const char*>(data.data() + nDone), &nSize, &nCrc);
        }
        EXPECT_EQ(~nCrc, Zlib(data.data(), static_cast<unsigned int>(data.size())))
            << "pieces of " << nPiece;
    }
}

// Bytes that reach every table entry: all zeros, all ones, and each byte value in turn.
TEST(DclCrc, UniformAndCountingBuffersAgreeWithZlib)
{
    std::vector<unsigned char> counting(4096);
    for (size_t i = 0; i < counting.size(); i++)
        counting[i] = static_cast<unsigned char>(i * 7 + i / 256);
    for (const std::vector<unsigned char>& data :
         {std::vector<unsigned char>(1000, 0x00), std::vector<unsigned char>(1000, 0xFF), counting})
    {
        EXPECT_EQ(Engine(data.data(), static_cast<unsigned int>(data.size())),
                  Zlib(data.data(), static_cast<unsigned int>(data.size())));
    }
}

} // namespace
