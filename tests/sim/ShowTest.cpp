// dvksim show: the report of a machine after a run, and the flash comparison with a raw
// ROM file.
#include "DvkSandbox.h"
#include "RomkitFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// Builds simulated machines in known states, runs dvksim show on them and checks the exit code and
// the printed text. The comparison cases write a patterned flash file and a raw file changed at
// chosen offsets, then look for the verdict in the last line of the report. The journal and backup
// cases plant files under the machine root and compare the whole report. Each test creates its own
// machines, so no state passes between tests, but a file named in the init options has to be
// written before the machine is constructed.
std::string Pattern(size_t nSize)
{
    std::string sData(nSize, '\0');
    // Adding i / 4099 shifts the values from one 4099-byte stretch to the next, so the data does
    // not just repeat every 256 bytes: offset 3 holds 39, offset 4099 holds 40. A byte depends on
    // its offset alone, so a shorter pattern is a prefix of a longer one.
    for (size_t i = 0; i < nSize; ++i)
        sData[i] = static_cast<char>((i * 13 + i / 4099) & 0xFF);
    return sData;
}

DVK_RUN_RESULT Show(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {DvkBinDir() + "/dvksim", "show"};
    argv.insert(argv.end(), args.begin(), args.end());
    return DvkRunProgram(argv);
}

std::string LastLine(const std::string& sText)
{
    // One trailing newline is left out, so that the line before it counts as the last one.
    size_t nEnd = sText.size() > 0 && sText.back() == '\n' ? sText.size() - 1 : sText.size();
    size_t nStart = sText.rfind('\n', nEnd == 0 ? 0 : nEnd - 1);
    // Without an earlier newline nStart is npos, and npos + 1 wraps to 0, so the length is still
    // nEnd. For "a\nbc\n" nEnd is 4 and nStart 1, which gives the two characters from offset 2.
    return sText.substr(nStart == std::string::npos ? 0 : nStart + 1, nEnd - (nStart + 1));
}

struct COMPARE_CASE
{
    const char* szName;
    std::vector<std::string> initArgs; // besides --flash
    size_t nFlashSize;
    size_t nRawSize;
    // Each offset must be below nRawSize, because the test indexes the raw data with it unchecked.
    std::vector<size_t> differing; // offsets changed in the raw file
    const char* szVerdict;         // in the last line of the report
    int nExitCode;
};

// Test names and failure messages show the case by its name.
void PrintTo(const COMPARE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// An expected address is the window base plus the first changed offset: 0xFFF80000 + 0x10 gives
// 0xFFF80010, and with the base moved, 0xFFE00000 + 0x12345 gives 0xFFE12345. In RawShorter the
// raw data is a prefix of the flash, so only the sizes tell the two apart.
const COMPARE_CASE COMPARE_CASES[] = {
    {"Equal", {}, 0x80000, 0x80000, {}, "flash verified", 0},
    {"ThreeBytesDiffer",
     {},
     0x80000,
     0x80000,
     {0x10, 0x20, 0x7FFFF},
     "flash differs at 0xFFF80010 (3 bytes differ)",
     1},
    {"LastByteDiffers",
     {},
     0x80000,
     0x80000,
     {0x7FFFF},
     "flash differs at 0xFFFFFFFF (1 bytes differ)",
     1},
    {"RawShorter", {}, 0x80000, 0x10000, {}, "is 65536 bytes, the flash window 524288 bytes", 1},
    {"WindowElsewhere",
     {"--flash-base", "0xFFE00000", "--flash-size", "1M"},
     0x100000,
     0x100000,
     {0x12345},
     "flash differs at 0xFFE12345 (1 bytes differ)",
     1},
};

class SimShowCompare : public ::testing::TestWithParam<COMPARE_CASE>
{
};

TEST_P(SimShowCompare, SaysWhetherTheFlashEqualsTheRawFile)
{
    const COMPARE_CASE& test = GetParam();
    // This machine only lends its directory to the two input files. It is separate from the one
    // under test, whose init options already need the path of flash.bin.
    CSimMachine scratch({"--no-smbios"});
    const std::string sFlash = Pattern(test.nFlashSize);
    scratch.WriteFile("flash.bin", sFlash);
    std::string sRaw = Pattern(test.nRawSize);
    // Inverting all the bits guarantees a different byte whatever the pattern holds there.
    for (size_t nOffset : test.differing)
        sRaw[nOffset] = static_cast<char>(~sRaw[nOffset]);
    scratch.WriteFile("raw.bin", sRaw);

    std::vector<std::string> initArgs = test.initArgs;
    initArgs.insert(initArgs.end(), {"--flash", scratch.Root() + "/flash.bin"});
    CSimMachine machine(initArgs);
    DVK_RUN_RESULT result = Show({machine.Root(), "--image", scratch.Root() + "/raw.bin"});
    EXPECT_EQ(result.nExitCode, test.nExitCode) << result.sErr;
    EXPECT_NE(LastLine(result.sOut).find(test.szVerdict), std::string::npos) << result.sOut;
}

// The names become part of the gtest test names, so szName must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sim, SimShowCompare, ::testing::ValuesIn(COMPARE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A backup as the setup program writes one: one chunk per 64 KiB sector.
std::string Backup(const std::string& sPath, std::string sFlash)
{
    CRomkitFile romkit;
    memset(&romkit.m_header, 0, sizeof(romkit.m_header));
    romkit.m_header.image_size = static_cast<uint32_t>(sFlash.size());
    romkit.m_header.rom_index = 0x10AF;
    romkit.m_header.header_version = 0x0101;
    memcpy(romkit.m_header.product_id, "DVKW190", 7);
    memcpy(romkit.m_header.rom_revision, "05/15/2000", 10);
    // The size has to be a nonzero multiple of 65536, as the division drops a remainder: 0x80000
    // bytes give 8 chunks, 0x20000 give 2. The report prints this count.
    romkit.m_header.num_comp_files = static_cast<uint16_t>(sFlash.size() / 65536);
    EXPECT_TRUE(romkit.CompressFile(sPath.c_str(), &sFlash[0], sFlash.size(), sFlash.size() / 65536,
                                    65536));
    return sPath;
}

// The lines of a machine that runs the firmware dvksim init installed.
const std::string kInstalledFirmware =
    "firmware in flash: \"W19 v1.0\" \"05/15/2000\" (installed)\n"
    "boot: boots\n";

TEST(SimShow, ReportsJournalRomStateAndBackups)
{
    CSimMachine machine;
    machine.WriteFile("journal", "rom unlock status 0\nflash erase 0xfff80000 status 0\nreboot\n");
    machine.WriteFile("romlock", "unlocked\n");
    machine.WriteFile("romcalls", "getproperties=3\nunlock=2\nlock=1\n");
    machine.WriteFile("var/drovik/backup/junk", "short");
    Backup(machine.Root() + "/var/drovik/backup/DVKW1901.0AF", Pattern(0x80000));
    std::string sCorrupt = machine.ReadFile("var/drovik/backup/DVKW1901.0AF");
    // The header takes the first 72 bytes, so the damage lands in the compressed data behind it.
    // The report can still show the header fields and the 8 chunks, but not a decompressed size.
    sCorrupt[72 + 5] = static_cast<char>(~sCorrupt[72 + 5]);
    // The copy keeps the header of the good backup, so its line shows rom_index 0x10AF although
    // the name ends in 0AE.
    machine.WriteFile("var/drovik/backup/DVKW1901.0AE", sCorrupt);
    // Backups beside the first one of a date, in the order of their numbers, and a file
    // moved aside.
    for (const char* szName : {"DVKW1901.0AF.2", "DVKW1901.0AF.10", "DVKW1901.0AF.damaged"})
        Backup(machine.Root() + "/var/drovik/backup/" + szName, Pattern(0x20000));

    DVK_RUN_RESULT result = Show({machine.Root()});
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    // The full text is compared, which also fixes the order of the backups: .2 comes before .10,
    // where a plain string sort would swap them. The damaged backup and the junk file are reported
    // without changing the exit code from 0.
    EXPECT_EQ(result.sOut,
              "machine " + machine.Root() +
                  "\n"
                  "journal (3 lines):\n"
                  "  rom unlock status 0\n"
                  "  flash erase 0xfff80000 status 0\n"
                  "  reboot\n"
                  "rom lock: unlocked\n"
                  "rom driver calls: getproperties 3, unlock 2, lock 1\n" +
                  kInstalledFirmware +
                  "backups in var/drovik/backup (6):\n"
                  "  DVKW1901.0AE: product id \"DVKW190\", rom_index 0x10AF, revision "
                  "\"05/15/2000\", 8 chunks, does not decompress\n"
                  "  DVKW1901.0AF: product id \"DVKW190\", rom_index 0x10AF, revision "
                  "\"05/15/2000\", 8 chunks, 524288 bytes decompressed\n"
                  "  DVKW1901.0AF.2: product id \"DVKW190\", rom_index 0x10AF, revision "
                  "\"05/15/2000\", 2 chunks, 131072 bytes decompressed\n"
                  "  DVKW1901.0AF.10: product id \"DVKW190\", rom_index 0x10AF, revision "
                  "\"05/15/2000\", 2 chunks, 131072 bytes decompressed\n"
                  "  DVKW1901.0AF.damaged: product id \"DVKW190\", rom_index 0x10AF, "
                  "revision \"05/15/2000\", 2 chunks, 131072 bytes decompressed\n"
                  "  junk: no image header (shorter than 72 bytes)\n");
}

TEST(SimShow, FreshMachine)
{
    CSimMachine machine;
    DVK_RUN_RESULT result = Show({machine.Root()});
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    EXPECT_EQ(result.sOut, "machine " + machine.Root() +
                               "\njournal (0 lines):\nrom lock: locked\n"
                               "rom driver calls: getproperties 0, unlock 0, lock 0\n" +
                               kInstalledFirmware + "backups: none (no var/drovik/backup)\n");
}

struct SHOW_REFUSAL_CASE
{
    const char* szName;
    std::vector<std::string> args; // "@" stands for the machine root
    // 2 is for a wrong command line, 1 for a well-formed one whose directory or file cannot be
    // used.
    int nExitCode;
    const char* szMessage;
};

TEST(SimShow, Refusals)
{
    CSimMachine machine;
    const SHOW_REFUSAL_CASE cases[] = {
        {"NotAMachine", {"@/var"}, 1, "is not a simulated machine"},
        {"NoDir", {}, 2, "missing DIR"},
        {"TwoDirs", {"@", "@"}, 2, "only one DIR"},
        {"RawMissing", {"@", "--image", "@/absent"}, 1, "No such file"},
        {"UnknownOption", {"@", "--colour"}, 2, "bad option"},
    };
    for (const SHOW_REFUSAL_CASE& refusal : cases)
    {
        std::vector<std::string> args;
        // Only a leading "@" is replaced, so "@/var" becomes the root followed by "/var". The root
        // is known only once the machine exists, which is why the table cannot hold it.
        for (const std::string& sArg : refusal.args)
            args.push_back(sArg[0] == '@' ? machine.Root() + sArg.substr(1) : sArg);
        DVK_RUN_RESULT result = Show(args);
        EXPECT_EQ(result.nExitCode, refusal.nExitCode) << refusal.szName;
        EXPECT_NE(result.sErr.find(refusal.szMessage), std::string::npos)
            << refusal.szName << ": " << result.sErr;
    }
}

} // namespace
