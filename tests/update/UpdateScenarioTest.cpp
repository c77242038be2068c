// The firmware update end to end: the real dvksetup in a simulated server whose flash
// holds an older firmware, with the simulated flash and ROM drivers and their faults.
// Each row makes a machine, runs one session (or one that a signal cuts into) and reads
// back the console, the session log, the journal, the flash window and the backups.
//
// The journal is condensed into one letter per event, in order:
//   P  GetROMProperties        U / u  UnlockROM succeeded / failed
//   L / l  LockROM succeeded / failed
//   F / f  a run of flash driver calls, all succeeded / one of them failed
//   I  the power-cycle module loader        R  the reboot command
//   S  the test's signal to dvksetup        ?  anything else
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "RomkitFile.h"
#include "SessionTexts.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace
{

const uint64_t kFlashBase = 0xFFF80000u;
const size_t kSectorLength = 0x10000;
const int kSectors = 8;
const size_t kRomSize = kSectors * kSectorLength;

const char kInstalledDate[] = "05/15/2000";
const char kNewerDate[] = "06/01/2001";

// Bytes of sector 2 that the new image holds as 0, so that a stuck bit shows there: one
// in the middle, the sector's first and its last.
const uint64_t kStuckAddress = 0xFFFA1234u;
const uint64_t kStuckAddresses[] = {kStuckAddress, 0xFFFA0000u, 0xFFFAFFFFu};

// The flash driver that adds the faults the emulated chip lacks (faultflash.c).
const char kFaultFlash[] = "dvkupdatefaultflash";

const char kNoImage[] = "No compatible image found";
const char kNotCompatible[] = "The firmware image is not compativle with this system.";
const char kCorrupt[] = "The firmware image is corrupt or could not be decompressed successfully.";
const char kUnlockFailed[] = "An attempt to unlock the system firmware was no successful.";
const char kWriteFailed[] = "An attempt to erase and reprogram the system firmware failed.";
const char kPartlyWritten[] = "The system firmware may now hold a partly written image.";
const char kStillUnlocked[] = "The system firmware was installed, but the flash could not be "
                              "locked again: its write protection is still off.";

const char kHardCpuLimit[] =
    "The update was not started: a hard CPU-time limit of 4 seconds is set (ulimit -H -t), and "
    "the kernel would end the update when it reached it, leaving the flash partly written. Run "
    "dvksetup without that limit.";
// 256 blocks of 512 bytes; the backup of eight 64 KiB sectors may need eight chunks of a
// 72-byte header and the sector.
const char kHardFileSizeLimit[] =
    "The update was not started: a hard file-size limit of 131072 bytes is set (ulimit -H -f), "
    "below the 524864 bytes that the backup of the flash may need. Run dvksetup without that "
    "limit.";

const std::string kRule = std::string(56, '-') + "\n";
const std::string kFooter = kRule + "End Session\n" + kRule;

const char kInstallQuestion[] = "Do you want to install the new version (y/n)? ";
const char kRebootQuestion[] = "Do you want to reboot your system now? ";
const char kConsoleDone[] = "The installation procedure completed successfully.\n";
const char kConsoleFailed[] = "The installation procedure did not complete successfully.\n";

enum IMAGE_KIND
{
    IMAGE_NONE,
    IMAGE_NEWER,   // the new image, dated after the installed firmware
    IMAGE_CURRENT, // the new image, dated as the installed firmware
    IMAGE_FOREIGN, // the new image, made for another family
    IMAGE_CORRUPT, // the new image with one stored byte changed
    IMAGE_SHORT,   // the first half of the new image
    // Entries that the image search finds but that no install can start from, under
    // the image's name:
    IMAGE_EMPTY,      // an empty file
    IMAGE_DIRECTORY,  // a folder
    IMAGE_FIFO,       // a FIFO
    IMAGE_DANGLING,   // a symlink to nothing
    IMAGE_UNREADABLE, // the new image with mode 000 (the sandbox's root has no capabilities)
};

enum RUN_KIND
{
    RUN_SESSION, // dvksetup with the row's options and answers
    RUN_SIGNAL,  // dvksetup --silent under update_signal_probe args[0] args[1]: the signal
                 // args[1] (a number) sent to its process or group at the pause of the
                 // flash or of the post-update step
    RUN_SHELL,   // args[0] + " dvksetup --silent" through the sandbox's shell
    RUN_FAIL_THEN_RESTORE,       // dvksetup --silent fails; the faults go and the restore
                                 // command that the log gives runs (answers: sStdin)
    RUN_FAIL_TWICE_THEN_RESTORE, // the same, with a second failed run before the restore
    RUN_KILL_THEN_AGAIN,         // dvksetup --silent killed while it programs, then run again
};

enum OUTCOME
{
    OUTCOME_INSTALLED,
    OUTCOME_FAILED, // the failure texts, after the row's message line if it has one
    OUTCOME_DECLINED,
    OUTCOME_SIGNALLED, // installed, then the message (the held signal's line) and the footer
    OUTCOME_NO_IMAGE,  // "No compatible image found" in place of the dialogue, no install
    OUTCOME_CUT_SHORT, // the log ends with the version lines
};

enum FLASH_END
{
    FLASH_OLD,       // untouched
    FLASH_NEW,       // the new image, skipped sectors as they were
    FLASH_NOT_IMAGE, // not the new image, and dvksim show does not find it verified
    FLASH_ANY,
};

enum BACKUP_END
{
    BACKUP_NONE,
    BACKUP_OLD,              // one backup file, decompressing to the old flash
    BACKUP_OLD_BESIDE,       // that file, and the last session's backup beside it (NAME.1)
    BACKUP_OLD_BESIDE_SAVED, // those two, the last session finding the flash in NAME.1
    BACKUP_OLD_ASIDE,        // that file, the earlier file of its name moved to NAME.damaged
    BACKUP_ANY,              // some backup at the name
};

struct MACHINE_SETUP
{
    const char* szFamily;
    IMAGE_KIND nImage;
    std::vector<std::string> initArgs; // further dvksim init options
    bool bStaleBackup;                 // a file of the backup's name is there already
    // Shell lines that the post-update module loader runs after it has recorded its
    // call, or null for the plain recording stub.
    const char* szStepScript = nullptr;
};

struct SESSION
{
    RUN_KIND nRun;
    std::vector<std::string> args;
    std::string sStdin;
};

// The outcome lines that follow the component's message.
enum NOTE
{
    NOTE_NONE,
    NOTE_STILL_UNLOCKED, // installed, but not locked again
    NOTE_PARTLY_WRITTEN, // a failed update wrote: the backup and the restore command
    // The restore command wrote back only what the failed runs changed: sectors 0 and 1,
    // and sector 2 that the stuck bit left partly programmed.
    NOTE_RESTORED_THREE,
};

struct EXPECTED
{
    int nExit;
    const char* szEvents;
    OUTCOME nOutcome;
    const char* szMessage; // the component's failure text in the log, or null
    FLASH_END nFlash;
    BACKUP_END nBackup;
    std::vector<std::string> console; // texts shown in this order (interactive rows)
    std::vector<std::string> consoleLacks;
    NOTE nNote = NOTE_NONE;
    // The log's lines that say where each failed attempt failed, in order.
    std::vector<std::string> places = {};
    // What the post-update step wrote, in the log before the outcome lines, and the line
    // of a step that did not succeed after them (or null).
    const char* szStepOutput = "";
    const char* szStepLine = nullptr;
    // The image of an earlier attempt that never finished, which the last session finds in
    // the update history (its line before the backup's), or null.
    const char* szUnfinished = nullptr;
    // The last session's backup copies a flash that a failed or unfinished update left: a
    // line after the backup's names it as partly written.
    bool bBackupPartly = false;
};

struct SCENARIO
{
    const char* szName;
    MACHINE_SETUP machine;
    SESSION session;
    EXPECTED expected;
};

const std::vector<std::string> kSilent = {"--silent"};
const std::vector<std::string> kSlowFlash = {"--fault", "flash.delay_us=1"};

std::vector<std::string> Fault(const std::string& sKeyValue)
{
    return {"--fault", sKeyValue};
}

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const std::vector<std::string> kFaultDriver = {"--cfg-flash-driver", kFaultFlash};

// The faulty flash driver pauses before it programs the first sector, with the ROM
// unlocked and that sector erased: there the signal rows signal the update.
const std::vector<std::string> kPausedFlash =
    Join(kFaultDriver, Fault("update.pause_before_program=0xFFF80000"));

// Post-update steps: one that pauses until the test resumes it (it is in a process
// group of its own, so a signal to the session's group does not reach it), ones that
// fail, are killed or stop (a signal to its own group, the shell that runs it included,
// as a terminal's SIGTTIN stops the whole group), and one that writes to standard output
// and error.
const char kStepPauses[] = ": >/dvksim/paused\n"
                           "i=0\n"
                           "while [ ! -e /dvksim/resume ] && [ $i -lt 6000 ]; do\n"
                           "  sleep 0.01; i=$((i + 1))\n"
                           "done\n";
const char kStepFails[] = "exit 3\n";
const char kStepKilled[] = "kill -KILL 0\n"; // its whole group
const char kStepStops[] = "kill -STOP 0\n";
const char kStepTalks[] = "echo 'dvkpwrcycle: armed'\necho 'dvkpwrcycle: note' >&2\n";

const char kPowerCycle[] = "/lib/modules/Drovik/dvkosfwu_insmod dvkpwrcycle.o";
const std::string kStepNotDone = ": the power-cycle step is not done, and no reboot follows. "
                                 "Run it by hand as root, then reboot: " +
                                 std::string(kPowerCycle);
const std::string kStepFailedLine =
    "The system firmware is installed, but its post-update step failed with exit status 3" +
    kStepNotDone;
const std::string kStepKilledLine =
    "The system firmware is installed, but its post-update step was ended by signal 9 (" +
    std::string(strsignal(SIGKILL)) + ")" + kStepNotDone;
const std::string kStepStoppedLine =
    "The system firmware is installed, but its post-update step was stopped by signal 19 (" +
    std::string(strsignal(SIGSTOP)) + ") and ended" + kStepNotDone;

const SCENARIO kScenarios[] = {
    {"SilentOlderOtherFamily",
     {"X27", IMAGE_NEWER, {}, false},
     {RUN_SESSION, kSilent, ""},
     {2, "PUFLIR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}},
    {"SilentOlderW19NoPowerCycle",
     {"W19", IMAGE_NEWER, {}, false},
     {RUN_SESSION, kSilent, ""},
     {2, "PUFLR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}},
    {"InteractiveDeclined",
     {"W19", IMAGE_NEWER, {}, false},
     {RUN_SESSION, {}, "n\n"},
     {0, "", OUTCOME_DECLINED, nullptr, FLASH_OLD, BACKUP_NONE, {kInstallQuestion}, {}}},
    {"InteractiveRebootDeclined",
     {"X27", IMAGE_NEWER, {}, false},
     {RUN_SESSION, {}, "y\nn\n"},
     {2,
      "PUFLI",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {kInstallQuestion, kConsoleDone, kRebootQuestion},
      {}}},
    {"InteractiveForcedCurrent",
     {"W19", IMAGE_CURRENT, {}, false},
     {RUN_SESSION, {"--force"}, "y\n"},
     {2,
      "PUFLR",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {"The software is installed and up to date. ", kConsoleDone, kRebootQuestion},
      {kInstallQuestion}}},
    {"FailsTwiceThenSucceeds",
     {"W19", IMAGE_NEWER, Join(kFaultDriver, Fault("update.erase_fails_first=0xFFFB0000:2")),
      false},
     {RUN_SESSION, kSilent, ""},
     {2,
      "PUfLPUfLPUFLR",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {"Attempt 1: sector 3 at 0xFFFB0000 could not be erased (flash driver status 2).",
       "Attempt 2: sector 3 at 0xFFFB0000 could not be erased (flash driver status 2)."}}},
    // An erase that fails (status 2) counts as a write of the flash even when it is the
    // first call of the attempt: the partly written line and the restore command appear.
    {"FirstSectorsEraseFailsEachAttempt",
     {"W19", IMAGE_NEWER, Join(kFaultDriver, Fault("update.erase_fails_first=0xFFF80000:3")),
      false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUfLPUfLPUfL",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 0 at 0xFFF80000 could not be erased (flash driver status 2).",
       "Attempt 2: sector 0 at 0xFFF80000 could not be erased (flash driver status 2).",
       "Attempt 3: sector 0 at 0xFFF80000 could not be erased (flash driver status 2)."}}},
    {"UnlockFailsOnSecondAttempt",
     {"X27", IMAGE_NEWER,
      Join(Fault("flash.stuck_bit=0xFFFA1234:4"), Fault("rom.unlock_fail_on=2")), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUfLPu",
      OUTCOME_FAILED,
      kUnlockFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3).",
       "Attempt 2: the ROM driver did not unlock the system firmware."}}},
    {"PasswordRequired",
     {"X27", IMAGE_NEWER, Fault("rom.password=2"), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "P",
      OUTCOME_FAILED,
      kUnlockFailed,
      FLASH_OLD,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {"Attempt 1: the ROM driver did not unlock the system firmware."}}},
    {"StatusLeftUntouched",
     {"W19", IMAGE_NEWER, Fault("rom.status_untouched=all"), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "P",
      OUTCOME_FAILED,
      kUnlockFailed,
      FLASH_OLD,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {"Attempt 1: the ROM driver did not unlock the system firmware."}}},
    {"RomDriverWithoutItsExports",
     {"W19", IMAGE_NEWER, {"--cfg-rom-driver", "dvksimflash"}, false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "",
      OUTCOME_FAILED,
      kUnlockFailed,
      FLASH_OLD,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {"Attempt 1: the ROM driver did not unlock the system firmware."}}},
    {"LockFailureIgnored",
     {"W19", IMAGE_NEWER, Fault("rom.lock_fail=1"), false},
     {RUN_SESSION, kSilent, ""},
     {2, "PUFlR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}, NOTE_STILL_UNLOCKED}},
    // No image that an install could start from: said at once in both modes, in place
    // of the state's dialogue; nothing is installed and the session ends with 1.
    {"NoImage",
     {"X27", IMAGE_NONE, {}, false},
     {RUN_SESSION, kSilent, ""},
     {1, "", OUTCOME_NO_IMAGE, nullptr, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"NoImageForced",
     {"X27", IMAGE_NONE, {}, false},
     {RUN_SESSION, {"--silent", "--force"}, ""},
     {1, "", OUTCOME_NO_IMAGE, nullptr, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"NoImageInteractive",
     {"W19", IMAGE_NONE, {}, false},
     {RUN_SESSION, {}, "y\ny\n"},
     {1,
      "",
      OUTCOME_NO_IMAGE,
      nullptr,
      FLASH_OLD,
      BACKUP_NONE,
      {"Software Version: Unknown\n", std::string(kNoImage) + "\n"},
      {kInstallQuestion, "downgrade"}}},
    {"ImageEmpty",
     {"X27", IMAGE_EMPTY, {}, false},
     {RUN_SESSION, kSilent, ""},
     {1, "", OUTCOME_NO_IMAGE, nullptr, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"ImageIsAFolder",
     {"X27", IMAGE_DIRECTORY, {}, false},
     {RUN_SESSION, {}, "y\ny\n"},
     {1, "", OUTCOME_NO_IMAGE, nullptr, FLASH_OLD, BACKUP_NONE, {kNoImage}, {kInstallQuestion}}},
    {"ImageIsAFifo",
     {"X27", IMAGE_FIFO, {}, false},
     {RUN_SESSION, kSilent, ""},
     {1, "", OUTCOME_NO_IMAGE, nullptr, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"ImageIsADanglingLink",
     {"X27", IMAGE_DANGLING, {}, false},
     {RUN_SESSION, {"--silent", "--force"}, ""},
     {1, "", OUTCOME_NO_IMAGE, nullptr, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"ImageUnreadable",
     {"X27", IMAGE_UNREADABLE, {}, false},
     {RUN_SESSION, kSilent, ""},
     {1, "", OUTCOME_NO_IMAGE, nullptr, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"ForeignImage",
     {"X27", IMAGE_FOREIGN, {}, false},
     {RUN_SESSION, kSilent, ""},
     {1, "", OUTCOME_FAILED, kNotCompatible, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"CorruptImage",
     {"X27", IMAGE_CORRUPT, {}, false},
     {RUN_SESSION, kSilent, ""},
     {1, "", OUTCOME_FAILED, kCorrupt, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"ShortImage",
     {"X27", IMAGE_SHORT, {}, false},
     {RUN_SESSION, kSilent, ""},
     {1, "", OUTCOME_FAILED, kCorrupt, FLASH_OLD, BACKUP_NONE, {}, {}}},
    // A file of the backup's name that is no backup image is kept under another name.
    {"UnsoundFileAtTheBackupNameMovedAside",
     {"W19", IMAGE_NEWER, {}, true},
     {RUN_SESSION, kSilent, ""},
     {2, "PUFLR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD_ASIDE, {}, {}}},
    {"SkippedSectorKeptAndNotVerified",
     {"W19", IMAGE_NEWER, {"--cfg-skip", "1"}, false},
     {RUN_SESSION, kSilent, ""},
     {2, "PUFLR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}},
    {"StuckBitReportedByTheChip",
     {"W19", IMAGE_NEWER, Fault("flash.stuck_bit=0xFFFA1234:4"), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUfLPUfLPUfL",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3).",
       "Attempt 2: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3).",
       "Attempt 3: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3)."}}},
    // The same interactively: the console shows the lines too. Then the restore
    // command that the log gives, run once the fault is gone, puts the old firmware back.
    {"StuckBitInteractive",
     {"W19", IMAGE_NEWER, Fault("flash.stuck_bit=0xFFFA1234:4"), false},
     {RUN_SESSION, {}, "y\n"},
     {1,
      "PUfLPUfLPUfL",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {kInstallQuestion, std::string(kPartlyWritten) + "\n",
       "To restore it, run: dvksetup --image ", std::string(kWriteFailed) + "\n", kConsoleFailed},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3).",
       "Attempt 2: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3).",
       "Attempt 3: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3)."}}},
    // The restore backs up the flash the failed run left, and names that backup as partly
    // written.
    {"StuckBitThenRestoredFromTheBackup",
     {"W19", IMAGE_NEWER, Fault("flash.stuck_bit=0xFFFA1234:4"), false},
     {RUN_FAIL_THEN_RESTORE, {}, "n\n"},
     {2,
      "PUfLPUfLPUfLPUFL",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_OLD,
      BACKUP_OLD_BESIDE,
      {"The installation procedure completed successfully.\n"},
      {},
      NOTE_RESTORED_THREE,
      {},
      "",
      nullptr,
      nullptr,
      true}},
    // A second run with the fault still there backs up the partly written flash beside
    // the first backup; its restore command still names the first, so the old firmware
    // comes back.
    {"StuckBitTwiceThenRestoredFromTheFirstBackup",
     {"W19", IMAGE_NEWER, Fault("flash.stuck_bit=0xFFFA1234:4"), false},
     {RUN_FAIL_TWICE_THEN_RESTORE, {}, "n\n"},
     {2,
      "PUfLPUfLPUfLPUfLPUfLPUfLPUFL",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_OLD,
      BACKUP_OLD_BESIDE_SAVED,
      {"The installation procedure completed successfully.\n"},
      {},
      NOTE_RESTORED_THREE,
      {},
      "",
      nullptr,
      nullptr,
      true}},
    // The stuck bit fails the first attempt only. The driver's reset after the DQ5 stop
    // brings the part back for the second attempt; a part that ignores the reset, as
    // with a driver that never sends it, keeps answering status to every later call.
    {"StuckBitOnceThenTheRetryWorks",
     {"W19", IMAGE_NEWER,
      Join(Fault("flash.stuck_bit=0xFFFA1234:4"), Fault("flash.stuck_bit_times=1")), false},
     {RUN_SESSION, kSilent, ""},
     {2,
      "PUfLPUFLR",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {"Attempt 1: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3)."}}},
    {"StuckBitOnceOnAPartIgnoringTheReset",
     {"W19", IMAGE_NEWER,
      Join(Join(Fault("flash.stuck_bit=0xFFFA1234:4"), Fault("flash.stuck_bit_times=1")),
           Fault("flash.ignore_reset=1")),
      false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUfLPUfLPUfL",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 2 at 0xFFFA0000 could not be programmed (flash driver status 3).",
       "Attempt 2: sector 0 at 0xFFF80000 could not be programmed (flash driver status 3).",
       "Attempt 3: sector 0 at 0xFFF80000 could not be programmed (flash driver status 3)."}}},
    {"StuckBitFoundOnlyByVerifying",
     {"X27", IMAGE_NEWER, Join(kFaultDriver, Fault("update.silent_stuck_bit=0xFFFA1234:4")), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUFLPUFLPUFLI",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 2 at 0xFFFA0000 did not read back as written.",
       "Attempt 2: sector 2 at 0xFFFA0000 did not read back as written.",
       "Attempt 3: sector 2 at 0xFFFA0000 did not read back as written."}}},
    // The read-back compares every byte of a sector, the first and the last included.
    {"StuckBitInFirstByteOfSectorFoundByVerifying",
     {"X27", IMAGE_NEWER, Join(kFaultDriver, Fault("update.silent_stuck_bit=0xFFFA0000:4")), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUFLPUFLPUFLI",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 2 at 0xFFFA0000 did not read back as written.",
       "Attempt 2: sector 2 at 0xFFFA0000 did not read back as written.",
       "Attempt 3: sector 2 at 0xFFFA0000 did not read back as written."}}},
    {"StuckBitInLastByteOfSectorFoundByVerifying",
     {"X27", IMAGE_NEWER, Join(kFaultDriver, Fault("update.silent_stuck_bit=0xFFFAFFFF:4")), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUFLPUFLPUFLI",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 2 at 0xFFFA0000 did not read back as written.",
       "Attempt 2: sector 2 at 0xFFFA0000 did not read back as written.",
       "Attempt 3: sector 2 at 0xFFFA0000 did not read back as written."}}},
    // The flash's very last byte (the image holds 0xF5 there, bit 3 clear): a read-back
    // that stops short of the last sector misses it.
    {"StuckBitInTheLastSectorFoundByVerifying",
     {"X27", IMAGE_NEWER, Join(kFaultDriver, Fault("update.silent_stuck_bit=0xFFFFFFFF:3")), false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUFLPUFLPUFLI",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_ANY,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 7 at 0xFFFF0000 did not read back as written.",
       "Attempt 2: sector 7 at 0xFFFF0000 did not read back as written.",
       "Attempt 3: sector 7 at 0xFFFF0000 did not read back as written."}}},
    // A record whose sectors are not the part's own. With half the part's length, each
    // odd sector's erase clears the whole physical sector, the even sector programmed just
    // before included, and only the read-back finds it. The backup is taken in the
    // record's sectors, 16 chunks.
    {"RecordSectorsHalfThePartsSectors",
     {"W19", IMAGE_NEWER, {"--cfg-sector-length", "32768"}, false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUFLPUFLPUFL",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_NOT_IMAGE,
      BACKUP_ANY,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 0 at 0xFFF80000 did not read back as written.",
       "Attempt 2: sector 0 at 0xFFF80000 did not read back as written.",
       "Attempt 3: sector 0 at 0xFFF80000 did not read back as written."}}},
    // With twice the part's length, each erase clears only the first physical sector of
    // the record's sector; programming the second half over the old firmware fails.
    {"RecordSectorsTwiceThePartsSectors",
     {"W19", IMAGE_NEWER, {"--flash-sector", "32768"}, false},
     {RUN_SESSION, kSilent, ""},
     {1,
      "PUfLPUfLPUfL",
      OUTCOME_FAILED,
      kWriteFailed,
      FLASH_NOT_IMAGE,
      BACKUP_OLD,
      {},
      {},
      NOTE_PARTLY_WRITTEN,
      {"Attempt 1: sector 0 at 0xFFF80000 could not be programmed (flash driver status 3).",
       "Attempt 2: sector 0 at 0xFFF80000 could not be programmed (flash driver status 3).",
       "Attempt 3: sector 0 at 0xFFF80000 could not be programmed (flash driver status 3)."}}},
    // A soft file-size limit far below the backup's size: the update raises it to the
    // hard limit, so no SIGXFSZ ends it while it writes the backup.
    {"SoftFileSizeLimitRaised",
     {"W19", IMAGE_NEWER, {}, false},
     {RUN_SHELL, {"ulimit -S -f 16; exec"}, ""},
     {2, "PUFLR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}},
    // A soft CPU-time limit of a second, and a chip that stays busy for 500 status reads
    // per operation, so that polling it takes the update about two seconds of CPU time:
    // raised meanwhile and left so after, no SIGXCPU ends the update or the session.
    {"SoftCpuTimeLimitRaised",
     {"W19", IMAGE_NEWER, Fault("flash.busy_reads=500"), false},
     {RUN_SHELL, {"ulimit -S -t 1; exec"}, ""},
     {2, "PUFLR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}},
    // A hard CPU-time limit would end a slow flash with SIGKILL, and a hard file-size
    // limit below the backup's size would cut the backup: the simulated server's root
    // cannot raise them (no CAP_SYS_RESOURCE), so the update refuses before the backup.
    // A hard file-size limit with room for the backup is no hindrance.
    {"HardCpuTimeLimitRefused",
     {"W19", IMAGE_NEWER, kSlowFlash, false},
     {RUN_SHELL, {"ulimit -t 4 && exec"}, ""},
     {1, "", OUTCOME_FAILED, kHardCpuLimit, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"HardFileSizeLimitBelowTheBackupRefused",
     {"X27", IMAGE_NEWER, {}, false},
     {RUN_SHELL, {"ulimit -f 256 && exec"}, ""},
     {1, "", OUTCOME_FAILED, kHardFileSizeLimit, FLASH_OLD, BACKUP_NONE, {}, {}}},
    {"HardFileSizeLimitWithRoomForTheBackup",
     {"W19", IMAGE_NEWER, {}, false},
     {RUN_SHELL, {"ulimit -f 2048 && exec"}, ""},
     {2, "PUFLR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}},
    // A post-update step that fails, is killed or stops: the firmware stays installed
    // (exit status 2), a line says that the power-cycle step is not done and what to run,
    // and no reboot follows. Its output goes to the log, and it reads nothing of the
    // session's input.
    {"PostUpdateStepFails",
     {"X27", IMAGE_NEWER, {}, false, kStepFails},
     {RUN_SESSION, kSilent, ""},
     {2,
      "PUFLI",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {},
      "",
      kStepFailedLine.c_str()}},
    {"PostUpdateStepKilled",
     {"X27", IMAGE_NEWER, {}, false, kStepKilled},
     {RUN_SESSION, kSilent, ""},
     {2,
      "PUFLI",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {},
      "",
      kStepKilledLine.c_str()}},
    {"PostUpdateStepStops",
     {"X27", IMAGE_NEWER, {}, false, kStepStops},
     {RUN_SESSION, kSilent, ""},
     {2,
      "PUFLI",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {},
      "",
      kStepStoppedLine.c_str()}},
    {"PostUpdateStepFailsInteractive",
     {"X27", IMAGE_NEWER, {}, false, kStepFails},
     {RUN_SESSION, {}, "y\ny\n"},
     {2,
      "PUFLI",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {kInstallQuestion, kStepFailedLine, kConsoleDone},
      {kRebootQuestion},
      NOTE_NONE,
      {},
      "",
      kStepFailedLine.c_str()}},
    {"PostUpdateStepOutputInTheLog",
     {"X27", IMAGE_NEWER, {}, false, kStepTalks},
     {RUN_SESSION, kSilent, ""},
     {2,
      "PUFLIR",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD,
      {},
      {},
      NOTE_NONE,
      {},
      "dvkpwrcycle: armed\ndvkpwrcycle: note\n"}},
    // SIGALRM from another process every millisecond while the chip stays busy for 200
    // status reads per operation, from the first sector's programming to the first lock:
    // no wait counts as timed out before its time, so the first attempt succeeds.
    {"AlarmFloodMidFlash",
     {"X27", IMAGE_NEWER, Join(kPausedFlash, Fault("flash.busy_reads=200")), false},
     {RUN_SIGNAL, {"flood", std::to_string(SIGALRM)}, ""},
     {2, "PUFSFLIR", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}},
    // The rerun finds the killed run's attempt unfinished in the history, and its backup of
    // the flash that run left is named as partly written.
    {"KilledWhileProgrammingThenRunAgain",
     {"W19", IMAGE_NEWER, kPausedFlash, false},
     {RUN_KILL_THEN_AGAIN, {}, ""},
     {2,
      "PUFSPUFLR",
      OUTCOME_INSTALLED,
      nullptr,
      FLASH_NEW,
      BACKUP_OLD_BESIDE,
      {},
      {},
      NOTE_NONE,
      {},
      "",
      nullptr,
      "/var/drovik/dvkw19.rom",
      true}},
};

void PrintTo(const SCENARIO& scenario, std::ostream* pOut)
{
    *pOut << scenario.szName;
}

bool StartsWith(const std::string& sText, const std::string& sPrefix)
{
    return sText.compare(0, sPrefix.size(), sPrefix) == 0;
}

bool EndsWith(const std::string& sText, const std::string& sSuffix)
{
    return sText.size() >= sSuffix.size() &&
           sText.compare(sText.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0;
}

// The journal in the letters of the file comment.
std::string Events(const std::string& sJournal)
{
    std::string sEvents;
    bool bInFlashRun = false;
    for (const std::string& sLine : Lines(sJournal))
    {
        if (StartsWith(sLine, "flash "))
        {
            const bool bSucceeded = EndsWith(sLine, " status 0");
            if (!bInFlashRun)
                sEvents += bSucceeded ? 'F' : 'f';
            else if (!bSucceeded)
                sEvents.back() = 'f';
            bInFlashRun = true;
            continue;
        }
        bInFlashRun = false;
        if (StartsWith(sLine, "rom getproperties "))
            sEvents += 'P';
        else if (StartsWith(sLine, "rom unlock "))
            sEvents += StartsWith(sLine, "rom unlock status 0 ") ? 'U' : 'u';
        else if (StartsWith(sLine, "rom lock "))
            sEvents += StartsWith(sLine, "rom lock status 0 ") ? 'L' : 'l';
        else if (sLine == "insmod dvkpwrcycle.o")
            sEvents += 'I';
        else if (sLine == "reboot")
            sEvents += 'R';
        else if (StartsWith(sLine, "test: "))
            sEvents += 'S';
        else
            sEvents += '?';
    }
    return sEvents;
}

// Every ROM driver call got the caller's presets: properties 3 and 1, an empty password
// to unlock and none to lock, status 1.
void ExpectPresets(const std::string& sJournal)
{
    for (const std::string& sLine : Lines(sJournal))
    {
        if (StartsWith(sLine, "rom getproperties "))
        {
            EXPECT_TRUE(EndsWith(sLine, " preset status 1 password 3")) << sLine;
        }
        else if (StartsWith(sLine, "rom unlock "))
        {
            EXPECT_TRUE(EndsWith(sLine, " preset status 1 password \"\"")) << sLine;
        }
        else if (StartsWith(sLine, "rom lock "))
        {
            EXPECT_TRUE(EndsWith(sLine, " preset status 1 password null")) << sLine;
        }
    }
}

// The backup's lines in the log of the last session.
std::string BackupLines(BACKUP_END nBackup, const std::string& sName)
{
    const std::string sPath = "/var/drovik/backup/" + sName;
    switch (nBackup)
    {
    case BACKUP_NONE:
        break;
    case BACKUP_OLD:
    case BACKUP_ANY:
        return "The system firmware was backed up to " + sPath + ".\n";
    case BACKUP_OLD_BESIDE:
        return "The system firmware was backed up to " + sPath + ".1.\n";
    case BACKUP_OLD_BESIDE_SAVED:
        return "The system firmware is already backed up in " + sPath + ".1.\n";
    case BACKUP_OLD_ASIDE:
        return sPath + " is not a sound backup image and was moved to " + sPath +
               ".damaged.\nThe system firmware was backed up to " + sPath + ".\n";
    }
    return "";
}

std::string Lower(std::string sText);

// The outcome lines of a row, each with its line break: the image and the backup are
// the family's.
std::string NoteLines(NOTE nNote, const std::string& sFamily)
{
    const std::string sBackup = "/var/drovik/backup/DVK" + sFamily + "01.0AF";
    switch (nNote)
    {
    case NOTE_NONE:
        break;
    case NOTE_STILL_UNLOCKED:
        return std::string(kStillUnlocked) + "\n";
    case NOTE_RESTORED_THREE:
        return "3 sectors written, 5 already held the image.\n";
    case NOTE_PARTLY_WRITTEN:
        return std::string(kPartlyWritten) + "\n" +
               "The firmware as it was before the update is saved in " + sBackup + ".\n" +
               "To restore it, run: dvksetup --image " + sBackup + " --force --only-changed\n";
    }
    return "";
}

// What follows the version lines of the last session in the log.
std::string LogTail(OUTCOME nOutcome, const char* szMessage, const std::string& sNotes)
{
    switch (nOutcome)
    {
    case OUTCOME_INSTALLED:
        return sNotes + "Installation was completed successfully.\n" + kFooter;
    case OUTCOME_FAILED:
        return sNotes + (szMessage != nullptr ? std::string(szMessage) + "\n" : std::string()) +
               "The installation procedure did not complete successully."
               "An error occured during the setup process.\n\n" +
               kFooter;
    case OUTCOME_DECLINED:
        return "Installation cancelled by user.\n" + kFooter;
    case OUTCOME_SIGNALLED:
        return sNotes + "Installation was completed successfully.\n" + std::string(szMessage) +
               "\n" + kFooter;
    case OUTCOME_NO_IMAGE:
        return std::string(kNoImage) + "\n" + kFooter;
    case OUTCOME_CUT_SHORT:
        break;
    }
    return "";
}

std::string Lower(std::string sText)
{
    for (char& c : sText)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return sText;
}

// The raw firmware files on the host, made once for all rows.
class UpdateScenarioTest : public ::testing::TestWithParam<SCENARIO>
{
protected:
    static void SetUpTestSuite()
    {
        s_sFilesDir = DvkMakeTempDir("dvkupdate-");

        s_oldFlash.resize(kRomSize);
        uint32_t nSeed = 12345;
        for (unsigned char& by : s_oldFlash)
        {
            nSeed = nSeed * 1103515245u + 12345u;
            by = static_cast<unsigned char>(nSeed >> 16);
        }
        s_newImage.resize(kRomSize);
        for (size_t i = 0; i < kRomSize; i++)
            s_newImage[i] = static_cast<unsigned char>((i / 256) * 13 + (i % 97));
        for (uint64_t nAddress : kStuckAddresses)
            s_newImage[nAddress - kFlashBase] = 0x00;
        WriteBytes(OldFlashPath(), s_oldFlash);
        WriteBytes(NewImagePath(), s_newImage);
        WriteBytes(ShortImagePath(), std::vector<unsigned char>(s_newImage.begin(),
                                                                s_newImage.begin() + kRomSize / 2));
    }

    static void TearDownTestSuite()
    {
        if (!s_sFilesDir.empty())
            fs::remove_all(s_sFilesDir);
    }

    static std::string OldFlashPath() { return s_sFilesDir + "/old.bin"; }
    static std::string NewImagePath() { return s_sFilesDir + "/new.bin"; }
    static std::string ShortImagePath() { return s_sFilesDir + "/short.bin"; }

    static std::vector<std::string> InitArgs(const MACHINE_SETUP& setup)
    {
        const std::string sFamily = setup.szFamily;
        std::vector<std::string> args = {"--rom-name",   sFamily + " v1.0", "--rom-date",
                                         kInstalledDate, "--flash",         OldFlashPath(),
                                         "--config"};
        const std::string sDate = setup.nImage == IMAGE_CURRENT ? kInstalledDate : kNewerDate;
        switch (setup.nImage)
        {
        case IMAGE_NONE:
        case IMAGE_EMPTY:
        case IMAGE_DIRECTORY:
        case IMAGE_FIFO:
        case IMAGE_DANGLING:
            break;
        case IMAGE_SHORT:
            args = Join(args, {"--image", ShortImagePath(), "--image-date", sDate});
            break;
        case IMAGE_FOREIGN:
            args = Join(args, {"--image-family", sFamily == "W19" ? "X19" : "W19", "--image-name",
                               "dvk" + Lower(sFamily) + ".rom"});
            [[fallthrough]];
        default:
            args = Join(args, {"--image", NewImagePath(), "--image-date", sDate});
            break;
        }
        return Join(args, setup.initArgs);
    }

    static std::string BackupName(const std::string& sFamily)
    {
        // The ROM index of 05/15/2000 is 0x10AF.
        return "DVK" + sFamily + "01.0AF";
    }

    // The flash window of the machine's physical memory.
    static std::vector<unsigned char> ReadFlash(const CSimMachine& machine)
    {
        return machine.ReadMemory(kFlashBase, kRomSize);
    }

    // dvksetup --silent in the background, sent szSignal while the faulty flash driver
    // holds it before it programs the erased sector 0; resumed at once, so that the
    // sectors after go on.
    static std::string InterruptScript(const std::string& sSignal)
    {
        return DvkBinDir() +
               "/dvksetup --silent &\n"
               "pid=$!\n"
               "while kill -0 $pid 2>/dev/null && "
               "[ ! -e /dvksim/paused ]; do sleep 0.01; done\n"
               "echo 'test: " +
               sSignal +
               "' >>/dvksim/journal\n"
               "kill -" +
               sSignal +
               " $pid\n"
               ": >/dvksim/resume\n"
               "wait $pid\n";
    }

    // The backup of the old flash under the backup name, with the files beside it that
    // nBackup says.
    static void ExpectBackupOfOldFlash(const CSimMachine& machine, const std::string& sFamily,
                                       BACKUP_END nBackup)
    {
        const fs::path dir = fs::path(machine.Root()) / "var/drovik/backup";
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {BackupName(sFamily)};
        if (nBackup == BACKUP_OLD_BESIDE || nBackup == BACKUP_OLD_BESIDE_SAVED)
            expected.push_back(BackupName(sFamily) + ".1");
        if (nBackup == BACKUP_OLD_ASIDE)
        {
            expected.push_back(BackupName(sFamily) + ".damaged");
            EXPECT_EQ("stale backup",
                      machine.ReadFile("var/drovik/backup/" + BackupName(sFamily) + ".damaged"));
        }
        ASSERT_EQ(expected, names);

        const std::string sPath = (dir / BackupName(sFamily)).string();
        std::string sFile = machine.ReadFile("var/drovik/backup/" + BackupName(sFamily));
        ASSERT_GE(sFile.size(), sizeof(ROM_HEADER));
        ROM_HEADER header;
        memcpy(&header, sFile.data(), sizeof(header));
        // Copies: the packed fields do not bind to references.
        const uint32_t nImageSize = header.image_size;
        const uint16_t nRomIndex = header.rom_index;
        const uint16_t nHeaderVersion = header.header_version;
        const uint16_t nChunks = header.num_comp_files;
        EXPECT_EQ(kRomSize, nImageSize);
        EXPECT_EQ(0x10AF, nRomIndex);
        EXPECT_EQ(0x0101, nHeaderVersion);
        EXPECT_EQ(kSectors, nChunks);
        EXPECT_EQ("DVK" + sFamily + "0",
                  std::string(header.product_id, strnlen(header.product_id, 8)));
        EXPECT_EQ(std::string(kInstalledDate),
                  std::string(header.rom_revision, strnlen(header.rom_revision, 40)));

        std::vector<char> image(kRomSize + 1);
        unsigned long ulSize = image.size();
        CRomkitFile reader;
        ASSERT_EQ(1, reader.UncompressFile(sPath.c_str(), image.data(), ulSize));
        ASSERT_EQ(kRomSize, ulSize);
        EXPECT_TRUE(memcmp(image.data(), s_oldFlash.data(), kRomSize) == 0)
            << "the backup is not the flash as it was";
    }

    static std::string s_sFilesDir;
    static std::vector<unsigned char> s_oldFlash;
    static std::vector<unsigned char> s_newImage;
};

std::string UpdateScenarioTest::s_sFilesDir;
std::vector<unsigned char> UpdateScenarioTest::s_oldFlash;
std::vector<unsigned char> UpdateScenarioTest::s_newImage;

TEST_P(UpdateScenarioTest, Runs)
{
    const SCENARIO& scenario = GetParam();
    const MACHINE_SETUP& setup = scenario.machine;
    const EXPECTED& expected = scenario.expected;
    const std::string sFamily = setup.szFamily;

    CSimMachine machine(InitArgs(setup));
    if (setup.nImage == IMAGE_CORRUPT)
    {
        const std::string sImage = "var/drovik/dvk" + Lower(sFamily) + ".rom";
        std::string sBytes = machine.ReadFile(sImage);
        ASSERT_GT(sBytes.size(), sizeof(ROM_HEADER) + 16);
        sBytes[sizeof(ROM_HEADER) + 16] ^= 0x01; // inside the first chunk's data
        machine.WriteFile(sImage, sBytes);
    }
    const std::string sImagePath = machine.Root() + "/var/drovik/dvk" + Lower(sFamily) + ".rom";
    switch (setup.nImage)
    {
    case IMAGE_EMPTY:
        machine.WriteFile("var/drovik/dvk" + Lower(sFamily) + ".rom", "");
        break;
    case IMAGE_DIRECTORY:
        ASSERT_EQ(0, mkdir(sImagePath.c_str(), 0755));
        break;
    case IMAGE_FIFO:
        ASSERT_EQ(0, mkfifo(sImagePath.c_str(), 0644));
        break;
    case IMAGE_DANGLING:
        ASSERT_EQ(0, symlink("/var/drovik/missing.rom", sImagePath.c_str()));
        break;
    case IMAGE_UNREADABLE:
        ASSERT_EQ(0, chmod(sImagePath.c_str(), 0));
        break;
    default:
        break;
    }
    if (setup.bStaleBackup)
        machine.WriteFile("var/drovik/backup/" + BackupName(sFamily), "stale backup");
    else
        ASSERT_FALSE(fs::exists(fs::path(machine.Root()) / "var/drovik/backup"));

    if (setup.szStepScript != nullptr)
    {
        const std::string sStub = "lib/modules/Drovik/dvkosfwu_insmod";
        machine.WriteFile(sStub, "#!/bin/sh\necho \"insmod $*\" >>/dvksim/journal\n" +
                                     std::string(setup.szStepScript));
        ASSERT_EQ(0, chmod((machine.Root() + "/" + sStub).c_str(), 0755));
    }

    const std::string sSetup = DvkBinDir() + "/dvksetup";
    DVK_RUN_RESULT result;
    int nSessions = 1;
    switch (scenario.session.nRun)
    {
    case RUN_SESSION:
        result = machine.Run(Join({sSetup}, scenario.session.args), {}, scenario.session.sStdin);
        break;
    case RUN_SIGNAL:
        result = machine.Run({DvkBinDir() + "/update_signal_probe", scenario.session.args[0],
                              scenario.session.args[1], "--", sSetup, "--silent"});
        // An exit with 128 + n, not a death by signal n that a shell would show alike.
        EXPECT_EQ("exited with status " + std::to_string(expected.nExit) + "\n",
                  machine.ReadFile("probe-result"));
        break;
    case RUN_SHELL:
        result =
            machine.Run({"/bin/sh", "-c", scenario.session.args[0] + " " + sSetup + " --silent"});
        break;
    case RUN_FAIL_THEN_RESTORE:
    case RUN_FAIL_TWICE_THEN_RESTORE:
    {
        const int nFailures = scenario.session.nRun == RUN_FAIL_TWICE_THEN_RESTORE ? 2 : 1;
        for (int nFailure = 0; nFailure < nFailures; nFailure++)
        {
            DVK_RUN_RESULT failed = machine.Run({sSetup, "--silent"});
            ASSERT_EQ(1, failed.nExitCode) << failed.sErr;
        }
        // The last session's restore command.
        const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
        const std::string sLead = "To restore it, run: ";
        const size_t nAt = sLog.rfind(sLead);
        ASSERT_NE(std::string::npos, nAt) << sLog;
        const std::string sCommand =
            sLog.substr(nAt + sLead.size(), sLog.find('\n', nAt) - nAt - sLead.size());
        machine.WriteFile("faults", "");
        result = machine.Run({"/bin/sh", "-c", "PATH=" + DvkBinDir() + ":$PATH; " + sCommand}, {},
                             scenario.session.sStdin);
        nSessions = nFailures + 1;
        break;
    }
    case RUN_KILL_THEN_AGAIN:
    {
        DVK_RUN_RESULT killed = machine.Run({"/bin/sh", "-c", InterruptScript("KILL")});
        ASSERT_EQ(128 + 9, killed.nExitCode) << killed.sErr;
        const std::vector<unsigned char> halfway = ReadFlash(machine);
        ASSERT_NE(s_oldFlash, halfway) << "killed before it wrote";
        ASSERT_NE(s_newImage, halfway) << "killed after it wrote";
        // The log cut short by the kill still says that the flash was being written, with
        // the image and the backup, and what the log's facts name.
        const std::string sCut = machine.ReadFile("var/log/dvksetup.log");
        std::string sCutRest = sCut;
        EXPECT_TRUE(dvktest::TakeWriteStartLine(sCutRest)) << sCut;
        EXPECT_NE(std::string::npos, sCut.find("Image Path: /var/drovik/")) << sCut;
        EXPECT_EQ(std::string::npos, sCut.find("End Session")) << sCut;
        result = machine.Run({sSetup, "--silent"});
        nSessions = 2;
        break;
    }
    }

    EXPECT_EQ(expected.nExit, result.nExitCode) << result.sErr;
    const std::string sJournal = machine.Journal();
    EXPECT_EQ(expected.szEvents, Events(sJournal)) << sJournal;
    ExpectPresets(sJournal);

    // The console: nothing in silent mode, the dialogue otherwise.
    const bool bSilent =
        (scenario.session.nRun != RUN_SESSION && scenario.session.nRun != RUN_FAIL_THEN_RESTORE &&
         scenario.session.nRun != RUN_FAIL_TWICE_THEN_RESTORE) ||
        std::find(scenario.session.args.begin(), scenario.session.args.end(), "--silent") !=
            scenario.session.args.end();
    if (bSilent)
    {
        EXPECT_EQ("", result.sOut);
    }
    size_t nAt = 0;
    for (const std::string& sText : expected.console)
    {
        size_t nFound = result.sOut.find(sText, nAt);
        EXPECT_NE(std::string::npos, nFound) << "console lacks: " << sText << "\n" << result.sOut;
        if (nFound != std::string::npos)
            nAt = nFound + sText.size();
    }
    if (expected.nOutcome == OUTCOME_FAILED && !bSilent)
    {
        EXPECT_NE(std::string::npos, result.sOut.find(kConsoleFailed)) << result.sOut;
    }
    for (const std::string& sText : expected.consoleLacks)
    {
        EXPECT_EQ(std::string::npos, result.sOut.find(sText)) << "console shows: " << sText;
    }

    // The log: the failure text on a line of its own before the session's texts.
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    size_t nHeaders = 0;
    for (size_t n = sLog.find("Setup Session Beginning: "); n != std::string::npos;
         n = sLog.find("Setup Session Beginning: ", n + 1))
        nHeaders++;
    EXPECT_EQ(size_t(nSessions), nHeaders) << sLog;
    const std::string sVersionLine = std::string("Current Version: ") + kInstalledDate + "\n\n";
    const size_t nVersion = sLog.rfind(sVersionLine);
    ASSERT_NE(std::string::npos, nVersion) << sLog;
    // The component's notices (the backup's, where each failed attempt failed, then the
    // update's) come before its message.
    std::string sPlaces;
    for (const std::string& sPlace : expected.places)
        sPlaces += sPlace + "\n";
    const std::string sStepLine =
        expected.szStepLine != nullptr ? std::string(expected.szStepLine) + "\n" : "";
    std::string sHistoryLines;
    if (expected.szUnfinished != nullptr)
        sHistoryLines = "An earlier update of the system firmware, started TIME with the image " +
                        std::string(expected.szUnfinished) +
                        ", did not finish: the flash it left may hold a partly written image.\n";
    std::string sBackupNote;
    if (expected.bBackupPartly)
        sBackupNote = "The backup /var/drovik/backup/" + BackupName(sFamily) +
                      ".1 holds a partly written image, not the firmware as it was before the "
                      "update.\n";
    // The unfinished attempt's start time as TIME.
    std::string sTail = std::regex_replace(sLog.substr(nVersion + sVersionLine.size()),
                                           std::regex("started [^ ]+ with"), "started TIME with");
    const bool bWriteStart = dvktest::TakeWriteStartLine(sTail);
    if (expected.nFlash != FLASH_OLD)
    {
        EXPECT_TRUE(bWriteStart) << "the log does not say that the flash is being written";
    }
    EXPECT_EQ(expected.szStepOutput +
                  LogTail(expected.nOutcome, expected.szMessage,
                          sHistoryLines + BackupLines(expected.nBackup, BackupName(sFamily)) +
                              sBackupNote + sPlaces + NoteLines(expected.nNote, sFamily) +
                              sStepLine),
              sTail);

    // The flash window.
    const std::vector<unsigned char> flash = ReadFlash(machine);
    if (expected.nFlash == FLASH_OLD)
    {
        EXPECT_TRUE(flash == s_oldFlash) << "the flash was changed";
        DVK_RUN_RESULT show = DvkRunProgram(
            {DvkBinDir() + "/dvksim", "show", machine.Root(), "--image", OldFlashPath()});
        EXPECT_NE(std::string::npos, show.sOut.find("\nflash verified\n")) << show.sOut;
    }
    else if (expected.nFlash == FLASH_NEW)
    {
        std::vector<unsigned char> wanted = s_newImage;
        for (size_t i = 0; i + 1 < setup.initArgs.size(); i++)
        {
            if (setup.initArgs[i] == "--cfg-skip")
            {
                const size_t nSector = std::stoul(setup.initArgs[i + 1]);
                std::copy_n(s_oldFlash.begin() + nSector * kSectorLength, kSectorLength,
                            wanted.begin() + nSector * kSectorLength);
            }
        }
        EXPECT_TRUE(flash == wanted) << "the flash is not the image";
        if (scenario.session.nRun == RUN_SIGNAL)
        {
            DVK_RUN_RESULT locked =
                DvkRunProgram({DvkBinDir() + "/dvksim", "show", machine.Root()});
            EXPECT_NE(std::string::npos, locked.sOut.find("\nrom lock: locked\n")) << locked.sOut;
        }
        DVK_RUN_RESULT show = DvkRunProgram(
            {DvkBinDir() + "/dvksim", "show", machine.Root(), "--image", NewImagePath()});
        const bool bWhole = wanted == s_newImage;
        EXPECT_EQ(bWhole, show.sOut.find("\nflash verified\n") != std::string::npos) << show.sOut;
    }
    else if (expected.nFlash == FLASH_NOT_IMAGE)
    {
        EXPECT_TRUE(flash != s_newImage) << "the flash is the image";
        DVK_RUN_RESULT show = DvkRunProgram(
            {DvkBinDir() + "/dvksim", "show", machine.Root(), "--image", NewImagePath()});
        EXPECT_EQ(1, show.nExitCode) << show.sErr;
        EXPECT_NE(std::string::npos, show.sOut.find("\nflash differs at 0x")) << show.sOut;
    }

    // The backup directory.
    const fs::path backupDir = fs::path(machine.Root()) / "var/drovik/backup";
    if (expected.nBackup == BACKUP_OLD || expected.nBackup == BACKUP_OLD_BESIDE ||
        expected.nBackup == BACKUP_OLD_BESIDE_SAVED || expected.nBackup == BACKUP_OLD_ASIDE)
        ExpectBackupOfOldFlash(machine, sFamily, expected.nBackup);
    else if (expected.nBackup == BACKUP_NONE)
    {
        EXPECT_TRUE(!fs::exists(backupDir) || fs::is_empty(backupDir));
    }
}

// Every signal number from 1 to 64 but SIGKILL and SIGSTOP, sent to dvksetup's process
// and to its process group, mid-flash (the ROM unlocked, the first sector erased and
// about to be programmed) and during the post-update step (on X27). A held signal waits
// until the session is complete: the flash is written and verified, the ROM locked
// again, the post-update step run to its end (a signal to the session's group does not
// reach it), the log has its outcome, the held signal's line and its footer, and the
// session exits with 128 + the signal, with no reboot. The signals whose default does
// nothing (SIGCHLD, SIGCONT, SIGURG, SIGWINCH) and SIGALRM, which the flash driver owns
// during its calls and the hold ignores between them, give the usual outcome.
std::vector<SCENARIO> AllScenarios()
{
    static std::list<std::string> s_texts; // the generated rows' names and log lines
    std::vector<SCENARIO> scenarios(std::begin(kScenarios), std::end(kScenarios));
    for (const bool bInStep : {false, true})
    {
        for (const char* szTarget : {"process", "group"})
        {
            const bool bGroup = std::string(szTarget) == "group";
            // Mid-flash rows on both families; the step runs on X27 only.
            const char* szFamily = bInStep || bGroup ? "X27" : "W19";
            const bool bPowerCycle = std::string(szFamily) != "W19";
            for (int nSignal = 1; nSignal <= 64; nSignal++)
            {
                if (nSignal == SIGKILL || nSignal == SIGSTOP)
                    continue;
                const char* szAbbrev = sigabbrev_np(nSignal);
                s_texts.push_back(std::string("Sig") +
                                  (szAbbrev != nullptr ? szAbbrev : std::to_string(nSignal)) +
                                  (bGroup ? "ToGroup" : "ToProcess") +
                                  (bInStep ? "InPostUpdateStep" : "MidFlash") + szFamily);
                const char* szName = s_texts.back().c_str();
                SCENARIO row = {szName,
                                {szFamily, IMAGE_NEWER,
                                 bInStep ? std::vector<std::string>() : kPausedFlash, false,
                                 bInStep ? kStepPauses : nullptr},
                                {RUN_SIGNAL, {szTarget, std::to_string(nSignal)}, ""},
                                {0, "", OUTCOME_INSTALLED, nullptr, FLASH_NEW, BACKUP_OLD, {}, {}}};
                // The journal: the first sector's erase, the signal, the rest of the
                // flash and the lock, the step; or the whole flash, the step, the signal.
                std::string sEvents = bInStep ? "PUFLIS" : bPowerCycle ? "PUFSFLI" : "PUFSFL";
                const bool bHeld = nSignal != SIGALRM && nSignal != SIGCHLD && nSignal != SIGCONT &&
                                   nSignal != SIGURG && nSignal != SIGWINCH;
                if (!bHeld)
                {
                    row.expected.nExit = 2;
                    sEvents += "R";
                }
                else
                {
                    const int nExit = 128 + nSignal;
                    s_texts.push_back("The update held signal " + std::to_string(nSignal) + " (" +
                                      strsignal(nSignal) +
                                      ") until it was complete; no reboot follows, and the "
                                      "session ends with status " +
                                      std::to_string(nExit) + ".");
                    row.expected.nExit = nExit;
                    row.expected.nOutcome = OUTCOME_SIGNALLED;
                    row.expected.szMessage = s_texts.back().c_str();
                }
                s_texts.push_back(sEvents);
                row.expected.szEvents = s_texts.back().c_str();
                scenarios.push_back(row);
            }
        }
    }
    return scenarios;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateScenarioTest, ::testing::ValuesIn(AllScenarios()),
                         [](const ::testing::TestParamInfo<SCENARIO>& info)
                         { return std::string(info.param.szName); });

} // namespace
