// The dvkcfg tool as a user runs it: make then show, and its refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigRecord.h"
#include "DvkSandbox.h"
#include "TestFiles.h"

namespace
{

typedef DVK_RUN_RESULT TOOL_RESULT;

// Each element of args becomes one argument of its own, so a value with a space, such as "Drovik
// DS-2000", needs no quoting.
TOOL_RESULT RunTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {DvkBinDir() + "/dvkcfg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return DvkRunProgram(argv);
}

// The line of a show report that starts with szLabel; empty when none does.
std::string Line(const std::string& sReport, const std::string& sLabel)
{
    std::istringstream lines(sReport);
    for (std::string sLine; std::getline(lines, sLine);)
    {
        // A line shorter than the label is compared over its own length and simply does not match.
        if (sLine.compare(0, sLabel.size(), sLabel) == 0)
            return sLine;
    }
    return "";
}

// A failed stat counts as absent, whatever the reason for the failure.
bool Exists(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}

// Gives each test a new directory, so tests cannot see one another's files. TearDown removes files
// by name and then calls rmdir, which fails on a directory that is not empty, and its result is
// not checked. A test that writes under a new name must therefore add that name to the list in
// TearDown.
class DvkcfgTool : public ::testing::Test
{
protected:
    void SetUp() override { m_sDir = DvkMakeTempDir("dvkcfg."); }
    void TearDown() override
    {
        for (const char* szName : {"DVKSFW19.CFG", "out.cfg", "short.cfg"})
            unlink((m_sDir + "/" + szName).c_str());
        rmdir(m_sDir.c_str());
    }
    std::string Path(const char* szName) const { return m_sDir + "/" + szName; }

    // make with every option required, plus extra ones.
    TOOL_RESULT Make(const std::string& sOut, const std::vector<std::string>& extra) const
    {
        // These values are valid together, so in a refusal case the extra options are the only
        // cause. Options left out here take the tool's defaults: base 0xFFF80000, 8 sectors of
        // 65536 bytes, no skip list.
        std::vector<std::string> args = {"make",           sOut,           "--product",
                                         "Drovik DS-2000", "--family",     "W19",
                                         "--filespec",     "dvkw19?.rom",  "--flash-driver",
                                         "dvkabase",       "--rom-driver", "dvkrom"};
        // A later option of the same name wins.
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args);
    }

    std::string m_sDir;
};

TEST_F(DvkcfgTool, MakeThenShowRoundTrip)
{
    std::string sFile = Path("DVKSFW19.CFG");
    // 16 sectors of 65536 bytes from 0xFFF00000 end exactly at 4 GiB, the furthest a window may
    // reach. The skip list names the first and the last sector and is out of order, so it also
    // shows that the order is kept. The sector length is given as --name=value, the others as two
    // arguments.
    TOOL_RESULT made = Make(sFile, {"--base", "0xFFF00000", "--sectors", "16",
                                    "--sector-length=65536", "--min-target", "01/15/2001",
                                    "--min-source", "12/31/2003", "--skip", "0,15,3"});
    ASSERT_EQ(made.nExitCode, 0) << made.sErr;
    EXPECT_EQ(made.sErr, "");

    // The bytes are what the setup program reads.
    std::vector<unsigned char> data = ReadBytes(sFile);
    // Three skip entries of four bytes each follow the 476-byte record.
    ASSERT_EQ(data.size(), 476u + 12u);
    DVK_CONFIG_RECORD record;
    ASSERT_EQ(DvkParseConfigRecord(data.data(), data.size(), &record), 1);
    EXPECT_STREQ(record.info.szProductName, "Drovik DS-2000");
    EXPECT_STREQ(record.info.szROMName, "W19");
    EXPECT_STREQ(record.info.szFileSpec, "dvkw19?.rom");
    EXPECT_STREQ(record.info.szFlashDriver, "dvkabase");
    EXPECT_STREQ(record.info.szROMDriver, "dvkrom");
    EXPECT_STREQ(record.info.szMinTargetROMVersion, "01/15/2001");
    EXPECT_STREQ(record.info.szMinSourceROMVersion, "12/31/2003");
    EXPECT_EQ(record.info.dwBaseAddress, 0xFFF00000u);
    EXPECT_EQ(record.info.dwNumSectors, 16u);
    EXPECT_EQ(record.info.dwSectorLength, 65536u);
    EXPECT_EQ(record.skip, (std::vector<uint32_t>{0, 15, 3}));

    TOOL_RESULT shown = RunTool({"show", sFile});
    ASSERT_EQ(shown.nExitCode, 0) << shown.sErr;
    std::string sChecksum = Line(shown.sOut, "checksum:");
    // The checksum value itself is not fixed here. Comparing lengths with a sample line shows that
    // it is printed with all eight digits, and the next check that it was found right.
    EXPECT_EQ(sChecksum.size(), std::string("checksum:          0x12345678 (right)").size());
    EXPECT_NE(sChecksum.find(" (right)"), std::string::npos) << sChecksum;
    for (const char* szLine :
         {"dwStructSize:      476 (right)", "product name:      \"Drovik DS-2000\"",
          "ROM family:        \"W19\"", "image pattern:     \"dvkw19?.rom\"",
          "flash driver:      \"dvkabase\" (loaded as libdvkabase.so)",
          "ROM driver:        \"dvkrom\" (loaded as libdvkrom.so)",
          "min installed:     \"01/15/2001\"", "min image:         \"12/31/2003\"",
          "base address:      0xFFF00000", "sectors:           16",
          "sector length:     65536 (0x10000)",
          "skip entries:      3 announced, 3 present: 0, 15, 3",
          "file name:         DVKSFW19.CFG, installed as /var/drovik/DVKSFW19.CFG\n",
          "status:            sound"})
        EXPECT_NE(shown.sOut.find(szLine), std::string::npos) << szLine << "\n" << shown.sOut;
}

TEST_F(DvkcfgTool, DefaultsAndAWronglyNamedFile)
{
    // The name differs from the one derived from family W19, so show has to point out the mismatch
    // and still exit with 0.
    std::string sFile = Path("out.cfg");
    ASSERT_EQ(Make(sFile, {}).nExitCode, 0);
    TOOL_RESULT shown = RunTool({"show", sFile});
    ASSERT_EQ(shown.nExitCode, 0) << shown.sErr;
    // The defaults also end exactly at 4 GiB: 0xFFF80000 plus 8 times 0x10000 is 0x100000000.
    for (const char* szLine :
         {"base address:      0xFFF80000", "sectors:           8", "sector length:     65536",
          "skip entries:      0 announced, 0 present\n", "min installed:     \"\" (no limit)",
          "file name:         DVKSFW19.CFG, installed as /var/drovik/DVKSFW19.CFG (this file is "
          "named out.cfg)"})
        EXPECT_NE(shown.sOut.find(szLine), std::string::npos) << szLine << "\n" << shown.sOut;
    EXPECT_EQ(ReadBytes(sFile).size(), 476u);
}

// Exit code 1 stands for a value that cannot work, 2 for a command line that cannot be understood.
// Some cases depend on the defaults: from base 0xFFFF0000 the 8 default sectors would end at
// 0x100070000, and --skip 1,8 fails because those sectors are 0 to 7. The 0x20000 sector length
// comes with 4 sectors so that the window still ends at 4 GiB and the length is the only fault.
TEST_F(DvkcfgTool, MakeRefusesWhatCannotWork)
{
    struct CASE
    {
        const char* szName;
        std::vector<std::string> extra;
        int nExitCode;
        // Matching the message as well as the code makes sure that a case is refused for its own
        // reason and not for another one with the same exit code.
        const char* szError; // part of the message on stderr
    } cases[] = {
        {"product too long", {"--product", std::string(256, 'p')}, 1, "at most 255 characters"},
        {"driver too long", {"--rom-driver", std::string(32, 'r')}, 1, "at most 31 characters"},
        {"date too long", {"--min-source", std::string(32, '1')}, 1, "--min-source is 32"},
        {"family of four", {"--family", "W19X"}, 1, "cannot be a ROM family"},
        {"family with slash", {"--family", "a/b"}, 1, "cannot be a ROM family"},
        {"family with control byte", {"--family", "a\tb"}, 1, "cannot be a ROM family"},
        {"upper-case pattern", {"--filespec", "DVKW19?.rom"}, 1, "could never match"},
        {"date not month/day/year", {"--min-target", "2001-01-15"}, 1, "month/day/year"},
        {"no sectors", {"--sectors", "0"}, 1, "--sectors \"0\" is not a number in range"},
        {"sector length not a number", {"--sector-length", "64k"}, 1, "--sector-length \"64k\""},
        {"base beyond 32 bits", {"--base", "0x100000000"}, 1, "--base"},
        {"window past 4 GiB", {"--base", "0xFFFF0000"}, 1, "past the 4 GiB boundary"},
        {"bad skip entry", {"--skip", "1,,2"}, 1, "--skip entry \"\""},
        // The driver maps sectors of at most 64 KiB from page boundaries.
        {"sector longer than the driver takes",
         {"--sectors", "4", "--sector-length", "0x20000"},
         1,
         "--sector-length 131072 is longer than the 65536 bytes"},
        {"sector not whole pages", {"--sector-length", "0x9800"}, 1, "--sector-length 38912"},
        {"sector of less than a page", {"--sector-length", "512"}, 1, "4096-byte page"},
        {"base not on a page", {"--base", "0xFFF80800"}, 1, "--base 0xFFF80800 is not on a"},
        {"skip entry at the sector count", {"--skip", "1,8"}, 1, "--skip entry 8 names no sector"},
        {"skip entry past the sector count",
         {"--sectors", "2", "--skip", "0x10"},
         1,
         "the sectors are 0 to 1"},
        {"unknown option", {"--colour", "red"}, 2, "unrecognized option '--colour'"},
        {"ambiguous option", {"--min", "01/01/2001"}, 2, "unrecognized option '--min'"},
        {"option without value", {"--skip"}, 2, "option '--skip' needs a value"},
        {"second output file", {"other.cfg"}, 2, "unexpected argument \"other.cfg\""},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string sFile = Path("out.cfg");
        TOOL_RESULT result = Make(sFile, c.extra);
        EXPECT_EQ(result.nExitCode, c.nExitCode);
        EXPECT_NE(result.sErr.find(c.szError), std::string::npos) << result.sErr;
        EXPECT_EQ(result.sOut, "");
        // A refusal must leave no output file behind. The cases share one name, so a file left by
        // one of them would make the later ones fail too.
        EXPECT_FALSE(Exists(sFile));
    }

    // This goes around Make, which would supply --filespec.
    TOOL_RESULT missing = RunTool({"make", Path("out.cfg"), "--product", "p", "--family", "W19"});
    EXPECT_EQ(missing.nExitCode, 2);
    EXPECT_NE(missing.sErr.find("--filespec is required"), std::string::npos) << missing.sErr;
    EXPECT_EQ(RunTool({"frobnicate"}).nExitCode, 2);
    EXPECT_EQ(RunTool({}).nExitCode, 2);
}

// The accepting side of the limits above: sectors of a single page, a window of one page that ends
// at 4 GiB (0xFFFFF000 + 4096), and the highest sector number in a skip list, 2 of 3 sectors. --sk
// and --prod each fit one option, whereas --min is refused because --min-target and --min-source
// both begin with it.
TEST_F(DvkcfgTool, MakeTakesTheEdgesOfWhatWorks)
{
    const std::vector<std::string> cases[] = {
        {"--sector-length", "4096", "--sectors", "128"},
        {"--base", "0xFFFFF000", "--sectors", "1", "--sector-length", "4096", "--skip", "0"},
        {"--sectors", "3", "--skip", "2,0"},
        // Options may be shortened as far as they stay unambiguous.
        {"--sectors", "2", "--sk", "1", "--prod", "Other"},
    };
    for (const std::vector<std::string>& extra : cases)
    {
        // The first option's value serves as the name of the case, so each list needs at least two
        // elements.
        SCOPED_TRACE(extra[1]);
        TOOL_RESULT made = Make(Path("out.cfg"), extra);
        EXPECT_EQ(made.nExitCode, 0) << made.sErr;
        EXPECT_EQ(RunTool({"show", Path("out.cfg")}).nExitCode, 0);
    }
}

TEST_F(DvkcfgTool, ShowReportsUnsoundRecords)
{
    std::string sFile = Path("DVKSFW19.CFG");
    ASSERT_EQ(Make(sFile, {"--skip", "1,2"}).nExitCode, 0);
    const std::vector<unsigned char> good = ReadBytes(sFile);

    std::vector<unsigned char> damaged = good;
    // Byte 100 lies in the padding behind "Drovik DS-2000", so the visible name stays the same and
    // only the checksum gives the change away.
    damaged[100] ^= 0x20; // inside the product name
    // Dropping four bytes removes exactly the last entry, so 2 are announced and 1 is present.
    std::vector<unsigned char> shortList(good.begin(), good.end() - 4);
    std::vector<unsigned char> tooShort(good.begin(), good.begin() + 300);

    struct CASE
    {
        const char* szName;
        std::vector<unsigned char> data;
        const char* szLine;
    } cases[] = {
        {"checksum", damaged, "(wrong: record and skip list give 0x"},
        {"short skip list", shortList, "skip entries:      2 announced, 1 present: 1"},
        {"short record", tooShort, "fewer than 476 bytes, not a record"},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // The file is truncated on writing, so no bytes of a longer earlier case remain behind a
        // shorter one.
        WriteBytes(sFile, c.data);
        TOOL_RESULT shown = RunTool({"show", sFile});
        // An unsound record gives exit code 1, but the report still goes to stdout with the reason
        // in it. A file that cannot be opened also gives 1, with its message on stderr.
        EXPECT_EQ(shown.nExitCode, 1);
        EXPECT_NE(shown.sOut.find(c.szLine), std::string::npos) << shown.sOut;
        EXPECT_NE(shown.sOut.find("status:            unsound"), std::string::npos) << shown.sOut;
    }

    TOOL_RESULT absent = RunTool({"show", Path("none.cfg")});
    EXPECT_EQ(absent.nExitCode, 1);
    EXPECT_NE(absent.sErr.find("cannot open"), std::string::npos);
    EXPECT_EQ(RunTool({"show"}).nExitCode, 2);
}

TEST_F(DvkcfgTool, HelpDescribesTheFormatForOtherProducers)
{
    TOOL_RESULT help = RunTool({"--help"});
    EXPECT_EQ(help.nExitCode, 0);
    // Other producers write records from this text, so the key formula, the mask and the checksum
    // range must stay in step with the record code. IndependentRecord in the ConfigRecord tests
    // uses the same numbers.
    for (const char* szText : {"key(n) = (0x5B + 0x9D * n) mod 256", "XOR 0x44564B43",
                               "for n = 12..475", "472 dwNumSectorsToSkip", "dvkcfg show FILE"})
        EXPECT_NE(help.sOut.find(szText), std::string::npos) << szText;
    TOOL_RESULT version = RunTool({"--version"});
    EXPECT_EQ(version.nExitCode, 0);
    // rfind from position 0 can only match at the start, so this checks the prefix and leaves the
    // version open.
    EXPECT_EQ(version.sOut.rfind("dvkcfg ", 0), 0u);
}

} // namespace
