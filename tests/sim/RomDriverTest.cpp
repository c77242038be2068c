// The ROM driver libraries: their exports and dependencies, their records' layout
// against the setup program's, and, inside simulated servers, what each call leaves
// under every fault setting of the simulated driver.
#include "romdriver.h"
#include "DvkSandbox.h"
#include "RomSystemBase.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The records cross into the libraries as the setup program lays them out.
typedef CROM_SYSTEM_BASE::ROM_PROPERTIES SETUP_PROPERTIES;
typedef CROM_SYSTEM_BASE::ROM_LOCK_INFO SETUP_LOCK_INFO;
// The libraries write through a pointer into a record that the setup program laid out, so the size
// and the field offsets on both sides must agree. Swapping two fields or widening one on a single
// side stops the build here, instead of letting a status land in the wrong field at run time.
static_assert(sizeof(ROM_PROPERTIES) == sizeof(SETUP_PROPERTIES), "ROM_PROPERTIES size");
static_assert(offsetof(ROM_PROPERTIES, passwordStatus) ==
                  offsetof(SETUP_PROPERTIES, passwordStatus),
              "passwordStatus offset");
static_assert(offsetof(ROM_PROPERTIES, status) == offsetof(SETUP_PROPERTIES, status),
              "ROM_PROPERTIES status offset");
static_assert(sizeof(ROM_LOCK_INFO) == sizeof(SETUP_LOCK_INFO), "ROM_LOCK_INFO size");
static_assert(offsetof(ROM_LOCK_INFO, pPassword) == offsetof(SETUP_LOCK_INFO, pPassword),
              "pPassword offset");
static_assert(offsetof(ROM_LOCK_INFO, status) == offsetof(SETUP_LOCK_INFO, status),
              "ROM_LOCK_INFO status offset");

// The words in column nColumn of the lines that have at least nMinColumns words.
std::set<std::string> Column(const std::string& sText, size_t nColumn, size_t nMinColumns)
{
    // nColumn counts from zero and must be below nMinColumns, which keeps the index into fields
    // valid. The set drops order and repeats: from three nm lines such as "0000000000001139 T
    // LockROM", column 2 gives three names and column 1 gives a single T.
    std::set<std::string> words;
    for (const std::string& sLine : Lines(sText))
    {
        std::istringstream in(sLine);
        std::vector<std::string> fields;
        std::string sField;
        while (in >> sField)
            fields.push_back(sField);
        if (fields.size() >= nMinColumns)
            words.insert(fields[nColumn]);
    }
    return words;
}

class RomDriverLibrary : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RomDriverLibrary, ExportsTheThreeCallsAndNeedsOnlyTheCLibrary)
{
    const std::string sLibrary = DvkLibDir() + "/" + GetParam();
    DVK_RUN_RESULT symbols = DvkRunProgram({"nm", "-D", "--defined-only", sLibrary});
    ASSERT_EQ(symbols.nExitCode, 0) << symbols.sErr;
    // The sets must be equal, so an extra exported symbol fails the test just as a missing one
    // does. A helper added to a library therefore has to stay out of its dynamic symbol table.
    EXPECT_EQ(Column(symbols.sOut, 2, 3),
              (std::set<std::string>{"GetROMProperties", "LockROM", "UnlockROM"}))
        << symbols.sOut;
    // T marks a global symbol in the code section. A set holding nothing but T means no export is
    // data or weak, since either would add another letter.
    EXPECT_EQ(Column(symbols.sOut, 1, 3), (std::set<std::string>{"T"})) << symbols.sOut;

    DVK_RUN_RESULT dynamic = DvkRunProgram({"readelf", "-d", sLibrary});
    ASSERT_EQ(dynamic.nExitCode, 0) << dynamic.sErr;
    for (const std::string& sLine : Lines(dynamic.sOut))
    {
        if (sLine.find("(NEEDED)") != std::string::npos)
        {
            // A new dependency, such as the C++ runtime, adds a NEEDED line of its own and fails
            // here with that line as the message.
            EXPECT_NE(sLine.find("[libc.so.6]"), std::string::npos) << sLine;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, RomDriverLibrary,
                         ::testing::Values("libdvkrom.so", "libdvksimrom.so"),
                         [](const auto& info)
                         {
                             std::string sFile = info.param; // lib<name>.so
                             // The test name must not contain the dot, because googletest takes
                             // just letters, digits and underscores. For "libdvkrom.so" the dot is
                             // at 9, so six characters from position 3 give "dvkrom".
                             return sFile.substr(3, sFile.find('.') - 3);
                         });

// A row describes one machine from its fault settings to its final lock state. Splitting the calls
// over several runs entries shows what the machine keeps between processes; putting them into one
// entry keeps them in one process.
struct ROM_CALL_CASE
{
    const char* szName;
    const char* szLibrary;
    const char* szFaults;
    std::vector<std::string> runs; // one probe process per entry: its calls, blank-separated
    const char* szOutput;          // what the probe printed over all runs
    const char* szJournal;         // the whole journal, or nullptr when not looked at
    const char* szLockState;       // the romlock file afterwards
};

// Test names and failure messages show the case by its name.
void PrintTo(const ROM_CALL_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// The probe presets status 1 and password 3, so these numbers in an output mean the driver left
// the record untouched. An untouched call leaves the lock state alone too: with the list
// "getproperties, lock" the unlock works and the lock does not, which ends "unlocked", while with
// the value 1 the unlock does nothing either and the flash ends "locked". Numbers in
// rom.unlock_fail_on count the machine's unlock calls from 1: with "1,3" the calls give 2, 0, 2,
// and the success in the middle decides the final state.
const ROM_CALL_CASE ROM_CALL_CASES[] = {
    {"PlatformDriverReportsNoPasswordAndSucceeds",
     "libdvkrom.so",
     "",
     {"props unlock lock"},
     "props status 0 password 0\nunlock status 0\nlock status 0\n",
     "",
     "locked\n"},
    {"PlatformDriverIgnoresTheSimulatedFaults",
     "libdvkrom.so",
     "rom.status_untouched=1\nrom.password=2\nrom.lock_fail=1\n",
     {"props unlock lock"},
     "props status 0 password 0\nunlock status 0\nlock status 0\n",
     "",
     "locked\n"},
    {"SimulatedDriverWithoutFaults",
     "libdvksimrom.so",
     "",
     {"props unlock lock"},
     "props status 0 password 0\nunlock status 0\nlock status 0\n",
     "rom getproperties status 0 password 0 preset status 1 password 3\n"
     "rom unlock status 0 preset status 1 password \"\"\n"
     "rom lock status 0 preset status 1 password null\n",
     "locked\n"},
    {"UnlockLeavesTheFlashUnlockedForTheNextProcess",
     "libdvksimrom.so",
     "",
     {"props unlock"},
     "props status 0 password 0\nunlock status 0\n",
     nullptr,
     "unlocked\n"},
    {"StatusUntouchedByEveryCall",
     "libdvksimrom.so",
     "rom.status_untouched=1\n",
     {"props unlock lock"},
     "props status 1 password 3\nunlock status 1\nlock status 1\n",
     "rom getproperties status 1 password 3 fault rom.status_untouched preset status 1 password 3\n"
     "rom unlock status 1 fault rom.status_untouched preset status 1 password \"\"\n"
     "rom lock status 1 fault rom.status_untouched preset status 1 password null\n",
     "locked\n"},
    {"StatusUntouchedByUnlockOnly",
     "libdvksimrom.so",
     "rom.status_untouched=unlock\n",
     {"props unlock lock"},
     "props status 0 password 0\nunlock status 1\nlock status 0\n",
     nullptr,
     "locked\n"},
    {"StatusUntouchedByAList",
     "libdvksimrom.so",
     "rom.status_untouched = getproperties, lock\n",
     {"props unlock lock"},
     "props status 1 password 3\nunlock status 0\nlock status 1\n",
     nullptr,
     "unlocked\n"},
    {"PasswordStateTwo",
     "libdvksimrom.so",
     "rom.password=2\n",
     {"props"},
     "props status 0 password 2\n",
     "rom getproperties status 0 password 2 preset status 1 password 3\n",
     "locked\n"},
    {"SecondUnlockOfTheMachineFailsAcrossProcesses",
     "libdvksimrom.so",
     "rom.unlock_fail_on=2\n",
     {"unlock lock", "unlock lock", "unlock lock"},
     "unlock status 0\nlock status 0\nunlock status 2\nlock status 0\nunlock status 0\n"
     "lock status 0\n",
     nullptr,
     "locked\n"},
    {"FailingUnlockKeepsTheFlashLocked",
     "libdvksimrom.so",
     "rom.unlock_fail_on=1,3\n",
     {"unlock unlock unlock"},
     "unlock status 2\nunlock status 0\nunlock status 2\n",
     "rom unlock status 2 fault rom.unlock_fail_on preset status 1 password \"\"\n"
     "rom unlock status 0 preset status 1 password \"\"\n"
     "rom unlock status 2 fault rom.unlock_fail_on preset status 1 password \"\"\n",
     "unlocked\n"},
    {"LockFails",
     "libdvksimrom.so",
     "rom.lock_fail=1\n",
     {"unlock lock"},
     "unlock status 0\nlock status 2\n",
     nullptr,
     "unlocked\n"},
    {"CommentsOtherKeysAndBadValuesPassOver",
     "libdvksimrom.so",
     "# rom.password=2\nflash.delay_us=5\nrom.unlock_fail_on=0\nrom.password=x\n"
     "rom.lock_fail=2\nrom.status_untouched=nothing\nrom.password=7 # seven\n",
     {"props unlock lock"},
     "props status 0 password 7\nunlock status 0\nlock status 0\n",
     nullptr,
     "locked\n"},
    {"LaterLineOverrides",
     "libdvksimrom.so",
     "rom.lock_fail=1\nrom.lock_fail=0\n",
     {"unlock lock"},
     "unlock status 0\nlock status 0\n",
     nullptr,
     "locked\n"},
    {"NullRecordsAreJournalledAndLeftAlone",
     "libdvksimrom.so",
     "",
     {"null"},
     "null 1 1 1\n",
     "rom getproperties null record\nrom unlock null record\nrom lock null record\n",
     "locked\n"},
};

class RomDriverCalls : public ::testing::TestWithParam<ROM_CALL_CASE>
{
};

TEST_P(RomDriverCalls, LeaveStatusJournalAndLockState)
{
    const ROM_CALL_CASE& test = GetParam();
    // A new machine for each row starts the call counts afresh, which the rows with
    // rom.unlock_fail_on depend on. The faults file has to be in place before the first probe
    // runs.
    CSimMachine machine;
    machine.WriteFile("faults", test.szFaults);
    std::string sOutput;
    for (const std::string& sRun : test.runs)
    {
        // The probe takes one call per argument, so "props unlock lock" becomes three arguments
        // after the library name. The library goes by its bare name, which leaves it to the
        // loader's search path inside the machine.
        std::vector<std::string> cmd = {DvkBinDir() + "/sim_rom_probe", test.szLibrary};
        std::istringstream calls(sRun);
        std::string sCall;
        while (calls >> sCall)
            cmd.push_back(sCall);
        DVK_RUN_RESULT result = machine.Run(cmd);
        // The probe exits with 3 when the library does not load or lacks an export and with 2 on
        // an unknown call. Stopping here reports that reason rather than a confusing difference in
        // the collected output.
        ASSERT_EQ(result.nExitCode, 0) << result.sErr;
        sOutput += result.sOut;
    }
    EXPECT_EQ(sOutput, test.szOutput);
    // A null pointer skips the check, but an empty string is a real expectation: the rows for
    // libdvkrom.so use it to show that this driver writes nothing to the journal.
    if (test.szJournal != nullptr)
    {
        EXPECT_EQ(machine.Journal(), test.szJournal);
    }
    EXPECT_EQ(machine.ReadFile("romlock"), test.szLockState);
}

INSTANTIATE_TEST_SUITE_P(Sim, RomDriverCalls, ::testing::ValuesIn(ROM_CALL_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(RomDriverState, CallsAreCountedPerMachineAndInitStartsAfresh)
{
    CSimMachine machine;
    const std::string sProbe = DvkBinDir() + "/sim_rom_probe";
    // The four calls share one process, and the repeated unlock makes its count differ from the
    // others, so a counter that mixed up the calls would show in romcalls.
    ASSERT_EQ(
        machine.Run({sProbe, "libdvksimrom.so", "props", "unlock", "unlock", "lock"}).nExitCode, 0);
    EXPECT_EQ(machine.ReadFile("romcalls"), "getproperties=1\nunlock=2\nlock=1\n");

    // Running init again on the same folder must clear what the driver left there. The counts read
    // back as empty text, not as lines with zeros, and the flash is locked again.
    DVK_RUN_RESULT again = DvkRunProgram({DvkBinDir() + "/dvksim", "init", machine.Root()});
    ASSERT_EQ(again.nExitCode, 0) << again.sErr;
    EXPECT_EQ(machine.ReadFile("romcalls"), "");
    EXPECT_EQ(machine.ReadFile("romlock"), "locked\n");
}

} // namespace
