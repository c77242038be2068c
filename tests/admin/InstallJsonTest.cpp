// dvksetup --json on an install session inside simulated servers: one JSON object on
// standard output (read back with Python's json module), the console's text on standard
// error, the exit status as without --json, and the result's members against what the
// server shows afterwards: the flash's SHA-256, the backup, the reboot in the journal.
#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "AdminMachine.h"
#include "SessionWatch.h"

using namespace dvkadmin;

namespace
{

// One line per member the test looks at; a second JSON value or text around it fails.
const char kInstallSummary[] = R"(
import json, sys
text = sys.stdin.read()
d, end = json.JSONDecoder().raw_decode(text)
assert text[end:].strip() == "", "more than one JSON object"
image = d["image"] or {}
print("schema", d["schema"], d["command"])
print("outcome", d["outcome"])
print("exit_status", d["exit_status"])
print("written", d["written"])
print("sha256", image.get("sha256"))
print("backup", (d["backup"] or {}).get("file"))
print("restore", d["restore_command"])
print("reboot", d["reboot"]["needed"], d["reboot"]["started"])
print("held_signal", d["held_signal"])
print("message", d["message"])
sectors = d["sectors"]
if sectors is not None:
    print("counts", sectors["erased"], sectors["programmed"], sectors["unchanged"])
backup = d["backup"]
if backup is not None:
    print("backup_taken", backup["taken"], backup["reason"])
)";

enum FLASH_AFTER
{
    FLASH_UNCHANGED,
    FLASH_IMAGE, // the flash holds the image: its SHA-256 is the result's
    FLASH_OTHER, // partly written
};

// How dvksetup runs.
enum RUN_KIND
{
    RUN_PLAIN,
    RUN_LOCK_HELD, // flock(1) holds the update lock meanwhile
    RUN_SIGNAL,    // SIGTERM arrives while the flash is paused, under update_signal_probe
    // A silent run failed first (the row's stuck bit), the part was mended and the backup
    // folder made 0300: root inside the simulated server opens the backup the failed run
    // wrote but can list the folder no more, so no new backup can be written.
    RUN_AFTER_A_FAILED_UPDATE_NO_BACKUP,
};

struct INSTALL_JSON_CASE
{
    const char* szName;
    const char* szImageDate; // null: no image
    std::vector<std::string> initMore;
    std::vector<std::string> args;
    std::string sStdin;
    RUN_KIND nRun;
    int nExit;
    const char* szOutcome;
    bool bWritten;
    FLASH_AFTER nFlash;
    bool bRestore; // a restore command is given
    const char* szReboot;
    const char* szMessage; // "None" for null
    // The sectors' erase, program and unchanged counts, and the backup's taken and reason
    // members, as the summary prints them; null: not looked at.
    const char* szCounts = nullptr;
    const char* szBackupTaken = nullptr;
};

const std::vector<std::string> kStuck = {"--cfg-flash-driver", "dvkupdatefaultflash", "--fault",
                                         "update.silent_stuck_bit=0xFFFA1234:4"};

const std::string kOwnBackup = std::string("/var/drovik/backup/") + kBackupName;

const std::vector<std::string> kPaused = {"--cfg-flash-driver", "dvkupdatefaultflash", "--fault",
                                          "update.pause_before_program=0xFFF80000"};

// clang-format off
const INSTALL_JSON_CASE kCases[] = {
    {"InstalledNoReboot", "06/01/2001", {}, {"-s", "--no-reboot", "--json"}, "", RUN_PLAIN,
     2, "installed", true, FLASH_IMAGE, false, "True False", "None"},
    {"InstalledRebootStarted", "06/01/2001", {}, {"-s", "--json"}, "", RUN_PLAIN,
     2, "installed", true, FLASH_IMAGE, false, "True True", "None", "8 8 0", "True None"},
    // Every sector of the old flash differs from the image: all are written.
    {"InstalledOnlyChanged", "06/01/2001", {}, {"-s", "--no-reboot", "--only-changed", "--json"},
     "", RUN_PLAIN, 2, "installed", true, FLASH_IMAGE, false, "True False", "None", "8 8 0",
     "True None"},
    {"InstalledWithoutBackup", "06/01/2001", {}, {"-s", "--no-reboot", "--no-backup", "--json"},
     "", RUN_PLAIN, 2, "installed", true, FLASH_IMAGE, false, "True False", "None", "8 8 0",
     "False --no-backup"},
    {"InstalledInteractively", "06/01/2001", {}, {"--json", "--no-reboot"}, "y\n", RUN_PLAIN,
     2, "installed", true, FLASH_IMAGE, false, "True False", "None"},
    {"UpToDate", "05/15/2000", {}, {"-s", "--no-reboot", "--json"}, "", RUN_PLAIN,
     0, "up-to-date", false, FLASH_UNCHANGED, false, "False False", "None"},
    {"Declined", "06/01/2001", {}, {"--json"}, "n\n", RUN_PLAIN,
     0, "declined", false, FLASH_UNCHANGED, false, "False False", "None"},
    {"FailedWithRestoreCommand", "06/01/2001", kStuck, {"-s", "--no-reboot", "--json"}, "",
     RUN_PLAIN, 1, "failed", true, FLASH_OTHER, true, "False False",
     "An attempt to erase and reprogram the system firmware failed."},
    {"NoImage", nullptr, {}, {"-s", "--no-reboot", "--json"}, "", RUN_PLAIN,
     1, "no-image", false, FLASH_UNCHANGED, false, "False False", "No compatible image found"},
    {"Busy", "06/01/2001", {}, {"-s", "--no-reboot", "--json"}, "", RUN_LOCK_HELD,
     1, "busy", false, FLASH_UNCHANGED, false, "False False",
     "Another system firmware update is in progress."},
    // The signal waits until the update is complete, then ends the session: no reboot.
    {"SignalHeld", "06/01/2001", kPaused, {"-s", "--json"}, "", RUN_SIGNAL,
     143, "interrupted", true, FLASH_IMAGE, false, "True False", "None"},
    // This machine's backup restored over the flash the failed update left: no new backup,
    // and the result says why.
    {"RestoredOwnBackupWithoutABackup", "06/01/2001", kStuck,
     {"-s", "--no-reboot", "--json", "--image", kOwnBackup, "-f"}, "",
     RUN_AFTER_A_FAILED_UPDATE_NO_BACKUP, 2, "installed", true, FLASH_IMAGE, false, "True False",
     "None", "8 8 0", "False restoring-own-backup"},
};
// clang-format on

void PrintTo(const INSTALL_JSON_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::string Sha256(const std::vector<unsigned char>& data)
{
    unsigned char abyDigest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(abyDigest, data.data(), data.size());
    return DvkSha256Hex(abyDigest);
}

// The value of the summary's line sKey.
std::string Field(const std::string& sSummary, const std::string& sKey)
{
    const std::string sStart = sKey + " ";
    size_t n = sSummary.rfind("\n" + sStart);
    n = sSummary.compare(0, sStart.size(), sStart) == 0 ? 0 : (n == std::string::npos ? n : n + 1);
    if (n == std::string::npos)
        return "<missing>";
    const size_t nEnd = sSummary.find('\n', n);
    return sSummary.substr(n + sStart.size(), nEnd - n - sStart.size());
}

class InstallJsonTest : public ::testing::TestWithParam<INSTALL_JSON_CASE>
{
};

TEST_P(InstallJsonTest, ResultMatchesTheServer)
{
    const INSTALL_JSON_CASE& c = GetParam();
    CSimMachine machine(ServerArgs(c.szImageDate, c.initMore));
    DVK_RUN_RESULT run;
    if (c.nRun == RUN_LOCK_HELD)
    {
        // flock(1) holds the lock (made root's alone by the umask) while dvksetup runs.
        std::vector<std::string> cmd = {"/bin/sh", "-c",
                                        "umask 077; exec flock -n /run/dvksetup.lock \"$@\"", "sh",
                                        DvkBinDir() + "/dvksetup"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        run = machine.Run(cmd, {}, c.sStdin);
    }
    else if (c.nRun == RUN_SIGNAL)
    {
        std::vector<std::string> cmd = {DvkBinDir() + "/update_signal_probe", "process",
                                        std::to_string(SIGTERM), "--", DvkBinDir() + "/dvksetup"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        run = machine.Run(cmd, {}, c.sStdin);
    }
    else
    {
        if (c.nRun == RUN_AFTER_A_FAILED_UPDATE_NO_BACKUP)
        {
            ASSERT_EQ(1, RunSetup(machine, {"--silent"}).nExitCode);
            machine.WriteFile("faults", "");
            ASSERT_EQ(0, chmod((machine.Root() + "/var/drovik/backup").c_str(), 0300));
        }
        run = RunSetup(machine, c.args, {}, c.sStdin);
    }

    EXPECT_EQ(c.nExit, run.nExitCode) << run.sErr;
    DVK_RUN_RESULT summary = Python(kInstallSummary, run.sOut);
    ASSERT_EQ(0, summary.nExitCode) << summary.sErr << run.sOut;
    const std::string& s = summary.sOut;
    EXPECT_EQ("1 install", Field(s, "schema"));
    EXPECT_EQ(c.szOutcome, Field(s, "outcome")) << run.sOut;
    EXPECT_EQ(std::to_string(c.nExit), Field(s, "exit_status"));
    EXPECT_EQ(c.bWritten ? "True" : "False", Field(s, "written")) << run.sOut;
    EXPECT_EQ(c.szReboot, Field(s, "reboot")) << run.sOut;
    EXPECT_EQ(c.nRun == RUN_SIGNAL ? std::to_string(SIGTERM) : "None", Field(s, "held_signal"));
    EXPECT_EQ(c.szMessage, Field(s, "message")) << run.sOut;
    if (c.szCounts != nullptr)
    {
        EXPECT_EQ(c.szCounts, Field(s, "counts")) << run.sOut;
    }
    if (c.szBackupTaken != nullptr)
    {
        EXPECT_EQ(c.szBackupTaken, Field(s, "backup_taken")) << run.sOut;
    }

    const std::vector<unsigned char> flash = ReadFlash(machine);
    const std::string sImageSha = Field(s, "sha256");
    if (c.nFlash == FLASH_IMAGE)
    {
        EXPECT_EQ(Sha256(flash), sImageSha);
    }
    else if (c.nFlash == FLASH_UNCHANGED)
    {
        EXPECT_TRUE(flash == OldFlash()) << "the flash was changed";
    }
    else
    {
        EXPECT_NE(Sha256(flash), sImageSha);
        EXPECT_FALSE(flash == OldFlash());
    }
    // The image is named by the SHA-256 of what it writes, whatever the outcome.
    if (c.szImageDate != nullptr)
    {
        EXPECT_EQ(64u, sImageSha.size()) << run.sOut;
    }
    const std::string sBackup = Field(s, "backup");
    if (c.bRestore)
    {
        EXPECT_EQ("dvksetup --image " + sBackup + " --force --only-changed", Field(s, "restore"));
        EXPECT_NE("None", sBackup);
    }
    else
    {
        EXPECT_EQ("None", Field(s, "restore"));
    }
    const bool bRebooted = machine.Journal().find("reboot") != std::string::npos;
    EXPECT_EQ(std::string(c.szReboot) == "True True", bRebooted) << machine.Journal();
    // The console's text went to standard error.
    if (c.nExit == 2 && c.sStdin.empty())
    {
        EXPECT_EQ(std::string::npos, run.sOut.find("Installation")) << run.sOut;
    }
    if (!c.sStdin.empty())
    {
        EXPECT_NE(std::string::npos, run.sErr.find("Do you want to install")) << run.sErr;
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, InstallJsonTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<INSTALL_JSON_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
