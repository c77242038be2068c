// Whole updates on simulated servers that try to lose the backup of the original firmware:
// runs repeated before the reboot, a failed update run again, a kill while a large backup is
// written over an earlier one, a full backup file system, links planted at the backup file,
// the backup directory and the log, and a loose umask. Each row plants its traps, runs its
// steps with the real dvksetup and then checks that
//  - the backup directory holds exactly the files the row names, each with the contents
//    it says, read with the tests' own decoder (StormLib's explode), so that the original
//    firmware can be restored from the file that should hold it;
//  - nothing outside the data and log directories changed (link targets included);
//  - the log says what happened to the backup.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "RomkitFile.h"
#include "StormImageReader.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace
{

typedef std::vector<unsigned char> BYTES;

const char kName[] = "DVKW1901.0AF"; // W19, 05/15/2000
const std::string kDir = "/var/drovik/backup";
const std::string kPath = kDir + "/" + kName;

// The machine: a small flash or a large one.
enum FLASH_KIND
{
    FLASH_SMALL, // 512 KiB from 0xFFF80000
    FLASH_LARGE, // 16 MiB from 0xFF000000
};

// What the row plants before the first step.
enum PLANT
{
    PLANT_NOTHING,
    PLANT_EARLIER_BACKUP,  // a good backup of other firmware at the backup name
    PLANT_LINK_AT_NAME,    // the backup name is a link to a file outside
    PLANT_LINK_AT_DIR,     // the backup directory is a link to a directory outside
    PLANT_LINK_AT_LOG,     // the session log is a link to a file outside
    PLANT_SECOND_NAME_LOG, // the session log is a second name (hard link) of a file outside
    PLANT_FILE_AT_DIR,     // a plain file where the backup directory belongs
    PLANT_DIR_OF_OTHER,    // the backup directory belongs to another user
    PLANT_DATA_READ_ONLY,  // the data directory cannot be written (mode 0555)
};

enum STEP
{
    STEP_SILENT,         // dvksetup --silent
    STEP_CLEAR_FAULTS,   // the faults file emptied (no run)
    STEP_PASSWORD_FAULT, // the ROM driver made to want a password: no flashing (no run)
    STEP_UMASK_000,      // dvksetup --silent under umask 000
    STEP_KILL_IN_BACKUP, // dvksetup --silent, killed (SIGKILL) while its backup is written
    STEP_INT_IN_BACKUP,  // the same with SIGINT, which ends the process there too
    STEP_INTERACTIVE,    // dvksetup answered y to install, n to reboot: consoleLines shown
    STEP_FULL_BACKUP_FS, // dvksetup --silent with a tmpfs too small for the backup
    STEP_DRY_RUN,        // dvksetup --dry-run (its exit status foretells the run): the
                         // backup lines are the row's consoleLines
    STEP_NO_REBOOT,      // dvksetup, answering yes to the install and no to the reboot, so
                         // that the machine keeps reporting the firmware it booted
    STEP_FULL_NO_BACKUP, // STEP_FULL_BACKUP_FS with --no-backup
    STEP_NO_BACKUP,      // dvksetup --silent --no-backup
    STEP_SHELL,          // the row's shell line, then exec dvksetup --silent
    STEP_STUCK_FAULT,    // a stuck bit in sector 2 (no run)
    STEP_FLIP_BACKUP,    // one byte of the backup at the name flipped (no run)
    STEP_KILL_MID_FLASH, // dvksetup --silent killed (SIGKILL) while it programs sector 0
    // No run: the last session's restore advice names a file that decodes to the original
    // firmware; or it names none and says that no sound copy exists.
    STEP_ADVICE_ORIGINAL,
    STEP_ADVICE_NONE,
    // The backup at the name restored with --image --force on a full backup file system
    // that holds a copy of it: no new backup can be written.
    STEP_RESTORE_ON_FULL_FS,
    STEP_FLASH_ORIGINAL, // no run: the flash holds the original firmware
};

// What a file in the backup directory must hold.
enum CONTENTS
{
    HOLDS_ORIGINAL, // the original firmware
    HOLDS_NEW,      // the new image
    HOLDS_EARLIER,  // the planted backup, byte for byte
    HOLDS_OTHER,    // a sound image of the flash's size, neither original nor new
    HOLDS_LINK,     // the planted link, unchanged
    HOLDS_DAMAGED,  // a backup with a flipped byte, moved aside
};

struct BACKUP_FILE
{
    std::string sName; // NAME stands for the backup name
    CONTENTS nContents;
};

struct BACKUP_SCENARIO
{
    const char* szName;
    FLASH_KIND nFlash;
    std::vector<std::string> faults;
    PLANT nPlant;
    std::vector<STEP> steps;
    std::vector<int> exits; // per step that runs dvksetup
    std::vector<BACKUP_FILE> files;
    std::vector<std::string> logLines;     // in this order; NAME and DIR expanded
    std::vector<std::string> consoleLines; // lines of a dry run or interactive run, expanded
    unsigned long ulTmpfs = 262144;        // the backup file system's size (full rows)
    const char* szShell = "";              // STEP_SHELL's line before dvksetup
    bool bFlashOriginal = false;           // the flash holds the original firmware at the end
};

const char kStuckBit[] = "flash.stuck_bit=0xFFFA1234:4";
// Read by the update tests' flash driver (faultflash.c), which the machine then uses: it
// holds dvksetup before it programs sector 0 (erased by then), marking the pause with
// /dvksim/paused, until /dvksim/resume exists.
const char kPauseBeforeProgram[] = "update.pause_before_program=0xFFF80000";
const std::string kStopped = "The update was not started: no sound backup of the system firmware "
                             "exists (";
const std::string kStopAdvice = "). Make room for one in DIR, or run dvksetup with --no-backup to "
                                "go on without one.";
const char kNoBackupTaken[] =
    "No backup of the system firmware was taken: dvksetup was started with --no-backup.";
const char kNoSoundCopy[] = "No sound copy of the firmware as it was before the update exists, so "
                            "there is none to restore.";
const char kPartlyWritten[] = "The system firmware may now hold a partly written image.";
const char kWriteFailed[] = "An attempt to erase and reprogram the system firmware failed.";

// A full backup file system of ulSize bytes with a stuck bit: the update stops before the
// unlock, the flash untouched.
BACKUP_SCENARIO FullRow(const char* szName, unsigned long ulSize)
{
    const std::string sReason = "DIR/NAME: No space left on device";
    return {szName,
            FLASH_SMALL,
            {kStuckBit},
            PLANT_NOTHING,
            {STEP_FULL_BACKUP_FS},
            {1},
            {},
            {"The backup of the system firmware could not be written to " + sReason + ".",
             kStopped + sReason + kStopAdvice},
            {},
            ulSize,
            "",
            true};
}

// A backup that cannot be made for sReason, with a stuck bit: stopped before the unlock.
BACKUP_SCENARIO RefusedRow(const char* szName, PLANT nPlant, const std::string& sReason,
                           STEP nStep = STEP_SILENT, const char* szShell = "")
{
    return {szName,
            FLASH_SMALL,
            {kStuckBit},
            nPlant,
            {nStep},
            {1},
            {},
            {"The backup of the system firmware could not be written to " + sReason + ".",
             kStopped + sReason + kStopAdvice},
            {},
            262144,
            szShell,
            true};
}

const BACKUP_SCENARIO kScenarios[] = {
    // The reboot does not follow: the installed date stays and the next run backs up the new
    // image beside the first backup, then finds it saved.
    {"RunThreeTimesBeforeTheReboot",
     FLASH_SMALL,
     {},
     PLANT_NOTHING,
     {STEP_NO_REBOOT, STEP_NO_REBOOT, STEP_NO_REBOOT, STEP_DRY_RUN},
     {2, 2, 2, 2}, // the dry run exits as the run it foretells
     {{"NAME", HOLDS_ORIGINAL}, {"NAME.1", HOLDS_NEW}},
     {"The system firmware was backed up to DIR/NAME.",
      "The system firmware was backed up to DIR/NAME.1.",
      "The system firmware is already backed up in DIR/NAME.1."},
     {"  DIR/NAME.1 (holds the flash already; nothing is written)"}},
    {"StuckBitThenRunAgain",
     FLASH_SMALL,
     {"flash.stuck_bit=0xFFFA1234:4"},
     PLANT_NOTHING,
     {STEP_SILENT, STEP_CLEAR_FAULTS, STEP_SILENT},
     {1, 2},
     {{"NAME", HOLDS_ORIGINAL}, {"NAME.1", HOLDS_OTHER}},
     {"The system firmware was backed up to DIR/NAME.",
      "An attempt to erase and reprogram the system firmware failed.",
      "The system firmware was backed up to DIR/NAME.1.",
      "Installation was completed successfully."},
     {}},
    // The kill comes while the temporary file grows; the earlier backup stays whole, and the
    // next run removes the temporary file and writes its backup beside the earlier one (its
    // update then stops at the unlock, which spares the test flashing 16 MiB).
    {"KilledWhileALargeBackupIsWritten",
     FLASH_LARGE,
     {},
     PLANT_EARLIER_BACKUP,
     {STEP_KILL_IN_BACKUP, STEP_PASSWORD_FAULT, STEP_SILENT},
     {137, 1},
     {{"NAME", HOLDS_EARLIER}, {"NAME.1", HOLDS_ORIGINAL}},
     {"The system firmware was backed up to DIR/NAME.1.",
      "An attempt to unlock the system firmware was no successful."},
     {}},
    {"InterruptedWhileALargeBackupIsWritten",
     FLASH_LARGE,
     {},
     PLANT_EARLIER_BACKUP,
     {STEP_INT_IN_BACKUP, STEP_PASSWORD_FAULT, STEP_SILENT},
     {130, 1},
     {{"NAME", HOLDS_EARLIER}, {"NAME.1", HOLDS_ORIGINAL}},
     {"The system firmware was backed up to DIR/NAME.1.",
      "An attempt to unlock the system firmware was no successful."},
     {}},
    // No room: nothing is left behind, the reason is logged, and without a sound backup the
    // update stops before the unlock; the stuck bit never comes into play.
    FullRow("FullBackupFileSystem", 262144),
    FullRow("FullBackupFileSystemOfOnePage", 4096),
    FullRow("FullBackupFileSystemOf64KiB", 65536),
    FullRow("FullBackupFileSystemJustTooSmall", 520000),
    // --no-backup goes on knowingly: the stuck bit fails the update, and no sound copy of
    // the original exists, which the advice says instead of naming a backup.
    {"FullBackupFileSystemWithNoBackup",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_FULL_NO_BACKUP, STEP_ADVICE_NONE},
     {1},
     {},
     {kNoBackupTaken, kPartlyWritten, kNoSoundCopy, kWriteFailed},
     {}},
    {"NoBackupInstalls",
     FLASH_SMALL,
     {},
     PLANT_NOTHING,
     {STEP_NO_BACKUP},
     {2},
     {},
     {kNoBackupTaken, "Installation was completed successfully."},
     {}},
    {"LinkAtTheBackupName",
     FLASH_SMALL,
     {},
     PLANT_LINK_AT_NAME,
     {STEP_DRY_RUN, STEP_SILENT},
     {2, 2},
     {{"NAME", HOLDS_ORIGINAL}, {"NAME.damaged", HOLDS_LINK}},
     {"DIR/NAME is not a sound backup image and was moved to DIR/NAME.damaged.",
      "The system firmware was backed up to DIR/NAME."},
     {"  DIR/NAME is not a sound backup image: moved to DIR/NAME.damaged first",
      "  DIR/NAME (written by this update)"}},
    // A backup folder that is a link, a file or another user's, a data directory that
    // cannot be written, an open-file limit of 7: no backup, so no unlock.
    RefusedRow("LinkAtTheBackupDirectory", PLANT_LINK_AT_DIR, "DIR: Is a symbolic link"),
    {"LinkAtTheBackupDirectoryInteractive",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_LINK_AT_DIR,
     {STEP_INTERACTIVE},
     {1},
     {},
     {"The backup of the system firmware could not be written to DIR: Is a symbolic link.",
      kStopped + "DIR: Is a symbolic link" + kStopAdvice},
     {"The backup of the system firmware could not be written to DIR: Is a symbolic link.",
      kStopped + "DIR: Is a symbolic link" + kStopAdvice},
     262144,
     "",
     true},
    // The dry run foretells the stop.
    {"LinkAtTheBackupDirectoryDryRunFirst",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_LINK_AT_DIR,
     {STEP_DRY_RUN, STEP_SILENT},
     {1, 1},
     {},
     {kStopped + "DIR: Is a symbolic link" + kStopAdvice},
     {},
     262144,
     "",
     true},
    // A plain file in the directory's place is left as it is.
    RefusedRow("FileAtTheBackupDirectory", PLANT_FILE_AT_DIR, "DIR: Not a directory"),
    RefusedRow("BackupDirectoryOfAnotherUser", PLANT_DIR_OF_OTHER, "DIR: Permission denied"),
    RefusedRow("DataDirectoryReadOnly", PLANT_DATA_READ_ONLY, "DIR: Permission denied"),
    // Which open fails first depends on the descriptors the run inherits: only the stop is
    // certain.
    {"OpenFileLimitOfSeven",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_SHELL},
     {1},
     {},
     {kStopAdvice.substr(3)},
     {},
     262144,
     "ulimit -n 7 &&",
     true},
    // A file-size limit of 256 KiB with SIGXFSZ ignored would cut the backup: a hard one
    // refuses before the backup, a soft one is raised and the backup is whole.
    {"FileSizeLimitOf256KiB",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_SHELL},
     {1},
     {},
     {"The update was not started: a hard file-size limit of 262144 bytes is set (ulimit -H "
      "-f), below the 524864 bytes that the backup of the flash may need. Run dvksetup without "
      "that limit."},
     {},
     262144,
     "trap '' XFSZ; ulimit -f 512 &&",
     true},
    {"SoftFileSizeLimitOf256KiB",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_SHELL, STEP_ADVICE_ORIGINAL},
     {1},
     {{"NAME", HOLDS_ORIGINAL}},
     {"The system firmware was backed up to DIR/NAME.", kPartlyWritten, kWriteFailed},
     {},
     262144,
     "trap '' XFSZ; ulimit -S -f 512;"},
    // The restore advice after failed runs names a file that decodes to the original, or
    // says that none exists; never a backup of a flash a failed or killed run left.
    {"FlippedByteInTheBackupBetweenFailedRuns",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_SILENT, STEP_FLIP_BACKUP, STEP_SILENT, STEP_ADVICE_NONE},
     {1, 1},
     {{"NAME", HOLDS_OTHER}, {"NAME.damaged", HOLDS_DAMAGED}},
     {"The system firmware was backed up to DIR/NAME.",
      "DIR/NAME is not a sound backup image and was moved to DIR/NAME.damaged.",
      "The system firmware was backed up to DIR/NAME.",
      "The backup DIR/NAME holds a partly written image, not the firmware as it was before the "
      "update.",
      kPartlyWritten, kNoSoundCopy},
     {}},
    {"NoRoomThenAFailedRun",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_FULL_BACKUP_FS, STEP_SILENT, STEP_ADVICE_ORIGINAL},
     {1, 1},
     {{"NAME", HOLDS_ORIGINAL}},
     {kStopped + "DIR/NAME: No space left on device" + kStopAdvice,
      "The system firmware was backed up to DIR/NAME.", kPartlyWritten},
     {}},
    {"NoBackupThenAFailedRun",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_NO_BACKUP, STEP_SILENT, STEP_ADVICE_NONE},
     {1, 1},
     {{"NAME", HOLDS_OTHER}},
     {kNoBackupTaken, "The system firmware was backed up to DIR/NAME.",
      "The backup DIR/NAME holds a partly written image, not the firmware as it was before the "
      "update.",
      kNoSoundCopy},
     {}},
    // Restoring this machine's own backup over the flash a failed update left needs no
    // new backup of that flash: the restore goes on where none can be written.
    {"OwnBackupRestoredOnAFullFileSystem",
     FLASH_SMALL,
     {kStuckBit},
     PLANT_NOTHING,
     {STEP_SILENT, STEP_CLEAR_FAULTS, STEP_RESTORE_ON_FULL_FS, STEP_FLASH_ORIGINAL},
     {1, 2},
     {{"NAME", HOLDS_ORIGINAL}},
     {"The system firmware was backed up to DIR/NAME.", kPartlyWritten,
      "The backup of the system firmware could not be written to DIR/NAME.1: No space left on "
      "device.",
      "No backup of the flash is needed: it was left by an update that failed or did not finish, "
      "and DIR/NAME, a backup of this machine, is the firmware being restored.",
      "Installation was completed successfully."},
     {}},
    {"KilledMidFlashThenAFailedRun",
     FLASH_SMALL,
     {kPauseBeforeProgram},
     PLANT_NOTHING,
     {STEP_KILL_MID_FLASH, STEP_STUCK_FAULT, STEP_SILENT, STEP_ADVICE_ORIGINAL},
     {137, 1},
     {{"NAME", HOLDS_ORIGINAL}, {"NAME.1", HOLDS_OTHER}},
     {"did not finish: the flash it left may hold a partly written image.",
      "The system firmware was backed up to DIR/NAME.1.",
      "The backup DIR/NAME.1 holds a partly written image, not the firmware as it was before the "
      "update.",
      kPartlyWritten},
     {}},
    // The log that cannot be opened ends the session before anything is read or written.
    {"LinkAtTheLog", FLASH_SMALL, {}, PLANT_LINK_AT_LOG, {STEP_SILENT}, {1}, {}, {}, {}},
    {"SecondNameAtTheLog", FLASH_SMALL, {}, PLANT_SECOND_NAME_LOG, {STEP_SILENT}, {1}, {}, {}, {}},
    {"Umask000WithoutABackupDirectory",
     FLASH_SMALL,
     {},
     PLANT_NOTHING,
     {STEP_UMASK_000},
     {2},
     {{"NAME", HOLDS_ORIGINAL}},
     {"The system firmware was backed up to DIR/NAME."},
     {}},
};

void PrintTo(const BACKUP_SCENARIO& scenario, std::ostream* pOut)
{
    *pOut << scenario.szName;
}

std::string Expand(std::string sText)
{
    for (size_t n = sText.find("DIR"); n != std::string::npos; n = sText.find("DIR", n + 1))
        sText.replace(n, 3, kDir);
    for (size_t n = sText.find("NAME"); n != std::string::npos; n = sText.find("NAME", n + 1))
        sText.replace(n, 4, kName);
    return sText;
}

BYTES Noise(size_t nSize, uint32_t nSeed)
{
    BYTES data(nSize);
    for (unsigned char& by : data)
    {
        nSeed = nSeed * 1103515245u + 12345u;
        by = static_cast<unsigned char>(nSeed >> 16);
    }
    return data;
}

BYTES Pattern(size_t nSize, unsigned nStep)
{
    BYTES data(nSize);
    for (size_t i = 0; i < nSize; i++)
        data[i] = static_cast<unsigned char>((i / 256) * nStep + (i % 97));
    return data;
}

// Everything in the machine outside the data and log directories, the update history and
// the simulator's own records (the flash lives in physmem and is meant to change).
std::map<std::string, std::string> Outside(const std::string& sRoot)
{
    static const char* const kSkipped[] = {"var/drovik", "var/log", "var/lib",  "journal",
                                           "physmem",    "romlock", "romcalls", "faults",
                                           "run",        "paused",  "resume"};
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(sRoot, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
    {
        const std::string sKey = it->path().lexically_relative(sRoot).string();
        bool bSkipped = false;
        for (const char* szSkipped : kSkipped)
            bSkipped =
                bSkipped || sKey == szSkipped || sKey.rfind(std::string(szSkipped) + "/", 0) == 0;
        if (bSkipped)
        {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            files[sKey] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            files[sKey] = "dir";
        else
            files[sKey] = ReadWholeFile(it->path().string());
    }
    return files;
}

class BackupScenarioTest : public ::testing::TestWithParam<BACKUP_SCENARIO>
{
protected:
    void SetUp() override
    {
        m_sFiles = DvkMakeTempDir("dvkbackup-");
        const bool bLarge = GetParam().nFlash == FLASH_LARGE;
        m_nSize = bLarge ? 16u << 20 : 512u << 10;
        m_original = Noise(m_nSize, 12345);
        m_new = Pattern(m_nSize, 13);
        WriteBytes(m_sFiles + "/original.bin", m_original);
        WriteBytes(m_sFiles + "/new.bin", m_new);
    }
    void TearDown() override { fs::remove_all(m_sFiles); }

    std::vector<std::string> InitArgs() const
    {
        std::vector<std::string> args = {"--rom-name",   "W19 v1.0",  "--rom-date",
                                         "05/15/2000",   "--flash",   m_sFiles + "/original.bin",
                                         "--config",     "--image",   m_sFiles + "/new.bin",
                                         "--image-date", "06/01/2001"};
        if (GetParam().nFlash == FLASH_LARGE)
            args.insert(args.end(), {"--flash-base", "0xFF000000", "--flash-size", "16M"});
        for (const std::string& sFault : GetParam().faults)
        {
            args.insert(args.end(), {"--fault", sFault});
            if (sFault.rfind("update.", 0) == 0)
                args.insert(args.end(), {"--cfg-flash-driver", "dvkupdatefaultflash"});
        }
        return args;
    }

    // A backup image of other firmware at the backup name, as an earlier update left it.
    void PlantEarlierBackup(const CSimMachine& machine)
    {
        BYTES earlier = Pattern(m_nSize, 7);
        CRomkitFile romkit;
        memset(&romkit.m_header, 0, sizeof(romkit.m_header));
        romkit.m_header.image_size = static_cast<uint32_t>(m_nSize);
        romkit.m_header.rom_index = 0x10AF;
        romkit.m_header.header_version = ROMKIT_HEADER_VERSION;
        memcpy(romkit.m_header.product_id, "DVKW190", 7);
        memcpy(romkit.m_header.rom_revision, "05/15/2000", 10);
        romkit.m_header.num_comp_files = static_cast<uint16_t>(m_nSize / 65536);
        const std::string sDir = machine.Root() + "/var/drovik/backup";
        ASSERT_EQ(0, mkdir(sDir.c_str(), 0700));
        ASSERT_EQ(1, romkit.CompressFile((sDir + "/" + kName).c_str(),
                                         reinterpret_cast<char*>(earlier.data()), m_nSize,
                                         m_nSize / 65536, 65536));
        m_sEarlier = ReadWholeFile(sDir + "/" + kName);
    }

    // The script that sends szSignal to dvksetup once its temporary backup file exists.
    static std::string SignalInBackupScript(const char* szSignal)
    {
        // A background job of a script starts with SIGINT ignored; env gives it back.
        return "env --default-signal=INT " + DvkBinDir() +
               "/dvksetup --silent &\n"
               "pid=$!\n"
               "seen=no\n"
               "while kill -0 $pid 2>/dev/null; do\n"
               "  for f in /var/drovik/backup/.dvkbackup-*; do\n"
               "    if [ -e \"$f\" ]; then seen=yes; break 2; fi\n"
               "  done\n"
               "done\n"
               "kill -" +
               std::string(szSignal) +
               " $pid\n"
               "wait $pid\n"
               "status=$?\n"
               "echo \"temporary file seen: $seen\"\n"
               "exit $status\n";
    }

    // dvksetup --silent killed while it is held before it programs the erased sector 0;
    // the runs after it are not held.
    static std::string KillMidFlashScript()
    {
        return DvkBinDir() + "/dvksetup --silent &\n"
                             "pid=$!\n"
                             "while kill -0 $pid 2>/dev/null && "
                             "[ ! -e /dvksim/paused ]; do sleep 0.01; done\n"
                             "kill -KILL $pid\n"
                             ": >/dvksim/resume\n"
                             "wait $pid\n";
    }

    std::string m_sFiles;
    size_t m_nSize = 0;
    BYTES m_original;
    BYTES m_new;
    std::string m_sEarlier;
};

TEST_P(BackupScenarioTest, OriginalFirmwareStaysRestorable)
{
    const BACKUP_SCENARIO& scenario = GetParam();
#ifdef DVK_SANITIZED
    // The sanitizers' runtime needs descriptors of its own (its symbolizer, its checks of a
    // type), which seven leave it without: it reports faults that are not there.
    if (std::string(scenario.szName) == "OpenFileLimitOfSeven")
        GTEST_SKIP() << "an open-file limit of seven leaves the sanitizers' runtime no room";
#endif
    CSimMachine machine(InitArgs());
    const std::string sRoot = machine.Root();
    switch (scenario.nPlant)
    {
    case PLANT_NOTHING:
        break;
    case PLANT_EARLIER_BACKUP:
        PlantEarlierBackup(machine);
        break;
    case PLANT_LINK_AT_NAME:
        machine.WriteFile("precious", "outside the data directory\n");
        ASSERT_EQ(0, mkdir((sRoot + "/var/drovik/backup").c_str(), 0700));
        ASSERT_EQ(0, symlink("/dvksim/precious", (sRoot + "/var/drovik/backup/" + kName).c_str()));
        break;
    case PLANT_LINK_AT_DIR:
        ASSERT_EQ(0, mkdir((sRoot + "/elsewhere").c_str(), 0700));
        ASSERT_EQ(0, symlink("/dvksim/elsewhere", (sRoot + "/var/drovik/backup").c_str()));
        break;
    case PLANT_LINK_AT_LOG:
        machine.WriteFile("precious", "outside the log directory\n");
        ASSERT_EQ(0, symlink("/dvksim/precious", (sRoot + "/var/log/dvksetup.log").c_str()));
        break;
    case PLANT_SECOND_NAME_LOG:
        machine.WriteFile("precious", "outside the log directory\n");
        ASSERT_EQ(0,
                  link((sRoot + "/precious").c_str(), (sRoot + "/var/log/dvksetup.log").c_str()));
        break;
    case PLANT_FILE_AT_DIR:
        machine.WriteFile("var/drovik/backup", "not a directory\n");
        break;
    case PLANT_DIR_OF_OTHER:
        ASSERT_EQ(0, mkdir((sRoot + "/var/drovik/backup").c_str(), 0700));
        ASSERT_EQ(0, chown((sRoot + "/var/drovik/backup").c_str(), 4242, 4242));
        break;
    case PLANT_DATA_READ_ONLY:
        // The sandbox's root has no capabilities: the mode holds for it.
        ASSERT_EQ(0, chmod((sRoot + "/var/drovik").c_str(), 0555));
        break;
    }
    const auto outsideBefore = Outside(sRoot);

    const std::string sSetup = DvkBinDir() + "/dvksetup";
    size_t nRun = 0;
    for (STEP nStep : scenario.steps)
    {
        DVK_RUN_RESULT result;
        switch (nStep)
        {
        case STEP_CLEAR_FAULTS:
            machine.WriteFile("faults", "");
            continue;
        case STEP_PASSWORD_FAULT:
            machine.WriteFile("faults", "rom.password=2\n");
            continue;
        case STEP_STUCK_FAULT:
            machine.WriteFile("faults", std::string(kStuckBit) + "\n");
            continue;
        case STEP_FLIP_BACKUP:
        {
            const std::string sFile = std::string("var/drovik/backup/") + kName;
            std::string sBytes = machine.ReadFile(sFile);
            ASSERT_GT(sBytes.size(), sizeof(ROM_HEADER) + 10);
            sBytes[sizeof(ROM_HEADER) + 10] ^= 0x01; // inside the first chunk's data
            machine.WriteFile(sFile, sBytes);
            continue;
        }
        case STEP_FLASH_ORIGINAL:
        {
            DVK_RUN_RESULT show = DvkRunProgram(
                {DvkBinDir() + "/dvksim", "show", sRoot, "--image", m_sFiles + "/original.bin"});
            EXPECT_NE(std::string::npos, show.sOut.find("\nflash verified\n")) << show.sOut;
            continue;
        }
        case STEP_ADVICE_ORIGINAL:
        case STEP_ADVICE_NONE:
        {
            const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
            const std::string sLast = sLog.substr(sLog.rfind("Setup Session Beginning: "));
            const std::string sLead = "To restore it, run: dvksetup --image ";
            const size_t nAt = sLast.find(sLead);
            if (nStep == STEP_ADVICE_NONE)
            {
                EXPECT_EQ(std::string::npos, nAt) << sLast;
                EXPECT_NE(std::string::npos, sLast.find(std::string(kNoSoundCopy) + "\n")) << sLast;
                continue;
            }
            ASSERT_NE(std::string::npos, nAt) << sLast;
            const size_t nStart = nAt + sLead.size();
            const std::string sFile =
                sLast.substr(nStart, sLast.find(" --force --only-changed\n", nStart) - nStart);
            BYTES image;
            EXPECT_EQ("", StormDecodeImage(sRoot + sFile, image)) << sFile;
            EXPECT_TRUE(image == m_original) << sFile << " is not the original firmware";
            continue;
        }
        case STEP_SILENT:
            result = machine.Run({sSetup, "--silent"});
            break;
        case STEP_NO_BACKUP:
            result = machine.Run({sSetup, "--silent", "--no-backup"});
            break;
        case STEP_SHELL:
            result = machine.Run(
                {"/bin/sh", "-c", std::string(scenario.szShell) + " exec " + sSetup + " --silent"});
            break;
        case STEP_KILL_MID_FLASH:
            result = machine.Run({"/bin/sh", "-c", KillMidFlashScript()});
            break;
        case STEP_RESTORE_ON_FULL_FS:
        {
            // The copy goes in as the backup writer leaves its files; the rest of the file
            // system is filled.
            machine.WriteFile("saved", machine.ReadFile(std::string("var/drovik/backup/") + kName));
            result = machine.Run({"/bin/sh", "-c",
                                  "cp /dvksim/saved " + kPath + " && chmod 600 " + kPath +
                                      " && chmod 700 " + kDir + " && (dd if=/dev/zero of=" + kDir +
                                      "/fill bs=4096 2>/dev/null; true) && " + sSetup +
                                      " --silent --force --image " + kPath},
                                 {"--tmpfs", kDir + ":1048576"});
            ASSERT_EQ(0, unlink((sRoot + "/saved").c_str()));
            break;
        }
        case STEP_NO_REBOOT:
            result = machine.Run({sSetup}, {}, "y\nn\n");
            EXPECT_NE(std::string::npos,
                      result.sOut.find("Do you want to reboot your system now? "))
                << result.sOut;
            break;
        case STEP_UMASK_000:
            result = machine.Run({"/bin/sh", "-c", "umask 000; exec " + sSetup + " --silent"});
            break;
        case STEP_KILL_IN_BACKUP:
        case STEP_INT_IN_BACKUP:
            result =
                machine.Run({"/bin/sh", "-c",
                             SignalInBackupScript(nStep == STEP_KILL_IN_BACKUP ? "KILL" : "INT")});
            EXPECT_NE(std::string::npos, result.sOut.find("temporary file seen: yes"))
                << result.sOut;
            // Killed before anything was unlocked or erased, and the temporary file stays.
            EXPECT_EQ(std::string::npos, machine.Journal().find("rom unlock")) << machine.Journal();
            {
                bool bTemporary = false;
                for (const auto& entry : fs::directory_iterator(sRoot + "/var/drovik/backup"))
                    bTemporary =
                        bTemporary || entry.path().filename().string().rfind(".dvkbackup-", 0) == 0;
                EXPECT_TRUE(bTemporary);
            }
            EXPECT_EQ(m_sEarlier, machine.ReadFile(std::string("var/drovik/backup/") + kName))
                << "the earlier backup changed";
            break;
        case STEP_INTERACTIVE:
        case STEP_DRY_RUN:
            result = nStep == STEP_DRY_RUN ? machine.Run({sSetup, "--dry-run"})
                                           : machine.Run({sSetup}, {}, "y\nn\n");
            for (const std::string& sLine : scenario.consoleLines)
                EXPECT_NE(std::string::npos, result.sOut.find("\n" + Expand(sLine) + "\n"))
                    << "console lacks: " << Expand(sLine) << "\n"
                    << result.sOut;
            break;
        case STEP_FULL_BACKUP_FS:
        case STEP_FULL_NO_BACKUP:
            // The listing shows what the run left on the file system, which ends with it.
            result = machine.Run(
                {"/bin/sh", "-c",
                 sSetup + (nStep == STEP_FULL_NO_BACKUP ? " --silent --no-backup" : " --silent") +
                     "; status=$?; ls -A " + kDir + "; exit $status"},
                {"--tmpfs", kDir + ":" + std::to_string(scenario.ulTmpfs)});
            EXPECT_EQ("", result.sOut) << "left on the full file system";
            // The mount point the sandbox made for that file system goes with it, so that a
            // later run makes the backup folder itself.
            if (fs::is_empty(sRoot + "/var/drovik/backup"))
                fs::remove(sRoot + "/var/drovik/backup");
            break;
        }
        ASSERT_LT(nRun, scenario.exits.size());
        EXPECT_EQ(scenario.exits[nRun], result.nExitCode) << "run " << nRun << "\n"
                                                          << result.sOut << result.sErr;
        if (scenario.nPlant == PLANT_LINK_AT_LOG || scenario.nPlant == PLANT_SECOND_NAME_LOG)
        {
            EXPECT_EQ("Error opening log file\n\n", result.sOut);
            EXPECT_NE(std::string::npos,
                      result.sErr.find("dvksetup: the log /var/log/dvksetup.log cannot be used: "))
                << result.sErr;
        }
        else if (nStep != STEP_KILL_IN_BACKUP && nStep != STEP_INT_IN_BACKUP &&
                 nStep != STEP_FULL_BACKUP_FS && nStep != STEP_FULL_NO_BACKUP &&
                 nStep != STEP_RESTORE_ON_FULL_FS && nStep != STEP_DRY_RUN &&
                 nStep != STEP_INTERACTIVE && nStep != STEP_NO_REBOOT)
        {
            EXPECT_EQ("", result.sOut) << "silent mode shows nothing";
        }
        nRun++;
    }
    EXPECT_EQ(scenario.exits.size(), nRun);

    // The backup directory: exactly the row's files (a link at the directory is left alone).
    const std::string sBackupDir = sRoot + "/var/drovik/backup";
    std::vector<std::string> names;
    if (fs::is_directory(fs::symlink_status(sBackupDir)))
        for (const auto& entry : fs::directory_iterator(sBackupDir))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expectedNames;
    for (const BACKUP_FILE& file : scenario.files)
        expectedNames.push_back(Expand(file.sName));
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(expectedNames, names);

    for (const BACKUP_FILE& file : scenario.files)
    {
        const std::string sPath = sBackupDir + "/" + Expand(file.sName);
        if (file.nContents == HOLDS_LINK)
        {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(sPath))) << sPath;
            continue;
        }
        if (file.nContents == HOLDS_DAMAGED)
        {
            BYTES image;
            EXPECT_NE("", StormDecodeImage(sPath, image)) << sPath << " decodes";
            continue;
        }
        if (file.nContents == HOLDS_EARLIER)
        {
            EXPECT_EQ(m_sEarlier, ReadWholeFile(sPath)) << sPath;
            continue;
        }
        struct stat st;
        ASSERT_EQ(0, lstat(sPath.c_str(), &st)) << sPath;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << sPath;
        EXPECT_EQ(0600u, st.st_mode & 07777) << sPath;
        BYTES image;
        EXPECT_EQ("", StormDecodeImage(sPath, image)) << sPath;
        ASSERT_EQ(m_nSize, image.size()) << sPath;
        if (file.nContents == HOLDS_ORIGINAL)
        {
            EXPECT_TRUE(image == m_original) << sPath << " is not the original firmware";
        }
        else if (file.nContents == HOLDS_NEW)
        {
            EXPECT_TRUE(image == m_new) << sPath << " is not the new image";
        }
        else
        {
            EXPECT_TRUE(image != m_original && image != m_new) << sPath;
        }
    }
    if (!names.empty())
    {
        struct stat st;
        ASSERT_EQ(0, stat(sBackupDir.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777);
    }

    // Nothing else changed; a planted link's target least of all.
    EXPECT_TRUE(outsideBefore == Outside(sRoot))
        << "a file outside the data and log directories changed";
    if (scenario.nPlant == PLANT_LINK_AT_DIR)
    {
        EXPECT_TRUE(fs::is_empty(sRoot + "/elsewhere"));
    }
    if (scenario.nPlant == PLANT_FILE_AT_DIR)
    {
        EXPECT_EQ("not a directory\n", machine.ReadFile("var/drovik/backup"));
    }
    // A row whose updates stopped before the unlock leaves the original firmware.
    if (scenario.bFlashOriginal)
    {
        DVK_RUN_RESULT show = DvkRunProgram(
            {DvkBinDir() + "/dvksim", "show", sRoot, "--image", m_sFiles + "/original.bin"});
        EXPECT_NE(std::string::npos, show.sOut.find("\nflash verified\n")) << show.sOut;
        EXPECT_EQ(std::string::npos, machine.Journal().find("rom unlock")) << machine.Journal();
    }
    // A last run that installed (2) left the new image in the flash, whatever became of
    // the backup (a restore puts the original back instead).
    const bool bRestores = std::find(scenario.steps.begin(), scenario.steps.end(),
                                     STEP_RESTORE_ON_FULL_FS) != scenario.steps.end();
    if (!scenario.exits.empty() && scenario.exits.back() == 2 && !bRestores)
    {
        DVK_RUN_RESULT show = DvkRunProgram(
            {DvkBinDir() + "/dvksim", "show", sRoot, "--image", m_sFiles + "/new.bin"});
        EXPECT_NE(std::string::npos, show.sOut.find("\nflash verified\n")) << show.sOut;
    }

    // The log tells what became of the backup, and is 0640.
    const std::string sLogPath = sRoot + "/var/log/dvksetup.log";
    if (scenario.nPlant == PLANT_SECOND_NAME_LOG)
    {
        EXPECT_EQ("outside the log directory\n", machine.ReadFile("precious"));
        EXPECT_FALSE(fs::exists(sBackupDir)) << "the session went on without its log";
        EXPECT_EQ("", machine.Journal());
        return;
    }
    if (scenario.nPlant == PLANT_LINK_AT_LOG)
    {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(sLogPath)));
        EXPECT_FALSE(fs::exists(sBackupDir)) << "the session went on without its log";
        EXPECT_EQ("", machine.Journal());
        return;
    }
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    size_t nAt = 0;
    for (const std::string& sLine : scenario.logLines)
    {
        const size_t nFound = sLog.find(Expand(sLine) + "\n", nAt);
        EXPECT_NE(std::string::npos, nFound) << "log lacks: " << Expand(sLine) << "\n" << sLog;
        if (nFound != std::string::npos)
            nAt = nFound + sLine.size();
    }
    struct stat st;
    ASSERT_EQ(0, lstat(sLogPath.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BackupScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<BACKUP_SCENARIO>& info)
                         { return std::string(info.param.szName); });

// The backup is durable at its name before the flash is touched: dvksetup flushes the
// file, then gives it its name without replacing anything there, then flushes the folder,
// as the calls it makes show.
TEST(BackupDurability, FileFlushedThenNamedThenFolderFlushed)
{
    const std::string sFiles = DvkMakeTempDir("dvkbackupsync-");
    WriteBytes(sFiles + "/original.bin", Noise(512u << 10, 777));
    WriteBytes(sFiles + "/new.bin", Pattern(512u << 10, 13));
    CSimMachine machine({"--rom-name", "W19 v1.0", "--rom-date", "05/15/2000", "--flash",
                         sFiles + "/original.bin", "--config", "--image", sFiles + "/new.bin",
                         "--image-date", "06/01/2001"});
    fs::remove_all(sFiles);
    DVK_RUN_RESULT result =
        machine.Run({DvkBinDir() + "/dvksetup", "--silent"},
                    {"--setenv", "LD_PRELOAD=" + DvkLibDir() + "/libdvkcallrecorder.so", "--setenv",
                     "DVK_CALL_RECORD=/dvksim/calls"});
    EXPECT_EQ(2, result.nExitCode) << result.sErr;

    // The calls on the backup folder and its files, the temporary name as TEMP.
    std::vector<std::string> calls;
    std::istringstream record(machine.ReadFile("calls"));
    const std::regex temporary("\\.dvkbackup-[^ ]*");
    for (std::string sLine; std::getline(record, sLine);)
    {
        if (sLine.find(" " + kDir) != std::string::npos)
            calls.push_back(std::regex_replace(sLine, temporary, "TEMP"));
    }
    const std::vector<std::string> expected = {
        "fsync " + kDir + "/TEMP 0",
        "renameat2 " + kDir + "/TEMP " + kPath + " noreplace 0",
        "fsync " + kDir + " 0",
    };
    EXPECT_EQ(expected, calls) << machine.ReadFile("calls");
}

// The backup of an update made on one processor (its chunks compressed one after the
// other) and on every processor the test may use (on several threads): the same file, byte
// for byte, and the flash as it was.
TEST(BackupOnEveryProcessor, SameFileOnOneProcessorAndOnMany)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
    int nFirst = -1;
    for (int n = 0; n < CPU_SETSIZE && nFirst < 0; n++)
        if (CPU_ISSET(n, &set))
            nFirst = n;
    ASSERT_GE(nFirst, 0);

    // Sectors of noise (stored unchanged), of a pattern and erased, one after the other.
    const size_t nSize = 1u << 20;
    const BYTES noise = Noise(nSize, 4242);
    const BYTES pattern = Pattern(nSize, 5);
    BYTES original(nSize, 0xFF);
    for (size_t i = 0; i < nSize; i++)
    {
        if ((i / 0x10000) % 3 == 0)
            original[i] = noise[i];
        else if ((i / 0x10000) % 3 == 1)
            original[i] = pattern[i];
    }
    const std::string sFiles = DvkMakeTempDir("dvkbackupcores-");
    WriteBytes(sFiles + "/original.bin", original);
    WriteBytes(sFiles + "/new.bin", Pattern(nSize, 13));
    std::vector<std::string> backups;
    for (const bool bOne : {true, false})
    {
        CSimMachine machine({"--rom-name", "W19 v1.0", "--rom-date", "05/15/2000", "--flash-base",
                             "0xFFF00000", "--flash-size", "1M", "--flash",
                             sFiles + "/original.bin", "--config", "--image", sFiles + "/new.bin",
                             "--image-date", "06/01/2001"});
        std::vector<std::string> cmd = {DvkBinDir() + "/dvksetup", "--silent"};
        if (bOne)
            cmd.insert(cmd.begin(), {"/usr/bin/taskset", "-c", std::to_string(nFirst)});
        const DVK_RUN_RESULT result = machine.Run(cmd);
        EXPECT_EQ(2, result.nExitCode) << result.sErr;
        backups.push_back(machine.ReadFile(kPath.substr(1)));
        BYTES image;
        EXPECT_EQ("", StormDecodeImage(machine.Root() + kPath, image));
        EXPECT_TRUE(image == original) << "the backup is not the flash as it was";
    }
    fs::remove_all(sFiles);
    ASSERT_FALSE(backups[0].empty());
    EXPECT_TRUE(backups[0] == backups[1]) << "one processor and many wrote different backups";
}

} // namespace
