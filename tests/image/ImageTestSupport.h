// Shared pieces of the image file tests: chunks built byte by byte and compressed streams
// built bit by bit, all independent of the code under test; temporary directories and raw
// files come from tests/support.
#ifndef DVK_TESTS_IMAGETESTSUPPORT_H
#define DVK_TESTS_IMAGETESTSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"

typedef std::vector<unsigned char> BYTES;

BYTES TextBytes(const std::string& sText);

// Standard CRC-32, bit by bit.
uint32_t ReferenceCrc32(const BYTES& data);

// The header fields a test chooses; the checksum and iteration_size follow from the data
// unless set explicitly.
struct TEST_CHUNK
{
    std::string sProductId = "DVKW190";
    std::string sRevision = "05/15/2000";
    int nMethod = 1;
    BYTES data;
    bool bSetChecksum = false;
    uint32_t nChecksum = 0;
    bool bSetIterationSize = false;
    uint32_t nIterationSize = 0;
};

// The 72 header bytes followed by the chunk's data, the fields laid out by their offsets.
BYTES EncodeChunk(const TEST_CHUNK& chunk);
BYTES Concat(const std::vector<BYTES>& parts);

// A binary-mode stream with a 4096-byte dictionary that decodes to ulLength (at least 1)
// copies of chByte: one literal, then copies at distance 1 of up to 518 bytes each.
BYTES RepeatedByteStream(unsigned char chByte, unsigned long ulLength);

// Pseudo-random bytes from a fixed seed: data that does not compress.
BYTES NoiseBytes(unsigned long ulLength, uint32_t nSeed);

#endif
