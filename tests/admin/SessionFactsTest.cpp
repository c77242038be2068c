// What a session tells beyond the console, inside simulated servers: the log's facts (the
// image's path and its file's SHA-256 whether the search found it or --image named it, the
// other files that fit the pattern and were not taken), the line before the first unlock
// that names the image and the backup, and --history from the command line, which reads
// only and never takes the update lock.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "AdminMachine.h"
#include "SessionWatch.h"

using namespace dvkadmin;
namespace fs = std::filesystem;

namespace
{

std::string Sha256(const std::string& sData)
{
    unsigned char abyDigest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(abyDigest, reinterpret_cast<const unsigned char*>(sData.data()),
                       sData.size());
    return DvkSha256Hex(abyDigest);
}

// The image file dvksim init put into the data directory (its bare name), beside the
// configuration record.
std::string ImageName(const CSimMachine& machine)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(machine.Root() + "/var/drovik"))
    {
        if (entry.is_regular_file() && entry.path().extension() != ".CFG")
            return entry.path().filename().string();
    }
    return "";
}

// The name of a second image that fits the pattern and sorts after sName.
std::string LaterName(const std::string& sName)
{
    const size_t nDot = sName.rfind('.');
    return sName.substr(0, nDot) + "z" + (nDot == std::string::npos ? "" : sName.substr(nDot));
}

enum FACTS_SOURCE
{
    SOURCE_SEARCH,
    SOURCE_OPTION,
    SOURCE_SEARCH_TWO_IMAGES,
};

struct FACTS_CASE
{
    const char* szName;
    FACTS_SOURCE nSource;
};

const FACTS_CASE kFactsCases[] = {
    {"FoundByTheSearch", SOURCE_SEARCH},
    {"GivenByImageOption", SOURCE_OPTION},
    {"SecondImageNotTaken", SOURCE_SEARCH_TWO_IMAGES},
};

void PrintTo(const FACTS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class SessionFactsTest : public ::testing::TestWithParam<FACTS_CASE>
{
};

const char kOtherImages[] = R"(
import json, sys
d = json.load(sys.stdin)
print(d["image"]["sha256"])
for other in d["other_images"]:
    print(other["name"], "/", other["reason"])
)";

TEST_P(SessionFactsTest, LogNamesTheImageAndTheWrite)
{
    const FACTS_CASE& c = GetParam();
    CSimMachine machine(ServerArgs("06/01/2001", {}));
    const std::string sImage = ImageName(machine);
    ASSERT_FALSE(sImage.empty());
    const std::string sBytes = machine.ReadFile("var/drovik/" + sImage);
    const std::string sLater = LaterName(sImage);
    if (c.nSource == SOURCE_SEARCH_TWO_IMAGES)
        machine.WriteFile("var/drovik/" + sLater, sBytes);
    std::vector<std::string> args = {"-s", "--no-reboot", "--json"};
    if (c.nSource == SOURCE_OPTION)
        args.insert(args.end(), {"--image", "/var/drovik/" + sImage});

    DVK_RUN_RESULT run = RunSetup(machine, args);
    ASSERT_EQ(2, run.nExitCode) << run.sErr;
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");

    const std::string sPath =
        "Image Path: /var/drovik/" + sImage +
        (c.nSource == SOURCE_OPTION ? " (given by --image)\n" : " (found by the search)\n");
    EXPECT_NE(std::string::npos, sLog.find(sPath)) << sImage << "\n" << sLog;
    EXPECT_NE(std::string::npos, sLog.find("Image SHA-256: " + Sha256(sBytes) + "\n")) << sLog;
    // The line of --image stays as it always was.
    EXPECT_EQ(c.nSource == SOURCE_OPTION,
              sLog.find("Image File:\t/var/drovik/" + sImage + "\n") != std::string::npos)
        << sLog;
    const std::string sOther =
        "Other Image Not Taken: " + sLater + " (fits, but '" + sImage + "' sorts first)\n";
    EXPECT_EQ(c.nSource == SOURCE_SEARCH_TWO_IMAGES, sLog.find(sOther) != std::string::npos)
        << sLog;

    // The result names the same image and the same other files.
    DVK_RUN_RESULT json = Python(kOtherImages, run.sOut);
    ASSERT_EQ(0, json.nExitCode) << json.sErr << run.sOut;
    const std::string sSha = json.sOut.substr(0, json.sOut.find('\n'));
    EXPECT_EQ(64u, sSha.size()) << json.sOut;
    EXPECT_EQ(c.nSource == SOURCE_SEARCH_TWO_IMAGES,
              json.sOut.find(sLater + " / fits, but '" + sImage + "' sorts first\n") !=
                  std::string::npos)
        << json.sOut;

    // Before the first unlock: the image as the flash holds it now, and the backup.
    const size_t nWrite = sLog.find("Writing the flash now: image SHA-256 " + sSha +
                                    ", backup /var/drovik/backup/" + kBackupName + ".\n");
    EXPECT_NE(std::string::npos, nWrite) << sLog;
    EXPECT_LT(sLog.find("Current Version: "), nWrite);
    EXPECT_LT(nWrite, sLog.find("Installation was completed successfully."));
}

INSTANTIATE_TEST_SUITE_P(Sources, SessionFactsTest, ::testing::ValuesIn(kFactsCases),
                         [](const ::testing::TestParamInfo<FACTS_CASE>& info)
                         { return std::string(info.param.szName); });

const char kHistoryJson[] = R"(
import json, sys
d = json.load(sys.stdin)
print(d["schema"], d["command"], d["history"], len(d["records"]))
)";

// --history reads the history only: on a server with none it says so, writes no log, makes
// no lock file, and answers while another process holds the update lock.
TEST(HistoryCommandLine, ReadsOnlyAndNeverWaitsForTheLock)
{
    CSimMachine machine(ServerArgs("06/01/2001", {}));
    DVK_RUN_RESULT text = RunSetup(machine, {"--history"});
    EXPECT_EQ(0, text.nExitCode) << text.sErr;
    EXPECT_EQ("No update is recorded in /var/lib/dvksetup/history.\n", text.sOut);
    DVK_RUN_RESULT json = RunSetup(machine, {"--history", "--json"});
    EXPECT_EQ(0, json.nExitCode) << json.sErr;
    DVK_RUN_RESULT summary = Python(kHistoryJson, json.sOut);
    ASSERT_EQ(0, summary.nExitCode) << summary.sErr << json.sOut;
    EXPECT_EQ("1 history /var/lib/dvksetup/history 0\n", summary.sOut);
    EXPECT_FALSE(fs::exists(machine.Root() + "/run/dvksetup.lock"));
    EXPECT_FALSE(fs::exists(machine.Root() + "/var/log/dvksetup.log"));

    // An update in progress holds the lock: the history answers at once.
    DVK_RUN_RESULT held =
        machine.Run({"/bin/sh", "-c", "umask 077; exec flock -n /run/dvksetup.lock \"$@\"", "sh",
                     DvkBinDir() + "/dvksetup", "--history"});
    EXPECT_EQ(0, held.nExitCode) << held.sErr;
    EXPECT_EQ(text.sOut, held.sOut);
    // Not root: refused as every command is.
    EXPECT_EQ(1, RunSetup(machine, {"--history"}, {"--uid", "1000"}).nExitCode);
}

} // namespace
