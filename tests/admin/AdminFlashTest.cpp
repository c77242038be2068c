// dvksetup --verify, --image and --read on simulated servers: the flash against
// the image before and after an update and after a stuck bit, a backup
// restored with --image after a failed update, and the flash saved with --read
// read back with dvkimage unpack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "AdminMachine.h"
#include "RomkitFile.h"

using namespace dvkadmin;
namespace fs = std::filesystem;

namespace
{

const char kVerifySummary[] = R"PY(
import json, sys
d = json.load(sys.stdin)
assert d["schema"] == 1 and d["command"] == "verify", d
for k in ("image", "sectors", "equal", "problem", "exit_status"):
    assert k in d, k
print("exit=%d equal=%s" % (d["exit_status"], d["equal"]))
print("states=%s" % ",".join(s["flash"] for s in d["sectors"]))
print("problem=%s" % (d["problem"] or "-"))
)PY";

enum BEFORE_VERIFY
{
    NOTHING,                       // verify the server as it was made
    SILENT_UPDATE,                 // dvksetup --silent first
    SILENT_UPDATE_THEN_UNREADABLE, // the same, then the last sector made unreadable for the
                                   // verify
};

struct VERIFY_CASE
{
    const char* szName;
    const char* szImageDate;
    std::vector<std::string> initArgs;
    BEFORE_VERIFY nBefore;
    int nUpdateExit; // of the silent update, when there is one
    int nExit;
    const char* szStates; // per sector, from the JSON report
    const char* szLastLine;
};

const char kEqualLine[] = "The flash equals the image in every sector that is not skipped.";

// clang-format off
const VERIFY_CASE kVerifyCases[] = {
    {"OlderBeforeTheUpdate", "06/01/2001", {}, NOTHING, 0, 1,
     "differs,differs,differs,differs,differs,differs,differs,differs",
     "The flash does not equal the image in sectors 0, 1, 2, 3, 4, 5, 6, 7."},
    {"AfterTheUpdate", "06/01/2001", {}, SILENT_UPDATE, 2, 0,
     "equal,equal,equal,equal,equal,equal,equal,equal", kEqualLine},
    {"SkippedSectorAfterTheUpdate", "06/01/2001", {"--cfg-skip", "1"}, SILENT_UPDATE, 2, 0,
     "equal,skipped,equal,equal,equal,equal,equal,equal", kEqualLine},
    {"StuckBitAfterAFailedUpdate", "06/01/2001",
     {"--cfg-flash-driver", "dvkupdatefaultflash", "--fault",
      "update.silent_stuck_bit=0xFFFA1234:4"},
     SILENT_UPDATE, 1, 1, "equal,equal,differs,equal,equal,equal,equal,equal",
     "The flash does not equal the image in sector 2."},
    // A sector that cannot be read is not equal: exit 1, not a success.
    {"LastSectorUnreadable", "06/01/2001", {}, SILENT_UPDATE_THEN_UNREADABLE, 2, 1,
     "equal,equal,equal,equal,equal,equal,equal,unreadable",
     "The flash does not equal the image in sector 7."},
    {"CurrentImageNeverWritten", "05/15/2000", {}, NOTHING, 0, 1, "", ""},
};
// clang-format on

void PrintTo(const VERIFY_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class AdminVerifyTest : public ::testing::TestWithParam<VERIFY_CASE>
{
};

TEST_P(AdminVerifyTest, ComparesEverySector)
{
    const VERIFY_CASE& c = GetParam();
    CSimMachine machine(ServerArgs(c.szImageDate, c.initArgs));
    std::vector<std::string> verifyOpts;
    if (c.nBefore == SILENT_UPDATE || c.nBefore == SILENT_UPDATE_THEN_UNREADABLE)
    {
        DVK_RUN_RESULT update = RunSetup(machine, {"--silent"});
        ASSERT_EQ(c.nUpdateExit, update.nExitCode) << update.sErr;
    }
    if (c.nBefore == SILENT_UPDATE_THEN_UNREADABLE)
        verifyOpts = {"--setenv", "LD_PRELOAD=" + DvkLibDir() + "/libdvkunreadablememory.so",
                      "--setenv", "DVK_UNREADABLE_ADDRESS=FFFF8000"};
    const std::map<std::string, std::string> before = Snapshot(machine);

    DVK_RUN_RESULT text = RunSetup(machine, {"--verify"}, verifyOpts);
    EXPECT_EQ(c.nExit, text.nExitCode) << text.sErr;
    EXPECT_EQ("", text.sErr);
    if (*c.szLastLine != '\0')
    {
        EXPECT_NE(std::string::npos, text.sOut.find(std::string("\n") + c.szLastLine + "\n"))
            << text.sOut;
    }
    EXPECT_EQ(0u, text.sOut.rfind("Image: /var/drovik/dvkw19.rom\n", 0)) << text.sOut;

    DVK_RUN_RESULT json = RunSetup(machine, {"--verify", "--json"}, verifyOpts);
    EXPECT_EQ(c.nExit, json.nExitCode);
    DVK_RUN_RESULT summary = Python(kVerifySummary, json.sOut);
    ASSERT_EQ(0, summary.nExitCode) << summary.sErr << json.sOut;
    if (*c.szStates != '\0')
    {
        EXPECT_NE(std::string::npos,
                  summary.sOut.find(std::string("\nstates=") + c.szStates + "\n"))
            << summary.sOut;
    }
    EXPECT_NE(std::string::npos,
              summary.sOut.find("exit=" + std::to_string(c.nExit) +
                                (c.nExit == 0 ? " equal=True" : " equal=False")));
    EXPECT_TRUE(before == Snapshot(machine)) << "verify changed the machine";
}

INSTANTIATE_TEST_SUITE_P(Servers, AdminVerifyTest, ::testing::ValuesIn(kVerifyCases),
                         [](const ::testing::TestParamInfo<VERIFY_CASE>& info)
                         { return std::string(info.param.szName); });

// Verify with nothing to compare: no record, or no image. Exit 1 and the
// reason on standard error; the JSON report says the same.
TEST(AdminVerify, WithoutRecordOrImageFails)
{
    struct
    {
        std::vector<std::string> initArgs;
        const char* szProblem;
    } cases[] = {
        {{"--rom-name", "W19 v1.0", "--image", NewImagePath(), "--image-date", "06/01/2001"},
         "no usable configuration record for this machine (see --dry-run)"},
        {ServerArgs(nullptr, {}), "No compatible image found"},
    };
    for (const auto& row : cases)
    {
        CSimMachine machine(row.initArgs);
        DVK_RUN_RESULT text = RunSetup(machine, {"--verify"});
        EXPECT_EQ(1, text.nExitCode);
        EXPECT_EQ("", text.sOut);
        EXPECT_EQ(std::string("dvksetup: cannot verify: ") + row.szProblem + "\n", text.sErr);
        DVK_RUN_RESULT json = RunSetup(machine, {"--verify", "--json"});
        EXPECT_EQ(1, json.nExitCode);
        DVK_RUN_RESULT summary = Python(kVerifySummary, json.sOut);
        ASSERT_EQ(0, summary.nExitCode) << summary.sErr << json.sOut;
        EXPECT_NE(std::string::npos,
                  summary.sOut.find(std::string("\nproblem=") + row.szProblem + "\n"))
            << summary.sOut;
    }
}

// A failed update leaves the flash partly written; the backup it made first is
// installed again with --image and --force, the log names it, and the flash is
// the old one again.
TEST(AdminImage, RestoresTheBackupAfterAFailedUpdate)
{
    CSimMachine machine(
        ServerArgs("06/01/2001", {"--cfg-flash-driver", "dvkupdatefaultflash", "--fault",
                                  "update.silent_stuck_bit=0xFFFA1234:4"}));
    DVK_RUN_RESULT failed = RunSetup(machine, {"--silent"});
    ASSERT_EQ(1, failed.nExitCode) << failed.sErr;
    ASSERT_NE(OldFlash(), ReadFlash(machine)) << "the failed update wrote nothing";
    machine.WriteFile("faults", ""); // the part is mended
    const std::string sBackup = std::string("/var/drovik/backup/") + kBackupName;

    // The dry run names the backup as the image, from the option, not the search.
    DVK_RUN_RESULT dry = RunSetup(machine, {"--dry-run", "--force", "--image", sBackup});
    EXPECT_EQ(2, dry.nExitCode) << dry.sOut;
    EXPECT_NE(std::string::npos,
              dry.sOut.find("  named by --image; the data directory is not searched\n"));
    EXPECT_NE(std::string::npos, dry.sOut.find("  file:             " + sBackup + "\n"));

    // A relative name is taken from the working directory; the log gives it whole.
    DVK_RUN_RESULT restore =
        RunSetup(machine, {"--silent", "--force", "--image", std::string("backup/") + kBackupName},
                 {"--chdir", "/var/drovik"});
    EXPECT_EQ(2, restore.nExitCode) << restore.sErr;
    EXPECT_TRUE(OldFlash() == ReadFlash(machine)) << "the flash is not the backup";
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    EXPECT_NE(std::string::npos,
              sLog.find("New Version:\t05/15/2000\nImage File:\t" + sBackup + "\n"))
        << sLog;
    // The image of the data directory was not used, and only the --image run names a file.
    EXPECT_EQ(sLog.find("Image File:\t"), sLog.rfind("Image File:\t"));
    // The backup restored from is kept as it was (the partly written flash went beside
    // it), so the flash now verifies against it.
    DVK_RUN_RESULT verify = RunSetup(machine, {"--verify", "--image", sBackup});
    EXPECT_EQ(0, verify.nExitCode) << verify.sOut << verify.sErr;
}

// --image applies the image checks of the search's image: a file of another
// family is refused by verify, dry run and install alike; a missing file stops
// before anything happens.
TEST(AdminImage, ChecksTheNamedImage)
{
    CSimMachine machine(ServerArgs("06/01/2001", {}));
    machine.WriteFile("var/drovik/other/x27.rom", "");
    DVK_RUN_RESULT made = DvkRunProgram({DvkBinDir() + "/dvkimage", "pack", NewImagePath(),
                                         machine.Root() + "/var/drovik/other/x27.rom.new",
                                         "--family", "X27", "--date", "06/01/2001"});
    ASSERT_EQ(0, made.nExitCode) << made.sErr << made.sOut;
    fs::rename(machine.Root() + "/var/drovik/other/x27.rom.new",
               machine.Root() + "/var/drovik/other/x27.rom");
    const std::string sForeign = "/var/drovik/other/x27.rom";
    const char kNotCompatible[] = "The firmware image is not compativle with this system.";

    DVK_RUN_RESULT verify = RunSetup(machine, {"--verify", "--image", sForeign});
    EXPECT_EQ(1, verify.nExitCode);
    EXPECT_EQ(std::string("dvksetup: cannot verify: ") + kNotCompatible + "\n", verify.sErr);
    DVK_RUN_RESULT dry = RunSetup(machine, {"--dry-run", "--image", sForeign});
    EXPECT_EQ(1, dry.nExitCode);
    EXPECT_NE(std::string::npos,
              dry.sOut.find(std::string("  problem:          ") + kNotCompatible + "\n"));
    DVK_RUN_RESULT install = RunSetup(machine, {"--silent", "--image", sForeign});
    EXPECT_EQ(1, install.nExitCode);
    EXPECT_TRUE(OldFlash() == ReadFlash(machine));
    EXPECT_NE(std::string::npos,
              machine.ReadFile("var/log/dvksetup.log").find(std::string("\n") + kNotCompatible));

    const std::map<std::string, std::string> before = Snapshot(machine);
    DVK_RUN_RESULT missing = RunSetup(machine, {"--silent", "--image", "/var/drovik/none.rom"});
    EXPECT_EQ(1, missing.nExitCode);
    EXPECT_EQ("dvksetup: cannot use the image /var/drovik/none.rom: No such file or directory\n",
              missing.sErr);
    EXPECT_TRUE(before == Snapshot(machine));
}

// --read saves the flash in the backup's format: dvkimage unpack gives the
// flash back, the header is the backup's; an existing file is never replaced,
// and a failed read leaves nothing behind.
TEST(AdminRead, SavesTheFlashAsAnImage)
{
    CSimMachine machine(ServerArgs("06/01/2001", {}));
    const std::string sJournal = machine.Journal();
    DVK_RUN_RESULT read = RunSetup(machine, {"--read", "/var/drovik/saved.img"});
    ASSERT_EQ(0, read.nExitCode) << read.sErr;
    EXPECT_EQ("The flash was saved to /var/drovik/saved.img.\n", read.sOut);
    EXPECT_EQ(sJournal, machine.Journal());
    EXPECT_FALSE(fs::exists(machine.Root() + "/var/log/dvksetup.log"));

    const std::string sSaved = machine.Root() + "/var/drovik/saved.img";
    const std::string sRaw = machine.Root() + "/saved.raw";
    DVK_RUN_RESULT unpack = DvkRunProgram({DvkBinDir() + "/dvkimage", "unpack", sSaved, sRaw});
    ASSERT_EQ(0, unpack.nExitCode) << unpack.sErr;
    const std::string sUnpacked = machine.ReadFile("saved.raw");
    EXPECT_TRUE(sUnpacked == std::string(OldFlash().begin(), OldFlash().end()))
        << "the saved image is not the flash";

    const std::string sFile = machine.ReadFile("var/drovik/saved.img");
    ASSERT_GE(sFile.size(), sizeof(ROM_HEADER));
    ROM_HEADER header;
    memcpy(&header, sFile.data(), sizeof(header));
    const uint16_t nRomIndex = header.rom_index;
    const uint16_t nChunks = header.num_comp_files;
    const uint32_t nImageSize = header.image_size;
    EXPECT_EQ(0x10AF, nRomIndex);
    EXPECT_EQ(kSectors, nChunks);
    EXPECT_EQ(kRomSize, nImageSize);
    EXPECT_EQ("DVKW190", std::string(header.product_id, strnlen(header.product_id, 8)));
    EXPECT_EQ(kInstalledDate, std::string(header.rom_revision, strnlen(header.rom_revision, 40)));

    // Saved once, never replaced.
    DVK_RUN_RESULT again = RunSetup(machine, {"--read", "/var/drovik/saved.img"});
    EXPECT_EQ(1, again.nExitCode);
    EXPECT_EQ("dvksetup: /var/drovik/saved.img exists; it is not overwritten\n", again.sErr);
    EXPECT_TRUE(sFile == machine.ReadFile("var/drovik/saved.img"));

    // A folder that is not there: refused, and no temporary file is left.
    const std::map<std::string, std::string> before = Snapshot(machine);
    DVK_RUN_RESULT nowhere = RunSetup(machine, {"--read", "/var/drovik/none/saved.img"});
    EXPECT_EQ(1, nowhere.nExitCode);
    EXPECT_EQ(0u, nowhere.sErr.rfind("dvksetup: cannot read the flash: cannot create a file "
                                     "beside /var/drovik/none/saved.img: ",
                                     0))
        << nowhere.sErr;
    EXPECT_TRUE(before == Snapshot(machine));
}

} // namespace

namespace
{

// While another process holds the update lock, the commands that read the
// flash refuse at once with the lock's text and read nothing; the dry run says
// so and foretells the silent run's refusal.
TEST(AdminLock, CommandsThatReadTheFlashWaitForNoUpdate)
{
    CSimMachine machine(ServerArgs("06/01/2001", {}));
    const char kInProgress[] = "Another system firmware update is in progress.";
    struct
    {
        std::vector<std::string> args;
        std::string sErr;
        std::string sOutHas;
    } cases[] = {
        {{"--verify"}, std::string("dvksetup: cannot verify: ") + kInProgress + "\n", ""},
        {{"--read", "/var/drovik/saved.img"},
         std::string("dvksetup: cannot read the flash: ") + kInProgress + "\n",
         ""},
        {{"--dry-run"}, "", std::string("\nUpdate lock\n  not taken: ") + kInProgress + "\n"},
        {{"--dry-run"},
         "",
         std::string("\nDecision of a silent run\n  would fail: ") + kInProgress},
        {{"--silent"}, "", ""},
    };
    for (const auto& row : cases)
    {
        // flock(1) makes the lock file with the umask's mode; the lock is root's alone.
        std::string sCommand =
            "umask 077; flock -n /run/dvksetup.lock " + DvkBinDir() + "/dvksetup";
        for (const std::string& sArg : row.args)
            sCommand += " " + sArg;
        DVK_RUN_RESULT run = machine.Run({"/bin/sh", "-c", sCommand});
        EXPECT_EQ(1, run.nExitCode) << row.args[0] << run.sErr;
        EXPECT_EQ(row.sErr, run.sErr) << row.args[0];
        EXPECT_NE(std::string::npos, run.sOut.find(row.sOutHas)) << run.sOut;
        if (row.args[0] == "--dry-run")
        {
            EXPECT_EQ(std::string::npos, run.sOut.find("; the flash differs")) << run.sOut;
        }
    }
    EXPECT_FALSE(fs::exists(machine.Root() + "/var/drovik/saved.img"));
    EXPECT_TRUE(OldFlash() == ReadFlash(machine));
}

} // namespace

namespace
{

// Every option on every kind of server: what each ends with, and that none but
// --read (its own file) changes anything. --image naming the file the search
// finds gives the dry run the search's answer.
struct MATRIX_CASE
{
    const char* szName;
    const char* szImageDate; // null: no image
    std::vector<std::string> initArgs;
    bool bRecord;
    int nDryRun; // --dry-run, and --dry-run --image with the search's file
    int nVerify;
    int nRead;
};

const MATRIX_CASE kMatrix[] = {
    {"Older", "06/01/2001", {}, true, 2, 1, 0},
    {"Current", kInstalledDate, {}, true, 0, 1, 0},
    {"Newer", "01/01/2000", {}, true, 0, 1, 0},
    {"SkippedSector", "06/01/2001", {"--cfg-skip", "3"}, true, 2, 1, 0},
    {"NoImage", nullptr, {}, true, 1, 1, 0}, // the silent run says "No compatible image found"
    {"NoRecord", "06/01/2001", {}, false, 0, 1, 1},
    {"RecordOfAnotherFamily", "06/01/2001", {"--cfg-family", "X27"}, true, 0, 1, 1},
    {"InstalledBeforeTheMinimum", "06/01/2001", {"--cfg-min-target", "06/01/2000"}, true, 0, 1, 0},
    {"ImageBeforeTheMinimum", "06/01/2001", {"--cfg-min-source", "07/01/2001"}, true, 0, 1, 0},
};

void PrintTo(const MATRIX_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class AdminMatrixTest : public ::testing::TestWithParam<MATRIX_CASE>
{
};

TEST_P(AdminMatrixTest, EveryOption)
{
    const MATRIX_CASE& c = GetParam();
    std::vector<std::string> initArgs = ServerArgs(c.szImageDate, c.initArgs);
    if (!c.bRecord)
        initArgs.erase(std::find(initArgs.begin(), initArgs.end(), "--config"));
    CSimMachine machine(initArgs);
    const std::map<std::string, std::string> before = Snapshot(machine);

    EXPECT_EQ(0, RunSetup(machine, {"--help"}).nExitCode);
    EXPECT_EQ(0, RunSetup(machine, {"--version"}).nExitCode);
    EXPECT_EQ(1, RunSetup(machine, {"--bogus"}).nExitCode);
    EXPECT_EQ(c.nDryRun, RunSetup(machine, {"--dry-run"}).nExitCode);
    EXPECT_EQ(c.nDryRun, RunSetup(machine, {"--dry-run", "--json"}).nExitCode);
    if (c.szImageDate != nullptr)
    {
        EXPECT_EQ(c.nDryRun,
                  RunSetup(machine, {"--dry-run", "--image", "/var/drovik/dvkw19.rom"}).nExitCode);
    }
    EXPECT_EQ(c.nVerify, RunSetup(machine, {"--verify"}).nExitCode);
    EXPECT_EQ(c.nVerify, RunSetup(machine, {"--verify", "--json"}).nExitCode);
    EXPECT_TRUE(before == Snapshot(machine)) << "a read-only command changed the machine";

    DVK_RUN_RESULT read = RunSetup(machine, {"--read", "/var/drovik/saved.img"});
    EXPECT_EQ(c.nRead, read.nExitCode) << read.sErr;
    std::map<std::string, std::string> after = Snapshot(machine);
    EXPECT_EQ(c.nRead == 0, after.erase("var/drovik/saved.img") == 1);
    EXPECT_TRUE(before == after) << "--read changed more than its file";
}

INSTANTIATE_TEST_SUITE_P(Servers, AdminMatrixTest, ::testing::ValuesIn(kMatrix),
                         [](const ::testing::TestParamInfo<MATRIX_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
