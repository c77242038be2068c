// Fuzz target: the decoder of the image chunks (explode through CZipFile::UncompressBuffer),
// with the output capacity taken from the input. The result is compared with the engine's
// memory-to-memory decoder, which sees the whole stream whatever the capacity.
#include "DclBuffer.h"
#include "FuzzInput.h"
#include "ZipFile.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const unsigned long ulCapacity =
        input.TakeLE(DVK_FUZZ_DECODER_CAPACITY_BYTES) % (DVK_FUZZ_DECODER_MAX_CAPACITY + 1);
    // Exact sizes, so that the sanitizer sees a single byte read or written past either buffer.
    const unsigned long ulStream = input.RestSize();
    std::unique_ptr<char[]> pStream(new char[ulStream]);
    if (ulStream > 0)
        memcpy(pStream.get(), input.Rest(), ulStream);
    std::unique_ptr<char[]> pOut(new char[ulCapacity]);
    memset(pOut.get(), 0xA5, ulCapacity);

    CZipFile zip;
    unsigned long ulOut = ulCapacity;
    const int bDone = zip.UncompressBuffer(pStream.get(), ulStream, pOut.get(), ulOut);

    std::unique_ptr<char[]> pWhole(new char[ulCapacity]);
    size_t nWhole = ulCapacity;
    const unsigned int nEngine =
        dcl::explode_buffer(pStream.get(), ulStream, pWhole.get(), &nWhole);

    if (ulStream > CZipFile::MAX_INPUT_SIZE)
    {
        DVK_FUZZ_CHECK(!bDone);
        return 0;
    }
    // Both read the same stream: they agree on whether it is sound.
    DVK_FUZZ_CHECK(bDone == (nEngine == dcl::CMP_NO_ERROR));
    if (!bDone)
    {
        DVK_FUZZ_CHECK(ulOut == ulCapacity);
        return 0;
    }
    // What was kept is a prefix of the stream's bytes, all of them when they fit, and the
    // rest of the capacity is zero.
    DVK_FUZZ_CHECK(ulOut <= ulCapacity && ulOut <= nWhole);
    if (nWhole <= ulCapacity)
        DVK_FUZZ_CHECK(ulOut == nWhole);
    DVK_FUZZ_CHECK(memcmp(pOut.get(), pWhole.get(), ulOut) == 0);
    DVK_FUZZ_CHECK(DvkFuzzIsZero(pOut.get() + ulOut, ulCapacity - ulOut));
    return 0;
}
