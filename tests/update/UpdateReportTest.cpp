// What an update reports beyond the firmware, on simulated servers: a session log that
// cannot be written in full (a full /var/log) is reported on standard error while the
// exit status still tells what happened to the firmware; texts that come from the
// firmware are shown printable, so they can neither forge a log line nor drive the
// terminal, while the configuration lookup and the backup name keep their raw bytes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "DvkSandbox.h"

namespace fs = std::filesystem;

namespace
{

const char kLogNotWritten[] =
    "The session log /var/log/dvksetup.log could not be written in full: No space left on "
    "device\n";

std::string RawImagePath()
{
    const char* szTmp = getenv("TMPDIR");
    return std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") + "/dvkreportimage-" +
           std::to_string(getpid());
}

class UpdateReportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::ofstream out(RawImagePath(), std::ios::binary | std::ios::trunc);
        for (size_t i = 0; i < 0x80000; i++)
            out.put(static_cast<char>((i / 256) * 11 + i % 241));
        ASSERT_TRUE(out.good());
    }
    static void TearDownTestSuite() { unlink(RawImagePath().c_str()); }

    static std::vector<std::string> InitArgs(const std::vector<std::string>& more)
    {
        std::vector<std::string> args = {"--rom-date",   "05/15/2000",   "--config",  "--image",
                                         RawImagePath(), "--image-date", "06/01/2001"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

struct LOG_CASE
{
    const char* szName;
    std::vector<std::string> faults; // dvksim init options
    size_t nFill;                    // bytes already in the log on a tmpfs of 8 KiB; 0: no tmpfs
    int nExit;
    bool bReported;
};

void PrintTo(const LOG_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// 8 KiB of tmpfs with the log filled so that the header and the version lines still
// fit and the outcome and footer do not.
const LOG_CASE kLogCases[] = {
    {"RoomForTheWholeLog", {}, 0, 2, false},
    {"LogFullAfterTheUpdate", {}, 8192 - 300, 2, true},
    {"LogFullAfterAFailedUpdate", {"--fault", "flash.erase_fails=0xFFFA0000"}, 8192 - 300, 1, true},
};

class UpdateLogFullTest : public UpdateReportTest, public ::testing::WithParamInterface<LOG_CASE>
{
};

TEST_P(UpdateLogFullTest, ReportedOnStandardError)
{
    const LOG_CASE& c = GetParam();
    std::vector<std::string> init = {"--rom-name", "W19 v1.0"};
    init.insert(init.end(), c.faults.begin(), c.faults.end());
    CSimMachine machine(InitArgs(init));
    std::vector<std::string> runOpts;
    std::string sScript;
    if (c.nFill != 0)
    {
        runOpts = {"--tmpfs", "/var/log:8192"};
        sScript = "head -c " + std::to_string(c.nFill) + " /dev/zero >/var/log/dvksetup.log\n";
    }
    sScript += DvkBinDir() + "/dvksetup --silent\n";
    DVK_RUN_RESULT result = machine.Run({"/bin/sh", "-c", sScript}, runOpts);

    EXPECT_EQ(c.nExit, result.nExitCode) << result.sErr;
    EXPECT_EQ(c.bReported ? kLogNotWritten : "", result.sErr);
    EXPECT_EQ("", result.sOut);
    // The flash's outcome does not depend on the log.
    const std::string sJournal = machine.Journal();
    EXPECT_EQ(c.nExit == 2, sJournal.find("\nreboot\n") != std::string::npos) << sJournal;
}

INSTANTIATE_TEST_SUITE_P(Logs, UpdateLogFullTest, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LOG_CASE>& info)
                         { return std::string(info.param.szName); });

// A firmware whose ROM name, date and product carry a forged log line and terminal
// escapes. The family (W19) still finds its record, the raw date still names the
// backup, and nothing shown holds a control character.
TEST_F(UpdateReportTest, FirmwareTextsShownPrintable)
{
    const std::string sForged = "\nInstallation was completed successfully.\n\x1b[2J";
    CSimMachine machine(InitArgs({"--rom-name", "W19 v1.0" + sForged, "--rom-date",
                                  "05/15/2000\r\x1b[1A", "--product", "Server\x1b]0;x\x07W19"}));
    {
        const CSimMachine* pMachine = &machine;
        DVK_RUN_RESULT result = pMachine->Run({DvkBinDir() + "/dvksetup"}, {}, "y\nn\n");
        EXPECT_EQ(2, result.nExitCode) << result.sOut << result.sErr;
        const std::string sLog = pMachine->ReadFile("var/log/dvksetup.log");
        const std::string sOut = result.sOut;
        for (const std::string* pText : {&sOut, &sLog})
        {
            for (char c : *pText)
            {
                const unsigned char by = static_cast<unsigned char>(c);
                EXPECT_TRUE((by >= 0x20 && by <= 0x7E) || by == '\n' || by == '\t')
                    << "byte " << int(by) << " in:\n"
                    << *pText;
            }
        }
        size_t nLines = 0;
        for (size_t n = sLog.find("\nInstallation was completed successfully.\n");
             n != std::string::npos;
             n = sLog.find("\nInstallation was completed successfully.\n", n + 1))
            nLines++;
        EXPECT_EQ(1u, nLines) << sLog;
        EXPECT_TRUE(fs::exists(fs::path(pMachine->Root()) / "var/drovik/backup/DVKW1901.0AF"));
    }
}

} // namespace
