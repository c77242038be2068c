// The SMBIOS reader inside simulated servers whose firmware publishes the tables in each
// way (a 32-bit or a 64-bit entry point in the F segment, or the kernel's files in /sys),
// well-formed and damaged. For every case dmidecode reads the same bytes in the same
// sandbox and must find the same three strings, apart from two differences of its own
// that the table names: it refuses a 32-bit entry point whose checksums are both wrong
// (the setup program takes the entry point as it is), and it takes a 64-bit entry point
// before a 32-bit one (the setup program the other way round); for that case dmidecode
// reads a dump of the 32-bit entry point's bytes instead.
#include "DmidecodeView.h"
#include "DvkSandbox.h"
#include "PhysmemFile.h"
#include "SimMachineLayout.h"
#include "SmbiosWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

typedef std::vector<unsigned char> BYTES;

// The two sets of strings the cases' tables hold: A is what dvksim init writes.
struct STRINGS
{
    const char* szName;
    const char* szDate;
    const char* szProduct;
};
const STRINGS A = {"W19 v1.0", "05/15/2000", "Server"};
const STRINGS B = {"X42 v3.0", "12/31/2021", "UEFI Server"};

const unsigned long ENTRY_ADDRESS = CSmbiosWriter::DEFAULT_ENTRY_ADDRESS;
const unsigned long SECOND_ENTRY_ADDRESS = ENTRY_ADDRESS + 0x30;
const unsigned long TABLE_ADDRESS = CSmbiosWriter::DEFAULT_TABLE_ADDRESS;
const unsigned long SECOND_TABLE_ADDRESS = TABLE_ADDRESS + 0x1000;
// A cut that ends inside the BIOS version string: its formatted area (24 bytes), the
// vendor "Drovik" and its NUL, three bytes of the version.
const unsigned short CUT_IN_BIOS_VERSION = 24 + 7 + 3;

// Type 0, type 1 and the end of the table, or with the end before the BIOS structure.
CSmbiosWriter Tables(int nKind, const STRINGS& strings, bool bEndBeforeBios = false)
{
    CSmbiosWriter writer;
    writer.SetEntryKind(nKind);
    if (bEndBeforeBios)
    {
        writer.AddSystemInformation("Drovik", strings.szProduct);
        writer.AddEndOfTable();
        writer.AddBiosInformation("Drovik", strings.szName, strings.szDate);
        return writer;
    }
    writer.AddBiosInformation("Drovik", strings.szName, strings.szDate);
    writer.AddSystemInformation("Drovik", strings.szProduct);
    writer.AddEndOfTable();
    return writer;
}

// A wrong checksum: the right one plus 1.
void SpoilChecksum(CSmbiosWriter& writer)
{
    const BYTES eps = writer.BuildEntryPoint();
    writer.OverrideChecksum(static_cast<unsigned char>(eps[writer.EntryKind() == 64 ? 5 : 4] + 1));
}

// Rewrites the firmware tables of a machine made by dvksim init. The writers put entry
// points and tables where init put its own, which they replace.
class CFirmwareTables
{
public:
    explicit CFirmwareTables(const std::string& sRoot) : m_layout(sRoot)
    {
        std::string sWhy;
        EXPECT_TRUE(m_physmem.Open(m_layout.PhysmemPath(), 1, sWhy)) << sWhy;
    }

    void Memory(const CSmbiosWriter& writer) { EXPECT_TRUE(writer.WriteToPhysmem(m_physmem)); }
    void Raw(unsigned long ulAddress, const BYTES& bytes)
    {
        EXPECT_TRUE(m_physmem.Write(ulAddress, bytes.data(), bytes.size()));
    }
    void Sysfs(const BYTES& entry, const BYTES& table)
    {
        std::string sWhy;
        EXPECT_TRUE(m_layout.WriteSysfsTables(entry, table, sWhy)) << sWhy;
    }
    void Sysfs(const CSmbiosWriter& writer)
    {
        Sysfs(writer.BuildEntryPoint(), writer.BuildTable());
    }

private:
    CSimMachineLayout m_layout;
    CPhysmemFile m_physmem;
};

// How dmidecode's reading compares with the setup program's.
enum DMI_AGREEMENT
{
    DMI_SAME,             // the same three strings
    DMI_REFUSES_CHECKSUM, // finds nothing: both checksums of the 32-bit entry point are wrong
    DMI_TAKES_ENTRY_64,   // reads the 64-bit entry point's table (B); a dump of the
                          // 32-bit entry point's bytes gives the same as the program
    DMI_SHORT_BIOS,       // shows no field of a BIOS structure shorter than its 2.0 form;
                          // its string lookup (-s) gives the same as the program
};

struct SOURCE_CASE
{
    const char* szName;
    const char* szPublication; // dvksim init --smbios-entry
    std::function<void(CFirmwareTables&)> alter;
    // What the setup program's reader finds.
    const char* szSource;
    int bExists;
    STRINGS found;
    // Where dmidecode finds the tables ("memory", "sysfs") and what it says is present
    // ("" when it finds no entry point).
    const char* szDmiFrom;
    const char* szDmiPresent;
    DMI_AGREEMENT nAgreement;
};

void PrintTo(const SOURCE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const STRINGS NOTHING = {"", "", ""};

const SOURCE_CASE SOURCE_CASES[] = {
    // The three publications.
    {"Publication32", "32", nullptr, "smbios-entry-32", 1, A, "memory", "SMBIOS 2.8", DMI_SAME},
    {"Publication64", "64", nullptr, "smbios-entry-64", 1, A, "memory", "SMBIOS 3.0.0", DMI_SAME},
    {"PublicationSysfs", "sysfs", nullptr, "sysfs", 1, A, "sysfs", "SMBIOS 3.0.0", DMI_SAME},
    {"Sysfs32BitEntryPoint", "sysfs", [](CFirmwareTables& t) { t.Sysfs(Tables(32, A)); }, "sysfs",
     1, A, "sysfs", "SMBIOS 2.8", DMI_SAME},

    // Wrong checksums. dmidecode passes over the 32-bit entry point and takes the
    // intermediate "_DMI_" one, whose checksum is right, to the same table.
    {"Entry32BadChecksum", "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(32, A);
         SpoilChecksum(writer);
         t.Memory(writer);
     },
     "smbios-entry-32", 1, A, "memory", "Legacy DMI 2.8", DMI_SAME},
    {"Entry32BothChecksumsBad", "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(32, A);
         SpoilChecksum(writer);
         writer.OverrideIntermediateChecksum(0x5A);
         t.Memory(writer);
     },
     "smbios-entry-32", 1, A, "memory", "", DMI_REFUSES_CHECKSUM},
    {"Entry64BadChecksum", "64",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(64, A);
         SpoilChecksum(writer);
         t.Memory(writer);
     },
     "none", 0, NOTHING, "memory", "", DMI_SAME},
    // dmidecode then scans /dev/mem, where the window is empty.
    {"SysfsBadChecksum", "sysfs",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(64, A);
         SpoilChecksum(writer);
         t.Sysfs(writer);
     },
     "none", 0, NOTHING, "memory", "", DMI_SAME},

    // Tables cut short.
    {"Entry32TableCutShort", "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(32, A);
         writer.OverrideTableLength(CUT_IN_BIOS_VERSION);
         t.Memory(writer);
     },
     "smbios-entry-32", 1, NOTHING, "memory", "SMBIOS 2.8", DMI_SAME},
    {"Entry64TableCutShort", "64",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(64, A);
         writer.OverrideMaxTableSize(CUT_IN_BIOS_VERSION);
         t.Memory(writer);
     },
     "smbios-entry-64", 1, NOTHING, "memory", "SMBIOS 3.0.0", DMI_SAME},
    // The DMI file ends inside the product name, the entry point announcing more.
    {"SysfsTableFileCutShort",
     "sysfs",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(64, A);
         BYTES table = writer.BuildTable();
         table.resize(table.size() - 6 - 3); // the end structure, then "r", NUL, NUL
         t.Sysfs(writer.BuildEntryPoint(), table);
     },
     "sysfs",
     1,
     {A.szName, A.szDate, ""},
     "sysfs",
     "SMBIOS 3.0.0",
     DMI_SAME},

    // A type 127 structure before the BIOS structure ends only a 64-bit entry point's table.
    {"Entry32EndBeforeBios", "32", [](CFirmwareTables& t) { t.Memory(Tables(32, A, true)); },
     "smbios-entry-32", 1, A, "memory", "SMBIOS 2.8", DMI_SAME},
    {"Entry64EndBeforeBios",
     "64",
     [](CFirmwareTables& t) { t.Memory(Tables(64, A, true)); },
     "smbios-entry-64",
     1,
     {"", "", A.szProduct},
     "memory",
     "SMBIOS 3.0.0",
     DMI_SAME},
    {"SysfsEndBeforeBios",
     "sysfs",
     [](CFirmwareTables& t) { t.Sysfs(Tables(64, A, true)); },
     "sysfs",
     1,
     {"", "", A.szProduct},
     "sysfs",
     "SMBIOS 3.0.0",
     DMI_SAME},

    // Both kinds of entry point in the window: the 32-bit one wins.
    {"BothEntriesOneTable", "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(64, A);
         writer.SetEntryAddress(SECOND_ENTRY_ADDRESS);
         t.Memory(writer);
     },
     "smbios-entry-32", 1, A, "memory", "SMBIOS 3.0.0", DMI_SAME},
    {"BothEntriesTwoTables", "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(64, B);
         writer.SetEntryAddress(SECOND_ENTRY_ADDRESS);
         writer.SetTableAddress(SECOND_TABLE_ADDRESS);
         t.Memory(writer);
     },
     "smbios-entry-32", 1, A, "memory", "SMBIOS 3.0.0", DMI_TAKES_ENTRY_64},
    // Unless the 32-bit one's table has no BIOS structure.
    {"Entry32WithoutBiosThenEntry64", "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter only32;
         only32.AddSystemInformation("Drovik", "Only 32");
         only32.AddEndOfTable();
         t.Memory(only32);
         CSmbiosWriter writer = Tables(64, B);
         writer.SetEntryAddress(SECOND_ENTRY_ADDRESS);
         writer.SetTableAddress(SECOND_TABLE_ADDRESS);
         t.Memory(writer);
     },
     "smbios-entry-64", 1, B, "memory", "SMBIOS 3.0.0", DMI_SAME},

    // A BIOS structure whose formatted area ends before the release date's field: the
    // byte just past it (the first string's first byte, here a valid string number) is
    // no field, and the date is empty.
    {"BiosDateFieldPastTheFormattedArea",
     "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer;
         writer.AddStructure(0, {0x01, 0x02, 0x00, 0xF0},
                             {"\x02"
                              "Drovik",
                              A.szName});
         writer.AddSystemInformation("Drovik", A.szProduct);
         writer.AddEndOfTable();
         t.Memory(writer);
     },
     "smbios-entry-32",
     1,
     {A.szName, "", A.szProduct},
     "memory",
     "SMBIOS 2.8",
     DMI_SHORT_BIOS},
    // Tables that reach past 4 GiB are not read (the physmem file ends there).
    {"Entry32TablePast4GiB", "32",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(32, A);
         writer.SetTableAddress(0xFFFFFFF0UL);
         writer.OverrideTableLength(0xFFFF);
         t.Raw(ENTRY_ADDRESS, writer.BuildEntryPoint());
     },
     "smbios-entry-32", 1, NOTHING, "memory", "SMBIOS 2.8", DMI_SAME},
    {"Entry64TableAbove4GiB", "64",
     [](CFirmwareTables& t)
     {
         CSmbiosWriter writer = Tables(64, A);
         writer.SetTableAddress(0x100000000ULL);
         t.Raw(ENTRY_ADDRESS, writer.BuildEntryPoint());
     },
     "smbios-entry-64", 1, NOTHING, "memory", "SMBIOS 3.0.0", DMI_SAME},
};

std::map<std::string, std::string> KeyValues(const std::string& sText)
{
    std::map<std::string, std::string> values;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);)
    {
        const size_t nEquals = sLine.find('=');
        if (nEquals != std::string::npos)
            values[sLine.substr(0, nEquals)] = sLine.substr(nEquals + 1);
    }
    return values;
}

// A dump file in dmidecode's format for the 32-bit entry point at ulEntry: the entry
// point at offset 0, the table at its own address, both copied from physical memory.
std::string DumpEntryPoint32(const CSimMachine& machine, unsigned long ulEntry)
{
    CPhysmemFile physmem;
    std::string sWhy;
    EXPECT_TRUE(physmem.Open(machine.Root() + "/physmem", 0, sWhy)) << sWhy;
    BYTES eps(31);
    EXPECT_TRUE(physmem.Read(ulEntry, eps.data(), eps.size()));
    const size_t nLength = eps[22] | (eps[23] << 8);
    const unsigned long ulTable =
        eps[24] | (eps[25] << 8) | (eps[26] << 16) | (static_cast<unsigned long>(eps[27]) << 24);
    BYTES table(nLength);
    EXPECT_TRUE(physmem.Read(ulTable, table.data(), table.size()));

    const std::string sPath = machine.Root() + "/dump";
    int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(nFd, 0);
    EXPECT_EQ(pwrite(nFd, eps.data(), eps.size(), 0), static_cast<ssize_t>(eps.size()));
    EXPECT_EQ(pwrite(nFd, table.data(), table.size(), static_cast<off_t>(ulTable)),
              static_cast<ssize_t>(table.size()));
    close(nFd);
    return sPath;
}

void ExpectStrings(const DMI_VIEW& view, const STRINGS& strings, const char* szWhat)
{
    EXPECT_EQ(view.sRomName, strings.szName) << szWhat << "\n" << view.sOutput;
    EXPECT_EQ(view.sRomDate, strings.szDate) << szWhat << "\n" << view.sOutput;
    EXPECT_EQ(view.sProduct, strings.szProduct) << szWhat << "\n" << view.sOutput;
}

class SmbiosSources : public ::testing::TestWithParam<SOURCE_CASE>
{
};

TEST_P(SmbiosSources, ReaderAgreesWithDmidecode)
{
    const SOURCE_CASE& c = GetParam();
    CSimMachine machine({"--smbios-entry", c.szPublication});
    if (c.alter)
    {
        CFirmwareTables tables(machine.Root());
        c.alter(tables);
    }

    DVK_RUN_RESULT probe = machine.Run({DvkBinDir() + "/smbios_probe"});
    ASSERT_EQ(probe.nExitCode, 0) << probe.sErr;
    std::map<std::string, std::string> found = KeyValues(probe.sOut);
    EXPECT_EQ(found["source"], c.szSource);
    EXPECT_EQ(found["exists"], std::to_string(c.bExists));
    EXPECT_EQ(found["name"], c.found.szName);
    EXPECT_EQ(found["date"], c.found.szDate);
    EXPECT_EQ(found["product"], c.found.szProduct);

    DMI_VIEW dmi = DvkDmidecodeInMachine(machine);
    EXPECT_EQ(dmi.sFrom, c.szDmiFrom) << dmi.sOutput;
    EXPECT_EQ(dmi.sPresent, c.szDmiPresent) << dmi.sOutput;
    switch (c.nAgreement)
    {
    case DMI_SAME:
        ExpectStrings(dmi, c.found, "dmidecode in the sandbox");
        break;
    case DMI_REFUSES_CHECKSUM:
        ExpectStrings(dmi, NOTHING, "dmidecode in the sandbox");
        break;
    case DMI_SHORT_BIOS:
    {
        ExpectStrings(dmi, {"", "", c.found.szProduct}, "dmidecode in the sandbox");
        DVK_RUN_RESULT version = machine.Run({"/usr/sbin/dmidecode", "-s", "bios-version"});
        DVK_RUN_RESULT date = machine.Run({"/usr/sbin/dmidecode", "-s", "bios-release-date"});
        EXPECT_EQ(std::string(c.found.szName) + "\n", version.sOut) << version.sErr;
        EXPECT_EQ(*c.found.szDate == '\0' ? "" : std::string(c.found.szDate) + "\n", date.sOut)
            << date.sErr;
        break;
    }
    case DMI_TAKES_ENTRY_64:
        ExpectStrings(dmi, B, "dmidecode in the sandbox");
        ExpectStrings(DvkDmidecodeFromDump(DumpEntryPoint32(machine, ENTRY_ADDRESS)), c.found,
                      "dmidecode --from-dump of the 32-bit entry point");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SmbiosSources, ::testing::ValuesIn(SOURCE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The sandbox of a machine that publishes through the kernel shows in /sys the machine's
// two files, read-only, and nothing else.
TEST(SmbiosSysfs, SandboxShowsOnlyTheMachinesTwoFiles)
{
    CSimMachine machine({"--smbios-entry", "sysfs"});
    DVK_RUN_RESULT list =
        machine.Run({"/bin/sh", "-c",
                     "find /sys | sort; cat /sys/firmware/dmi/tables/DMI >/dvksim/seen; "
                     "echo x >/sys/firmware/dmi/tables/DMI 2>/dev/null && echo written; "
                     "rm /sys/firmware/dmi/tables/DMI 2>/dev/null && echo removed; true"});
    EXPECT_EQ(list.nExitCode, 0) << list.sErr;
    EXPECT_EQ(list.sOut, "/sys\n/sys/firmware\n/sys/firmware/dmi\n/sys/firmware/dmi/tables\n"
                         "/sys/firmware/dmi/tables/DMI\n"
                         "/sys/firmware/dmi/tables/smbios_entry_point\n");
    EXPECT_EQ(machine.ReadFile("seen"), machine.ReadFile("sys/firmware/dmi/tables/DMI"));
    EXPECT_FALSE(machine.ReadFile("seen").empty());

    // Made again with the entry point in the F segment, the machine has no /sys files.
    DVK_RUN_RESULT init = DvkRunProgram({DvkBinDir() + "/dvksim", "init", machine.Root()});
    ASSERT_EQ(init.nExitCode, 0) << init.sErr;
    EXPECT_EQ(machine.ReadFile("sys/firmware/dmi/tables/DMI"), "");
    DVK_RUN_RESULT again = machine.Run({"/bin/sh", "-c", "ls -A /sys 2>/dev/null; echo end"});
    EXPECT_EQ(again.sOut, "end\n");
}

} // namespace
