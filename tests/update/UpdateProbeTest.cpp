// Parts of the update that no session reaches, run by update_probe inside a simulated
// server: flash geometries that must be refused before anything is erased, ROM driver
// names that must not load, and backup file names and headers from unusual SMBIOS
// identities.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DvkSandbox.h"
#include "RomkitFile.h"

namespace fs = std::filesystem;

namespace
{

const char kCorrupt[] = "The firmware image is corrupt or could not be decompressed successfully.";

struct INNER_CASE
{
    const char* szName;
    std::vector<std::string> initArgs; // after the flash and the W19 image
    const char* szRomName;             // written over "W19 v1.0" in SMBIOS, or null
    std::vector<std::string> innerArgs;
    std::string sOut;
    std::string sJournal;   // exact, or "*" for anything
    const char* szBackup;   // the one backup file expected, or null for none
    const char* szRevision; // its rom_revision text
};

const std::string kLong252(252, 'a');
const std::string kDate45 = "05/15/2000 built on a very long afternoon, 45";

const INNER_CASE kCases[] = {
    {"GeometryOfTheImage",
     {},
     nullptr,
     {"geometry", "8", "65536"},
     "result=1\nmessage=\nunlocks=1\n",
     "*",
     "DVKW1901.0AF",
     "05/15/2000"},
    {"NoSectors",
     {},
     nullptr,
     {"geometry", "0", "65536"},
     "result=0\nmessage=" + std::string(kCorrupt) + "\nunlocks=0\n",
     "",
     nullptr,
     nullptr},
    {"NegativeSectors",
     {},
     nullptr,
     {"geometry", "-8", "65536"},
     "result=0\nmessage=" + std::string(kCorrupt) + "\nunlocks=0\n",
     "",
     nullptr,
     nullptr},
    {"NoSectorLength",
     {},
     nullptr,
     {"geometry", "8", "0"},
     "result=0\nmessage=" + std::string(kCorrupt) + "\nunlocks=0\n",
     "",
     nullptr,
     nullptr},
    {"SizeBeyondOneRead",
     {},
     nullptr,
     {"geometry", "0x10000", "0x10000"},
     "result=0\nmessage=" + std::string(kCorrupt) + "\nunlocks=0\n",
     "",
     nullptr,
     nullptr},
    {"SizeOverflowing32Bits",
     {},
     nullptr,
     {"geometry", "0x7FFFFFFF", "0x7FFFFFFF"},
     "result=0\nmessage=" + std::string(kCorrupt) + "\nunlocks=0\n",
     "",
     nullptr,
     nullptr},
    {"LargerThanTheImage",
     {},
     nullptr,
     {"geometry", "16", "65536"},
     "result=0\nmessage=" + std::string(kCorrupt) + "\nunlocks=0\n",
     "",
     nullptr,
     nullptr},
    {"RomDriverByName",
     {},
     nullptr,
     {"romdriver", "dvksimrom"},
     "unlock=1\nlock=1\n",
     "*",
     nullptr,
     nullptr},
    {"RomDriverNameTooLong",
     {},
     nullptr,
     {"romdriver", kLong252},
     "unlock=0\nlock=0\n",
     "",
     nullptr,
     nullptr},
    {"RomDriverWithDirectory",
     {},
     nullptr,
     {"romdriver", "../lib/dvksimrom"},
     "unlock=0\nlock=0\n",
     "",
     nullptr,
     nullptr},
    {"RomDriverMissing",
     {},
     nullptr,
     {"romdriver", "nosuchdriver"},
     "unlock=0\nlock=0\n",
     "",
     nullptr,
     nullptr},
    {"BackupOfLateDate",
     {"--rom-date", "12/31/2099"},
     nullptr,
     {"backup"},
     "backup=1\n",
     "",
     "DVKW190D.79F",
     "12/31/2099"},
    {"BackupIndexOfTwoDigits",
     {"--rom-date", "01/01/1992"},
     nullptr,
     {"backup"},
     "backup=1\n",
     "",
     "DVKW1902.",
     "01/01/1992"},
    {"BackupRevisionCut",
     {"--rom-date", kDate45},
     nullptr,
     {"backup"},
     "backup=1\n",
     "",
     "DVKW1901.0AF",
     "05/15/2000 built on a very long afterno"},
    {"BackupFamilyWithSlash", {}, "W/1 v1.0", {"backup"}, "backup=0\n", "", nullptr, nullptr},
    // The dry run's decision: the file it would write, without making the directory; then,
    // after a backup, the file that holds the flash already.
    {"PlanWritesNothing",
     {},
     nullptr,
     {"plan"},
     "plan=2\npath=/var/drovik/backup/DVKW1901.0AF\n",
     "",
     nullptr,
     nullptr},
    {"PlanAfterTheBackup",
     {},
     nullptr,
     {"backup", "plan"},
     "backup=1\nplan=1\npath=/var/drovik/backup/DVKW1901.0AF\n",
     "",
     "DVKW1901.0AF",
     "05/15/2000"},
    {"PlanForAFamilyWithSlash",
     {},
     "W/1 v1.0",
     {"plan"},
     "plan=0\npath=/var/drovik/backup\n",
     "",
     nullptr,
     nullptr},
    {"BackupFamilyWithControlByte",
     {},
     "W\x01"
     "1 v1.0",
     {"backup"},
     "backup=0\n",
     "",
     nullptr,
     nullptr},
};

void PrintTo(const INNER_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// Writes szTo over the first szFrom (of the same length) in the machine's SMBIOS area:
// ROM names that no configuration record could be made for.
bool ReplaceInSmbios(const CSimMachine& machine, const std::string& sFrom, const std::string& sTo)
{
    const off_t kWindow = 0x100000; // the first 1 MiB of physical memory
    std::fstream physmem(machine.Root() + "/physmem",
                         std::ios::in | std::ios::out | std::ios::binary);
    std::string sLow(static_cast<size_t>(kWindow), '\0');
    if (sFrom.size() != sTo.size() || !physmem.read(&sLow[0], kWindow))
        return false;
    const size_t nAt = sLow.find(sFrom);
    if (nAt == std::string::npos)
        return false;
    physmem.seekp(static_cast<std::streamoff>(nAt));
    physmem.write(sTo.data(), static_cast<std::streamsize>(sTo.size()));
    return physmem.good();
}

class UpdateInnerTest : public ::testing::TestWithParam<INNER_CASE>
{
};

TEST_P(UpdateInnerTest, Runs)
{
    const INNER_CASE& c = GetParam();
    // An erased flash and a 512 KiB W19 image of zeros in the data directory; the file's
    // name is this process's, so that runs of the same row side by side keep their own.
    const fs::path raw = fs::temp_directory_path() / ("dvkupdate-inner-" + std::string(c.szName) +
                                                      "-" + std::to_string(getpid()));
    {
        std::string sZeros(8 * 65536, '\0');
        FILE* pFile = fopen(raw.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        const size_t nWritten = fwrite(sZeros.data(), 1, sZeros.size(), pFile);
        fclose(pFile);
        ASSERT_EQ(sZeros.size(), nWritten);
    }
    std::vector<std::string> initArgs = {"--image",      raw.string(),     "--image-date",
                                         "06/01/2001",   "--image-family", "W19",
                                         "--image-name", "dvkw19.rom"};
    initArgs.insert(initArgs.end(), c.initArgs.begin(), c.initArgs.end());
    CSimMachine machine(initArgs);
    fs::remove(raw);
    if (c.szRomName != nullptr)
    {
        ASSERT_TRUE(ReplaceInSmbios(machine, "W19 v1.0", c.szRomName));
    }

    std::vector<std::string> cmd = {DvkBinDir() + "/update_probe"};
    cmd.insert(cmd.end(), c.innerArgs.begin(), c.innerArgs.end());
    DVK_RUN_RESULT result = machine.Run(cmd);
    EXPECT_EQ(0, result.nExitCode) << result.sErr;
    EXPECT_EQ(c.sOut, result.sOut);
    if (c.sJournal != "*")
    {
        EXPECT_EQ(c.sJournal, machine.Journal());
    }

    const fs::path backupDir = fs::path(machine.Root()) / "var/drovik/backup";
    if (c.szBackup == nullptr)
    {
        EXPECT_TRUE(!fs::exists(backupDir) || fs::is_empty(backupDir));
        return;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(backupDir))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(std::vector<std::string>{c.szBackup}, names);
    std::string sFile = machine.ReadFile("var/drovik/backup/" + std::string(c.szBackup));
    ASSERT_GE(sFile.size(), sizeof(ROM_HEADER));
    ROM_HEADER header;
    memcpy(&header, sFile.data(), sizeof(header));
    EXPECT_EQ(std::string(c.szRevision),
              std::string(header.rom_revision, strnlen(header.rom_revision, 40)));
    EXPECT_EQ('\0', header.rom_revision[39]);
}

INSTANTIATE_TEST_SUITE_P(Inner, UpdateInnerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<INNER_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
