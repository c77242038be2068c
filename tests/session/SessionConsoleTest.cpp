// The real dvksetup, interactive, on the same servers as the host program: the
// session's component is the real one, so name, versions and install state on
// the console and in the log come from the machine. The install question, where
// there is one, is answered no.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentServers.h"

using namespace dvktest;

namespace
{

const std::string kQuestion = "Do you want to install the new version (y/n)? ";
const std::string kUnsupported = "The software is not supported for installation on this system.\n";
const std::string kRule = std::string(56, '-') + "\n";
const std::string kLogHeaderStart = kRule + "Setup Session Beginning: ";

// The log after its header (rule, start time, rule); the whole log when it does
// not begin with one.
std::string LogAfterHeader(const std::string& sLog)
{
    size_t nTimeEnd = sLog.find('\n', kLogHeaderStart.size());
    if (sLog.compare(0, kLogHeaderStart.size(), kLogHeaderStart) != 0 ||
        nTimeEnd == std::string::npos || sLog.compare(nTimeEnd + 1, kRule.size(), kRule) != 0)
        return sLog;
    return sLog.substr(nTimeEnd + 1 + kRule.size());
}

// The console after the name lines, for each install state.
std::string StateConsole(const COMPONENT_VIEW& view)
{
    const std::string sCurrent = "Current Version: " + view.sCurrentVersion + "\n\n\n";
    switch (view.nState)
    {
    case 1:
        return "\nThe software is installed and up to date. \n"
               "The installation does not need to continue,\n"
               "however, you may still install the software.\n\n" +
               kQuestion;
    case 2:
        return "The software is installed but is not up to date.\n\n\n" + sCurrent + kQuestion;
    case 3:
        return "\nThe software is installed, but the installed version is \n"
               "newer than the version you are attempting to install\n\n" +
               sCurrent + "Answering yes will downgrade the software to an older version.\n\n" +
               kQuestion;
    default:
        return kUnsupported;
    }
}

class SessionConsoleTest : public ::testing::TestWithParam<SERVER_CASE>
{
};

TEST_P(SessionConsoleTest, ShowsTheMachinesComponent)
{
    const SERVER_CASE& c = GetParam();
    std::unique_ptr<CSimMachine> pMachine = MakeServer(c);

    DVK_RUN_RESULT result = pMachine->Run({DvkBinDir() + "/dvksetup"}, {}, "n\n");

    EXPECT_EQ(result.sOut, "Name: " + c.view.sName + "\nSoftware Version: " + c.view.sNewVersion +
                               "\n" + StateConsole(c.view));
    EXPECT_EQ(result.sErr, "");
    EXPECT_EQ(result.nExitCode, 0);
    const std::string sOutcome =
        c.view.nState == 7 ? kUnsupported : std::string("Installation cancelled by user.\n");
    EXPECT_EQ(LogAfterHeader(pMachine->ReadFile("var/log/dvksetup.log")),
              "Beginning interactive session...\n\nName:\t\t" + c.view.sName + "\nNew Version:\t" +
                  c.view.sNewVersion + "\nCurrent Version: " + c.view.sCurrentVersion + "\n\n" +
                  sOutcome + kRule + "End Session\n" + kRule);
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionConsoleTest, ::testing::ValuesIn(Servers()),
                         [](const ::testing::TestParamInfo<SERVER_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
