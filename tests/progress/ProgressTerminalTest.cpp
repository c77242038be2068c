// The real dvksetup updating a simulated server whose firmware is older than
// its image, once with standard error on a pseudo-terminal and once with it
// redirected to a file. On the terminal the progress line walks through the
// backup and every step of the attempt up to 100 % and is blanked out at the
// end; standard output and the log are the same as without a terminal, and
// the file gets nothing. A silent update draws nothing on the terminal.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DvkSandbox.h"

namespace
{

const size_t kRomSize = 8 * 0x10000;
const char kLogFile[] = "var/log/dvksetup.log";
const char kAnswers[] = "y\nn\n"; // install, then no reboot

// Every line the terminal shows, the elapsed time left out: the backup, then
// erase and program of each of the eight sectors, then the read-back of each,
// 24 steps in all.
const std::vector<std::string> kShownLines = {
    "backup, 0 %",
    "backup, 100 %",
    "attempt 1/3, erase, sector 1/8, 0 %",
    "attempt 1/3, program, sector 1/8, 4 %",
    "attempt 1/3, erase, sector 2/8, 8 %",
    "attempt 1/3, program, sector 2/8, 12 %",
    "attempt 1/3, erase, sector 3/8, 16 %",
    "attempt 1/3, program, sector 3/8, 20 %",
    "attempt 1/3, erase, sector 4/8, 25 %",
    "attempt 1/3, program, sector 4/8, 29 %",
    "attempt 1/3, erase, sector 5/8, 33 %",
    "attempt 1/3, program, sector 5/8, 37 %",
    "attempt 1/3, erase, sector 6/8, 41 %",
    "attempt 1/3, program, sector 6/8, 45 %",
    "attempt 1/3, erase, sector 7/8, 50 %",
    "attempt 1/3, program, sector 7/8, 54 %",
    "attempt 1/3, erase, sector 8/8, 58 %",
    "attempt 1/3, program, sector 8/8, 62 %",
    "attempt 1/3, verify, sector 1/8, 66 %",
    "attempt 1/3, verify, sector 2/8, 70 %",
    "attempt 1/3, verify, sector 3/8, 75 %",
    "attempt 1/3, verify, sector 4/8, 79 %",
    "attempt 1/3, verify, sector 5/8, 83 %",
    "attempt 1/3, verify, sector 6/8, 87 %",
    "attempt 1/3, verify, sector 7/8, 91 %",
    "attempt 1/3, verify, sector 8/8, 95 %",
    "attempt 1/3, verify, sector 8/8, 100 %",
};

std::string PtyRun()
{
    return DvkBinDir() + "/progress_ptyrun";
}

std::string DvkSetupProgram()
{
    return DvkBinDir() + "/dvksetup";
}

// The log without its header's time line.
std::string LogWithoutTime(const std::string& sLog)
{
    std::istringstream in(sLog);
    std::string sResult;
    for (std::string sLine; std::getline(in, sLine);)
        if (sLine.rfind("Setup Session Beginning: ", 0) != 0)
            sResult += sLine + "\n";
    return sResult;
}

struct TERMINAL_VIEW
{
    std::vector<std::string> lines; // each text drawn, in order, without its time
    bool bCleared = false;          // blanked out at the end, the cursor at its start
    bool bLineBreaks = false;
};

// Reads the terminal's stream: every drawing starts with a carriage return,
// the blanks after a text cover a longer one before, and the final clearing
// is a carriage return, blanks over the last text and a carriage return.
TERMINAL_VIEW ReadTerminal(const std::string& sShown)
{
    TERMINAL_VIEW view;
    view.bLineBreaks = sShown.find('\n') != std::string::npos;
    std::vector<std::string> pieces;
    std::istringstream in(sShown);
    for (std::string sPiece; std::getline(in, sPiece, '\r');)
        pieces.push_back(sPiece);
    if (!sShown.empty() && sShown.back() == '\r')
        pieces.push_back("");
    const std::regex time(", [0-9]+:[0-9]{2}(:[0-9]{2})?$");
    std::string sLast;
    for (size_t i = 0; i < pieces.size(); i++)
    {
        std::string sText = pieces[i];
        sText.erase(sText.find_last_not_of(' ') + 1);
        if (sText.empty())
            continue;
        view.lines.push_back(std::regex_replace(sText, time, ""));
        sLast = sText;
    }
    view.bCleared = pieces.size() >= 3 && pieces.back().empty() &&
                    pieces[pieces.size() - 2] == std::string(sLast.size(), ' ');
    return view;
}

class ProgressTerminalTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The new firmware: a pattern that fills the flash.
        std::string sTemplate = std::filesystem::temp_directory_path() / "dvkprogress-image-XXXXXX";
        std::vector<char> path(sTemplate.begin(), sTemplate.end());
        path.push_back('\0');
        int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        close(fd);
        s_sImage = path.data();
        std::ofstream image(s_sImage, std::ios::binary);
        for (size_t i = 0; i < kRomSize; i++)
            image.put(static_cast<char>((i * 7 + i / 0x10000) & 0xFF));
    }
    static void TearDownTestSuite() { std::filesystem::remove(s_sImage); }

    // A server of the default family whose firmware of 05/15/2000 is older
    // than its image.
    static std::vector<std::string> OlderFirmware()
    {
        return {"--config", "--image", s_sImage, "--image-date", "06/01/2001"};
    }

    static std::string s_sImage;
};

std::string ProgressTerminalTest::s_sImage;

TEST_F(ProgressTerminalTest, InteractiveUpdateShowsTheLineAndChangesNothingElse)
{
    CSimMachine onTerminal(OlderFirmware());
    CSimMachine redirected(OlderFirmware());

    DVK_RUN_RESULT shown = onTerminal.Run({PtyRun(), DvkSetupProgram()}, {}, kAnswers);
    DVK_RUN_RESULT plain = redirected.Run(
        {"/bin/sh", "-c", "exec \"$0\" 2>/dvksim/stderr", DvkSetupProgram()}, {}, kAnswers);

    ASSERT_EQ(plain.nExitCode, 2) << plain.sOut << plain.sErr;
    EXPECT_EQ(plain.sErr, "");
    EXPECT_EQ(redirected.ReadFile("stderr"), "");

    EXPECT_EQ(shown.nExitCode, plain.nExitCode);
    EXPECT_EQ(shown.sOut, plain.sOut);
    EXPECT_EQ(LogWithoutTime(onTerminal.ReadFile(kLogFile)),
              LogWithoutTime(redirected.ReadFile(kLogFile)));

    TERMINAL_VIEW view = ReadTerminal(shown.sErr);
    EXPECT_EQ(view.lines, kShownLines) << shown.sErr;
    EXPECT_TRUE(view.bCleared) << shown.sErr;
    EXPECT_FALSE(view.bLineBreaks) << shown.sErr;
}

TEST_F(ProgressTerminalTest, SilentUpdateDrawsNothing)
{
    CSimMachine machine(OlderFirmware());

    DVK_RUN_RESULT shown = machine.Run({PtyRun(), DvkSetupProgram(), "--silent"});

    EXPECT_EQ(shown.nExitCode, 2) << machine.ReadFile(kLogFile);
    EXPECT_EQ(shown.sOut, "");
    EXPECT_EQ(shown.sErr, "");
    EXPECT_NE(machine.Journal().find("reboot"), std::string::npos) << machine.Journal();
}

} // namespace
