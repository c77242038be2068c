// CROM_BASE against a simulated server: the image search over its data
// directory, the new version from an image header, and the erase-and-program
// pass through the simulated flash driver library into its emulated chip.
// Everything that touches /var/drovik, /dev/mem or a driver library runs in
// rombase_probe inside the sandbox; this side prepares the machine's files
// and reads its flash and journal back.
#include <gtest/gtest.h>

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "SectorPattern.h"
#include "TestCaseName.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace
{

// Same values as in rombase_probe, which keeps its own copy, so a change here must be made there
// too. The region ends exactly at 4 GiB: 0xFFF80000 + 8 * 0x10000 = 0x100000000.
const uint64_t FLASH_BASE = 0xFFF80000u;
const size_t FLASH_SECTOR_LENGTH = 0x10000;
// Size of the whole region that PassTest compares, whatever sector count a case hands to the pass.
const int FLASH_SECTORS = 8;

std::string Inner()
{
    return DvkBinDir() + "/rombase_probe";
}

// A simulated server whose data directory starts empty.
class CRomMachine
{
public:
    // m_machine is built before this body runs, so its root already exists. Expectations such as
    // "empty directory" hold only because everything found in the data directory is removed first.
    CRomMachine()
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(DataDir()))
            fs::remove_all(entry.path());
    }

    // The directory as seen from outside the sandbox; the probe sees the same one as /var/drovik,
    // which is the prefix its results carry.
    std::string DataDir() const { return m_machine.Root() + "/var/drovik"; }
    const CSimMachine& Machine() const { return m_machine; }

    // Puts the probe's path in front, so args begins with the subcommand: search, newversion or
    // pass.
    DVK_RUN_RESULT Run(const std::vector<std::string>& args,
                       const std::vector<std::string>& runOpts = {}) const
    {
        std::vector<std::string> cmd = {Inner()};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return m_machine.Run(cmd, runOpts);
    }

    // The flash region as the emulated chip holds it in physical memory.
    std::vector<unsigned char> Flash() const
    {
        // Zero-filled, so after a failed open or a short read the caller still gets a full-sized
        // buffer. The checks here are EXPECT because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        std::vector<unsigned char> flash(FLASH_SECTORS * FLASH_SECTOR_LENGTH);
        int fd = open((m_machine.Root() + "/physmem").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
        {
            // The offset into the physmem file is the physical address itself, so no translation
            // is needed.
            ssize_t nRead = pread(fd, flash.data(), flash.size(), FLASH_BASE);
            EXPECT_EQ(static_cast<ssize_t>(flash.size()), nRead);
            close(fd);
        }
        return flash;
    }

private:
    CSimMachine m_machine;
};

// ---- The image search ----------------------------------------------------

struct SEARCH_FILE
{
    const char* szName;
    // A larger number means an older file. The cases vary it to show that the modification time
    // does not influence the choice.
    int nAge; // seconds in the past of its modification time
    bool bDirectory;
};

struct SEARCH_CASE
{
    const char* szWhat;
    std::vector<SEARCH_FILE> files;
    const char* szPattern;
    // What GetROMKITFileName returns, printed as the probe's first line: 1 when an entry was
    // chosen, otherwise 0.
    int nResult;
    const char* szChosen; // name in the data directory; empty when none
};

// gtest finds this overload through the argument's namespace and names the case by its text
// instead of dumping the struct's bytes.
void PrintTo(const SEARCH_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

// The expected names follow from two rules. Fitting compares the pattern with the lower-cased name
// and stops at the end of the shorter one, so "dvk" fits "dvkW19" but "dvkw1901.rom" does not, as
// W equals no lower-case letter. Among fitting entries the smallest stored name in byte order
// wins: "DVKB.ROM" precedes "dvka.rom" because D (0x44) is below d (0x64). The entry "." takes
// part too, so an empty pattern chooses it unless a name such as "-a.rom" sorts lower, - being
// 0x2D and . being 0x2E.
const SEARCH_CASE g_SearchCases[] = {
    {"first by name although older",
     {{"dvkw1901.rom", 100, false}, {"dvkw1902.rom", 0, false}},
     "dvkw19??.rom",
     1,
     "dvkw1901.rom"},
    {"first by name although newer",
     {{"dvkw1901.rom", 0, false}, {"dvkw1902.rom", 100, false}},
     "dvkw19??.rom",
     1,
     "dvkw1901.rom"},
    {"the smaller number wins",
     {{"dvk10.rom", 0, false}, {"dvk09.rom", 0, false}},
     "dvk??.rom",
     1,
     "dvk09.rom"},
    {"stored upper case sorts first",
     {{"dvka.rom", 0, false}, {"DVKB.ROM", 0, false}},
     "dvk?.rom",
     1,
     "DVKB.ROM"},
    {"upper-case name fits, spelled as stored",
     {{"DVKW1901.ROM", 0, false}},
     "dvkw19??.rom",
     1,
     "DVKW1901.ROM"},
    {"upper-case pattern letter matches nothing",
     {{"dvkw1901.rom", 0, false}, {"DVKW1901.ROM", 0, false}},
     "dvkW19",
     0,
     ""},
    {"upper-case pattern letter beyond a short name", {{"dvk", 0, false}}, "dvkW19", 1, "dvk"},
    {"name shorter than the pattern", {{"dvkw19", 0, false}}, "dvkw1901.rom", 1, "dvkw19"},
    {"name longer than the pattern",
     {{"dvkw1901.rom.old", 0, false}},
     "dvkw1901.rom",
     1,
     "dvkw1901.rom.old"},
    {"no name fits", {{"other.rom", 0, false}}, "dvkw19", 0, ""},
    {"a directory is a candidate", {{"dvkdir", 0, true}}, "dvkd", 1, "dvkdir"},
    {"empty pattern chooses .", {{"zz.rom", 0, false}}, "", 1, "."},
    {"empty pattern, a name before .",
     {{"-a.rom", 0, false}, {"zz.rom", 0, false}},
     "",
     1,
     "-a.rom"},
    {"leading ? chooses .", {{"ax.rom", 0, false}}, "?x", 1, "."},
    {"empty directory", {}, "dvkw19", 0, ""},
    {"empty directory, leading ?", {}, "?", 1, "."},
    {"empty directory, pattern of dots", {}, "..", 1, "."},
};

class SearchTest : public ::testing::TestWithParam<SEARCH_CASE>
{
};

TEST_P(SearchTest, ChoosesTheFirstFittingEntry)
{
    const SEARCH_CASE& c = GetParam();
    CRomMachine machine;
    // Taken once for the whole case, so the ages differ by exactly the seconds in the table
    // however long creating the files takes.
    const fs::file_time_type now = fs::file_time_type::clock::now();
    for (const SEARCH_FILE& file : c.files)
    {
        fs::path path = fs::path(machine.DataDir()) / file.szName;
        if (file.bDirectory)
            fs::create_directory(path);
        else
            machine.Machine().WriteFile(std::string("var/drovik/") + file.szName, "image");
        // Must come after the entry is created, since creating and writing it sets the time to the
        // present.
        fs::last_write_time(path, now - std::chrono::seconds(file.nAge));
    }

    DVK_RUN_RESULT result = machine.Run({"search", c.szPattern});
    ASSERT_EQ(0, result.nExitCode) << c.szWhat << ": " << result.sErr;
    std::vector<std::string> lines = Lines(result.sOut);
    // Two lines are expected even without a match: the probe then prints "0" and an empty line.
    ASSERT_EQ(2u, lines.size()) << c.szWhat << ": " << result.sOut;
    EXPECT_EQ(std::to_string(c.nResult), lines[0]) << c.szWhat;
    // An empty szChosen stands for an empty result, not for the bare directory path. The probe
    // starts with the name "not emptied", so a failed search that leaves the name alone is noticed
    // here.
    std::string sExpected = *c.szChosen ? std::string("/var/drovik/") + c.szChosen : "";
    EXPECT_EQ(sExpected, lines[1]) << c.szWhat;
}

INSTANTIATE_TEST_SUITE_P(DataDirectory, SearchTest, ::testing::ValuesIn(g_SearchCases),
                         CaseName<SEARCH_CASE>);

// A data directory the program cannot read: the search fails, the name is
// emptied, and the new version stays "Unknown".
TEST(SearchFailureTest, UnreadableDataDirectory)
{
    CRomMachine machine;
    // With a readable directory the empty pattern used below would find an entry, so the result 0
    // can only come from the failed directory access, not from a pattern that fits nothing.
    machine.Machine().WriteFile("var/drovik/dvkw1901.rom", "image");
    ASSERT_EQ(0, chmod(machine.DataDir().c_str(), 0));

    DVK_RUN_RESULT search = machine.Run({"search", ""});
    DVK_RUN_RESULT version = machine.Run({"newversion", ""});
    // Restored before the first ASSERT on the results, which could leave the test early and keep
    // the directory unreadable.
    chmod(machine.DataDir().c_str(), 0755);

    ASSERT_EQ(0, search.nExitCode) << search.sErr;
    EXPECT_EQ((std::vector<std::string>{"0", ""}), Lines(search.sOut));
    ASSERT_EQ(0, version.nExitCode) << version.sErr;
    // at() throws when the probe printed too few lines, where operator[] would read past the end.
    EXPECT_EQ("0", Lines(version.sOut).at(0));
    EXPECT_EQ("Unknown", Lines(version.sOut).at(1));
}

// ---- The new version ----------------------------------------------------

// The first 72 bytes of an image file: the header that carries the date.
std::string ImageHeader(const std::string& sRevision)
{
    // Each replace swaps equally many characters, so the length stays 72. The name fills bytes 12
    // to 18 and byte 19 stays zero. The revision starts at byte 20 and is cut to 40 characters,
    // ending at byte 59 at the latest; "03/15/2000 rev 12" has 17 and fills bytes 20 to 36.
    std::string sHeader(72, '\0');
    sHeader.replace(12, 7, "DVKW190");
    sHeader.replace(20, std::min<size_t>(sRevision.size(), 40), sRevision.substr(0, 40));
    return sHeader;
}

struct NEWVERSION_CASE
{
    const char* szWhat;
    const char* szFile; // nullptr: no image file
    // A std::string because the header contains zero bytes, at which a C string would end.
    std::string sContents;
    // The return value of GetNewVersion. It does not tell whether a usable date came out: the case
    // with the short date has 1 together with "Unknown".
    int nResult;
    const char* szVersion;
    // The probe's ROM class does not override GetCurrentVersion, whose default text is "Unknown",
    // so an image with a readable date counts as newer.
    int bNeedsUpdate;
};

void PrintTo(const NEWVERSION_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

const NEWVERSION_CASE g_NewVersionCases[] = {
    {"dated image", "dvkw1901.rom", ImageHeader("03/15/2000 rev 12"), 1, "03/15/2000", 1},
    {"no image file", nullptr, "", 0, "Unknown", 0},
    {"too short for a header", "dvkw1901.rom", "short", 0, "Unknown", 0},
    {"revision without a date", "dvkw1901.rom", ImageHeader("release 12"), 0, "Unknown", 0},
    {"date shorter than ten characters", "dvkw1901.rom", ImageHeader("3/5/2000"), 1, "Unknown", 0},
};

class NewVersionTest : public ::testing::TestWithParam<NEWVERSION_CASE>
{
};

TEST_P(NewVersionTest, TakesTheImageHeadersDate)
{
    const NEWVERSION_CASE& c = GetParam();
    CRomMachine machine;
    // Without a file the data directory stays empty, as CRomMachine left it.
    if (c.szFile != nullptr)
        machine.Machine().WriteFile(std::string("var/drovik/") + c.szFile, c.sContents);

    DVK_RUN_RESULT result = machine.Run({"newversion", "dvkw19"});
    ASSERT_EQ(0, result.nExitCode) << c.szWhat << ": " << result.sErr;
    EXPECT_EQ((std::vector<std::string>{std::to_string(c.nResult), c.szVersion,
                                        std::to_string(c.bNeedsUpdate)}),
              Lines(result.sOut))
        << c.szWhat;
}

INSTANTIATE_TEST_SUITE_P(ImageHeader, NewVersionTest, ::testing::ValuesIn(g_NewVersionCases),
                         CaseName<NEWVERSION_CASE>);

// ---- The erase-and-program pass -----------------------------------------

enum SECTOR_STATE
{
    UNTOUCHED, // as before the pass
    WRITTEN,   // holds the image's sector
    UNDEFINED, // the failing sector: not compared
};

struct PASS_CASE
{
    const char* szWhat;
    // The bare name, from which the library name is formed: "dvksimflash" becomes
    // libdvksimflash.so.
    std::string sDriver;
    int nNumSectors;
    std::vector<std::string> skips;
    std::string sFaults; // lines for the machine's faults file
    // In the cases below, 0 is success, 1 a driver that could not be used, 2 a failed erase and 3
    // a failed programming.
    uint32_t nStatus;
    // Needs FLASH_SECTORS entries even when nNumSectors is smaller, because the test indexes it
    // for the whole region.
    std::vector<SECTOR_STATE> sectors;
    // Driver calls the journal must show, in order: "erase|program SECTOR status N".
    std::vector<std::string> calls;
};

void PrintTo(const PASS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

std::vector<SECTOR_STATE> All(SECTOR_STATE state)
{
    return std::vector<SECTOR_STATE>(FLASH_SECTORS, state);
}

// Erase and program of each sector in turn, each ending with status 0.
std::vector<std::string> CallsFor(const std::vector<int>& sectors)
{
    // For {0, 1} this gives erase 0, program 0, erase 1, program 1. The interleaving matters: a
    // pass that erased everything first would not match.
    std::vector<std::string> calls;
    for (int s : sectors)
    {
        calls.push_back("erase " + std::to_string(s) + " status 0");
        calls.push_back("program " + std::to_string(s) + " status 0");
    }
    return calls;
}

std::vector<std::string> operator+(std::vector<std::string> first,
                                   const std::vector<std::string>& second)
{
    // first is a copy, so it can be extended and returned without changing the caller's list. The
    // failure cases use this to append the failing sector's calls to those of sectors 0 to 2.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The simulated driver's journal lines "flash erase|program 0xADDRESS status N",
// as "erase|program SECTOR status N".
std::vector<std::string> DriverCalls(const std::string& sJournal)
{
    std::vector<std::string> calls;
    for (const std::string& sLine : Lines(sJournal))
    {
        char szOperation[16];
        unsigned int nAddress = 0;
        unsigned int nStatus = 0;
        // Journal lines of another form give fewer than three conversions and are skipped. The
        // width 15 leaves room for the terminator in szOperation.
        if (sscanf(sLine.c_str(), "flash %15s 0x%x status %u", szOperation, &nAddress, &nStatus) !=
            3)
            continue;
        // For example, 0xFFFB0000 - 0xFFF80000 = 0x30000, divided by 0x10000 gives sector 3.
        long nSector = (static_cast<long>(nAddress) - static_cast<long>(FLASH_BASE)) /
                       static_cast<long>(FLASH_SECTOR_LENGTH);
        calls.push_back(std::string(szOperation) + " " + std::to_string(nSector) + " status " +
                        std::to_string(nStatus));
    }
    return calls;
}

// Both faults lie in sector 3, at its start and at its byte 0x10. The pass stops at the first
// failure, so sectors 4 to 7 keep their contents. When the driver cannot be used, no call at all
// may reach the journal. The overlong name gives a library name of 3 + 253 + 3 = 259 characters.
const PASS_CASE g_PassCases[] = {
    {"eight sectors",
     "dvksimflash",
     8,
     {},
     "",
     0,
     All(WRITTEN),
     CallsFor({0, 1, 2, 3, 4, 5, 6, 7})},
    {"skipped sectors untouched",
     "dvksimflash",
     8,
     {"5", "2", "5"},
     "",
     0,
     {WRITTEN, WRITTEN, UNTOUCHED, WRITTEN, WRITTEN, UNTOUCHED, WRITTEN, WRITTEN},
     CallsFor({0, 1, 3, 4, 6, 7})},
    {"skips outside the region",
     "dvksimflash",
     8,
     {"8", "-1", "1000"},
     "",
     0,
     All(WRITTEN),
     CallsFor({0, 1, 2, 3, 4, 5, 6, 7})},
    {"no sectors", "dvksimflash", 0, {}, "", 0, All(UNTOUCHED), {}},
    {"negative sector count", "dvksimflash", -3, {}, "", 0, All(UNTOUCHED), {}},
    {"library without ProgramSector", "dvkrombase_eraseonly", 8, {}, "", 1, All(UNTOUCHED), {}},
    {"library not found", "dvknosuchdriver", 8, {}, "", 1, All(UNTOUCHED), {}},
    {"driver name too long", std::string(253, 'd'), 8, {}, "", 1, All(UNTOUCHED), {}},
    {"erase of sector 3 fails",
     "dvksimflash",
     8,
     {},
     "flash.erase_fails=0xFFFB0000\n",
     2,
     {WRITTEN, WRITTEN, WRITTEN, UNDEFINED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED},
     CallsFor({0, 1, 2}) + std::vector<std::string>{"erase 3 status 2"}},
    {"programming of sector 3 fails",
     "dvksimflash",
     8,
     {},
     "flash.stuck_bit=0xFFFB0010:7\n",
     3,
     {WRITTEN, WRITTEN, WRITTEN, UNDEFINED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED},
     CallsFor({0, 1, 2}) + std::vector<std::string>{"erase 3 status 0", "program 3 status 3"}},
};

class PassTest : public ::testing::TestWithParam<PASS_CASE>
{
};

TEST_P(PassTest, ErasesAndProgramsSectorBySector)
{
    const PASS_CASE& c = GetParam();
    CRomMachine machine;
    // The faults have to be in place before the probe runs the driver.
    if (!c.sFaults.empty())
        machine.Machine().WriteFile("faults", c.sFaults);
    // UNTOUCHED sectors are compared with this copy, so it must be read before the pass runs.
    std::vector<unsigned char> before = machine.Flash();

    std::vector<std::string> args = {"pass", c.sDriver, std::to_string(c.nNumSectors)};
    args.insert(args.end(), c.skips.begin(), c.skips.end());
    DVK_RUN_RESULT result = machine.Run(args);
    ASSERT_EQ(0, result.nExitCode) << c.szWhat << ": " << result.sErr;
    // The status, the library unloaded, the entry points cleared.
    EXPECT_EQ((std::vector<std::string>{std::to_string(c.nStatus), "0", "1"}), Lines(result.sOut))
        << c.szWhat;

    std::vector<unsigned char> after = machine.Flash();
    // Covers the whole region even for a count of 0 or -3, so that a write outside the requested
    // sectors is noticed.
    for (int s = 0; s < FLASH_SECTORS; s++)
    {
        if (c.sectors[s] == UNDEFINED)
            continue;
        size_t nOffset = s * FLASH_SECTOR_LENGTH;
        // FLASH_SECTOR_LENGTH means no mismatch, as valid offsets end one below it. The loop stops
        // at the first wrong byte, so a bad sector gives one failure message instead of up to
        // 65536.
        size_t nMismatch = FLASH_SECTOR_LENGTH;
        for (size_t i = 0; i < FLASH_SECTOR_LENGTH && nMismatch == FLASH_SECTOR_LENGTH; i++)
        {
            // The probe filled its image buffer with the same function, so the expected bytes need
            // not be passed between the two programs.
            unsigned char expected = c.sectors[s] == WRITTEN
                                         ? DvkSectorPatternByte(s, static_cast<uint32_t>(i))
                                         : before[nOffset + i];
            if (after[nOffset + i] != expected)
                nMismatch = i;
        }
        EXPECT_EQ(FLASH_SECTOR_LENGTH, nMismatch)
            << c.szWhat << ": sector " << s
            << (c.sectors[s] == WRITTEN ? " not written" : " touched") << " at byte " << nMismatch;
    }

    // Compares the complete list, so missing, additional and reordered driver calls all fail.
    EXPECT_EQ(c.calls, DriverCalls(machine.Machine().Journal())) << c.szWhat;
    // Searches the raw journal because DriverCalls drops lines that do not have the flash form.
    EXPECT_EQ(std::string::npos, machine.Machine().Journal().find("eraseonly")) << c.szWhat;
}

INSTANTIATE_TEST_SUITE_P(SimulatedFlash, PassTest, ::testing::ValuesIn(g_PassCases),
                         CaseName<PASS_CASE>);

} // namespace
