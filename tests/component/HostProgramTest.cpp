// libdvkcomp.so as a host installer sees it: dvkhost loads it by name inside a
// simulated server, binds the three entry points and prints what they give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ComponentServers.h"
#include "DvkSandbox.h"
#include "TestFiles.h"

using namespace dvktest;

namespace
{

const std::string kInterface = "interface version [1]: 100\n";
const std::string kStaged = "staging/" + std::string(kRecordName);
const std::string kDeliver = "/dvksim/" + kStaged;
const std::string kDelivered = "delivered: /var/drovik/" + std::string(kRecordName) + "\n";

// dvkhost's lines for --query.
std::string QueryLines(const COMPONENT_VIEW& view)
{
    std::string sLines = "name [1]: " + view.sName + "\n" +
                         "description [1]: " + view.sDescription + "\n" +
                         "current version [1]: " + view.sCurrentVersion + "\n" +
                         "new version [1]: " + view.sNewVersion + "\n" +
                         "install state [1]: " + std::to_string(view.nState) + "\n";
    if (!view.sMessage.empty())
        sLines += "install message: " + view.sMessage + "\n";
    return sLines + "silent install [1]: 1\nsilent update [1]: 1\ndowngrade [1]: 1\n";
}

DVK_RUN_RESULT RunHost(const CSimMachine& machine, const std::vector<std::string>& steps)
{
    std::vector<std::string> cmd = {DvkBinDir() + "/dvkhost"};
    cmd.insert(cmd.end(), steps.begin(), steps.end());
    cmd.push_back("libdvkcomp.so"); // found through the loader's search path
    return machine.Run(cmd);
}

class HostProgramTest : public ::testing::TestWithParam<SERVER_CASE>
{
};

// The second query gives the same answers: the component was initialised once
// and keeps what that gave.
TEST_P(HostProgramTest, QueriesAllPropertiesTwice)
{
    const SERVER_CASE& c = GetParam();
    std::unique_ptr<CSimMachine> pMachine = MakeServer(c);

    DVK_RUN_RESULT result = RunHost(*pMachine, {"--interface", "--query", "--query"});

    EXPECT_EQ(result.sOut, kInterface + QueryLines(c.view) + QueryLines(c.view));
    EXPECT_EQ(result.sErr, "");
    EXPECT_EQ(result.nExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, HostProgramTest, ::testing::ValuesIn(Servers()),
                         [](const ::testing::TestParamInfo<SERVER_CASE>& info)
                         { return std::string(info.param.szName); });

// Which call initialises the component, seen through a configuration record
// that the host delivers between two calls: a component initialised before
// the delivery has no ROM object and keeps answering so; one initialised after
// it finds the record.
struct SEQUENCE_CASE
{
    const char* szName;
    std::vector<std::string> steps;
    std::string sOut;
};

const char* const kSequenceServer = "ImageNewer";

std::vector<SEQUENCE_CASE> Sequences()
{
    const std::string sLater = QueryLines(Server(kSequenceServer).view);
    const std::string sStart = QueryLines(StartView());
    return {
        {"DeliveredBeforeFirstQuery", {"--deliver", kDeliver, "--query"}, kDelivered + sLater},
        {"InterfaceVersionDoesNotInitialise",
         {"--interface", "--deliver", kDeliver, "--query"},
         kInterface + kDelivered + sLater},
        {"FailedInitialisationIsNotRetried",
         {"--query", "--deliver", kDeliver, "--query"},
         sStart + kDelivered + sStart},
        {"UnknownIdsInitialiseAndLeaveTheBufferAlone",
         {"--property", "0", "--deliver", kDeliver, "--query", "--property", "9"},
         "property 0 [0]: buffer untouched\n" + kDelivered + sStart +
             "property 9 [0]: buffer untouched\n"},
        {"InstallInitialisesAndFailsWithoutROMObject",
         {"--install", "--deliver", kDeliver, "--query"},
         "install [0]\n" + kDelivered + sStart},
    };
}

void PrintTo(const SEQUENCE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class HostSequenceTest : public ::testing::TestWithParam<SEQUENCE_CASE>
{
};

TEST_P(HostSequenceTest, InitialisesOnFirstPropertyOrInstall)
{
    const SEQUENCE_CASE& c = GetParam();
    // The server's record waits in a staging folder, outside the data directory.
    std::unique_ptr<CSimMachine> pMachine = MakeServer(Server(kSequenceServer));
    const std::string sRecord = "var/drovik/" + std::string(kRecordName);
    std::string sData = pMachine->ReadFile(sRecord);
    ASSERT_FALSE(sData.empty());
    pMachine->WriteFile(kStaged, sData);
    ASSERT_EQ(unlink((pMachine->Root() + "/" + sRecord).c_str()), 0);

    DVK_RUN_RESULT result = RunHost(*pMachine, c.steps);

    EXPECT_EQ(result.sOut, c.sOut);
    EXPECT_EQ(result.sErr, "");
    EXPECT_EQ(result.nExitCode, 0);
    EXPECT_EQ(pMachine->ReadFile(sRecord), sData);
}

INSTANTIATE_TEST_SUITE_P(Sequences, HostSequenceTest, ::testing::ValuesIn(Sequences()),
                         [](const ::testing::TestParamInfo<SEQUENCE_CASE>& info)
                         { return std::string(info.param.szName); });

// A machine that may not be updated refuses the install at the support check,
// before the update touches anything, and gives the logger nothing.
TEST(HostInstall, RefusedBySupportCheckWithoutLoggerCall)
{
    std::unique_ptr<CSimMachine> pMachine = MakeServer(Server("ImageBelowMinimum"));

    DVK_RUN_RESULT result = RunHost(*pMachine, {"--install", "--install-silent"});

    EXPECT_EQ(result.sOut, "install [0]\ninstall silent [0]\n");
    EXPECT_EQ(result.nExitCode, 0);
    EXPECT_EQ(pMachine->Journal(), ""); // no ROM driver, flash driver or stub was called
}

// A host installer's Install keeps the update history as dvksetup does: the attempt's
// line before the first unlock, its outcome after it.
TEST(HostInstall, KeepsTheUpdateHistory)
{
    const std::string sFiles = DvkMakeTempDir("dvkhosthistory-");
    std::vector<unsigned char> flash(512u << 10);
    std::vector<unsigned char> image(flash.size());
    for (size_t i = 0; i < flash.size(); i++)
    {
        flash[i] = static_cast<unsigned char>(i * 7 + i / 4099);
        image[i] = static_cast<unsigned char>((i / 256) * 13 + (i % 97));
    }
    WriteBytes(sFiles + "/old.bin", flash);
    WriteBytes(sFiles + "/new.bin", image);
    std::unique_ptr<CSimMachine> pMachine(new CSimMachine(
        {"--rom-name", "W19 v1.0", "--rom-date", "05/15/2000", "--flash", sFiles + "/old.bin",
         "--config", "--image", sFiles + "/new.bin", "--image-date", "06/01/2001"}));
    std::filesystem::remove_all(sFiles);

    DVK_RUN_RESULT result = RunHost(*pMachine, {"--install-silent"});
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    EXPECT_NE(result.sOut.find("install silent [2]\n"), std::string::npos) << result.sOut;

    const std::string sHistory = pMachine->ReadFile("var/lib/dvksetup/history");
    std::vector<std::string> lines;
    for (size_t nStart = 0, nEnd; (nEnd = sHistory.find('\n', nStart)) != std::string::npos;
         nStart = nEnd + 1)
        lines.push_back(sHistory.substr(nStart, nEnd - nStart));
    ASSERT_EQ(lines.size(), 2u) << sHistory;
    EXPECT_NE(lines[0].find("\"pending\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"/var/drovik/backup/"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"installed\""), std::string::npos) << lines[1];
}

} // namespace
