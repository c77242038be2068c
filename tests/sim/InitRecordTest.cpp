// dvksim init's configuration record and image file: read back through the setup
// program's own record parser and image class, and found by its image search filter.
#include "ConfigRecord.h"
#include "DvkSandbox.h"
#include "ImageSearch.h"
#include "RomkitChunkReader.h"
#include "RomkitFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// Runs dvksim init with various options and reads the results back with the setup program's own
// code. One table checks the fields of the configuration record, a second the header and the
// unpacked bytes of an image made from generated ROM contents, and a third whether the search
// pattern stored in the record finds that image or init warns that it does not. The tests work in
// the root folder of a CSimMachine, which is already initialised with the given options once it is
// constructed. A last test checks that fault lines from a later init are added to the earlier
// ones.
struct RECORD_CASE
{
    const char* szName;
    // Options for the machine's init. What a row leaves out here shows up as a default in the
    // expected fields below.
    std::vector<std::string> initArgs;
    const char* szFile; // in var/drovik
    const char* szProduct;
    const char* szFamily;
    const char* szFileSpec;
    const char* szFlashDriver;
    const char* szRomDriver;
    const char* szMinTarget;
    const char* szMinSource;
    uint32_t dwBase;
    uint32_t dwSectors;
    // Sector numbers, in the order given: "0,0x1F" becomes 0 and 31, so decimal and hexadecimal
    // may be mixed.
    std::vector<uint32_t> skip;
    // Comes last with a default so that only the row with another sector length has to name it.
    uint32_t dwSectorLength = 65536;
};

// Test names and failure messages show the case by its name.
void PrintTo(const RECORD_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// The sector count is the flash size divided by the record's sector length: 2M / 64K = 32, and the
// default part with its 8 sectors of 64K gives 16 at 32K. The file name follows the ROM name and
// not --cfg-family: "X42 v2.3" gives DVKSFX42.CFG while the record's family is W19. Likewise
// --cfg-product wins over --product. A skipped sector may lie past the end, as 3 does in a record
// of one sector.
const RECORD_CASE RECORD_CASES[] = {
    {"Defaults",
     {"--config"},
     "DVKSFW19.CFG",
     "Server",
     "W19",
     "dvkw19",
     "dvksimflash",
     "dvksimrom",
     "",
     "",
     0xFFF80000u,
     8,
     {}},
    {"EveryFieldGiven",
     {"--rom-name",       "X42 v2.3",     "--product",          "Box",
      "--flash-base",     "0xFFE00000",   "--flash-size",       "2M",
      "--cfg-product",    "ProLine 9000", "--cfg-family",       "W19",
      "--cfg-filespec",   "dvk??",        "--cfg-flash-driver", "dvkabase",
      "--cfg-rom-driver", "dvkrom",       "--cfg-min-target",   "01/01/1999",
      "--cfg-min-source", "02/02/2000",   "--cfg-skip",         "0,0x1F"},
     "DVKSFX42.CFG",
     "ProLine 9000",
     "W19",
     "dvk??",
     "dvkabase",
     "dvkrom",
     "01/01/1999",
     "02/02/2000",
     0xFFE00000u,
     32,
     {0, 31}},
    {"AnyCfgOptionWritesTheRecord",
     {"--rom-name", "ab", "--product", "Small", "--flash-base", "0x80000000", "--flash-size", "64K",
      "--cfg-skip", "3"},
     "DVKSFab.CFG",
     "Small",
     "ab",
     "dvkab",
     "dvksimflash",
     "dvksimrom",
     "",
     "",
     0x80000000u,
     1,
     {3}},
    // A record need not fit the part: its sector length is the record's own.
    {"SectorLengthOtherThanThePart",
     {"--flash-sector", "65536", "--cfg-sector-length", "32K"},
     "DVKSFW19.CFG",
     "Server",
     "W19",
     "dvkw19",
     "dvksimflash",
     "dvksimrom",
     "",
     "",
     0xFFF80000u,
     16,
     {},
     32768},
    {"NoSmbiosHasTheEmptyFamily",
     {"--no-smbios", "--config"},
     "DVKSF.CFG",
     "Server",
     "",
     "dvkrom",
     "dvksimflash",
     "dvksimrom",
     "",
     "",
     0xFFF80000u,
     8,
     {}},
};

class SimInitRecord : public ::testing::TestWithParam<RECORD_CASE>
{
};

TEST_P(SimInitRecord, ParsesWithTheGivenFields)
{
    const RECORD_CASE& test = GetParam();
    CSimMachine machine(test.initArgs);
    std::string sFile = machine.ReadFile(std::string("var/drovik/") + test.szFile);
    DVK_CONFIG_RECORD record;
    // Stops here with the parser's status text, since the fields of a record that did not parse
    // would say nothing.
    ASSERT_TRUE(DvkParseConfigRecord(reinterpret_cast<const unsigned char*>(sFile.data()),
                                     sFile.size(), &record))
        << DvkConfigStatusText(record.nStatus);
    // The record must take up the whole file, with nothing left over behind it.
    EXPECT_EQ(record.nTrailingBytes, 0u);
    EXPECT_STREQ(record.info.szProductName, test.szProduct);
    EXPECT_STREQ(record.info.szROMName, test.szFamily);
    EXPECT_STREQ(record.info.szFileSpec, test.szFileSpec);
    EXPECT_STREQ(record.info.szFlashDriver, test.szFlashDriver);
    EXPECT_STREQ(record.info.szROMDriver, test.szRomDriver);
    EXPECT_STREQ(record.info.szMinTargetROMVersion, test.szMinTarget);
    EXPECT_STREQ(record.info.szMinSourceROMVersion, test.szMinSource);
    EXPECT_EQ(record.info.dwBaseAddress, test.dwBase);
    EXPECT_EQ(record.info.dwNumSectors, test.dwSectors);
    EXPECT_EQ(record.info.dwSectorLength, test.dwSectorLength);
    EXPECT_EQ(record.skip, test.skip);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimInitRecord, ::testing::ValuesIn(RECORD_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(SimInitRecord, WithoutConfigOptionsNoRecord)
{
    CSimMachine machine;
    // DVKSFW19.CFG is the name the default machine's record gets, as the first row of the table
    // shows, so this is where one would turn up.
    EXPECT_EQ(machine.ReadFile("var/drovik/DVKSFW19.CFG"), "");
}

// Raw ROM contents that compress in some sectors and not in others.
std::string RawRom(size_t nSize)
{
    std::string sRaw(nSize, '\xFF');
    // The fixed seed makes each call with the same size return the same bytes.
    unsigned int nState = 12345;
    for (size_t i = 0; i < nSize; ++i)
    {
        // Sectors of 64K alternate, starting with a compressible one: offset 0 is in sector 0,
        // offset 65536 in sector 1. Contents of 0x10000 bytes therefore have no random part at
        // all.
        if ((i / 65536) % 2 == 1)
        {
            // The arithmetic is unsigned, so overflow wraps by definition. The byte is taken from
            // bit 16 upwards because the low bits of such a generator repeat after a short period.
            nState = nState * 1103515245u + 12345u;
            sRaw[i] = static_cast<char>(nState >> 16);
        }
        else if (i % 7 == 0)
            sRaw[i] = static_cast<char>(i / 7);
    }
    return sRaw;
}

// One image to build and what its header must say. The product ID is "DVK", the family and "0":
// W19 gives DVKW190, and the four letters ABCD give the eight characters DVKABCD0.
struct IMAGE_CASE
{
    const char* szName;
    size_t nRawSize;
    std::vector<std::string> initArgs; // after --image RAW
    const char* szFile;                // in var/drovik
    const char* szProductId;
    const char* szRevision;
    // Goes with the date and not the family: both rows dated 05/15/2000 expect 0x10AF although
    // their families differ.
    unsigned int nRomIndex;
    // The raw size divided by the chunk size: 0x80000 / 65536 = 8, with --image-chunk 32768 it is
    // 16, and 0x10000 bytes fit in a single chunk.
    unsigned int nChunks;
};

// Test names and failure messages show the case by its name.
void PrintTo(const IMAGE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const IMAGE_CASE IMAGE_CASES[] = {
    {"Defaults",
     0x80000,
     {"--image-date", "05/15/2000"},
     "dvkw19.rom",
     "DVKW190",
     "05/15/2000",
     0x10AF,
     8},
    {"ForeignFamilyOtherNameSmallChunks",
     0x80000,
     {"--image-date", "06/01/2001 rev B", "--image-family", "X42", "--image-name", "Other.BIN",
      "--image-chunk", "32768"},
     "Other.BIN",
     "DVKX420",
     "06/01/2001 rev B",
     0x12C1,
     16},
    {"ShorterThanTheFlash",
     0x10000,
     {"--image-date", "12/31/2019"},
     "dvkw19.rom",
     "DVKW190",
     "12/31/2019",
     0x379F,
     1},
    {"FourLetterFamilyFillsTheProductId",
     0x80000,
     {"--image-date", "05/15/2000", "--image-family", "ABCD"},
     "dvkw19.rom",
     "DVKABCD0",
     "05/15/2000",
     0x10AF,
     8},
};

class SimInitImage : public ::testing::TestWithParam<IMAGE_CASE>
{
};

TEST_P(SimInitImage, ReadsBackToTheRawBytes)
{
    const IMAGE_CASE& test = GetParam();
    // The raw file has to exist before the machine under test is constructed, because its init
    // reads it. A second machine lends its folder for that and must stay alive until then.
    CSimMachine scratch({"--no-smbios"});
    const std::string sRaw = RawRom(test.nRawSize);
    scratch.WriteFile("raw.bin", sRaw);
    std::vector<std::string> initArgs = {"--image", scratch.Root() + "/raw.bin"};
    initArgs.insert(initArgs.end(), test.initArgs.begin(), test.initArgs.end());
    CSimMachine machine(initArgs);

    const std::string sPath = machine.Root() + "/var/drovik/" + test.szFile;
    ROM_HEADER header;
    // Nothing below makes sense without a header, so a missing or misnamed image file ends the
    // test here.
    ASSERT_TRUE(CRomkitChunkReader::ReadFirstHeader(sPath.c_str(), header));
    CStr sProductId, sRevision;
    CRomkitChunkReader::GetProductId(header, sProductId);
    CRomkitChunkReader::GetRevision(header, sRevision);
    EXPECT_STREQ(sProductId, test.szProductId);
    EXPECT_STREQ(sRevision, test.szRevision);
    // Copies: the packed header's fields cannot be bound to references.
    const unsigned int nRomIndex = header.rom_index, nChunks = header.num_comp_files;
    const unsigned int nImageSize = header.image_size, nVersion = header.header_version;
    EXPECT_EQ(nRomIndex, test.nRomIndex);
    EXPECT_EQ(nChunks, test.nChunks);
    // The header gives the size of the raw contents, not of the compressed file, and a raw file
    // shorter than the flash is not padded.
    EXPECT_EQ(nImageSize, test.nRawSize);
    EXPECT_EQ(nVersion, 0x0101u);

    CRomkitFile romkit;
    std::vector<char> image(0x100000);
    // Goes in as the room in the buffer, which is twice the largest raw size in the table, and
    // comes back as the number of bytes unpacked.
    unsigned long ulSize = image.size();
    ASSERT_TRUE(romkit.UncompressFile(sPath.c_str(), image.data(), ulSize));
    // Checked first because the comparison below covers just sRaw.size() bytes and would not
    // notice extra ones.
    ASSERT_EQ(ulSize, sRaw.size());
    EXPECT_TRUE(std::equal(sRaw.begin(), sRaw.end(), image.begin()));
}

INSTANTIATE_TEST_SUITE_P(Sim, SimInitImage, ::testing::ValuesIn(IMAGE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The first name the setup program's image filter lets through in byte order, as its
// image search takes it.
std::string FirstMatch(const std::string& sDir, const char* szFileSpec)
{
    // Stays or comes back empty when no name fits, which is what the row with the pattern "zzz"
    // expects. The text is copied into the returned string before sFirst goes away.
    CStr sFirst;
    DvkFindImage(sDir.c_str(), szFileSpec, sFirst);
    return static_cast<const char*>(sFirst);
}

struct SEARCH_CASE
{
    const char* szName;
    std::vector<std::string> initArgs; // after --config --image RAW --image-date DATE
    const char* szFirst;               // what the search finds
    // Part of the message is enough, but "" demands that standard error be entirely empty.
    const char* szWarning;             // in dvksim's standard error, or "" for none
};

// Test names and failure messages show the case by its name.
void PrintTo(const SEARCH_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// The pattern "dvk" fits both files, as case does not matter for the match, and the record is
// taken first because 'D' (0x44) sorts before 'd' (0x64). The default "dvkw19" does not fit
// DVKSFW19.CFG, so there the image is found.
const SEARCH_CASE SEARCH_CASES[] = {
    {"DefaultsFindTheImage", {}, "dvkw19.rom", ""},
    {"EmptyFamilyDefaultsFindTheImage", {"--no-smbios"}, "dvkrom.rom", ""},
    {"PatternThatFitsNothingIsReported",
     {"--cfg-filespec", "zzz"},
     "",
     "the image search with the pattern 'zzz' finds nothing, not the image dvkw19.rom"},
    {"PatternThatFitsTheRecordFirstIsReported",
     {"--cfg-filespec", "dvk"},
     "DVKSFW19.CFG",
     "finds 'DVKSFW19.CFG', not the image dvkw19.rom"},
};

class SimInitSearch : public ::testing::TestWithParam<SEARCH_CASE>
{
};

TEST_P(SimInitSearch, ImageSearchFindsTheImageOrInitWarns)
{
    const SEARCH_CASE& test = GetParam();
    CSimMachine machine;
    machine.WriteFile("raw.bin", RawRom(0x80000));
    // The program is run directly on the machine's existing root, not through the constructor, to
    // get hold of its standard error and exit code.
    std::vector<std::string> argv = {
        DvkBinDir() + "/dvksim",     "init",         machine.Root(), "--config", "--image",
        machine.Root() + "/raw.bin", "--image-date", "05/15/2000"};
    argv.insert(argv.end(), test.initArgs.begin(), test.initArgs.end());
    DVK_RUN_RESULT result = DvkRunProgram(argv);
    // A search that misses the image is only a warning: init must exit with 0 in those rows too.
    ASSERT_EQ(result.nExitCode, 0) << result.sErr;
    if (*test.szWarning == '\0')
    {
        EXPECT_EQ(result.sErr, "");
    }
    else
    {
        EXPECT_NE(result.sErr.find(test.szWarning), std::string::npos) << result.sErr;
    }

    const std::string sDir = machine.Root() + "/var/drovik";
    // With --no-smbios the family is empty, so the record's name has nothing after "DVKSF". The
    // test for an empty list comes first because initArgs[0] does not exist in the default row.
    const std::string sRecordName =
        test.initArgs.empty() || test.initArgs[0] != "--no-smbios" ? "DVKSFW19.CFG" : "DVKSF.CFG";
    std::string sFile = machine.ReadFile("var/drovik/" + sRecordName);
    DVK_CONFIG_RECORD record;
    ASSERT_TRUE(DvkParseConfigRecord(reinterpret_cast<const unsigned char*>(sFile.data()),
                                     sFile.size(), &record));
    // The pattern is taken from the record on disk, not from the row, so this checks the record
    // and the image files together as the setup program would meet them.
    EXPECT_EQ(FirstMatch(sDir, record.info.szFileSpec), test.szFirst);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimInitSearch, ::testing::ValuesIn(SEARCH_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(SimInitFaults, LinesAreAppended)
{
    // Repeated --fault options each give a line of their own, in the order given and with the text
    // unchanged.
    CSimMachine machine({"--fault", "rom.password=2", "--fault", "flash.stuck_bit=0xFFF80010:3"});
    EXPECT_EQ(machine.ReadFile("faults"), "rom.password=2\nflash.stuck_bit=0xFFF80010:3\n");
    // A second init on the same root must keep the two lines already there and put its own after
    // them.
    DVK_RUN_RESULT again = DvkRunProgram(
        {DvkBinDir() + "/dvksim", "init", machine.Root(), "--fault", "rom.lock_fail=1"});
    ASSERT_EQ(again.nExitCode, 0) << again.sErr;
    EXPECT_EQ(machine.ReadFile("faults"),
              "rom.password=2\nflash.stuck_bit=0xFFF80010:3\nrom.lock_fail=1\n");
}

} // namespace
