// Shared pieces of the image file tests: a temporary directory, raw file access, chunks
// built byte by byte, and compressed streams built bit by bit, all independent of the code
// under test.
#ifndef DVK_TESTS_IMAGETESTSUPPORT_H
#define DVK_TESTS_IMAGETESTSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<unsigned char> BYTES;

// A directory that exists for the lifetime of the object.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    std::string Path(const std::string& sName) const { return m_sRoot + "/" + sName; }

private:
    std::string m_sRoot;
};

void WriteBytes(const std::string& sPath, const BYTES& data);
BYTES ReadBytes(const std::string& sPath);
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
