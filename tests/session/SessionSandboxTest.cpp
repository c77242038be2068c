// The real dvksetup in a simulated server that has no firmware configuration:
// the component has no ROM object, so every session reports the software as
// not supported, installs nothing and never reboots.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "SessionTexts.h"

using namespace dvktest;

namespace
{

const char* const kStartName = "Drovik Server System Firmware Update";
const char* const kLogFile = "var/log/dvksetup.log";

struct SANDBOX_CASE
{
    const char* szName;
    std::vector<std::string> runOpts;
    std::vector<std::string> args;
    std::string sStdin;
    std::string sConsole;
    std::optional<std::string> logBody; // after the header; none: no log file
    int nExit;
};

const std::string kNames = LogNames(kStartName, "Unknown", "Unknown");

const SANDBOX_CASE kSandboxCases[] = {
    {"NotRoot", {"--uid", "1000"}, {}, "y\n", kNotRoot, std::nullopt, 1},
    {"NotRootSilent", {"--uid", "1000"}, {"--silent"}, "", kNotRoot, std::nullopt, 1},
    {"Interactive",
     {},
     {},
     "y\ny\n",
     ConsoleHeader(kStartName, "Unknown") + kUnsupported,
     kInteractiveLog + kNames + kUnsupported + kFooter,
     0},
    {"Silent",
     {},
     {"--silent"},
     "",
     kUnsupported,
     kNames + kUnsupported + kNoInstallLog + kFooter,
     0},
    {"SilentForcedReboot",
     {},
     {"-sfr"},
     "",
     kUnsupported,
     kNames + kUnsupported + kNoInstallLog + kFooter,
     0},
};

// Names a case in test listings.
void PrintTo(const SANDBOX_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class SessionSandboxTest : public ::testing::TestWithParam<SANDBOX_CASE>
{
};

TEST_P(SessionSandboxTest, RunsWithoutFirmwareConfiguration)
{
    const SANDBOX_CASE& c = GetParam();
    CSimMachine machine;
    std::vector<std::string> cmd = {DvkBinDir() + "/dvksetup"};
    cmd.insert(cmd.end(), c.args.begin(), c.args.end());

    DVK_RUN_RESULT result = machine.Run(cmd, c.runOpts, c.sStdin);

    EXPECT_EQ(result.sOut, c.sConsole);
    EXPECT_EQ(result.sErr, "");
    EXPECT_EQ(result.nExitCode, c.nExit);
    bool bLogExists = std::filesystem::exists(machine.Root() + "/" + kLogFile);
    if (c.logBody)
    {
        ASSERT_TRUE(bLogExists);
        EXPECT_EQ(LogAfterHeader(machine.ReadFile(kLogFile)), *c.logBody);
    }
    else
    {
        EXPECT_FALSE(bLogExists);
    }
    EXPECT_EQ(machine.Journal().find("reboot"), std::string::npos) << machine.Journal();
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionSandboxTest, ::testing::ValuesIn(kSandboxCases),
                         [](const ::testing::TestParamInfo<SANDBOX_CASE>& info)
                         { return std::string(info.param.szName); });

// A system log inside the simulated server: a datagram socket at /dev/log, bound by a
// listener that then runs the session and prints the one line it received.
const char kSyslogListener[] = R"(
import socket, subprocess, sys
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
log.settimeout(10)
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("rc", rc)
print(log.recv(4096).decode())
log.settimeout(0.5)
try:
    print("second", log.recv(4096).decode())
except socket.timeout:
    pass
)";

// One line per session, facility LOG_USER (priority notice: 13), tag dvksetup, with the
// outcome, the image's date and the exit status; the sessions above run without a system
// log and show that nothing else changes then.
TEST(SessionSandboxSyslog, SendsOneLineToTheSystemLog)
{
    CSimMachine machine;
    DVK_RUN_RESULT result = machine.Run(
        {"/usr/bin/python3", "-c", kSyslogListener, DvkBinDir() + "/dvksetup", "--silent"});
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    static const std::regex line(
        "rc 0\\n<13>[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} dvksetup\\[[0-9]+\\]: "
        "outcome=not-supported image_date=Unknown "
        "installed_date=Unknown exit_status=0\\n");
    EXPECT_TRUE(std::regex_match(result.sOut, line)) << result.sOut;
}

} // namespace
