// The real dvksetup, interactive, on the same servers as the host program: the
// session's component is the real one, so name, versions and install state on
// the console and in the log come from the machine. The install question, where
// there is one, is answered no.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentServers.h"
#include "SessionTexts.h"

using namespace dvktest;

namespace
{

const std::string kQuestion = "Do you want to install the new version (y/n)? ";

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

    EXPECT_EQ(result.sOut, ConsoleHeader(c.view.sName, c.view.sNewVersion) + StateConsole(c.view));
    EXPECT_EQ(result.sErr, "");
    EXPECT_EQ(result.nExitCode, 0);
    const std::string sOutcome =
        c.view.nState == 7 ? kUnsupported : std::string("Installation cancelled by user.\n");
    EXPECT_EQ(LogAfterHeader(pMachine->ReadFile("var/log/dvksetup.log")),
              kInteractiveLog + LogNames(c.view.sName, c.view.sNewVersion, c.view.sCurrentVersion) +
                  sOutcome + kFooter);
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionConsoleTest, ::testing::ValuesIn(Servers()),
                         [](const ::testing::TestParamInfo<SERVER_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
