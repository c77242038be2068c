// CZipFile: the 100 KiB input limit, the capacity checks, the zero fill (none in the
// prefix form) and the unchanged length on failure, round trips, and the reported length
// of a compressed form that did not fit.
#include "ZipFile.h"
#include "DclBuffer.h"
#include "DclTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace
{

// Output buffers are prefilled with this nonzero value, so a byte left alone can be told from one
// that was written or cleared to 0.
const unsigned char kSentinel = 0xAA;

// Gives the last nSize bytes of the firmware file, or an empty buffer when the file is shorter;
// tests must check for empty before using the result.
BYTES FirmwareTail(size_t nSize)
{
    BYTES file = ReadBytes(DVK_TEST_SEABIOS);
    // The length is compared first because file.end() - nSize would otherwise point before the
    // start of the vector.
    return file.size() < nSize ? BYTES() : BYTES(file.end() - nSize, file.end());
}

// Gives a complete stream, or an empty buffer when the call fails or the compressed form is longer
// than the data. Callers assert that the result is not empty.
BYTES Compressed(const BYTES& data, CZipFile::PARSE nParse = CZipFile::PARSE_SMALLEST)
{
    CZipFile zip;
    // CompressBuffer takes a non-const pointer, so it gets a copy and the caller's data stays
    // const.
    BYTES in = data;
    BYTES out(data.size() + 16);
    unsigned long nSize = out.size();
    // A return of 1 is not enough. A form longer than the input also returns 1, with nSize at its
    // full length but only the input's length of bytes kept, which is no usable stream. A form of
    // exactly the input's length is complete and passes.
    if (!zip.CompressBuffer(reinterpret_cast<char*>(in.data()), in.size(),
                            reinterpret_cast<char*>(out.data()), nSize, nParse) ||
        nSize > data.size())
    {
        return BYTES();
    }
    out.resize(nSize);
    return out;
}

TEST(ZipFile, CompressTakesAtMost100KiB)
{
    CZipFile zip;
    BYTES in = FirmwareTail(102401);
    ASSERT_FALSE(in.empty()) << "test data missing (Debian package seabios)";
    // Twice the input's length rules out the capacity check, so the refusal can only come from the
    // input limit.
    BYTES out(2 * in.size(), kSentinel);
    unsigned long nSize = out.size();
    EXPECT_EQ(0, zip.CompressBuffer(reinterpret_cast<char*>(in.data()), 102401,
                                    reinterpret_cast<char*>(out.data()), nSize));
    EXPECT_EQ(out.size(), nSize);
    EXPECT_EQ(BYTES(out.size(), kSentinel), out);

    // 102400 is 100 * 1024, the largest length accepted. nSize is not set again: the refused call
    // left it at the full capacity.
    ASSERT_EQ(1, zip.CompressBuffer(reinterpret_cast<char*>(in.data()), 102400,
                                    reinterpret_cast<char*>(out.data()), nSize));
    EXPECT_LT(nSize, 102400u);
}

TEST(ZipFile, UncompressTakesAtMost100KiB)
{
    CZipFile zip;
    BYTES in = Compressed(TextBytes(1000));
    ASSERT_FALSE(in.empty());
    // The added bytes are zeros. The limit applies to the length passed in, not to where the
    // stream ends, so one byte over is refused although the stream itself is short.
    in.resize(102401); // a valid stream followed by padding
    BYTES out(2000, kSentinel);
    unsigned long nSize = out.size();
    EXPECT_EQ(0, zip.UncompressBuffer(reinterpret_cast<char*>(in.data()), 102401,
                                      reinterpret_cast<char*>(out.data()), nSize));
    EXPECT_EQ(out.size(), nSize);
    EXPECT_EQ(BYTES(out.size(), kSentinel), out);
    // Same buffer, with the length given as 102400: decoding stops at the end of the stream, the
    // padding after it is ignored, and the 1000 bytes of text come out.
    EXPECT_EQ(1, zip.UncompressBuffer(reinterpret_cast<char*>(in.data()), 102400,
                                      reinterpret_cast<char*>(out.data()), nSize));
    EXPECT_EQ(1000u, nSize);
}

TEST(ZipFile, CapacityBelowInputIsRefusedBeforeWriting)
{
    CZipFile zip;
    BYTES in = TextBytes(5000);
    BYTES out(in.size(), kSentinel);
    // The capacity is compared with the input's length, not with the compressed length: one byte
    // less than the input is refused even though repetitive text would need far less.
    unsigned long nSize = in.size() - 1;
    EXPECT_EQ(0, zip.CompressBuffer(reinterpret_cast<char*>(in.data()), in.size(),
                                    reinterpret_cast<char*>(out.data()), nSize));
    EXPECT_EQ(in.size() - 1, nSize);
    EXPECT_EQ(BYTES(out.size(), kSentinel), out);

    // A capacity equal to the input's length is the smallest one accepted.
    nSize = in.size();
    EXPECT_EQ(1, zip.CompressBuffer(reinterpret_cast<char*>(in.data()), in.size(),
                                    reinterpret_cast<char*>(out.data()), nSize));
}

TEST(ZipFile, NullBuffersAreRefused)
{
    CZipFile zip;
    // A valid stream, shorter than the 2000 bytes of output room, leaves the null pointers as the
    // only reason for either call to fail.
    BYTES in = Compressed(TextBytes(1000));
    ASSERT_FALSE(in.empty());
    char* pIn = reinterpret_cast<char*>(in.data());
    BYTES out(2000);
    char* pOut = reinterpret_cast<char*>(out.data());
    struct NULL_CASE
    {
        char* pIn;
        char* pOut;
    };
    for (const NULL_CASE& c :
         {NULL_CASE{nullptr, pOut}, NULL_CASE{pIn, nullptr}, NULL_CASE{nullptr, nullptr}})
    {
        // Both calls share this nSize, so the check after them shows that neither changed it.
        unsigned long nSize = out.size();
        EXPECT_EQ(0, zip.CompressBuffer(c.pIn, in.size(), c.pOut, nSize));
        EXPECT_EQ(0, zip.UncompressBuffer(c.pIn, in.size(), c.pOut, nSize));
        EXPECT_EQ(out.size(), nSize);
    }
}

// In the round-trip and does-not-fit tests data is the source to compress; in the damaged-stream
// test it is the stream to decode.
struct ROUND_TRIP_CASE
{
    const char* szName;
    BYTES data;
};

TEST(ZipFile, RoundTripRestoresSourceAndZeroesTheRest)
{
    const ROUND_TRIP_CASE cases[] = {
        {"Firmware102400", FirmwareTail(102400)},
        {"FirmwareSector", FirmwareTail(65536)},
        {"Text", TextBytes(50000)},
        {"ErasedSector", BYTES(65536, 0xFF)},
        {"ZeroSector", BYTES(65536, 0x00)},
    };
    CZipFile zip;
    for (const ROUND_TRIP_CASE& c : cases)
        for (CZipFile::PARSE nParse : {CZipFile::PARSE_SMALLEST, CZipFile::PARSE_FAST})
        {
            SCOPED_TRACE(std::string(c.szName) + (nParse == CZipFile::PARSE_FAST ? ", fast" : ""));
            // A firmware case is empty when the file is too short; stopping here tells that apart
            // from a failed compression below.
            ASSERT_FALSE(c.data.empty());
            BYTES stream = Compressed(c.data, nParse);
            ASSERT_FALSE(stream.empty());
            // binary literals, 4096-byte dictionary, the engine's parse of that name
            EXPECT_EQ(0x00, stream[0]);
            // The code gives the dictionary size as 64 << code: 64 << 6 = 4096.
            EXPECT_EQ(0x06, stream[1]);
            BYTES engine(stream.size());
            size_t nEngine = engine.size();
            // PARSE_FAST must match the engine's lazy parse and PARSE_SMALLEST its optimal parse,
            // byte for byte. A change to the engine's settings inside CZipFile shows up here even
            // if the data still round-trips.
            ASSERT_EQ(dcl::CMP_NO_ERROR,
                      dcl::implode_buffer(c.data.data(), c.data.size(), engine.data(), &nEngine,
                                          dcl::CMP_BINARY, 4096,
                                          nParse == CZipFile::PARSE_FAST ? dcl::CMP_PARSE_LAZY
                                                                         : dcl::CMP_PARSE_OPTIMAL));
            EXPECT_TRUE(engine == stream);
            // 0 is an exact fit with nothing to clear, 1 the shortest tail, and 5000 a long one.
            for (size_t nExtra : {0, 1, 5000})
            {
                BYTES out(c.data.size() + nExtra, kSentinel);
                unsigned long nSize = out.size();
                ASSERT_EQ(1, zip.UncompressBuffer(reinterpret_cast<char*>(stream.data()),
                                                  stream.size(),
                                                  reinterpret_cast<char*>(out.data()), nSize));
                // The checks below split the buffer at the source's length, so a wrong length ends
                // the test here.
                ASSERT_EQ(c.data.size(), nSize);
                EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin()));
                EXPECT_EQ(BYTES(nExtra, 0), BYTES(out.begin() + c.data.size(), out.end()));
                // The prefix form gives the same bytes and leaves the rest as it was.
                BYTES prefix(c.data.size() + nExtra, kSentinel);
                // nSize now holds the decoded length. Without setting it back to the capacity, the
                // next call would be told the buffer has no room past the data.
                nSize = prefix.size();
                ASSERT_EQ(1, zip.UncompressPrefix(reinterpret_cast<char*>(stream.data()),
                                                  stream.size(),
                                                  reinterpret_cast<char*>(prefix.data()), nSize));
                ASSERT_EQ(c.data.size(), nSize);
                EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), prefix.begin()));
                EXPECT_EQ(BYTES(nExtra, kSentinel),
                          BYTES(prefix.begin() + c.data.size(), prefix.end()));
            }
        }
}

// The work area kept between calls: it grows when a call needs more than the calls before
// (each thread here starts with the decoder, whose area is the smaller), and a call while
// another thread holds it has an area of its own. Every result is whole.
TEST(ZipFile, ThreadsThatDecompressAndCompressAtOnce)
{
    const BYTES sector = FirmwareTail(65536);
    ASSERT_FALSE(sector.empty());
    // the stream CZipFile writes, made by the engine itself: the first call of CZipFile in
    // this test's process is a decoder's
    BYTES stream(2 * sector.size());
    size_t nStream = stream.size();
    ASSERT_EQ(dcl::CMP_NO_ERROR,
              dcl::implode_buffer(sector.data(), sector.size(), stream.data(), &nStream,
                                  dcl::CMP_BINARY, 4096, dcl::CMP_PARSE_LAZY));
    stream.resize(nStream);
    // Both threads add to this count, so it must be atomic. The threads only count; the one
    // expectation is checked after both have ended.
    std::atomic<int> nWrong(0);
    auto work = [&]
    {
        CZipFile zip;
        for (int nRound = 0; nRound < 20; nRound++)
        {
            // Each round works on its own copies, so the threads share sector and stream for
            // reading only.
            BYTES in = stream;
            BYTES out(sector.size());
            unsigned long nSize = out.size();
            if (!zip.UncompressBuffer(reinterpret_cast<char*>(in.data()), in.size(),
                                      reinterpret_cast<char*>(out.data()), nSize) ||
                out != sector)
                nWrong++;
            BYTES data = sector;
            BYTES packed(sector.size());
            nSize = packed.size();
            // nSize can exceed the buffer when the form does not fit, so the slice is capped at
            // packed.size(). Such a result then counts as wrong instead of being read past its
            // end.
            if (!zip.CompressBuffer(reinterpret_cast<char*>(data.data()), data.size(),
                                    reinterpret_cast<char*>(packed.data()), nSize,
                                    CZipFile::PARSE_FAST) ||
                BYTES(packed.begin(), packed.begin() + long(std::min<unsigned long>(
                                                           nSize, packed.size()))) != stream)
                nWrong++;
        }
    };
    std::thread first(work);
    std::thread second(work);
    // The lambda holds references to this function's locals, so both threads must end before the
    // count is read and the locals go away.
    first.join();
    second.join();
    EXPECT_EQ(0, nWrong.load());
}

TEST(ZipFile, FormThatDoesNotFitIsReportedAtFullLength)
{
    // Compressed, these are longer than themselves: only the input's length
    // of it is kept, and the reported length is the whole form's, so that
    // it reaches the input length and the chunk is stored uncompressed.
    const ROUND_TRIP_CASE cases[] = {
        {"Empty", BYTES()},
        {"OneByte", {0x41}},
        {"RandomSmall", RandomBytes(1000, 5)},
        {"RandomSector", RandomBytes(65536, 6)},
        {"RandomLimit", RandomBytes(102400, 7)},
    };
    CZipFile zip;
    for (const ROUND_TRIP_CASE& c : cases)
        for (CZipFile::PARSE nParse : {CZipFile::PARSE_SMALLEST, CZipFile::PARSE_FAST})
        {
            SCOPED_TRACE(std::string(c.szName) + (nParse == CZipFile::PARSE_FAST ? ", fast" : ""));
            BYTES in = c.data;
            // At least 16 bytes lie past the input's length even for the empty case, and 1016 for
            // the 1000-byte one, so a write beyond that length would be seen.
            BYTES out(2 * in.size() + 16, kSentinel);
            unsigned long nSize = out.size();
            char chDummy = 0;
            // data() of an empty vector may be null, and a null pointer is refused. The dummy
            // gives a valid address for a length of 0.
            char* pIn = in.empty() ? &chDummy : reinterpret_cast<char*>(in.data());
            ASSERT_EQ(1, zip.CompressBuffer(pIn, in.size(), reinterpret_cast<char*>(out.data()),
                                            nSize, nParse));
            EXPECT_GE(nSize, in.size());

            // The engine gets room for its whole form, so nFull is the true length to compare with
            // the one CZipFile reports.
            BYTES full(2 * in.size() + 16);
            size_t nFull = full.size();
            ASSERT_EQ(dcl::CMP_NO_ERROR,
                      dcl::implode_buffer(in.data(), in.size(), full.data(), &nFull,
                                          dcl::CMP_BINARY, 4096,
                                          nParse == CZipFile::PARSE_FAST ? dcl::CMP_PARSE_LAZY
                                                                         : dcl::CMP_PARSE_OPTIMAL));
            EXPECT_EQ(nFull, nSize);
            // nothing lands past the input's length
            EXPECT_EQ(BYTES(out.size() - in.size(), kSentinel),
                      BYTES(out.begin() + in.size(), out.end()));
        }
}

TEST(ZipFile, DamagedStreamsFailAndKeepTheLength)
{
    BYTES good = Compressed(TextBytes(3000));
    // Makes sure the two header bytes exist and that the cuts below at one and four bytes, and at
    // half, stay inside the stream.
    ASSERT_GE(good.size(), 8u);
    BYTES badMode = good;
    // The first byte selects the literal mode, 0 for binary or 1 for text; 2 is neither.
    badMode[0] = 2;
    BYTES badDict = good;
    // Valid dictionary codes are 4, 5 and 6, for 1024, 2048 and 4096 bytes. 3 lies just below that
    // range and the 7 further down just above it.
    badDict[1] = 3;
    BYTES bigDict = good;
    bigDict[1] = 7;
    const ROUND_TRIP_CASE cases[] = {
        {"Empty", BYTES()},
        {"OneByte", BYTES(good.begin(), good.begin() + 1)},
        {"FourBytes", BYTES(good.begin(), good.begin() + 4)},
        {"BadMode", badMode},
        {"DictionaryCode3", badDict},
        {"DictionaryCode7", bigDict},
        {"CutShort", BYTES(good.begin(), good.end() - 1)},
        {"CutInHalf", BYTES(good.begin(), good.begin() + good.size() / 2)},
        {"DistanceBeforeFirstByte", DclTestVectorReachingBeforeTheFirstByte()},
    };
    CZipFile zip;
    for (const ROUND_TRIP_CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        BYTES in = c.data;
        char chDummy = 0;
        char* pIn = in.empty() ? &chDummy : reinterpret_cast<char*>(in.data());
        // 4000 bytes are more than the 3000 of the text, so no failure here comes from lack of
        // room.
        BYTES out(4000, kSentinel);
        unsigned long nSize = out.size();
        EXPECT_EQ(0,
                  zip.UncompressBuffer(pIn, in.size(), reinterpret_cast<char*>(out.data()), nSize));
        EXPECT_EQ(out.size(), nSize);
        // What the stream gave before its fault stays, every other byte is cleared: none of
        // the buffer's old bytes is left (the text holds no sentinel byte).
        EXPECT_EQ(out.end(), std::find(out.begin(), out.end(), kSentinel));
        nSize = out.size();
        // The buffer was already cleared by the call before, so for the prefix form only the
        // result and the unchanged length are checked.
        EXPECT_EQ(0,
                  zip.UncompressPrefix(pIn, in.size(), reinterpret_cast<char*>(out.data()), nSize));
        EXPECT_EQ(out.size(), nSize);
    }
}

TEST(ZipFile, OutputBeyondCapacityLeavesAPrefix)
{
    // The decoder hands its output over in pieces of about 32 KiB; a piece
    // that does not fit is dropped, and so is everything after it.
    CZipFile zip;
    BYTES data = TextBytes(70000);
    BYTES in = data;
    BYTES stream(in.size());
    unsigned long nStreamSize = stream.size();
    ASSERT_EQ(1, zip.CompressBuffer(reinterpret_cast<char*>(in.data()), in.size(),
                                    reinterpret_cast<char*>(stream.data()), nStreamSize));
    // A compressed form shorter than the input was stored whole, so the stream decoded below is
    // complete.
    ASSERT_LT(nStreamSize, in.size());
    // With pieces of about 32 KiB, the first fits in 40000 bytes and the second, ending near 64
    // KiB, does not.
    BYTES out(40000, kSentinel);
    unsigned long nSize = out.size();
    // The call returns 1 although the output is cut, so a caller learns of the loss only by
    // comparing nSize with the length it expects.
    ASSERT_EQ(1, zip.UncompressBuffer(reinterpret_cast<char*>(stream.data()), nStreamSize,
                                      reinterpret_cast<char*>(out.data()), nSize));
    ASSERT_GT(nSize, 0u);
    // Strictly less: a piece that does not fit is not split to fill the remaining room.
    ASSERT_LT(nSize, out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + nSize, data.begin()));
    EXPECT_EQ(BYTES(out.size() - nSize, 0), BYTES(out.begin() + nSize, out.end()));
}

} // namespace
