// CRomkitFile against image files built byte by byte: the first-header queries, reading
// whole images chunk by chunk, and writing images sector by sector.
#include "RomkitFile.h"
#include "DclTestVector.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace
{

// The checksum and size overrides stay off, so EncodeChunk derives both from the data. Tests that
// want a contradictory header set them on the result before encoding it.
TEST_CHUNK Chunk(const BYTES& data, int nMethod = 1)
{
    TEST_CHUNK chunk;
    chunk.data = data;
    chunk.nMethod = nMethod;
    return chunk;
}

// There is no data, so the encoded chunk is exactly 72 bytes long.
TEST_CHUNK Header(const std::string& sProductId, const std::string& sRevision)
{
    TEST_CHUNK chunk;
    chunk.sProductId = sProductId;
    chunk.sRevision = sRevision;
    return chunk;
}

// nLength must not exceed the size of data, because the end iterator is computed without a check.
BYTES Prefix(const BYTES& data, size_t nLength)
{
    return BYTES(data.begin(), data.begin() + static_cast<long>(nLength));
}

// A FIFO whose name fits the image pattern is returned by the search; reading it
// must fail at once rather than wait for a writer that never comes.
TEST(RomkitFileNotRegular, FifoAndDirectoryFailWithoutBlocking)
{
    CTempDir dir;
    std::string sFifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    std::string sDir = dir.Path("subdir");
    ASSERT_EQ(mkdir(sDir.c_str(), 0700), 0);
    for (const std::string& sPath : {sFifo, sDir})
    {
        // Both paths run through the same checks, so the trace is what tells a failure on the FIFO
        // from one on the directory.
        SCOPED_TRACE(sPath);
        CRomkitFile romkit;
        EXPECT_EQ(romkit.IsROMKITImageFile(sPath.c_str()), 0);
        EXPECT_EQ(romkit.IsCompatible(sPath.c_str(), "W19"), 0);
        CStr sDate;
        EXPECT_EQ(romkit.GetDate(sPath.c_str(), sDate), 0);
        char buffer[16];
        unsigned long ulSize = sizeof(buffer);
        EXPECT_EQ(romkit.UncompressFile(sPath.c_str(), buffer, ulSize), 0);
    }
}

// ---------------------------------------------------------------------------------------
// IsROMKITImageFile, IsCompatible and GetDate read only the first header.

struct FIRST_HEADER_CASE
{
    // Used as the test's name by the lambda at the instantiation, so it must be unique and hold
    // only letters, digits or underscores.
    std::string sName;
    BYTES file;
    // The family text handed to IsCompatible; the product id in the file is chosen separately.
    std::string sFamily;
    int nImage;
    int nCompatible;
    int nDate;
    // The text expected after GetDate, also when it fails: a failing row has an empty string here.
    std::string sDate;
};

// The rows vary the three results independently. A file can be an image without matching the
// family, and the lower-case product id fails both of those queries while its date is still read.
std::vector<FIRST_HEADER_CASE> FirstHeaderCases()
{
    // A complete header without data; its first 71 bytes are therefore the longest file that must
    // still be refused.
    BYTES plain = EncodeChunk(Header("DVKW190", "05/15/2000"));
    // A revision that fills its 40 bytes without a nul, followed by a "/" as the
    // compression method: only the field's own bytes may count.
    BYTES fullRevision = EncodeChunk(Header("DVKW190", std::string(40, 'x')));
    fullRevision[60] = '/';
    // Ten characters of date and thirty of filler fill the field's 40 bytes, so no nul ends the
    // text and the date has to be cut by length.
    BYTES fullRevisionDate = EncodeChunk(Header("DVKW190", "05/15/2000" + std::string(30, 'y')));
    // The rows expected to be compatible have DVK, the family and a final 0 as their whole product
    // id: DVKW190 matches W19, DVKW1900 and DVKW19 do not. For GetDate, a slash in the revision
    // decides the result, and the text is the first ten characters: "/15/2000 build 7" gives
    // "/15/2000 b". The seven characters of "5/15/00" still succeed but give an empty date.
    return {
        {"Empty", {}, "W19", 0, 0, 0, ""},
        {"SeventyOneBytes", Prefix(plain, 71), "W19", 0, 0, 0, ""},
        {"HeaderOnly", plain, "W19", 1, 1, 1, "05/15/2000"},
        {"HeaderWithData", EncodeChunk(Chunk(TextBytes("data"))), "W19", 1, 1, 1, "05/15/2000"},
        {"LowerCaseProductId", EncodeChunk(Header("dvkW190", "05/15/2000")), "W19", 0, 0, 1,
         "05/15/2000"},
        {"LongerIdentifier", EncodeChunk(Header("DVKW1900", "05/15/2000")), "W19", 1, 0, 1,
         "05/15/2000"},
        {"ShorterIdentifier", EncodeChunk(Header("DVKW19", "05/15/2000")), "W19", 1, 0, 1,
         "05/15/2000"},
        {"FamilyInOtherCase", EncodeChunk(Header("DVKw190", "05/15/2000")), "W19", 1, 0, 1,
         "05/15/2000"},
        {"OtherFamily", plain, "W20", 1, 0, 1, "05/15/2000"},
        // Eight characters and no nul: the revision right behind must not join the text.
        {"FullWidthProductId", EncodeChunk(Header("DVKABCD0", "05/15/2000")), "ABCD", 1, 1, 1,
         "05/15/2000"},
        {"RevisionWithoutSlash", EncodeChunk(Header("DVKW190", "05-15-2000")), "W19", 1, 1, 0, ""},
        {"ShortRevisionWithSlash", EncodeChunk(Header("DVKW190", "5/15/00")), "W19", 1, 1, 1, ""},
        {"RevisionBeginningWithSlash", EncodeChunk(Header("DVKW190", "/15/2000 build 7")), "W19", 1,
         1, 1, "/15/2000 b"},
        {"LongRevision", EncodeChunk(Header("DVKW190", "05/15/2000 release 3")), "W19", 1, 1, 1,
         "05/15/2000"},
        {"FullWidthRevisionWithoutSlash", fullRevision, "W19", 1, 1, 0, ""},
        {"FullWidthRevision", fullRevisionDate, "W19", 1, 1, 1, "05/15/2000"},
    };
}

// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of dumping the bytes of the structure.
void PrintTo(const FIRST_HEADER_CASE& c, std::ostream* pOut)
{
    *pOut << c.sName;
}

// GoogleTest builds a new fixture for each parameter, so every case has its own directory object
// and can use the same file name.
class FirstHeaderTest : public ::testing::TestWithParam<FIRST_HEADER_CASE>
{
protected:
    CTempDir m_dir;
};

TEST_P(FirstHeaderTest, IdentifiesMatchesAndDates)
{
    const FIRST_HEADER_CASE& c = GetParam();
    std::string sPath = m_dir.Path("image");
    WriteBytes(sPath, c.file);

    CRomkitFile romkit;
    EXPECT_EQ(romkit.IsROMKITImageFile(sPath.c_str()), c.nImage);
    EXPECT_EQ(romkit.IsCompatible(sPath.c_str(), c.sFamily.c_str()), c.nCompatible);
    // Starting from a text that no row expects shows that GetDate replaces the old content even
    // when it returns 0.
    CStr sDate("stale");
    EXPECT_EQ(romkit.GetDate(sPath.c_str(), sDate), c.nDate);
    EXPECT_STREQ(static_cast<const char*>(sDate), c.sDate.c_str());
}

// The case table is built while the tests are being registered, before any of them runs, so it can
// hold only data and no assertions.
INSTANTIATE_TEST_SUITE_P(RomkitFile, FirstHeaderTest, ::testing::ValuesIn(FirstHeaderCases()),
                         [](const auto& info) { return info.param.sName; });

// The directory exists but the file in it is never created, so the failure comes from the file
// itself and not from a bad directory.
TEST(RomkitFileMissing, EveryOperationFails)
{
    CTempDir dir;
    std::string sPath = dir.Path("absent");
    CRomkitFile romkit;
    EXPECT_EQ(romkit.IsROMKITImageFile(sPath.c_str()), 0);
    EXPECT_EQ(romkit.IsCompatible(sPath.c_str(), "W19"), 0);
    CStr sDate("stale");
    EXPECT_EQ(romkit.GetDate(sPath.c_str(), sDate), 0);
    EXPECT_TRUE(sDate.IsEmpty());
    char buffer[16];
    unsigned long ulSize = sizeof(buffer);
    EXPECT_EQ(romkit.UncompressFile(sPath.c_str(), buffer, ulSize), 0);
    // The size goes in as the capacity, 16, and must come back as the number of bytes placed even
    // though the file could not be read.
    EXPECT_EQ(ulSize, 0UL);
}

// ---------------------------------------------------------------------------------------
// UncompressFile reads every chunk.

struct UNCOMPRESS_CASE
{
    std::string sName;
    BYTES file;
    // Passed in as the initial value of ulSize; the real buffer is larger, so the limit is this
    // number and not the allocation.
    unsigned long ulCapacity;
    int nResult;
    BYTES placed; // what the buffer holds afterwards, and its length the size reported
};

// Each row is a whole file with the result and the bytes it must leave behind. Failing rows put
// intact chunks first where they check that earlier output is kept, and use ample capacity where
// another limit is meant to be the cause.
std::vector<UNCOMPRESS_CASE> UncompressCases()
{
    const BYTES hello = TextBytes("hello");
    const BYTES aiai = TextBytes(kDclTestVectorText);
    BYTES plain = EncodeChunk(Chunk(hello));

    TEST_CHUNK flippedStored = Chunk(hello);
    flippedStored.bSetChecksum = true;
    // The checksum is taken before the bit is flipped and then pinned. Left to EncodeChunk, it
    // would be computed from the damaged data and would match.
    flippedStored.nChecksum = ReferenceCrc32(hello);
    flippedStored.data[2] ^= 0x10;
    TEST_CHUNK flippedCompressed = Chunk(kDclTestVector, 2);
    flippedCompressed.bSetChecksum = true;
    // Again the sum of the intact bytes, here the compressed ones, since the header's checksum
    // describes what is stored and not the decoded text.
    flippedCompressed.nChecksum = ReferenceCrc32(kDclTestVector);
    flippedCompressed.data[4] ^= 0x01;

    TEST_CHUNK announcedLonger = Chunk(hello);
    announcedLonger.bSetIterationSize = true;
    // The header announces 6 bytes while only the 5 of "hello" follow, so the file ends one byte
    // early.
    announcedLonger.nIterationSize = 6;
    // One byte more than the 102400 that ChunkAtStoredLimit accepts. Both rows have a capacity of
    // 200000, so lack of room cannot explain the failure.
    TEST_CHUNK overLimit = Chunk(BYTES(102401, 0x33));
    TEST_CHUNK hugeSize = Chunk(hello);
    hugeSize.bSetIterationSize = true;
    // In 32 bits, adding the 72 header bytes to this size would wrap around to 71, so a reader
    // that compared such a sum with the file length would be misled.
    hugeSize.nIterationSize = 0xFFFFFFFFu;

    // The most that one chunk may decompress to. A copy of 518 bytes takes 24 bits in
    // RepeatedByteStream's output, so even the 3000000-byte case stays far below the 102400 stored
    // bytes allowed, and only the decompressed size can make it fail.
    const BYTES limit(524288, 0x5A);
    // A chunk that fails adds nothing to the reported size, while the chunks before it still
    // count. In LaterChunkOverCapacity, 5 and 13 bytes need 18 but only 17 are offered, so the
    // result is 0 with the 5 bytes of "hello" placed. An empty file is a success with no bytes,
    // and method 2 is the one that decompresses: 0, 1, 3 and 255 are copied as they are.
    return {
        {"EmptyFile", {}, 64, 1, {}},
        {"SeventyOneBytes", Prefix(plain, 71), 64, 0, {}},
        {"StoredChunk", plain, 64, 1, hello},
        {"AnyOtherMethodCopied",
         Concat({EncodeChunk(Chunk(TextBytes("ab"), 0)), EncodeChunk(Chunk(TextBytes("cd"), 3)),
                 EncodeChunk(Chunk(TextBytes("ef"), 255))}),
         64, 1, TextBytes("abcdef")},
        {"CompressedChunk", EncodeChunk(Chunk(kDclTestVector, 2)), 64, 1, aiai},
        {"ChunksInFileOrder",
         Concat({plain, EncodeChunk(Chunk({})), EncodeChunk(Chunk(kDclTestVector, 2)), plain}), 64,
         1, Concat({hello, aiai, hello})},
        {"EndsInsideLaterHeader", Concat({plain, Prefix(plain, 30)}), 64, 0, hello},
        {"EndsInsideData", EncodeChunk(announcedLonger), 64, 0, {}},
        {"ChunkAtStoredLimit", EncodeChunk(Chunk(BYTES(102400, 0x33))), 200000, 1,
         BYTES(102400, 0x33)},
        {"ChunkBeyondStoredLimit", EncodeChunk(overLimit), 200000, 0, {}},
        {"ChunkSizeNearFourGiB", EncodeChunk(hugeSize), 64, 0, {}},
        {"FlippedBitInStoredChunk", Concat({plain, EncodeChunk(flippedStored)}), 64, 0, hello},
        {"FlippedBitInCompressedChunk", EncodeChunk(flippedCompressed), 64, 0, {}},
        {"CompressedFourBytes", EncodeChunk(Chunk({0x00, 0x06, 0x00, 0x00}, 2)), 64, 0, {}},
        {"CompressedWithBadMode",
         EncodeChunk(Chunk({0x07, 0x06, 0x00, 0x00, 0x00, 0x00}, 2)),
         64,
         0,
         {}},
        {"CompressedCutShort", EncodeChunk(Chunk(Prefix(kDclTestVector, 6), 2)), 64, 0, {}},
        {"FillsCapacityExactly", EncodeChunk(Chunk(kDclTestVector, 2)), 13, 1, aiai},
        {"OneByteOverCapacity", EncodeChunk(Chunk(kDclTestVector, 2)), 12, 0, {}},
        {"LaterChunkOverCapacity", Concat({plain, EncodeChunk(Chunk(kDclTestVector, 2))}), 17, 0,
         hello},
        {"NoCapacity", plain, 0, 0, {}},
        {"DecompressesToChunkLimit", EncodeChunk(Chunk(RepeatedByteStream(0x5A, 524288), 2)),
         600000, 1, limit},
        {"DecompressesPastChunkLimit",
         EncodeChunk(Chunk(RepeatedByteStream(0x5A, 524289), 2)),
         600000,
         0,
         {}},
        {"DecompressesFarPastChunkLimit",
         EncodeChunk(Chunk(RepeatedByteStream(0x5A, 3000000), 2)),
         4000000,
         0,
         {}},
    };
}

void PrintTo(const UNCOMPRESS_CASE& c, std::ostream* pOut)
{
    *pOut << c.sName;
}

class UncompressFileTest : public ::testing::TestWithParam<UNCOMPRESS_CASE>
{
protected:
    CTempDir m_dir;
};

TEST_P(UncompressFileTest, PlacesTheChunksInOrder)
{
    const UNCOMPRESS_CASE& c = GetParam();
    std::string sPath = m_dir.Path("image");
    WriteBytes(sPath, c.file);

    // Guard bytes behind the capacity show any write past the buffer.
    const unsigned char chGuard = 0xA5;
    // The 64 extra bytes also give the case with capacity 0 a real buffer to point at.
    BYTES buffer(c.ulCapacity + 64, chGuard);
    unsigned long ulSize = c.ulCapacity;
    CRomkitFile romkit;
    EXPECT_EQ(romkit.UncompressFile(sPath.c_str(), reinterpret_cast<char*>(buffer.data()), ulSize),
              c.nResult);
    // Checked first and fatally, because the comparison below covers only the expected bytes and
    // would not notice a wrong length.
    ASSERT_EQ(ulSize, c.placed.size());
    EXPECT_TRUE(std::equal(c.placed.begin(), c.placed.end(), buffer.begin()));
    // Bytes between the reported size and the capacity are deliberately not compared, so a failed
    // chunk may leave anything there.
    for (size_t i = c.ulCapacity; i < buffer.size(); i++)
        ASSERT_EQ(buffer[i], chGuard) << "byte " << i << " written past the capacity";
}

INSTANTIATE_TEST_SUITE_P(RomkitFile, UncompressFileTest, ::testing::ValuesIn(UncompressCases()),
                         [](const auto& info) { return info.param.sName; });

// ---------------------------------------------------------------------------------------
// CompressFile writes one chunk per sector.

// Splits a file into its chunks by the iteration_size fields, as a reader of the file
// would; fails the test when the layout does not add up.
struct PARSED_CHUNK
{
    // The 72 raw bytes, read through FieldAt by offset so that the checks do not rely on the
    // structure in RomkitFile.h.
    BYTES header;
    // The data as it lies in the file, still compressed when the method byte is 2.
    BYTES stored;
};

// The reverse of PutLittleEndian: it starts at the highest byte, so AF 10 gives 0x10AF. At most 4
// bytes fit the result.
uint32_t FieldAt(const BYTES& header, size_t nOffset, int nBytes)
{
    uint32_t nValue = 0;
    for (int i = nBytes - 1; i >= 0; i--)
        nValue = (nValue << 8) | header[nOffset + i];
    return nValue;
}

std::vector<PARSED_CHUNK> SplitChunks(const BYTES& file)
{
    std::vector<PARSED_CHUNK> chunks;
    size_t nOffset = 0;
    while (nOffset < file.size())
    {
        // The fatal ASSERT macros need a function returning void, so the failure is recorded with
        // EXPECT and the loop is left by a separate test, before any iterator passes the end.
        EXPECT_LE(nOffset + 72, file.size()) << "file ends inside a header";
        if (nOffset + 72 > file.size())
            break;
        PARSED_CHUNK chunk;
        chunk.header.assign(file.begin() + nOffset, file.begin() + nOffset + 72);
        uint32_t nStored = FieldAt(chunk.header, 63, 4);
        EXPECT_LE(nOffset + 72 + nStored, file.size()) << "file ends inside a chunk";
        if (nOffset + 72 + nStored > file.size())
            break;
        chunk.stored.assign(file.begin() + nOffset + 72, file.begin() + nOffset + 72 + nStored);
        chunks.push_back(chunk);
        // Each step moves at least 72 bytes, so the loop ends even when chunks are empty.
        nOffset += 72 + nStored;
    }
    return chunks;
}

// Prepares the header that CompressFile uses as the pattern for each chunk it writes. It must run
// before CompressFile.
void FillTemplate(CRomkitFile& romkit, unsigned long ulNumSectors, unsigned long ulSectorSize)
{
    // Clearing everything first gives the fields not named below a known value and supplies the
    // nuls after the two texts, which are copied without one.
    std::memset(&romkit.m_header, 0, sizeof(romkit.m_header));
    romkit.m_header.image_size = static_cast<uint32_t>(ulNumSectors * ulSectorSize);
    romkit.m_header.rom_index = 0x10AF;
    romkit.m_header.header_version = 0x0101;
    romkit.m_header.num_comp_files = static_cast<uint16_t>(ulNumSectors);
    std::memcpy(romkit.m_header.product_id, "DVKW190", 7);
    std::memcpy(romkit.m_header.rom_revision, "05/15/2000", 10);
    // Fields CompressFile sets must not keep what the caller left in them.
    romkit.m_header.compressed_checksum = 0xDEADBEEF;
    romkit.m_header.iteration_size = 0x12345678;
    // Neither 1 nor 2, the methods the tests expect, so a value left over from the template would
    // be noticed.
    romkit.m_header.compression_method = 9;
}

class CompressFileTest : public ::testing::Test
{
protected:
    CTempDir m_dir;
};

struct SECTOR_CASE
{
    std::string sName;
    BYTES sector;
    // The method byte expected in the file: 1 when the sector is stored as it is, 2 when it is
    // compressed.
    int nMethod;
};

void PrintTo(const SECTOR_CASE& c, std::ostream* pOut)
{
    *pOut << c.sName;
}

class CompressSectorTest : public ::testing::TestWithParam<SECTOR_CASE>
{
protected:
    CTempDir m_dir;
};

TEST_P(CompressSectorTest, ChoosesMethodAndCopiesTemplate)
{
    const SECTOR_CASE& c = GetParam();
    std::string sPath = m_dir.Path("image");
    // CompressFile takes a pointer to non-const char and the parameter is const, so it works on a
    // copy.
    BYTES sector = c.sector;
    CRomkitFile romkit;
    FillTemplate(romkit, 1, sector.size());
    // Taken before the call, so the comparison at the end uses what the caller filled in even if
    // the call changes m_header.
    BYTES templateBytes(72);
    std::memcpy(templateBytes.data(), &romkit.m_header, 72);

    ASSERT_EQ(romkit.CompressFile(sPath.c_str(), reinterpret_cast<char*>(sector.data()),
                                  sector.size(), 1, sector.size()),
              1);
    std::vector<PARSED_CHUNK> chunks = SplitChunks(ReadBytes(sPath));
    ASSERT_EQ(chunks.size(), 1u);
    const PARSED_CHUNK& chunk = chunks[0];
    EXPECT_EQ(chunk.header[60], c.nMethod);
    // Computed from the bytes found in the file, so for a compressed sector it must not be the
    // checksum of the original sector.
    EXPECT_EQ(FieldAt(chunk.header, 4, 4), ReferenceCrc32(chunk.stored));
    if (c.nMethod == 1)
    {
        EXPECT_EQ(chunk.stored, sector);
    }
    else
    {
        // Compression is only worth choosing when it saves space, so equal length is a failure
        // too. That the bytes decode correctly is left to the round-trip tests.
        EXPECT_LT(chunk.stored.size(), sector.size());
    }
    // Every other byte is the template's.
    for (size_t i = 0; i < 72; i++)
    {
        // Bytes 4 to 7 hold the checksum, byte 60 the method and bytes 63 to 66 the stored size.
        bool bSetPerChunk = (i >= 4 && i < 8) || i == 60 || (i >= 63 && i < 67);
        EXPECT_TRUE(bSetPerChunk || chunk.header[i] == templateBytes[i]) << "header byte " << i;
    }
}

// A run of one value must be compressed, while noise has to fall back to plain storage, both for a
// full sector and for 100 bytes.
INSTANTIATE_TEST_SUITE_P(RomkitFile, CompressSectorTest,
                         ::testing::Values(SECTOR_CASE{"IdenticalBytes", BYTES(65536, 0xFF), 2},
                                           SECTOR_CASE{"Incompressible", NoiseBytes(65536, 7), 1},
                                           SECTOR_CASE{"IncompressibleSmall", NoiseBytes(100, 3),
                                                       1}),
                         [](const auto& info) { return info.param.sName; });

struct ROUND_TRIP_CASE
{
    std::string sName;
    unsigned long ulNumSectors;
    unsigned long ulSectorSize;
};

void PrintTo(const ROUND_TRIP_CASE& c, std::ostream* pOut)
{
    *pOut << c.sName;
}

class CompressRoundTripTest : public ::testing::TestWithParam<ROUND_TRIP_CASE>
{
protected:
    CTempDir m_dir;
};

// Sectors of different kinds in turn: repeated bytes, noise, text, and a mix.
BYTES MixedImage(unsigned long ulNumSectors, unsigned long ulSectorSize)
{
    // The content depends on the sector's number as well as its kind: sectors 0, 4 and 8 are
    // filled with different values and noise sectors 1 and 5 have different seeds, so swapping any
    // of these would show in the comparison.
    BYTES image;
    for (unsigned long ulSector = 0; ulSector < ulNumSectors; ulSector++)
    {
        BYTES sector;
        switch (ulSector % 4)
        {
        case 0:
            sector.assign(ulSectorSize, static_cast<unsigned char>(ulSector));
            break;
        case 1:
            sector = NoiseBytes(ulSectorSize, static_cast<uint32_t>(ulSector));
            break;
        case 2:
            while (sector.size() < ulSectorSize)
                for (char ch : std::string("ROM image sector text "))
                    sector.push_back(static_cast<unsigned char>(ch));
            // Whole phrases are appended until the sector is full or overfull, and the surplus is
            // cut here.
            sector.resize(ulSectorSize);
            break;
        default:
            sector = NoiseBytes(ulSectorSize, 99);
            // The first half is zeros and the rest stays noise; for a sector of 1001 bytes that is
            // 500 and 501.
            std::fill(sector.begin(), sector.begin() + static_cast<long>(ulSectorSize / 2), 0);
            break;
        }
        image.insert(image.end(), sector.begin(), sector.end());
    }
    return image;
}

TEST_P(CompressRoundTripTest, UncompressReturnsTheSameBytes)
{
    const ROUND_TRIP_CASE& c = GetParam();
    std::string sPath = m_dir.Path("image");
    BYTES image = MixedImage(c.ulNumSectors, c.ulSectorSize);
    CRomkitFile writer;
    FillTemplate(writer, c.ulNumSectors, c.ulSectorSize);
    ASSERT_EQ(writer.CompressFile(sPath.c_str(), reinterpret_cast<char*>(image.data()),
                                  image.size(), c.ulNumSectors, c.ulSectorSize),
              1);
    // One chunk per sector, counted independently of the reader; with no sectors the file must be
    // empty.
    EXPECT_EQ(SplitChunks(ReadBytes(sPath)).size(), c.ulNumSectors);

    // One byte more than needed shows that the reported size comes from the data and not from the
    // capacity, and keeps the buffer non-empty when there are no sectors.
    BYTES out(image.size() + 1);
    unsigned long ulSize = out.size();
    // A second object, so nothing the writer holds in memory can help the reader.
    CRomkitFile reader;
    ASSERT_EQ(reader.UncompressFile(sPath.c_str(), reinterpret_cast<char*>(out.data()), ulSize), 1);
    ASSERT_EQ(ulSize, c.ulNumSectors * c.ulSectorSize);
    out.resize(ulSize);
    EXPECT_EQ(out, image);
}

// At 102400 bytes the noise sector has to be stored in full and reaches the largest stored size
// the reader accepts. The length of 1001 is no power of two, and the last case must succeed with
// nothing to write.
INSTANTIATE_TEST_SUITE_P(RomkitFile, CompressRoundTripTest,
                         ::testing::Values(ROUND_TRIP_CASE{"FlashOf8x64KiB", 8, 65536},
                                           ROUND_TRIP_CASE{"SmallSectors", 9, 4096},
                                           ROUND_TRIP_CASE{"SectorAtChunkLimit", 4, 102400},
                                           ROUND_TRIP_CASE{"OddSectorLength", 5, 1001},
                                           ROUND_TRIP_CASE{"NoSectors", 0, 65536}),
                         [](const auto& info) { return info.param.sName; });

// Both parses restore the firmware; the fast one (the backup's) writes another, no
// smaller file.
TEST_F(CompressFileTest, RoundTripOfRealFirmware)
{
    // DVK_TEST_FIRMWARE is a path set by the build. The test needs exactly four sectors of 65536
    // bytes, so content of another length skips it.
    BYTES firmware = ReadBytes(DVK_TEST_FIRMWARE);
    if (firmware.size() != 262144)
        GTEST_SKIP() << DVK_TEST_FIRMWARE << " is not available";
    // Index 0 keeps the file of PARSE_SMALLEST and index 1 that of PARSE_FAST, for the comparison
    // after the loop.
    BYTES files[2];
    for (CZipFile::PARSE nParse : {CZipFile::PARSE_SMALLEST, CZipFile::PARSE_FAST})
    {
        SCOPED_TRACE(nParse == CZipFile::PARSE_FAST ? "fast" : "smallest");
        std::string sPath = m_dir.Path(nParse == CZipFile::PARSE_FAST ? "fast" : "smallest");
        CRomkitFile romkit;
        FillTemplate(romkit, 4, 65536);
        ASSERT_EQ(romkit.CompressFile(sPath.c_str(), reinterpret_cast<char*>(firmware.data()),
                                      firmware.size(), 4, 65536, nParse),
                  1);
        BYTES out(firmware.size());
        unsigned long ulSize = out.size();
        ASSERT_EQ(romkit.UncompressFile(sPath.c_str(), reinterpret_cast<char*>(out.data()), ulSize),
                  1);
        EXPECT_EQ(ulSize, firmware.size());
        EXPECT_EQ(out, firmware);
        files[nParse == CZipFile::PARSE_FAST ? 1 : 0] = ReadBytes(sPath);
    }
    // Identical files would mean that the parse argument had no effect.
    EXPECT_NE(files[0], files[1]);
    EXPECT_GE(files[1].size(), files[0].size());
}

TEST_F(CompressFileTest, CreatesWithMode0644AndTruncates)
{
    std::string sPath = m_dir.Path("image");
    // Far longer than the file that replaces it, so any old bytes left behind would show.
    WriteBytes(sPath, NoiseBytes(300000, 1));
    ASSERT_EQ(chmod(sPath.c_str(), 0600), 0);
    std::string sNew = m_dir.Path("new");
    BYTES sector(4096, 0);
    CRomkitFile romkit;
    FillTemplate(romkit, 1, 4096);

    // With the mask cleared, the new file shows the very mode that was asked for. The mask belongs
    // to the whole process, so both results are only stored until it is restored; a failing ASSERT
    // in between would return and leave it at 0.
    mode_t oldMask = umask(0);
    int nReplaced = romkit.CompressFile(sPath.c_str(), reinterpret_cast<char*>(sector.data()),
                                        sector.size(), 1, 4096);
    int nCreated = romkit.CompressFile(sNew.c_str(), reinterpret_cast<char*>(sector.data()),
                                       sector.size(), 1, 4096);
    umask(oldMask);
    ASSERT_EQ(nReplaced, 1);
    ASSERT_EQ(nCreated, 1);

    struct stat info;
    ASSERT_EQ(stat(sNew.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // Both calls had the same sector and template, so a difference would mean that the longer old
    // content was not removed.
    EXPECT_EQ(ReadBytes(sPath), ReadBytes(sNew));
}

TEST_F(CompressFileTest, FailuresLeaveThePartlyWrittenFile)
{
    // Large enough for three real sectors of 102401 bytes, so the first call fails for the sector
    // length and not for missing data. The later calls reuse the buffer and merely state smaller
    // sizes.
    BYTES image(3 * 102401, 0x11);
    char* pImage = reinterpret_cast<char*>(image.data());
    CRomkitFile romkit;
    FillTemplate(romkit, 3, 102401);

    // A sector longer than a chunk may be.
    std::string sPath = m_dir.Path("long-sectors");
    EXPECT_EQ(romkit.CompressFile(sPath.c_str(), pImage, image.size(), 3, 102401), 0);
    struct stat info;
    // The call has failed, but the file it created must still be there.
    EXPECT_EQ(stat(sPath.c_str(), &info), 0);

    // A directory that does not exist.
    EXPECT_EQ(romkit.CompressFile(m_dir.Path("no/such/dir").c_str(), pImage, 4096, 1, 4096), 0);

    // A buffer shorter than the sectors named.
    EXPECT_EQ(romkit.CompressFile(m_dir.Path("short").c_str(), pImage, 4095, 1, 4096), 0);

    // A device that takes no data: the first write falls short.
    if (access("/dev/full", W_OK) == 0)
    {
        // The device exists on Linux and fails writes as a full disk would; elsewhere the check
        // above skips this step.
        EXPECT_EQ(romkit.CompressFile("/dev/full", pImage, 8192, 2, 4096), 0);
    }
}

} // namespace
