// dvksetup --dry-run, with and without --json, on servers of every kind: older,
// current and newer firmware, each refusal reason of the support check, no
// image, a skipped sector, images the update refuses, a driver without its
// entry points, this machine's backup restored over a flash that a failed update left,
// as the update history records it or not. Each row checks the report, that nothing of the machine
// changed, and that a silent run made right after agrees with the dry run: the
// decision, the image and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "AdminMachine.h"
#include "ConfigRecord.h"
#include "TestFiles.h"

using namespace dvkadmin;
namespace fs = std::filesystem;

namespace
{

// Reads the JSON report with Python's json module and prints one fact a line;
// fails on a document that does not parse or lacks a documented member.
const char kSummary[] = R"PY(
import json, sys
d = json.load(sys.stdin)
assert d["schema"] == 1 and d["command"] == "dry-run", d
for k in ("machine", "record", "checks", "supported", "image", "versions", "install_state",
          "sectors", "backup", "drivers", "lock", "log", "decision", "exit_status", "history"):
    assert k in d, k
assert d["backup"] is None or "not_needed" in d["backup"], d["backup"]
hist = d["history"] or {}
for k in ("rom_name", "rom_date", "rom_family", "product", "smbios_source"):
    assert k in d["machine"], k
for c in d["checks"]:
    assert set(c) == {"name", "made", "pass", "reason"}, c
img = d["image"] or {}
print("exit=%d" % d["exit_status"])
print("result=%s" % d["decision"]["result"])
print("state=%s" % d["install_state"]["name"])
print("record=%s" % d["record"]["status"])
print("failed=%s" % ",".join(c["name"] for c in d["checks"] if c["made"] and not c["pass"]))
print("unmade=%s" % ",".join(c["name"] for c in d["checks"] if not c["made"]))
print("image=%s" % (img.get("file") or "-"))
print("problem=%s" % (img.get("problem") or "-"))
print("passed=%s" % ",".join(p["name"] for p in img.get("passed_over", [])))
print("skipped=%s" % ",".join(str(s["sector"]) for s in d["sectors"] if s["action"] == "skip"))
print("differs=%d" % sum(1 for s in d["sectors"] if s["flash"] == "differs"))
print("backup=%s" % ((d["backup"] or {}).get("file") or "-"))
print("drivers=%s" % ",".join("%s:%s" % (x["role"], x["loads"] and all(x["exports"].values()))
                              for x in d["drivers"]))
print("product=%s" % d["machine"]["product"])
print("log=%s" % d["log"]["writable"])
print("smbios=%s" % d["machine"]["smbios_source"])
print("message=%s" % (d["install_state"]["message"] or "-"))
print("new=%s" % d["versions"]["image"])
print("to_write=%s" % d["sectors_to_write"])
print("keep=%s" % ",".join(str(s["sector"]) for s in d["sectors"] if s["action"] == "keep"))
print("only_changed=%s" % d["decision"]["only_changed"])
print("not_needed=%s" % ("yes" if (d["backup"] or {}).get("not_needed") else "no"))
print("left_partly=%s" % hist.get("left_partly_written", "-"))
print("history_notes=%d" % len(hist.get("notes", [])))
)PY";

// What a silent session's log (or console) says it decided: "install" (and it installed),
// "fail" (no log, no image, or the install failed), "nothing" (no install was run); "?"
// for none of these.
std::string SilentDecision(const std::string& sLog, const std::string& sConsole)
{
    if (sConsole.find("Error opening log file\n") != std::string::npos)
        return "fail";
    if (sLog.find("Installation was completed successfully.\n") != std::string::npos)
        return "install";
    if (sLog.find("The installation procedure did not complete successully.") !=
            std::string::npos ||
        sLog.find("\nNo compatible image found\n") != std::string::npos)
        return "fail";
    if (sLog.find("No installation performed because the software is up to date.\n") !=
        std::string::npos)
        return "nothing";
    return "?";
}

// The value of "key=" in the summary's lines, or "?".
std::string Fact(const std::string& sSummary, const std::string& sKey)
{
    const std::string sLine = "\n" + sKey + "=";
    const size_t nAt = ("\n" + sSummary).find(sLine);
    if (nAt == std::string::npos)
        return "?";
    const size_t nStart = nAt + sLine.size() - 1;
    return sSummary.substr(nStart, sSummary.find('\n', nStart) - nStart);
}

enum TWEAK
{
    TWEAK_NONE,
    TWEAK_DAMAGED_RECORD, // one byte of the record changed: the checksum fails
    TWEAK_SECOND_IMAGE,   // a second image that fits the pattern but sorts later, a file
                          // that does not fit, and the backup folder
    TWEAK_LOG_READ_ONLY,  // the log folder cannot be written: no session gets far
    // The record rewritten with another flash base (dvksim and dvkcfg write none such):
    TWEAK_WINDOW_PAST_4GIB,  // 0xFFFF0000, so that the window's 512 KiB run past 4 GiB
    TWEAK_SECTORS_UNALIGNED, // 0xFFF7F800, so that no sector starts on a page
    // The update history as the update cannot write it: no attempt can be recorded.
    TWEAK_HISTORY_WRITE_ONLY,             // an empty history of mode 0200: nor read either
    TWEAK_HISTORY_FOLDER_OF_ANOTHER_USER, // the history's folder owned by user 1000
    // A silent run of the row's stuck-bit driver failed first: the flash is partly written,
    // its backup of the old firmware and the update history's record of the failure are
    // there; then the part is mended and the log removed.
    TWEAK_AFTER_A_FAILED_UPDATE,
    // The same, and the backup folder made 0300: root inside the simulated server (no
    // capabilities) opens the files in it but cannot list it, so no backup is written.
    TWEAK_AFTER_A_FAILED_UPDATE_NO_BACKUP,
    // ... and the history's last line (the completion) removed, as a power loss leaves it.
    TWEAK_AFTER_AN_UNFINISHED_UPDATE_NO_BACKUP,
    // ... and the history removed: nothing is recorded of the flash.
    TWEAK_AFTER_AN_UNRECORDED_UPDATE_NO_BACKUP,
    // ... and the history made 0200: it cannot be read, and counts as empty.
    TWEAK_AFTER_A_FAILED_UPDATE_UNREADABLE_HISTORY_NO_BACKUP,
};

struct DRY_RUN_CASE
{
    const char* szName;
    const char* szImageDate; // null: no image
    std::vector<std::string> initArgs;
    TWEAK nTweak;
    std::vector<std::string> args; // beside --dry-run (and --silent for the run after)
    int nExit;
    // Facts of the JSON summary, "key=value" lines that must all be there.
    std::vector<std::string> facts;
    std::string sTextLine; // a line of the text report
};

const std::string kImage = "image=/var/drovik/dvkw19.rom";
const std::string kAllChecksPass = "failed=";
const std::string kDriversLoad = "drivers=flash:True,rom:True";
// A flash driver whose part fails a silent update with a stuck bit in sector 2.
const std::vector<std::string> kFailingPart = {"--cfg-flash-driver", "dvkupdatefaultflash",
                                               "--fault", "update.silent_stuck_bit=0xFFFA1234:4"};
// The failed update's backup of the old firmware, restored.
const std::string kOwnBackup = "/var/drovik/backup/DVKW1901.0AF";
const std::vector<std::string> kRestoreOwnBackup = {"--image", kOwnBackup, "-f"};
const std::string kNotNeeded = "No backup of the flash is needed: it was left by an update that "
                               "failed or did not finish, and " +
                               kOwnBackup +
                               ", a backup of this machine, is the firmware being restored.";
const std::string kNoBackupPossible = "/var/drovik/backup: Permission denied";

// clang-format off
const DRY_RUN_CASE kCases[] = {
    {"Older", "06/01/2001", {}, TWEAK_NONE, {}, 2,
     {"result=install", "state=older", kAllChecksPass, "unmade=", kImage, "problem=-",
      "skipped=", "differs=8", "backup=/var/drovik/backup/DVKW1901.0AF", kDriversLoad,
      "product=Server", "record=sound", "log=True", "smbios=smbios-entry-32", "to_write=8",
      "keep=", "only_changed=False"},
     "  install: the installed firmware is older than the image"},
    // The same server when its firmware publishes the SMBIOS tables in the other ways.
    {"OlderEntry64", "06/01/2001", {"--smbios-entry", "64"}, TWEAK_NONE, {}, 2,
     {"result=install", "state=older", kAllChecksPass, "smbios=smbios-entry-64",
      "backup=/var/drovik/backup/DVKW1901.0AF"},
     "  SMBIOS source:    smbios-entry-64"},
    {"OlderSysfs", "06/01/2001", {"--smbios-entry", "sysfs"}, TWEAK_NONE, {}, 2,
     {"result=install", "state=older", kAllChecksPass, "smbios=sysfs",
      "backup=/var/drovik/backup/DVKW1901.0AF"},
     "  SMBIOS source:    sysfs"},
    {"OlderForced", "06/01/2001", {}, TWEAK_NONE, {"--force"}, 2,
     {"result=install", "state=older"}, "Decision of a silent run with -f"},
    {"Current", kInstalledDate, {}, TWEAK_NONE, {}, 0,
     {"result=nothing", "state=current", kAllChecksPass, kImage},
     "  nothing to install: the installed firmware is current and -f is not given"},
    {"CurrentForced", kInstalledDate, {}, TWEAK_NONE, {"-f"}, 2,
     {"result=install", "state=current"}, "  install: -f is given"},
    {"Newer", "01/01/2000", {}, TWEAK_NONE, {}, 0,
     {"result=nothing", "state=newer", kAllChecksPass}, "  image:            01/01/2000"},
    {"NewerForced", "01/01/2000", {}, TWEAK_NONE, {"--force"}, 2,
     {"result=install", "state=newer"}, "  install state:    newer (3)"},
    // Each reason of "The software is not supported for installation on this system."
    {"NoRecord", "06/01/2001", {"--no-config-placeholder"}, TWEAK_NONE, {"--force"}, 0,
     {"result=nothing", "state=not-supported", "record=missing", "failed=record",
      "unmade=window,family,kernel,image-date,installed-date", "image=-"},
     "  FAIL  record          /var/drovik/DVKSFW19.CFG: cannot be opened: No such file or "
     "directory"},
    {"DamagedRecord", "06/01/2001", {}, TWEAK_DAMAGED_RECORD, {"--force"}, 0,
     {"result=nothing", "state=not-supported", "record=bad-checksum", "failed=record"},
     "  status:           checksum mismatch"},
    {"RecordOfAnotherFamily", "06/01/2001", {"--cfg-family", "X27"}, TWEAK_NONE, {"--force"}, 0,
     {"result=nothing", "state=not-supported", "record=sound", "failed=family",
      "unmade=kernel,image-date,installed-date"},
     "  FAIL  family          the record is for the ROM family 'X27', the machine's is 'W19'"},
    {"InstalledBeforeTheMinimum", "06/01/2001", {"--cfg-min-target", "06/01/2000"}, TWEAK_NONE,
     {"--force"}, 0,
     {"result=nothing", "state=not-supported", "failed=installed-date",
      "message=System Firmware version 06/01/2000 or later is required to perform a firmware "
      "update using this component."},
     "  FAIL  installed-date  the installed date 05/15/2000 is before the oldest allowed "
     "installed date 06/01/2000"},
    {"ImageBeforeTheMinimum", "06/01/2001", {"--cfg-min-source", "07/01/2001"}, TWEAK_NONE,
     {"--force"}, 0,
     {"result=nothing", "state=not-supported", "failed=image-date",
      "message=Updating to a system firmware version prior to 07/01/2001 is not allowed on this "
      "system."},
     "  FAIL  image-date      the image date 06/01/2001 is before the oldest allowed image date "
     "07/01/2001"},
    {"WindowPast4GiB", "06/01/2001", {}, TWEAK_WINDOW_PAST_4GIB, {"--force"}, 0,
     {"result=nothing", "state=not-supported", "record=sound", "failed=window",
      "unmade=kernel,image-date,installed-date"},
     "  FAIL  window          the flash window 0xFFFF0000 runs past 4 GiB"},
    {"SectorsNotOnAPage", "06/01/2001", {}, TWEAK_SECTORS_UNALIGNED, {"--force"}, 0,
     {"result=nothing", "state=not-supported", "record=sound", "failed=kernel", "unmade=",
      "message=Linux kernel version not supported."},
     "  FAIL  kernel          the kernel cannot map a sector that is not skipped through "
     "/dev/mem: Linux kernel version not supported."},
    {"NoImageWithAnImageMinimum", nullptr, {"--cfg-min-source", "01/01/2000"}, TWEAK_NONE, {}, 0,
     {"result=nothing", "state=not-supported", "failed=image-date", "image=-",
      "problem=No compatible image found"},
     "  file:             (none)"},
    // No image: a silent run says so and fails before anything, forced or not.
    {"NoImage", nullptr, {}, TWEAK_NONE, {}, 1,
     {"result=fail", "state=newer", kAllChecksPass, "image=-",
      "problem=No compatible image found"},
     "  would fail: No compatible image found"},
    {"NoImageForced", nullptr, {}, TWEAK_NONE, {"--force"}, 1,
     {"result=fail", "image=-"}, "  would fail: No compatible image found"},
    {"SkippedSector", "06/01/2001", {"--cfg-skip", "1,5"}, TWEAK_NONE, {}, 2,
     {"result=install", "skipped=1,5", "differs=6"},
     "  sector 1 at 0xFFF90000: skipped, left as it is"},
    // With --only-changed the sectors that hold the image already are left as they are,
    // and the count says so; without it every sector not skipped is written.
    {"OnlyChangedFlashHoldsTheImage", nullptr, {"--image", "OLD", "--image-date", "06/01/2001"},
     TWEAK_NONE, {"--only-changed"}, 2,
     {"result=install", "to_write=0", "keep=0,1,2,3,4,5,6,7", "only_changed=True"},
     "  sector 0 at 0xFFF80000: left as it is; the flash equals the image already"},
    {"FlashHoldsTheImageWithoutTheOption", nullptr,
     {"--image", "OLD", "--image-date", "06/01/2001"}, TWEAK_NONE, {}, 2,
     {"result=install", "to_write=8", "keep=", "only_changed=False"},
     "  sectors to write: 8 of 8 (with --only-changed: 0)"},
    {"OnlyChangedWithSkippedSectors", "06/01/2001", {"--cfg-skip", "1,5"}, TWEAK_NONE,
     {"--only-changed"}, 2, {"result=install", "skipped=1,5", "to_write=6", "keep="},
     "  sectors to write: 6 of 8 (--only-changed: those that differ from the image)"},
    {"SecondImagePassedOver", "06/01/2001", {}, TWEAK_SECOND_IMAGE, {}, 2,
     {"result=install", kImage, "passed=DVKSFW19.CFG,dvkw19z.rom,readme"},
     "  passed over:      dvkw19z.rom: fits, but 'dvkw19.rom' sorts first"},
    {"ForeignImage", "06/01/2001", {"--image-family", "X19", "--image-name", "dvkw19.rom"},
     TWEAK_NONE, {}, 1,
     {"result=fail", kImage, "problem=The firmware image is not compativle with this system."},
     "  for this family:  no"},
    {"ShortImage", nullptr, {"--image", "SHORT", "--image-date", "06/01/2001"}, TWEAK_NONE, {}, 1,
     {"result=fail",
      "problem=The firmware image is corrupt or could not be decompressed successfully."},
     "  decompressed:     262144 bytes, the ROM has 524288: does not fit"},
    {"RomDriverWithoutItsEntryPoints", "06/01/2001", {"--cfg-rom-driver", "dvksimflash"},
     TWEAK_NONE, {}, 1,
     {"result=fail", "drivers=flash:True,rom:False"},
     "  rom   libdvksimflash.so: loads, GetROMProperties MISSING, LockROM MISSING, UnlockROM "
     "MISSING"},
    {"MissingFlashDriver", "06/01/2001", {"--cfg-flash-driver", "dvknosuchdriver"}, TWEAK_NONE,
     {}, 1, {"result=fail", "drivers=flash:False,rom:True"}, "  flash libdvknosuchdriver.so: does not load: "},
    {"LogCannotBeOpened", "06/01/2001", {}, TWEAK_LOG_READ_ONLY, {}, 1,
     {"result=fail", "state=older", "log=False"},
     "  /var/log/dvksetup.log: cannot be opened: cannot be created: Permission denied"},
    // A byte that is not UTF-8 reads as U+FFFD, a control byte as itself.
    {"ProductNameThatIsNotUtf8", "06/01/2001", {"--product", "caf\xe9\x01 \xc3\xa9"},
     TWEAK_NONE, {}, 2, {"product=caf\xef\xbf\xbd\x01 \xc3\xa9"}, "  product:          caf"},
    // The text report shows a firmware text as the console does (a control character as
    // '?'); the JSON report keeps it exact, escaped.
    {"ProductNameThatNeedsEscaping", "06/01/2001", {"--product", "Q\"uo\\te\tname"}, TWEAK_NONE,
     {}, 2, {"result=install", "product=Q\"uo\\te\tname"}, "  product:          Q\"uo\\te?name"},
    {"ProductNameWithATerminalSequence", "06/01/2001", {"--product", "\x1b[2J\x1b]0;owned\x07x"},
     TWEAK_NONE, {}, 2, {"result=install", "product=\x1b[2J\x1b]0;owned\x07x"},
     "  product:          ?[2J?]0;owned?x\n"},
    {"RecordProductWithATerminalSequence", "06/01/2001", {"--cfg-product", "W19\x1b[31m red"},
     TWEAK_NONE, {}, 2, {"result=install"}, "  product name:     W19?[31m red\n"},
    // No update starts that cannot record its attempt in the history.
    {"HistoryThatCannotBeOpened", "06/01/2001", {}, TWEAK_HISTORY_WRITE_ONLY, {}, 1,
     {"result=fail", "left_partly=False", "history_notes=1"},
     "  would fail: the attempt could not be recorded in the update history: The history "
     "/var/lib/dvksetup/history could not be opened: Permission denied"},
    {"HistoryFolderOfAnotherUser", "06/01/2001", {}, TWEAK_HISTORY_FOLDER_OF_ANOTHER_USER, {}, 1,
     {"result=fail", "history_notes=0"},
     "  the attempt:      cannot be recorded: The history folder /var/lib/dvksetup is not owned "
     "by root."},
    // This machine's backup restored over the flash a failed update left: the update backs
    // that flash up beside it when it can, and goes on without a backup when it cannot.
    {"OwnBackupOverAFailedUpdatesFlash", "06/01/2001", kFailingPart, TWEAK_AFTER_A_FAILED_UPDATE,
     kRestoreOwnBackup, 2,
     {"result=install", "image=" + kOwnBackup, "backup=" + kOwnBackup + ".1", "not_needed=yes",
      "left_partly=True", "history_notes=0"},
     "  when it cannot be written, the update goes on without it: " + kNotNeeded},
    {"OwnBackupOverAFailedUpdatesFlashNoBackupPossible", "06/01/2001", kFailingPart,
     TWEAK_AFTER_A_FAILED_UPDATE_NO_BACKUP, kRestoreOwnBackup, 2,
     {"result=install", "image=" + kOwnBackup, "backup=-", "not_needed=yes", "left_partly=True"},
     "  the update goes on without one: " + kNotNeeded},
    {"OwnBackupOverAnUnfinishedUpdatesFlashNoBackupPossible", "06/01/2001", kFailingPart,
     TWEAK_AFTER_AN_UNFINISHED_UPDATE_NO_BACKUP, kRestoreOwnBackup, 2,
     {"result=install", "backup=-", "not_needed=yes", "left_partly=True", "history_notes=1"},
     "  An earlier update of the system firmware, started "},
    // Without the history's word the flash may be the firmware as it was: it needs a backup.
    {"OwnBackupOverAnUnrecordedFlashNoBackupPossible", "06/01/2001", kFailingPart,
     TWEAK_AFTER_AN_UNRECORDED_UPDATE_NO_BACKUP, kRestoreOwnBackup, 1,
     {"result=fail", "backup=-", "not_needed=no", "left_partly=False", "history_notes=0"},
     "  would fail: no sound backup of the system firmware exists (" + kNoBackupPossible + ")"},
    {"OwnBackupWithAnUnreadableHistoryNoBackupPossible", "06/01/2001", kFailingPart,
     TWEAK_AFTER_A_FAILED_UPDATE_UNREADABLE_HISTORY_NO_BACKUP, kRestoreOwnBackup, 1,
     {"result=fail", "backup=-", "not_needed=no", "left_partly=False", "history_notes=1"},
     "  The update history /var/lib/dvksetup/history: The history /var/lib/dvksetup/history "
     "could not be opened: Permission denied."},
};
// clang-format on

void PrintTo(const DRY_RUN_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::vector<std::string> InitArgs(const DRY_RUN_CASE& c)
{
    std::vector<std::string> more;
    bool bConfig = true;
    for (const std::string& sArg : c.initArgs)
    {
        if (sArg == "--no-config-placeholder")
            bConfig = false;
        else
            more.push_back(sArg == "SHORT" ? ShortImagePath()
                           : sArg == "OLD" ? OldFlashPath()
                                           : sArg);
    }
    std::vector<std::string> args = ServerArgs(c.szImageDate, more);
    if (!bConfig)
        args.erase(std::find(args.begin(), args.end(), "--config"));
    return args;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The machine as a failed update leaves it (the TWEAK_AFTER_* rows).
void FailAnUpdate(const CSimMachine& machine, TWEAK nTweak)
{
    DVK_RUN_RESULT failed = RunSetup(machine, {"--silent"});
    ASSERT_EQ(1, failed.nExitCode) << failed.sOut << failed.sErr;
    ASSERT_TRUE(ReadFlash(machine) != OldFlash()) << "the failed update wrote nothing";
    machine.WriteFile("faults", "");
    ASSERT_TRUE(fs::remove(machine.Root() + "/var/log/dvksetup.log"));
    const std::string sHistory = machine.Root() + "/var/lib/dvksetup/history";
    ASSERT_TRUE(fs::is_regular_file(sHistory));
    if (nTweak == TWEAK_AFTER_A_FAILED_UPDATE)
        return;
    ASSERT_EQ(0, chmod((machine.Root() + "/var/drovik/backup").c_str(), 0300));
    if (nTweak == TWEAK_AFTER_AN_UNFINISHED_UPDATE_NO_BACKUP)
    {
        std::string sLines = machine.ReadFile("var/lib/dvksetup/history");
        ASSERT_EQ('\n', sLines.back());
        const size_t nLast = sLines.rfind('\n', sLines.size() - 2);
        ASSERT_NE(std::string::npos, nLast) << sLines;
        sLines.resize(nLast + 1);
        machine.WriteFile("var/lib/dvksetup/history", sLines);
    }
    else if (nTweak == TWEAK_AFTER_AN_UNRECORDED_UPDATE_NO_BACKUP)
    {
        ASSERT_TRUE(fs::remove(sHistory));
    }
    else if (nTweak == TWEAK_AFTER_A_FAILED_UPDATE_UNREADABLE_HISTORY_NO_BACKUP)
    {
        ASSERT_EQ(0, chmod(sHistory.c_str(), 0200));
    }
}

class AdminDryRunTest : public ::testing::TestWithParam<DRY_RUN_CASE>
{
};

TEST_P(AdminDryRunTest, ForetellsTheSilentRunAndChangesNothing)
{
    const DRY_RUN_CASE& c = GetParam();
    CSimMachine machine(InitArgs(c));
    if (c.nTweak == TWEAK_DAMAGED_RECORD)
    {
        std::string sRecord = machine.ReadFile("var/drovik/DVKSFW19.CFG");
        ASSERT_GT(sRecord.size(), 100u);
        sRecord[100] ^= 0x20;
        machine.WriteFile("var/drovik/DVKSFW19.CFG", sRecord);
    }
    else if (c.nTweak == TWEAK_SECOND_IMAGE)
    {
        machine.WriteFile("var/drovik/dvkw19z.rom", machine.ReadFile("var/drovik/dvkw19.rom"));
        machine.WriteFile("var/drovik/readme", "not an image\n");
        // The backup folder is no image either, and is not listed as one passed over.
        ASSERT_EQ(0, mkdir((machine.Root() + "/var/drovik/backup").c_str(), 0700));
    }
    else if (c.nTweak == TWEAK_WINDOW_PAST_4GIB || c.nTweak == TWEAK_SECTORS_UNALIGNED)
    {
        const std::string sRecord = machine.ReadFile("var/drovik/DVKSFW19.CFG");
        DVK_CONFIG_RECORD record;
        ASSERT_EQ(1, DvkParseConfigRecord(reinterpret_cast<const unsigned char*>(sRecord.data()),
                                          sRecord.size(), &record));
        record.info.dwBaseAddress = c.nTweak == TWEAK_WINDOW_PAST_4GIB ? 0xFFFF0000u : 0xFFF7F800u;
        const std::vector<unsigned char> rewritten =
            DvkBuildConfigRecord(record.info, record.skip.data(), record.skip.size());
        machine.WriteFile("var/drovik/DVKSFW19.CFG",
                          std::string(rewritten.begin(), rewritten.end()));
    }
    else if (c.nTweak == TWEAK_LOG_READ_ONLY)
    {
        fs::permissions(machine.Root() + "/var/log",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    else if (c.nTweak == TWEAK_HISTORY_WRITE_ONLY)
    {
        machine.WriteFile("var/lib/dvksetup/history", "");
        ASSERT_EQ(0, chmod((machine.Root() + "/var/lib/dvksetup/history").c_str(), 0200));
    }
    else if (c.nTweak == TWEAK_HISTORY_FOLDER_OF_ANOTHER_USER)
    {
        machine.WriteFile("var/lib/dvksetup/history", "");
        ASSERT_EQ(0, chown((machine.Root() + "/var/lib/dvksetup").c_str(), 1000, 1000));
    }
    else if (c.nTweak >= TWEAK_AFTER_A_FAILED_UPDATE)
        FailAnUpdate(machine, c.nTweak);
    const std::map<std::string, std::string> before = Snapshot(machine);

    DVK_RUN_RESULT text = RunSetup(machine, With({"--dry-run"}, c.args));
    EXPECT_EQ(c.nExit, text.nExitCode) << text.sErr;
    EXPECT_EQ("", text.sErr);
    EXPECT_NE(std::string::npos, text.sOut.find("\n" + c.sTextLine)) << text.sOut;
    EXPECT_NE(std::string::npos, text.sOut.find("  exit status: " + std::to_string(c.nExit) + "\n"))
        << text.sOut;

    DVK_RUN_RESULT json = RunSetup(machine, With({"-n", "--json"}, c.args));
    EXPECT_EQ(c.nExit, json.nExitCode) << json.sErr;
    EXPECT_EQ("", json.sErr);
    DVK_RUN_RESULT summary = Python(kSummary, json.sOut);
    ASSERT_EQ(0, summary.nExitCode) << summary.sErr << json.sOut;
    EXPECT_NE(std::string::npos, summary.sOut.find("exit=" + std::to_string(c.nExit) + "\n"))
        << summary.sOut;
    for (const std::string& sFact : c.facts)
    {
        EXPECT_NE(std::string::npos, ("\n" + summary.sOut).find("\n" + sFact + "\n"))
            << sFact << "\n"
            << summary.sOut;
    }

    // Flash, data directory, log, journal, faults and the ROM driver's state
    // are as they were, byte for byte.
    const std::map<std::string, std::string> after = Snapshot(machine);
    EXPECT_EQ(before.size(), after.size());
    for (const auto& entry : before)
    {
        auto found = after.find(entry.first);
        ASSERT_NE(found, after.end()) << entry.first << " went away";
        EXPECT_TRUE(found->second == entry.second) << entry.first << " changed";
    }
    for (const auto& entry : after)
        EXPECT_NE(before.find(entry.first), before.end()) << entry.first << " appeared";

    // The silent run right after ends as foretold: the same decision, on the same image,
    // with the same exit status; an install writes the image the dry run named.
    DVK_RUN_RESULT silent = RunSetup(machine, With({"--silent"}, c.args));
    EXPECT_EQ(c.nExit, silent.nExitCode) << silent.sErr;
    const std::string sSilentLog = machine.ReadFile("var/log/dvksetup.log");
    EXPECT_EQ(Fact(summary.sOut, "result"), SilentDecision(sSilentLog, silent.sOut)) << sSilentLog;
    if (c.nTweak != TWEAK_LOG_READ_ONLY)
    {
        EXPECT_NE(std::string::npos,
                  sSilentLog.find("New Version:\t" + Fact(summary.sOut, "new") + "\n"))
            << summary.sOut << sSilentLog;
    }
    if (silent.nExitCode == 2 && Fact(summary.sOut, "skipped").empty())
    {
        // The rows whose image is the old firmware install the flash it already holds, or
        // restore it from its backup.
        const bool bOldImage =
            std::find(c.initArgs.begin(), c.initArgs.end(), "OLD") != c.initArgs.end() ||
            std::find(c.args.begin(), c.args.end(), kOwnBackup) != c.args.end();
        const std::string sOld = ReadWholeFile(OldFlashPath());
        const std::vector<unsigned char> old(sOld.begin(), sOld.end());
        EXPECT_TRUE(ReadFlash(machine) == (bOldImage ? old : NewImage()))
            << "the flash is not the image";
    }
    // A machine found not supported is the one case a silent run tells on the console.
    if (std::find(c.facts.begin(), c.facts.end(), "state=not-supported") != c.facts.end())
    {
        EXPECT_NE(std::string::npos,
                  silent.sOut.find("The software is not supported for installation on this "
                                   "system.\n"))
            << silent.sOut;
    }
    // The failure text the dry run named is the one the update logs.
    for (const std::string& sFact : c.facts)
    {
        const std::string sProblem = "problem=";
        if (c.nExit == 1 && sFact.compare(0, sProblem.size(), sProblem) == 0)
        {
            EXPECT_NE(std::string::npos, machine.ReadFile("var/log/dvksetup.log")
                                             .find("\n" + sFact.substr(sProblem.size()) + "\n"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, AdminDryRunTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DRY_RUN_CASE>& info)
                         { return std::string(info.param.szName); });

// Not root: the dry run refuses as a session does, on standard error so that
// standard output stays free for the report, and exits as the silent run.
TEST(AdminDryRun, NotRootRefusesLikeTheSession)
{
    CSimMachine machine(ServerArgs("06/01/2001", {}));
    const std::map<std::string, std::string> before = Snapshot(machine);
    DVK_RUN_RESULT dry = RunSetup(machine, {"--dry-run", "--json"}, {"--uid", "1000"});
    EXPECT_EQ(1, dry.nExitCode);
    EXPECT_EQ("", dry.sOut);
    EXPECT_EQ("You must be root to execute this utility!\n", dry.sErr);
    EXPECT_TRUE(before == Snapshot(machine));
    DVK_RUN_RESULT silent = RunSetup(machine, {"--silent"}, {"--uid", "1000"});
    EXPECT_EQ(1, silent.nExitCode);
}

// A command line that is refused in the real program touches nothing either.
TEST(AdminDryRun, RefusedCommandLineTouchesNothing)
{
    CSimMachine machine(ServerArgs("06/01/2001", {}));
    const std::map<std::string, std::string> before = Snapshot(machine);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--silent", "--dry-rn"},
                                                 {"--silent", "extra"},
                                                 {"--help"},
                                                 {"--version"}})
    {
        DVK_RUN_RESULT run = RunSetup(machine, args);
        const bool bHelp = args[0] == "--help" || args[0] == "--version";
        EXPECT_EQ(bHelp ? 0 : 1, run.nExitCode) << run.sErr;
        EXPECT_EQ(bHelp, run.sErr.empty()) << run.sErr;
        EXPECT_TRUE(before == Snapshot(machine)) << args[1 % args.size()];
    }
}

} // namespace
