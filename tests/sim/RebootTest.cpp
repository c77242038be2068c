// The simulated reboot: a machine boots from what its flash holds when the run that
// asked for the reboot ends. Known firmware makes the SMBIOS tables (read by dmidecode
// inside the machine) report its ROM name and date; any other flash bricks the machine,
// which then runs commands only with --rescue. A machine not rebooted keeps running.
#include "DvkSandbox.h"
#include "SimTestFiles.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

const size_t kFlashSize = 0x80000;
const char kInstalledDate[] = "05/15/2000";
const char kImageDate[] = "06/01/2001";
const char kBricked[] =
    "dvksim run: refused: the simulated server does not boot: its flash holds no known firmware";

std::string Trimmed(const std::string& sText)
{
    size_t nEnd = sText.find_last_not_of("\n");
    return nEnd == std::string::npos ? "" : sText.substr(0, nEnd + 1);
}

// What the machine's firmware tables say, by dmidecode inside it: "name|date".
std::string BiosAsDmidecodeSees(const CSimMachine& machine)
{
    DVK_RUN_RESULT version =
        machine.Run({"/usr/sbin/dmidecode", "-s", "bios-version"}, {"--rescue"});
    DVK_RUN_RESULT date =
        machine.Run({"/usr/sbin/dmidecode", "-s", "bios-release-date"}, {"--rescue"});
    EXPECT_EQ(0, version.nExitCode) << version.sErr;
    return Trimmed(version.sOut) + "|" + Trimmed(date.sOut);
}

std::string ShowLine(const CSimMachine& machine, const std::string& sStart)
{
    DVK_RUN_RESULT show = DvkRunProgram({DvkBinDir() + "/dvksim", "show", machine.Root()});
    size_t nAt = show.sOut.find("\n" + sStart);
    if (nAt == std::string::npos)
        return "";
    size_t nEnd = show.sOut.find('\n', nAt + 1);
    return show.sOut.substr(nAt + 1, nEnd - nAt - 1);
}

// A shell line that writes the raw file FILE (inside the machine) over the flash window.
std::string WriteFlash(const std::string& sFile)
{
    return "dd if=" + sFile + " of=/dev/mem bs=65536 seek=65528 conv=notrunc status=none";
}

enum FLASH_PUT
{
    PUT_NOTHING,
    PUT_IMAGE,      // the raw image of dvksim init --image
    PUT_KNOWN,      // the raw firmware of the --known-image
    PUT_HALF_IMAGE, // the first half of the image, the rest as installed
    PUT_SKIPPING,   // the image but for the last sector, which the record skips
};

struct REBOOT_CASE
{
    const char* szName;
    FLASH_PUT nPut;
    bool bReboot;
    bool bBricked;
    const char* szBios;     // what dmidecode reports after the run, "name|date"
    const char* szFirmware; // dvksim show's firmware line
};

void PrintTo(const REBOOT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const REBOOT_CASE REBOOT_CASES[] = {
    {"ImageBootsWithItsDate", PUT_IMAGE, true, false, "W19 v1.0|06/01/2001",
     "firmware in flash: \"W19 v1.0\" \"06/01/2001\" (image dvkw19.rom)"},
    {"KnownImageBootsWithItsFamilyAndDate", PUT_KNOWN, true, false, "X27 v1.0|07/04/2002",
     "firmware in flash: \"X27 v1.0\" \"07/04/2002\" (known image "},
    {"InstalledFirmwareBootsAgain", PUT_NOTHING, true, false, "W19 v1.0|05/15/2000",
     "firmware in flash: \"W19 v1.0\" \"05/15/2000\" (installed)"},
    {"NewImageWithoutRebootKeepsTheOldTables", PUT_IMAGE, false, false, "W19 v1.0|05/15/2000",
     "firmware in flash: \"W19 v1.0\" \"06/01/2001\" (image dvkw19.rom)"},
    {"HalfWrittenWithoutRebootKeepsRunning", PUT_HALF_IMAGE, false, false, "W19 v1.0|05/15/2000",
     "firmware in flash: none known (3 known firmware)"},
    {"HalfWrittenRebootBricks", PUT_HALF_IMAGE, true, true, "W19 v1.0|05/15/2000",
     "firmware in flash: none known (3 known firmware)"},
    // An update leaves the skipped sector as it was; the firmware boots all the same.
    {"ImageBesideASkippedSectorBoots", PUT_SKIPPING, true, false, "W19 v1.0|06/01/2001",
     "firmware in flash: \"W19 v1.0\" \"06/01/2001\" (image dvkw19.rom)"},
};

class SimReboot : public ::testing::TestWithParam<REBOOT_CASE>
{
};

TEST_P(SimReboot, BootsWhatTheFlashHolds)
{
    const REBOOT_CASE& test = GetParam();
    const std::string sInstalled = DvkSimTestPattern(kFlashSize, 1),
                      sImage = DvkSimTestPattern(kFlashSize, 2);
    const std::string sKnown = DvkSimTestPattern(kFlashSize, 3);
    CSimTestFile installed(sInstalled), image(sImage), known(sKnown);
    CSimTestFile knownImage("");
    ASSERT_EQ(0, DvkRunProgram({DvkBinDir() + "/dvkimage", "pack", known.Path(), knownImage.Path(),
                                "--family", "X27", "--date", "07/04/2002"})
                     .nExitCode);
    CSimMachine machine({"--flash", installed.Path(), "--rom-date", kInstalledDate, "--cfg-skip",
                         "7", "--image", image.Path(), "--image-date", kImageDate, "--known-image",
                         knownImage.Path()});
    machine.WriteFile("image.raw", sImage);
    machine.WriteFile("half.raw",
                      sImage.substr(0, kFlashSize / 2) + sInstalled.substr(kFlashSize / 2));
    machine.WriteFile("known.raw", sKnown);
    machine.WriteFile("skipping.raw", sImage.substr(0, kFlashSize - 0x10000) +
                                          sInstalled.substr(kFlashSize - 0x10000));

    std::string sScript = ":";
    if (test.nPut == PUT_IMAGE)
        sScript = WriteFlash("/dvksim/image.raw");
    else if (test.nPut == PUT_KNOWN)
        sScript = WriteFlash("/dvksim/known.raw");
    else if (test.nPut == PUT_HALF_IMAGE)
        sScript = WriteFlash("/dvksim/half.raw");
    else if (test.nPut == PUT_SKIPPING)
        sScript = WriteFlash("/dvksim/skipping.raw");
    if (test.bReboot)
        sScript += " && /sbin/reboot";
    DVK_RUN_RESULT result = machine.Run({"/bin/sh", "-c", sScript});
    ASSERT_EQ(0, result.nExitCode) << result.sErr;

    EXPECT_EQ(test.szBios, BiosAsDmidecodeSees(machine));
    EXPECT_EQ(0, ShowLine(machine, "firmware in flash:").find(test.szFirmware))
        << ShowLine(machine, "firmware in flash:");
    DVK_RUN_RESULT next = machine.Run({"true"});
    if (test.bBricked)
    {
        EXPECT_EQ(125, next.nExitCode);
        EXPECT_EQ(0, next.sErr.find(kBricked)) << next.sErr;
        EXPECT_EQ(0, ShowLine(machine, "boot: bricked").find("boot: bricked"));
    }
    else
    {
        EXPECT_EQ(0, next.nExitCode) << next.sErr;
        EXPECT_EQ("boot: boots", ShowLine(machine, "boot:"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, SimReboot, ::testing::ValuesIn(REBOOT_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// An update killed half-way, then a reboot: the machine is bricked. A rescue run that
// restores the backup dvksetup made brings it back, reporting the installed firmware.
TEST(SimReboot, RescueRunRestoresABrickedMachine)
{
    const std::string sInstalled = DvkSimTestPattern(kFlashSize, 1),
                      sImage = DvkSimTestPattern(kFlashSize, 2);
    CSimTestFile installed(sInstalled), image(sImage);
    CSimMachine machine({"--flash", installed.Path(), "--rom-date", kInstalledDate, "--config",
                         "--image", image.Path(), "--image-date", kImageDate, "--fault",
                         "flash.delay_us=1"});
    const std::string sSetup = DvkBinDir() + "/dvksetup";
    DVK_RUN_RESULT cut = machine.Run(
        {"/bin/sh", "-c",
         sSetup + " --silent & pid=$!\n"
                  "while ! grep -q '^flash erase' /dvksim/journal; do sleep 0.01; done\n"
                  "sleep 0.2; kill -KILL $pid; wait $pid; /sbin/reboot"});
    ASSERT_EQ(0, cut.nExitCode) << cut.sErr;
    DVK_RUN_RESULT refused = machine.Run({sSetup, "--silent"});
    EXPECT_EQ(125, refused.nExitCode);
    EXPECT_EQ(0, refused.sErr.find(kBricked)) << refused.sErr;

    // The restore: the backup as the only image of the data directory, installed over the
    // firmware the tables still report.
    machine.WriteFile("faults", "");
    const std::string sBackup = machine.ReadFile("var/drovik/backup/DVKW1901.0AF");
    ASSERT_FALSE(sBackup.empty());
    machine.WriteFile("var/drovik/dvkw19.rom", sBackup);
    DVK_RUN_RESULT restore = machine.Run({sSetup, "--silent", "--force"}, {"--rescue"});
    EXPECT_EQ(2, restore.nExitCode) << restore.sErr;

    EXPECT_EQ("W19 v1.0|05/15/2000", BiosAsDmidecodeSees(machine));
    EXPECT_EQ("firmware in flash: \"W19 v1.0\" \"05/15/2000\" (installed)",
              ShowLine(machine, "firmware in flash:"));
    DVK_RUN_RESULT again = machine.Run({sSetup, "--silent"});
    EXPECT_EQ(0, again.nExitCode) << again.sErr; // the machine boots; the restored date stays
}

} // namespace
