// One update at a time, on simulated servers: while a silent dvksetup flashes a slowed
// chip, a second update of the same machine (dvksetup in either mode, or a host
// installer through libdvkcomp.so's Install) refuses at once and touches nothing, and an
// update of another machine is not held back by it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DvkSandbox.h"

namespace fs = std::filesystem;

namespace
{

const char kInProgress[] = "Another system firmware update is in progress.";
const char kFailedLog[] = "The installation procedure did not complete successully."
                          "An error occured during the setup process.\n\n";
const std::string kRule = std::string(56, '-') + "\n";
const std::string kFooter = kRule + "End Session\n" + kRule;

struct LOCK_RUN
{
    const char* szName;
    bool bSameMachine;
    std::vector<std::string> cmd; // relative to the build's bin folder
    std::string sStdin;
    int nExit;
    std::string sOut;     // the second update's whole console, or ...
    std::string sOutHas;  // ... a text it shows
    bool bLogsRefusal;    // the refusal and the failure texts stand in the log
    const char* szEvents; // the second machine's journal; null: the same machine
};

const LOCK_RUN kRuns[] = {
    {"SilentRunOnTheSameMachine", true, {"dvksetup", "--silent"}, "", 1, "", "", true, nullptr},
    {"InteractiveRunOnTheSameMachine",
     true,
     {"dvksetup"},
     "y\n",
     1,
     "",
     std::string(kInProgress) + "\nThe installation procedure did not complete successfully.\n",
     true,
     nullptr},
    {"HostInstallerOnTheSameMachine",
     true,
     {"dvkhost", "--install", "libdvkcomp.so"},
     "",
     0,
     std::string("log: ") + kInProgress + "\ninstall [0]\n",
     "",
     false,
     nullptr},
    {"SilentRunOnAnotherMachine", false, {"dvksetup", "--silent"}, "", 2, "", "", false, "PUFLR"},
};

void PrintTo(const LOCK_RUN& run, std::ostream* pOut)
{
    *pOut << run.szName;
}

// The journal's ROM driver and flash calls in letters: P properties, U unlock, F a run
// of flash calls, L lock, R reboot.
std::string Events(const std::string& sJournal)
{
    std::string sEvents;
    std::istringstream in(sJournal);
    for (std::string sLine; std::getline(in, sLine);)
    {
        if (sLine.rfind("flash ", 0) == 0)
        {
            if (sEvents.empty() || sEvents.back() != 'F')
                sEvents += 'F';
        }
        else if (sLine.rfind("rom getproperties ", 0) == 0)
            sEvents += 'P';
        else if (sLine.rfind("rom unlock ", 0) == 0)
            sEvents += 'U';
        else if (sLine.rfind("rom lock ", 0) == 0)
            sEvents += 'L';
        else if (sLine == "reboot")
            sEvents += 'R';
        else
            sEvents += '?';
    }
    return sEvents;
}

class UpdateLockSandboxTest : public ::testing::TestWithParam<LOCK_RUN>
{
protected:
    static void SetUpTestSuite()
    {
        const char* szTmp = getenv("TMPDIR");
        s_sImage = std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") +
                   "/dvklockimage-" + std::to_string(getpid());
        std::ofstream out(s_sImage, std::ios::binary | std::ios::trunc);
        for (size_t i = 0; i < 0x80000; i++)
            out.put(static_cast<char>((i / 256) * 7 + i % 251));
        ASSERT_TRUE(out.good());
    }
    static void TearDownTestSuite() { unlink(s_sImage.c_str()); }

    static std::vector<std::string> InitArgs(bool bSlow)
    {
        std::vector<std::string> args = {"--rom-name", "W19 v1.0",     "--rom-date",
                                         "05/15/2000", "--config",     "--image",
                                         s_sImage,     "--image-date", "06/01/2001"};
        if (bSlow)
            args.insert(args.end(), {"--fault", "flash.delay_us=1"});
        return args;
    }

    static std::string s_sImage;
};

std::string UpdateLockSandboxTest::s_sImage;

TEST_P(UpdateLockSandboxTest, SecondUpdateWhileTheFirstFlashes)
{
    const LOCK_RUN& run = GetParam();
    CSimMachine first(InitArgs(true));
    std::unique_ptr<CSimMachine> pOther;
    if (!run.bSameMachine)
        pOther.reset(new CSimMachine(InitArgs(false)));
    const CSimMachine& second = run.bSameMachine ? first : *pOther;

    std::future<DVK_RUN_RESULT> firstRun =
        std::async(std::launch::async,
                   [&first] {
                       return first.Run({DvkBinDir() + "/dvksetup", "--silent"});
                   });
    // The first update holds the lock once it erases; its backup is written by then.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (first.Journal().find("flash erase") == std::string::npos &&
           std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(std::string::npos, first.Journal().find("flash erase")) << "the first never flashed";
    const std::string sJournalBefore = first.Journal();
    const std::string sBackup = first.ReadFile("var/drovik/backup/DVKW1901.0AF");

    std::vector<std::string> cmd = run.cmd;
    cmd[0] = DvkBinDir() + "/" + cmd[0];
    DVK_RUN_RESULT result = second.Run(cmd, {}, run.sStdin);
    const std::string sSecondLog = second.ReadFile("var/log/dvksetup.log");
    const std::string sSecondJournal = second.Journal();
    first.WriteFile("faults", ""); // the rest of the first update at full speed
    DVK_RUN_RESULT firstResult = firstRun.get();

    EXPECT_EQ(run.nExit, result.nExitCode) << result.sOut << result.sErr;
    if (!run.sOutHas.empty())
    {
        EXPECT_NE(std::string::npos, result.sOut.find(run.sOutHas)) << result.sOut;
    }
    else
    {
        EXPECT_EQ(run.sOut, result.sOut);
    }
    const std::string sRefusal = std::string(kInProgress) + "\n" + kFailedLog + kFooter;
    EXPECT_EQ(run.bLogsRefusal, sSecondLog.find(sRefusal) != std::string::npos) << sSecondLog;

    EXPECT_EQ(2, firstResult.nExitCode) << firstResult.sErr;
    if (run.bSameMachine)
    {
        // Nothing of the second update reached the ROM driver, the flash or the backup.
        EXPECT_EQ(sJournalBefore, sSecondJournal.substr(0, sJournalBefore.size()));
        EXPECT_EQ("PUFLR", Events(first.Journal())) << first.Journal();
        EXPECT_EQ(sBackup, first.ReadFile("var/drovik/backup/DVKW1901.0AF"));
        EXPECT_FALSE(sBackup.empty());
    }
    else
    {
        EXPECT_EQ(run.szEvents, Events(second.Journal())) << second.Journal();
        EXPECT_EQ("PUFLR", Events(first.Journal())) << first.Journal();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, UpdateLockSandboxTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<LOCK_RUN>& info)
                         { return std::string(info.param.szName); });

} // namespace
