// What a silent update opens, from strace -f -e trace=openat,write inside the simulated
// server: the image file once, and the data directory read no more often than the
// questions before the install need (once: the preflight's), and never inside the install.
// The install begins where the session first writes its log (it flushes the log just
// before it calls Install).
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "TestFiles.h"

namespace
{

struct OPENS_CASE
{
    const char* szName;
    std::vector<std::string> args; // dvksetup's options
    const char* szImage;           // the image file as the update opens it
    int nScansBefore;              // reads of /var/drovik before the install
};

void PrintTo(const OPENS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const OPENS_CASE OPENS_CASES[] = {
    {"SilentSearch", {"--silent"}, "/var/drovik/dvkw19.rom", 1},
    {"SilentForcedSearch", {"--silent", "--force"}, "/var/drovik/dvkw19.rom", 1},
    // The administrator's image replaces the search: the directory is not read at all.
    {"SilentImageOption",
     {"--silent", "--image", "/var/drovik/dvkw19.rom"},
     "/var/drovik/dvkw19.rom",
     0},
};

class UpdateOpensTest : public ::testing::TestWithParam<OPENS_CASE>
{
};

TEST_P(UpdateOpensTest, ImageOpenedOnceDirectoryReadBeforeTheInstallOnly)
{
    const OPENS_CASE& c = GetParam();
    CTempDir work("dvkopens-");
    const std::string sRaw = work.Path("new.bin");
    std::string sBytes(8 * 0x10000, '\0');
    for (size_t i = 0; i < sBytes.size(); i++)
        sBytes[i] = static_cast<char>((i / 256) * 13 + (i % 97));
    WriteText(sRaw, sBytes);
    CSimMachine machine({"--rom-name", "W19 v1.0", "--rom-date", "05/15/2000", "--config",
                         "--image", sRaw, "--image-date", "06/01/2001"});

    std::vector<std::string> cmd = {
        "/usr/bin/strace", "-f", "-qq", "-e", "trace=openat,write", DvkBinDir() + "/dvksetup"};
    cmd.insert(cmd.end(), c.args.begin(), c.args.end());
    // LeakSanitizer cannot run under a tracer; a sanitized build checks leaks elsewhere.
    DVK_RUN_RESULT result = machine.Run(cmd, {"--setenv", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(2, result.nExitCode) << result.sOut << result.sErr;

    const std::string sImageOpen = std::string("\"") + c.szImage + "\", ";
    const std::string sScan = "\"/var/drovik\", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY";
    std::string sLogFd;
    int nImageOpens = 0;
    int nScansBefore = 0;
    int nScansAfter = 0;
    bool bInstalling = false;
    std::istringstream trace(result.sErr);
    for (std::string sLine; std::getline(trace, sLine);)
    {
        if (sLine.find("openat(") != std::string::npos)
        {
            if (sLine.find(sImageOpen) != std::string::npos)
                nImageOpens++;
            if (sLine.find(sScan) != std::string::npos)
                (bInstalling ? nScansAfter : nScansBefore)++;
            const size_t nLog = sLine.find("\"/var/log/dvksetup.log\"");
            const size_t nEquals = sLine.rfind("= ");
            if (nLog != std::string::npos && nEquals != std::string::npos && sLogFd.empty())
                sLogFd = sLine.substr(nEquals + 2);
        }
        else if (!sLogFd.empty() && sLine.find("write(" + sLogFd + ",") != std::string::npos)
            bInstalling = true;
    }
    ASSERT_FALSE(sLogFd.empty()) << result.sErr;
    ASSERT_TRUE(bInstalling) << result.sErr;
    EXPECT_EQ(1, nImageOpens) << result.sErr;
    EXPECT_EQ(c.nScansBefore, nScansBefore) << result.sErr;
    EXPECT_EQ(0, nScansAfter) << result.sErr;
}

INSTANTIATE_TEST_SUITE_P(Runs, UpdateOpensTest, ::testing::ValuesIn(OPENS_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
