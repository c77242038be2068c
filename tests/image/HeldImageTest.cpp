// CHeldImage on the host, in a temporary folder in place of the data directory: what one
// take holds of the entry the search or --image names. The bound is twice the ROM and
// 1 MiB: a file of exactly that length is held whole, one byte more is not; anything but
// a regular file is not read at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "HeldImage.h"
#include "RomkitFile.h"
#include "Sha256.h"
#include "TestFiles.h"

namespace
{

const unsigned long long kRomSize = 8 * 0x10000ULL;
const unsigned long long kLimit = 2 * kRomSize + 1024 * 1024ULL;

enum ENTRY
{
    ENTRY_FILE,   // a regular file of nLength bytes, a header first
    ENTRY_FOLDER, // a folder of the image's name
    ENTRY_FIFO,   // a FIFO of the image's name
    ENTRY_LINK,   // a symbolic link to a file of nLength bytes
    ENTRY_NONE,   // nothing of the name
};

struct HELD_CASE
{
    const char* szName;
    ENTRY nEntry;
    unsigned long long ullLength;
    bool bOption; // named as --image names it, not searched
    int nState;
    bool bHeader;
};

void PrintTo(const HELD_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const HELD_CASE HELD_CASES[] = {
    {"SmallFile", ENTRY_FILE, 4096, false, DVK_HELD_WHOLE, true},
    {"AtTheBound", ENTRY_FILE, kLimit, false, DVK_HELD_WHOLE, true},
    {"OneByteBeyondTheBound", ENTRY_FILE, kLimit + 1, false, DVK_HELD_TOO_LARGE, true},
    {"FarBeyondTheBound", ENTRY_FILE, 4 * kLimit, true, DVK_HELD_TOO_LARGE, true},
    {"ShorterThanAHeader", ENTRY_FILE, 10, false, DVK_HELD_WHOLE, false},
    {"EmptyFile", ENTRY_FILE, 0, true, DVK_HELD_WHOLE, false},
    {"Folder", ENTRY_FOLDER, 0, false, DVK_HELD_UNREADABLE, false},
    {"Fifo", ENTRY_FIFO, 0, false, DVK_HELD_UNREADABLE, false},
    {"LinkToAFile", ENTRY_LINK, 4096, false, DVK_HELD_WHOLE, true},
    {"NothingFits", ENTRY_NONE, 0, false, DVK_HELD_NO_FILE, false},
    {"OptionNamesNothing", ENTRY_NONE, 0, true, DVK_HELD_UNREADABLE, false},
};

class HeldImageTest : public ::testing::TestWithParam<HELD_CASE>
{
};

TEST_P(HeldImageTest, TakesWhatTheBoundAllows)
{
    const HELD_CASE& c = GetParam();
    CTempDir dir("dvkheld-");
    const std::string sImage = dir.Path("dvkw19.rom");
    // A header whose revision holds the date, then filler.
    std::string sBytes(static_cast<size_t>(c.ullLength), 'x');
    if (sBytes.size() >= sizeof(ROM_HEADER))
    {
        ROM_HEADER header = {};
        memcpy(header.product_id, "DVKW190", 7);
        memcpy(header.rom_revision, "06/20/2001", 10);
        memcpy(&sBytes[0], &header, sizeof(header));
    }
    switch (c.nEntry)
    {
    case ENTRY_FILE:
        WriteText(sImage, sBytes);
        break;
    case ENTRY_FOLDER:
        ASSERT_EQ(0, mkdir(sImage.c_str(), 0755));
        break;
    case ENTRY_FIFO:
        ASSERT_EQ(0, mkfifo(sImage.c_str(), 0644));
        break;
    case ENTRY_LINK:
        WriteText(dir.Path("target"), sBytes);
        ASSERT_EQ(0, symlink(dir.Path("target").c_str(), sImage.c_str()));
        break;
    case ENTRY_NONE:
        break;
    }
    WriteText(dir.Path("readme"), "not an image\n");

    CHeldImage image;
    EXPECT_EQ(c.nState, image.Take(dir.Root().c_str(), "dvkw19", c.bOption ? sImage.c_str() : "",
                                   kRomSize, 1));
    EXPECT_EQ(c.bHeader, image.HasHeader() != 0);
    if (c.nState == DVK_HELD_WHOLE)
    {
        EXPECT_EQ(sImage, image.GetFile());
        EXPECT_TRUE(std::string(image.GetBytes().begin(), image.GetBytes().end()) == sBytes);
    }
    else
    {
        EXPECT_LE(image.GetBytes().size(), sizeof(ROM_HEADER)) << "more than a header kept";
    }
    CStr sDate;
    EXPECT_EQ(c.bHeader ? 1 : 0, image.GetDate(sDate));
    if (c.bHeader)
    {
        EXPECT_STREQ("06/20/2001", static_cast<const char*>(sDate));
    }
    // The search read the folder once, and names every entry it met.
    if (!c.bOption)
    {
        bool bReadme = false;
        for (const std::string& sName : image.GetNames())
            bReadme = bReadme || sName == "readme";
        EXPECT_TRUE(bReadme);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, HeldImageTest, ::testing::ValuesIn(HELD_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A query reads the header alone, however long the file.
TEST(HeldImageQuery, ReadsTheHeaderOnly)
{
    CTempDir dir("dvkheld-");
    std::string sBytes(static_cast<size_t>(kLimit) + 10, 'x');
    ROM_HEADER header = {};
    memcpy(header.rom_revision, "06/20/2001", 10);
    memcpy(&sBytes[0], &header, sizeof(header));
    WriteText(dir.Path("dvkw19.rom"), sBytes);
    CHeldImage image;
    EXPECT_EQ(DVK_HELD_WHOLE, image.Take(dir.Root().c_str(), "dvkw19", "", kRomSize, 0));
    EXPECT_EQ(sizeof(ROM_HEADER), image.GetBytes().size());
    CStr sDate;
    EXPECT_EQ(1, image.GetDate(sDate));
    EXPECT_EQ(0, image.IsWhole());
}

// The decompression the session's report made is handed to the update only for the bytes
// it was made of: a new take, bytes let go first or a query's header never pass it on.
enum KEPT_STEP
{
    KEPT_AS_MADE,       // nothing between the keeping and the update's take
    KEPT_THEN_RETAKEN,  // the file is rewritten and taken again after the keeping
    KEPT_AFTER_RELEASE, // the bytes were let go before the keeping
    KEPT_FOR_A_QUERY,   // the take read the header alone
};

struct KEPT_CASE
{
    const char* szName;
    KEPT_STEP nStep;
    bool bHandedOver;
};

void PrintTo(const KEPT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class HeldDecompressionTest : public ::testing::TestWithParam<KEPT_CASE>
{
};

TEST_P(HeldDecompressionTest, HandsOverOnlyWhatTheHeldBytesGave)
{
    const KEPT_CASE& c = GetParam();
    CTempDir dir("dvkheld-");
    std::string sBytes(4096, 'x');
    ROM_HEADER header = {};
    memcpy(&sBytes[0], &header, sizeof(header));
    WriteText(dir.Path("dvkw19.rom"), sBytes);
    CHeldImage image;
    ASSERT_EQ(DVK_HELD_WHOLE, image.Take(dir.Root().c_str(), "dvkw19", "", kRomSize,
                                         c.nStep == KEPT_FOR_A_QUERY ? 0 : 1));
    if (c.nStep == KEPT_AFTER_RELEASE)
        image.ReleaseBytes();
    const std::vector<unsigned char> made(static_cast<size_t>(kRomSize), 0x5A);
    std::vector<unsigned char> kept = made;
    // The buffer's address, to tell it from a copy.
    const uintptr_t nMade = reinterpret_cast<uintptr_t>(kept.data());
    image.KeepDecompressed(kept);
    EXPECT_TRUE(kept.empty());
    if (c.nStep == KEPT_THEN_RETAKEN)
    {
        WriteText(dir.Path("dvkw19.rom"), std::string(4096, 'y'));
        ASSERT_EQ(DVK_HELD_WHOLE, image.Take(dir.Root().c_str(), "dvkw19", "", kRomSize, 1));
    }
    std::vector<unsigned char> taken(16, 0xFF);
    EXPECT_EQ(c.bHandedOver ? 1 : 0, image.TakeDecompressed(taken));
    if (c.bHandedOver)
    {
        EXPECT_EQ(made, taken);
        // Moved, never copied: the update writes from the very buffer the report made.
        EXPECT_EQ(nMade, reinterpret_cast<uintptr_t>(taken.data()));
    }
    else
        EXPECT_TRUE(taken.empty());
    // Handed over once.
    EXPECT_EQ(0, image.TakeDecompressed(taken));
    EXPECT_TRUE(taken.empty());
}

const KEPT_CASE KEPT_CASES[] = {
    {"AsMade", KEPT_AS_MADE, true},
    {"ThenRetaken", KEPT_THEN_RETAKEN, false},
    {"AfterTheBytesWentAway", KEPT_AFTER_RELEASE, false},
    {"ForAQuery", KEPT_FOR_A_QUERY, false},
};

INSTANTIATE_TEST_SUITE_P(Steps, HeldDecompressionTest, ::testing::ValuesIn(KEPT_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The decompression of the held bytes also names them: the file's digest (made on a thread
// of its own beside the decompression) and the image's. Whatever the image file, the result
// is the one-thread decompression's (CRomkitFile::UncompressData), and the digests are those
// of the file's bytes and of the bytes decompressed, each hashed whole here.
enum DIGEST_FILE
{
    DIGEST_PACKED,       // a sound image of the ROM's size
    DIGEST_BAD_CHECKSUM, // its third chunk's stored data changed
    DIGEST_CUT_SHORT,    // the file ends inside its last chunk
    DIGEST_NO_IMAGE,     // bytes that are no image file
    DIGEST_FILE_KNOWN    // the sound image, its file digest asked for first
};

struct DIGEST_CASE
{
    const char* szName;
    DIGEST_FILE nFile;
    int bDecompresses;
};

void PrintTo(const DIGEST_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::string WholeSha256(const void* pData, size_t nSize)
{
    unsigned char abyDigest[DVK_SHA256_BYTES];
    return CSha256::Digest(pData, nSize, abyDigest) ? DvkSha256Hex(abyDigest) : std::string();
}

class HeldDigestsTest : public ::testing::TestWithParam<DIGEST_CASE>
{
};

TEST_P(HeldDigestsTest, DecompressesAsOneThreadDoesAndNamesTheBytes)
{
    const DIGEST_CASE& c = GetParam();
    CTempDir dir("dvkheld-");
    std::vector<char> rom(static_cast<size_t>(kRomSize));
    for (size_t i = 0; i < rom.size(); i++)
        rom[i] = static_cast<char>(i % 251 < 120 ? i % 7 : (i * 37) >> 5);
    CRomkitFile packer;
    ASSERT_EQ(
        1, packer.CompressFile(dir.Path("packed.rom").c_str(), rom.data(), rom.size(), 8, 0x10000));
    std::string sFile = ReadWholeFile(dir.Path("packed.rom"));
    ASSERT_GT(sFile.size(), 3 * sizeof(ROM_HEADER));
    ROM_HEADER header;
    size_t nThird = 0;
    for (int n = 0; n < 2; n++)
    {
        memcpy(&header, &sFile[nThird], sizeof(header));
        nThird += sizeof(header) + header.iteration_size;
    }
    if (c.nFile == DIGEST_BAD_CHECKSUM)
        sFile[nThird + sizeof(ROM_HEADER) + 5] ^= 0x10;
    else if (c.nFile == DIGEST_CUT_SHORT)
        sFile.resize(sFile.size() - 3);
    else if (c.nFile == DIGEST_NO_IMAGE)
        sFile = std::string(5000, 'x');
    WriteText(dir.Path("dvkw19.rom"), sFile);

    CHeldImage image;
    ASSERT_EQ(DVK_HELD_WHOLE, image.Take(dir.Root().c_str(), "dvkw19", "", kRomSize, 1));
    if (c.nFile == DIGEST_FILE_KNOWN)
    {
        ASSERT_EQ(WholeSha256(sFile.data(), sFile.size()), image.GetFileSha256());
    }

    const size_t nRoom = rom.size() + 0x10000;
    std::vector<char> expected(nRoom, 0x33);
    unsigned long ulExpected = nRoom;
    CRomkitFile oracle;
    const int bExpected =
        oracle.UncompressData(reinterpret_cast<const unsigned char*>(sFile.data()), sFile.size(),
                              expected.data(), ulExpected);
    std::vector<char> out(nRoom, 0x33);
    unsigned long ulSize = nRoom;
    EXPECT_EQ(c.bDecompresses, image.Uncompress(out.data(), ulSize));
    EXPECT_EQ(bExpected, c.bDecompresses);
    EXPECT_EQ(ulExpected, ulSize);
    EXPECT_TRUE(expected == out);
    if (c.bDecompresses)
    {
        EXPECT_EQ(rom, std::vector<char>(out.begin(), out.begin() + rom.size()));
    }

    EXPECT_EQ(WholeSha256(sFile.data(), sFile.size()), image.GetFileSha256());
    unsigned char abyDigest[DVK_SHA256_BYTES];
    // A buffer of other bytes, so that only a digest kept from the decompression passes.
    const std::vector<unsigned char> other(ulSize, 0xEE);
    ASSERT_EQ(1, image.GetImageSha256(other.data(), ulSize, abyDigest));
    EXPECT_EQ(c.bDecompresses ? WholeSha256(out.data(), ulSize)
                              : WholeSha256(other.data(), other.size()),
              DvkSha256Hex(abyDigest));
}

const DIGEST_CASE DIGEST_CASES[] = {
    {"Packed", DIGEST_PACKED, 1},
    {"BadChecksum", DIGEST_BAD_CHECKSUM, 0},
    {"CutShort", DIGEST_CUT_SHORT, 0},
    {"NoImage", DIGEST_NO_IMAGE, 0},
    {"FileDigestKnown", DIGEST_FILE_KNOWN, 1},
};

INSTANTIATE_TEST_SUITE_P(Files, HeldDigestsTest, ::testing::ValuesIn(DIGEST_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
