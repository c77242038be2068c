// CROM_SYSTEM_BASE on a simulated server: Initialize reading the record of the
// machine's ROM family, the support check with its refusal texts, the
// installed version from SMBIOS and the kernel check mapping the flash
// through /dev/mem. The object runs in sysrom_probe inside the sandbox; this
// side makes the machines and writes their records.
#include <gtest/gtest.h>

#include <ctype.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigRecord.h"
#include "DvkSandbox.h"
#include "TestRecord.h"

namespace fs = std::filesystem;

namespace
{

// Tests a ROM object from outside its process: the tests build a simulated server, usually put a
// binary configuration record in its data directory, start the probe there and compare the
// key=value lines it prints. A record begins as a ROM_DEVICE_INFO, becomes bytes in Bytes, reaches
// the machine through Write and comes back as the map that Run gets from Parse. The record must be
// written before Run, because each Run starts a new process and only the machine's files carry
// over between runs. ROM name, ROM date and the presence of SMBIOS are set when a machine is
// created, so tests varying them build one machine per row, while the others share one and replace
// its record.
typedef std::map<std::string, std::string> RESULT;

// key=value lines.
RESULT Parse(const std::string& sOut)
{
    // Callers read the map with operator[], which yields an empty string for a key that was never
    // printed. An expectation of "" therefore cannot tell a missing line from an empty value.
    RESULT result;
    std::istringstream lines(sOut);
    for (std::string sLine; std::getline(lines, sLine);)
    {
        // The split is at the first '=', so a value may itself contain '='. Lines without one are
        // dropped, and a key printed twice keeps its last value.
        size_t nEquals = sLine.find('=');
        if (nEquals != std::string::npos)
            result[sLine.substr(0, nEquals)] = sLine.substr(nEquals + 1);
    }
    return result;
}

// The record as the machine's file holds it.
std::string Bytes(const ROM_DEVICE_INFO& info, const std::vector<uint32_t>& skip = {})
{
    // The string serves as a byte container: building it from iterators keeps zero bytes, which a
    // conversion from a C string would cut at.
    std::vector<unsigned char> data = DvkTestRecordBytes(info, skip);
    return std::string(data.begin(), data.end());
}

// A simulated server with an empty data directory.
class CSysromMachine
{
public:
    explicit CSysromMachine(const std::vector<std::string>& initArgs = {}) : m_machine(initArgs)
    {
        // Emptied at once, so that a test's own Write calls decide which records Initialize can
        // find.
        Clear();
    }

    // Removes what is in the data directory but keeps the directory itself, which Write needs
    // again. It is const because it changes files of the machine, not the object. A missing
    // directory makes the iterator throw, which fails the test.
    void Clear() const
    {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(m_machine.Root() + "/var/drovik"))
            fs::remove_all(entry.path());
    }
    void Write(const std::string& sName, const std::string& sData) const
    {
        m_machine.WriteFile("var/drovik/" + sName, sData);
    }
    std::string DataDir() const { return m_machine.Root() + "/var/drovik"; }
    const std::string& Root() const { return m_machine.Root(); }

    // Runs the probe inside the machine, with the mode ("init", "support", "version" or "kernel")
    // as the first argument and its options after it. A non-zero exit is recorded as a failure
    // together with the probe's error text, but the output is still parsed, so the caller's own
    // comparisons run and show how far the probe got.
    RESULT Run(const std::vector<std::string>& args,
               const std::vector<std::string>& runOpts = {}) const
    {
        std::vector<std::string> cmd = {DvkBinDir() + "/sysrom_probe"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        DVK_RUN_RESULT run = m_machine.Run(cmd, runOpts);
        EXPECT_EQ(run.nExitCode, 0) << run.sErr;
        return Parse(run.sOut);
    }

private:
    CSimMachine m_machine;
};

// ---- Initialize ----------------------------------------------------------

TEST(SystemROMInitialize, TakesOverASoundRecordOfTheFamily)
{
    CSysromMachine machine; // ROM name "W19 v1.0"
    ROM_DEVICE_INFO info = DvkTestRecordInfo("W19", "01/01/2000", "02/03/2004");
    // Base and sector count differ from the constructor's 0xFFF80000 and 8, so their values below
    // can only come from the record. Sixteen sectors of 0x10000 bytes cover 1 MiB, from 0xFFF00000
    // to exactly 4 GiB.
    info.dwBaseAddress = 0xFFF00000u;
    info.dwNumSectors = 16;
    info.dwSectorLength = 0x10000;
    // The skip list is neither sorted nor free of duplicates, and it must come back as "3,0,3":
    // entries are kept in the order and number in which the record holds them.
    machine.Write("DVKSFW19.CFG", Bytes(info, {3, 0, 3}));
    RESULT result = machine.Run({"init"});
    EXPECT_EQ(result["initialize"], "1");
    EXPECT_EQ(result["name"], "Drovik DS-2000");
    EXPECT_EQ(result["romname"], "W19");
    EXPECT_EQ(result["base"], "0xFFF00000");
    EXPECT_EQ(result["sectors"], "16");
    EXPECT_EQ(result["length"], "65536");
    EXPECT_EQ(result["filespec"], "dvkw19??.rom");
    EXPECT_EQ(result["flash"], "dvkabase");
    EXPECT_EQ(result["romdriver"], "dvkrom");
    EXPECT_EQ(result["mintarget"], "01/01/2000");
    EXPECT_EQ(result["minsource"], "02/03/2004");
    EXPECT_EQ(result["skip"], "3,0,3");
}

TEST(SystemROMInitialize, ConstructorDefaultsStandWithoutRecord)
{
    CSysromMachine machine;
    // With no record to open, Initialize reports failure and leaves the fields as constructed. The
    // default window is 8 sectors of 65536 bytes, 512 KiB from 0xFFF80000, which also ends at
    // exactly 4 GiB.
    RESULT result = machine.Run({"init"});
    EXPECT_EQ(result["initialize"], "0");
    EXPECT_EQ(result["name"], "Unknown");
    EXPECT_EQ(result["base"], "0xFFF80000");
    EXPECT_EQ(result["sectors"], "8");
    EXPECT_EQ(result["length"], "65536");
}

TEST(SystemROMInitialize, RecordsAcceptedAndRefused)
{
    // The base for the damaged records: 476 fixed bytes followed by the two skip entries 5 and 6
    // of four bytes each, so the second entry starts at offset 480.
    const std::string good = Bytes(DvkTestRecordInfo("W19"), {5, 6});
    // Returns a copy with one byte altered, leaving the good record intact for the next row. XOR
    // with a non-zero mask is certain to change the byte, whatever it held. At offset 480 the mask
    // 0x02 turns entry 6 into 4, hence "5,4" in that row; at 475, the count's top byte, 0x40 turns
    // a count of 2 into 0x40000002.
    auto changed = [&](size_t nOffset, unsigned char byXor)
    {
        std::string data = good;
        data[nOffset] = char(data[nOffset] ^ byXor);
        return data;
    };
    // The announced count and the number of entries handed to the builder are set apart here, so
    // that the record ends one entry early. The two entries that are present still show in the
    // object afterwards, although the record is refused.
    ROM_DEVICE_INFO threeAnnounced = DvkTestRecordInfo("W19");
    threeAnnounced.dwNumSectorsToSkip = 3;
    const uint32_t twoEntries[] = {4, 6};
    std::vector<unsigned char> shortList = DvkBuildConfigRecord(threeAnnounced, twoEntries, 2);
    ROM_DEVICE_INFO badSize = DvkTestRecordInfo("W19");
    // Four more than the 476 bytes of the fixed part, so the record misstates its own size.
    badSize.header.dwStructSize = 480;
    // Sixteen 64 KiB sectors from 0xFFF80000 would run past 4 GiB and wrap to 0.
    ROM_DEVICE_INFO pastTop = DvkTestRecordInfo("W19");
    // The end would be 0xFFF80000 + 0x100000 = 0x100080000, which puts half of the sixteen sectors
    // above the 32-bit address range.
    pastTop.dwNumSectors = 16;
    ROM_DEVICE_INFO upToTop = DvkTestRecordInfo("W19");
    // The limit itself: 0xFFF00000 + 0x100000 is exactly 0x100000000. This must be accepted,
    // although the same sum in 32 bits gives 0 and would look smaller than the base.
    upToTop.dwBaseAddress = 0xFFF00000;
    upToTop.dwNumSectors = 16;

    // The last two columns show how far a refused record got. A damaged byte under the checksum
    // leaves the skip list filled but the ROM name empty, so the list is read before the checksum
    // is judged and the other fields are taken over after it. A record of the wrong family passes
    // the checksum, so its ROM name shows although Initialize fails. Bytes 4 and 5 can change
    // without a refusal.
    struct CASE
    {
        const char* szName;
        std::string sFile; // name in the data directory
        std::string sData;
        const char* szInitialize;
        const char* szSkip;    // m_nSectorSkip afterwards
        const char* szROMName; // m_sROMName afterwards
    } cases[] = {
        {"exact 476 bytes, no skip list", "DVKSFW19.CFG", Bytes(DvkTestRecordInfo("W19")), "1", "",
         "W19"},
        {"with skip list", "DVKSFW19.CFG", good, "1", "5,6", "W19"},
        {"version bytes changed", "DVKSFW19.CFG", changed(4, 0x11), "1", "5,6", "W19"},
        {"minor version changed", "DVKSFW19.CFG", changed(5, 0x80), "1", "5,6", "W19"},
        {"3 announced, 2 present", "DVKSFW19.CFG", std::string(shortList.begin(), shortList.end()),
         "0", "4,6", ""},
        {"first covered byte changed", "DVKSFW19.CFG", changed(12, 0x01), "0", "5,6", ""},
        {"last text byte changed", "DVKSFW19.CFG", changed(471, 0x40), "0", "5,6", ""},
        // A count above the limit is refused before any entry is read.
        {"skip count's top byte changed", "DVKSFW19.CFG", changed(475, 0x40), "0", "", ""},
        {"family byte changed", "DVKSFW19.CFG", changed(268, 0x20), "0", "5,6", ""},
        {"skip entry changed", "DVKSFW19.CFG", changed(476 + 4, 0x02), "0", "5,4", ""},
        {"checksum changed", "DVKSFW19.CFG", changed(9, 0x01), "0", "5,6", ""},
        {"dwStructSize 480", "DVKSFW19.CFG", Bytes(badSize), "0", "", ""},
        {"flash window past 4 GiB", "DVKSFW19.CFG", Bytes(pastTop), "0", "", ""},
        {"flash window ending at 4 GiB", "DVKSFW19.CFG", Bytes(upToTop), "1", "", "W19"},
        {"475 bytes", "DVKSFW19.CFG", good.substr(0, 475), "0", "", ""},
        {"empty file", "DVKSFW19.CFG", "", "0", "", ""},
        {"record of another family's file name", "DVKSFW20.CFG", good, "0", "", ""},
        {"lower-case family in the record", "DVKSFW19.CFG", Bytes(DvkTestRecordInfo("w19")), "0",
         "", "w19"},
        {"family of another machine", "DVKSFW19.CFG", Bytes(DvkTestRecordInfo("W20")), "0", "",
         "W20"},
    };
    CSysromMachine machine;
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // All rows share one machine, so the previous row's file has to go: the row that writes
        // only DVKSFW20.CFG would otherwise find the DVKSFW19.CFG left before it.
        machine.Clear();
        machine.Write(c.sFile, c.sData);
        RESULT result = machine.Run({"init"});
        EXPECT_EQ(result["initialize"], c.szInitialize);
        EXPECT_EQ(result["skip"], c.szSkip);
        EXPECT_EQ(result["romname"], c.szROMName);
    }
}

TEST(SystemROMInitialize, RecordWrittenByDvkcfgIsRead)
{
    CSysromMachine machine;
    // The tool runs outside the simulated machine and therefore gets the full path of the data
    // directory, while the probe later finds the same file from inside. This ties the record
    // format the tool writes to the one Initialize reads.
    DVK_RUN_RESULT made = DvkRunProgram(
        {DvkBinDir() + "/dvkcfg", "make", machine.DataDir() + "/DVKSFW19.CFG", "--product", "Made",
         "--family", "W19", "--filespec", "dvk?", "--flash-driver", "dvkabase", "--rom-driver",
         "dvkrom", "--sectors", "4", "--sector-length", "0x8000", "--skip", "2"});
    // Stops here on failure, since without a record the probe would only print constructor
    // defaults and the comparisons below would hide the real cause.
    ASSERT_EQ(made.nExitCode, 0) << made.sErr;
    RESULT result = machine.Run({"init"});
    EXPECT_EQ(result["initialize"], "1");
    EXPECT_EQ(result["name"], "Made");
    EXPECT_EQ(result["sectors"], "4");
    // 0x8000 on the command line, printed in decimal.
    EXPECT_EQ(result["length"], "32768");
    EXPECT_EQ(result["skip"], "2");
}

// The family comes from the machine's SMBIOS ROM name; each machine holds
// the record its family names, made for exactly that family.
TEST(SystemROMInitialize, FamilyOfTheMachine)
{
    // The family is the first three characters of the ROM name, with case kept: "w19 v1.0" gives
    // w19, which does not match a W19 record. The literals holding \x01 are split before the 9
    // because a hex escape takes in all hex digits that follow, so "\x019" would be a single
    // character.
    struct CASE
    {
        const char* szName;
        std::vector<std::string> initArgs;
        const char* szFamily; // the record's, and its file's name part
        const char* szInitialize;
    } cases[] = {
        {"W19 machine", {"--rom-name", "W19 v1.0"}, "W19", "1"},
        {"lower-case ROM name, upper-case record", {"--rom-name", "w19 v1.0"}, "W19", "0"},
        {"ROM name of exactly three characters", {"--rom-name", "K7b"}, "K7b", "1"},
        // A family that would leave the data directory or carries a control
        // byte names no file, although a matching record lies where the
        // composed path would lead.
        {"family with '/'", {"--rom-name", "A/B v1"}, "A/B", "0"},
        {"family with a control byte",
         {"--rom-name", "W\x01"
                        "9 v1"},
         "W\x01"
         "9",
         "0"},
        // A ROM name of fewer than three characters has the empty family.
        {"short ROM name", {"--rom-name", "W1"}, "", "1"},
        {"no SMBIOS", {"--no-smbios"}, "", "1"},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // A new machine for each row, because the ROM name is an argument of its creation.
        CSysromMachine machine(c.initArgs);
        std::string sFamily = c.szFamily;
        // For the family A/B the composed name is DVKSFA/B.CFG, so the directory DVKSFA is made
        // first and the record really lies at that path. The expected refusal then comes from the
        // name and not from a missing file.
        if (sFamily.find('/') != std::string::npos)
            fs::create_directories(machine.DataDir() + "/DVKSF" +
                                   sFamily.substr(0, sFamily.find('/')));
        // For the empty family this writes DVKSF.CFG with an empty family inside, which matches
        // and is accepted.
        machine.Write("DVKSF" + sFamily + ".CFG", Bytes(DvkTestRecordInfo(c.szFamily)));
        RESULT result = machine.Run({"init"});
        EXPECT_EQ(result["initialize"], c.szInitialize);
    }
}

TEST(SystemROMInitialize, MachineWithoutSMBIOSLooksForTheEmptyFamily)
{
    CSysromMachine machine({"--no-smbios"});
    machine.Write("DVKSFW19.CFG", Bytes(DvkTestRecordInfo("W19")));
    // The W19 record is present but not looked for, as this machine has no ROM name to take W19
    // from.
    EXPECT_EQ(machine.Run({"init"})["initialize"], "0");
    // Only DVKSF.CFG is read: a W19 record there is read and refused by the
    // family check, so its fields show.
    machine.Write("DVKSF.CFG", Bytes(DvkTestRecordInfo("W19"), {7}));
    // Both files now hold a W19 record, but only DVKSF.CFG has a skip list, so the 7 below proves
    // which of them was read.
    RESULT result = machine.Run({"init"});
    EXPECT_EQ(result["initialize"], "0");
    EXPECT_EQ(result["romname"], "W19");
    EXPECT_EQ(result["skip"], "7");
}

// ---- IsSupported ---------------------------------------------------------

struct SUPPORT_CASE
{
    const char* szName;
    const char* szMinTarget; // installed date on the machine: 05/15/2000
    // An empty minimum sets no limit. Without this one an image is not even needed; with it, an
    // image whose version cannot be had is refused.
    const char* szMinSource;
    // Passed to the probe after "support". They replace what the object would otherwise find, such
    // as the image's version or the result of the kernel check.
    std::vector<std::string> options;
    const char* szSupported;
    // Only the kernel check and the two date limits give a text. A different family, a missing
    // image version or an unreadable installed version refuse without writing to the caller's
    // buffer.
    const char* szMessage; // "untouched" when none is copied
};

// Rows that break two rules fix the order of the checks: the kernel comes before the dates, and
// the image's date before the installed one. Dates compare by year, then month, then day:
// 01/01/2002 passes a minimum of 06/01/2001 although it sorts lower as text. A date equal to the
// minimum passes, and a version that is no date, such as "Unknown", counts as too early.
const SUPPORT_CASE g_SupportCases[] = {
    {"no limits, no image", "", "", {}, "1", "untouched"},
    {"family differs", "", "", {"--romname", "W20"}, "0", "untouched"},
    {"family differs in case", "", "", {"--romname", "w19"}, "0", "untouched"},
    {"kernel cannot map", "", "", {"--kernel", "1"}, "0", "Linux kernel version not supported."},
    {"kernel refusal before the dates",
     "05/16/2000",
     "",
     {"--kernel", "1"},
     "0",
     "Linux kernel version not supported."},
    {"no image while a minimum image date is set",
     "",
     "06/01/2001",
     {"--new-fails"},
     "0",
     "untouched"},
    {"image on the minimum date", "", "06/01/2001", {"--new", "06/01/2001"}, "1", "untouched"},
    {"image a day earlier",
     "",
     "06/01/2001",
     {"--new", "05/31/2001"},
     "0",
     "Updating to a system firmware version prior to 06/01/2001 is not allowed on this system."},
    {"image later in year, earlier in month",
     "",
     "06/01/2001",
     {"--new", "01/01/2002"},
     "1",
     "untouched"},
    {"image \"Unknown\"",
     "",
     "06/01/2001",
     {"--new", "Unknown"},
     "0",
     "Updating to a system firmware version prior to 06/01/2001 is not allowed on this system."},
    {"image date with a tail past 19 characters",
     "",
     "06/01/2001",
     {"--new", "06/01/2001 build 0042 beta"},
     "1",
     "untouched"},
    {"installed on the minimum date", "05/15/2000", "", {}, "1", "untouched"},
    {"installed a day before the minimum",
     "05/16/2000",
     "",
     {},
     "0",
     "System Firmware version 05/16/2000 or later is required to perform a firmware update using "
     "this component."},
    {"installed earlier in year, later in month",
     "01/01/2001",
     "",
     {},
     "0",
     "System Firmware version 01/01/2001 or later is required to perform a firmware update using "
     "this component."},
    {"installed version unreadable", "05/15/2000", "", {"--current-fails"}, "0", "untouched"},
    {"both limits met", "01/01/2000", "01/01/2001", {"--new", "02/02/2002"}, "1", "untouched"},
    {"image refusal first",
     "05/16/2000",
     "06/01/2001",
     {"--new", "05/31/2001"},
     "0",
     "Updating to a system firmware version prior to 06/01/2001 is not allowed on this system."},
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// SUPPORT_CASE. Without it a failing row would be printed as raw bytes.
void PrintTo(const SUPPORT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class SystemROMSupport : public ::testing::TestWithParam<SUPPORT_CASE>
{
protected:
    // One machine serves all rows, since none of them needs different SMBIOS data. It is created
    // before the first row and deleted after the last; the suite owns the pointer.
    static void SetUpTestSuite() { s_pMachine = new CSysromMachine(); }
    static void TearDownTestSuite()
    {
        delete s_pMachine;
        s_pMachine = nullptr;
    }
    static CSysromMachine* s_pMachine;
};
CSysromMachine* SystemROMSupport::s_pMachine = nullptr;

TEST_P(SystemROMSupport, RefusesWithItsText)
{
    const SUPPORT_CASE& c = GetParam();
    // Record and limits are replaced for each row, so no row depends on which one ran before it.
    s_pMachine->Clear();
    s_pMachine->Write("DVKSFW19.CFG",
                      Bytes(DvkTestRecordInfo("W19", c.szMinTarget, c.szMinSource)));
    std::vector<std::string> args = {"support"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RESULT result = s_pMachine->Run(args);
    // The support answer only says something about the row's limits if the record that holds them
    // was taken over.
    ASSERT_EQ(result["initialize"], "1");
    EXPECT_EQ(result["supported"], c.szSupported);
    EXPECT_EQ(result["message"], c.szMessage);
    // A null message pointer gives the same answer; m_sMessage is never touched.
    EXPECT_EQ(result["null"], c.szSupported);
    EXPECT_EQ(result["m_sMessage"], "kept");
}

// GoogleTest accepts only letters, digits and underscores in these names, so the other characters
// become '_': "kernel cannot map" runs as kernel_cannot_map. The names must also be unique, so two
// rows may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Rows, SystemROMSupport, ::testing::ValuesIn(g_SupportCases),
                         [](const ::testing::TestParamInfo<SUPPORT_CASE>& info)
                         {
                             std::string sName;
                             for (const char* p = info.param.szName; *p; p++)
                                 sName += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return sName;
                         });

TEST(SystemROMSupportDates, LongInstalledDateIsComparedByItsFirst19Characters)
{
    // The first 19 characters are "05/15/2000 release ", which still hold the whole date. A
    // minimum of the same day passes and one a day later is refused, so the date is really
    // compared and the tail does no harm.
    CSysromMachine machine({"--rom-date", "05/15/2000 release 7, corrected build"});
    machine.Write("DVKSFW19.CFG", Bytes(DvkTestRecordInfo("W19", "05/15/2000")));
    RESULT result = machine.Run({"support"});
    EXPECT_EQ(result["supported"], "1");
    machine.Write("DVKSFW19.CFG", Bytes(DvkTestRecordInfo("W19", "05/16/2000")));
    result = machine.Run({"support"});
    EXPECT_EQ(result["supported"], "0");
    EXPECT_EQ(result["message"], "System Firmware version 05/16/2000 or later is required to "
                                 "perform a firmware update using this component.");
}

// ---- GetCurrentVersion ---------------------------------------------------

TEST(SystemROMVersion, InstalledVersionIsTheSMBIOSDate)
{
    // The full text is returned here, unlike in the date comparison, up to 1023 characters: a date
    // of 1024 loses its last one. Without SMBIOS the call still succeeds, with an empty version.
    struct CASE
    {
        const char* szName;
        std::vector<std::string> initArgs;
        std::string sVersion;
    } cases[] = {
        {"usual date", {"--rom-date", "05/15/2000"}, "05/15/2000"},
        {"date past 19 characters",
         {"--rom-date", "05/15/2000 release 7, corrected"},
         "05/15/2000 release 7, corrected"},
        {"date of 1024 characters", {"--rom-date", std::string(1024, '7')}, std::string(1023, '7')},
        {"no SMBIOS", {"--no-smbios"}, ""},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CSysromMachine machine(c.initArgs);
        // No record is written for these rows; the installed version does not depend on one.
        RESULT result = machine.Run({"version"});
        EXPECT_EQ(result["result"], "1");
        EXPECT_EQ(result["version"], c.sVersion);
        // Also tells an empty version from a version line that was never printed, as both read as
        // "" in the map.
        EXPECT_EQ(result["length"], std::to_string(c.sVersion.size()));
    }
}

// ---- CheckKernel ---------------------------------------------------------

// The kernel maps /dev/mem only at page-aligned offsets, so a flash window
// whose sectors do not start on a page cannot be mapped: the way to make a
// machine whose flash the kernel cannot map. A sector of 0x10800 bytes puts
// every odd sector off the page grid.
TEST(SystemROMKernel, FlashThatCannotBeMapped)
{
    // "1" means that some sector could not be mapped. With 4 KiB pages and a base of 0xFFF80000,
    // sectors of 0x10800 bytes start at 0xFFF80000, 0xFFF90800, 0xFFFA1000 and 0xFFFB1800, so 1
    // and 3 are off the grid and both must be skipped for a "0". Skipped sectors are not mapped at
    // all, so a window with all four skipped passes even from an unaligned base. Entries of 4 and
    // above name no sector here and change nothing.
    struct CASE
    {
        const char* szName;
        uint32_t dwBase;
        uint32_t dwSectorLength;
        std::vector<uint32_t> skip;
        const char* szCheckKernel;
    } cases[] = {
        // Offsets above 2^31 reach the mapping call whole.
        {"default window below 4 GiB", 0xFFF80000u, 0x10000, {}, "0"},
        {"base off the page grid", 0xFFF80800u, 0x10000, {}, "1"},
        {"odd sectors off the page grid", 0xFFF80000u, 0x10800, {}, "1"},
        {"only sector 1 skipped", 0xFFF80000u, 0x10800, {1}, "1"},
        {"odd sectors skipped", 0xFFF80000u, 0x10800, {1, 3}, "0"},
        {"every sector skipped", 0xFFF80800u, 0x10000, {0, 1, 2, 3}, "0"},
        {"skip entries outside the window", 0xFFF80000u, 0x10800, {1, 3, 4, 99}, "0"},
        {"a skipped sector between mapped ones", 0xFFF80000u, 0x10000, {1}, "0"},
        {"odd sectors off the grid after a skipped first", 0xFFF80000u, 0x10800, {0}, "1"},
        {"only the last sector off the grid", 0xFFF80000u, 0x10800, {1, 2}, "1"},
    };
    CSysromMachine machine;
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ROM_DEVICE_INFO info = DvkTestRecordInfo("W19");
        info.dwBaseAddress = c.dwBase;
        // Four sectors, matching the indexes 0 to 3 in the skip lists above. Even at 0x10800 bytes
        // each they end at 0xFFFC2000, below 4 GiB, so Initialize accepts the window.
        info.dwNumSectors = 4;
        info.dwSectorLength = c.dwSectorLength;
        machine.Clear();
        machine.Write("DVKSFW19.CFG", Bytes(info, c.skip));
        RESULT result = machine.Run({"kernel"});
        // After a refused record the check would run on the constructor's window instead of the
        // row's.
        ASSERT_EQ(result["initialize"], "1");
        EXPECT_EQ(result["checkkernel"], c.szCheckKernel);
    }

    // The support check reports it with its text.
    ROM_DEVICE_INFO info = DvkTestRecordInfo("W19");
    // Moved down a whole sector as well as off the grid: the eight sectors end at 0xFFFF0800. From
    // 0xFFF80800 they would pass 4 GiB, and Initialize would refuse the record before any mapping
    // is tried.
    info.dwBaseAddress = 0xFFF70800u; // eight sectors off the page grid
    machine.Write("DVKSFW19.CFG", Bytes(info));
    RESULT result = machine.Run({"support"});
    EXPECT_EQ(result["supported"], "0");
    EXPECT_EQ(result["message"], "Linux kernel version not supported.");
}

TEST(SystemROMKernel, DeviceThatCannotBeOpenedIsNoKernelProblem)
{
    // Without capabilities nobody opens a read-only /dev/mem for writing; the
    // flash failure shows later, not as a kernel problem.
    CSysromMachine machine;
    ROM_DEVICE_INFO info = DvkTestRecordInfo("W19");
    // The same window that fails in the test before this one, so a "0" here can only mean that the
    // check ended at the open and never reached the mapping.
    info.dwBaseAddress = 0xFFF70800u; // would fail to map
    machine.Write("DVKSFW19.CFG", Bytes(info));
    // Replaces the mode of the file behind the simulated /dev/mem with read permission alone, so
    // that opening it for writing fails.
    fs::permissions(machine.Root() + "/physmem",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    RESULT result = machine.Run({"kernel"});
    ASSERT_EQ(result["initialize"], "1"); // SMBIOS is still read
    EXPECT_EQ(result["checkkernel"], "0");
}

} // namespace
