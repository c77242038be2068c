// The real dvksetup updating a simulated server whose firmware is older than
// its image, once with standard error on a pseudo-terminal and once with it
// redirected to a file. On the terminal the progress line walks through the
// backup and every step of the attempt up to 100 % and is blanked out at the
// end; standard output and the log are the same as without a terminal, and
// the file gets nothing; one summary line stays on the terminal. A silent
// update draws nothing on the terminal.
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
#include "SessionTexts.h"

using dvktest::LogWithoutTime;

namespace
{

const size_t kRomSize = 8 * 0x10000;
const char kLogFile[] = "var/log/dvksetup.log";
const char kAnswers[] = "y\nn\n"; // install, then no reboot

// Every line the terminal shows, the elapsed time left out: the backup, then
// erase and program of each of the eight sectors, then the read-back of each.
// The percentage follows the time a real part takes: an erase takes a second,
// programming a sector about two thirds of one, reading it back very little.
const std::vector<std::string> kShownLines = {
    "backup, 0 %",
    "backup, 100 %",
    "attempt 1/3, erase, sector 1/8, 0 %",
    "attempt 1/3, program, sector 1/8, 7 %",
    "attempt 1/3, erase, sector 2/8, 12 %",
    "attempt 1/3, program, sector 2/8, 19 %",
    "attempt 1/3, erase, sector 3/8, 24 %",
    "attempt 1/3, program, sector 3/8, 32 %",
    "attempt 1/3, erase, sector 4/8, 37 %",
    "attempt 1/3, program, sector 4/8, 44 %",
    "attempt 1/3, erase, sector 5/8, 49 %",
    "attempt 1/3, program, sector 5/8, 56 %",
    "attempt 1/3, erase, sector 6/8, 61 %",
    "attempt 1/3, program, sector 6/8, 69 %",
    "attempt 1/3, erase, sector 7/8, 74 %",
    "attempt 1/3, program, sector 7/8, 81 %",
    "attempt 1/3, erase, sector 8/8, 86 %",
    "attempt 1/3, program, sector 8/8, 94 %",
    "attempt 1/3, verify, sector 1/8, 99 %",
    "attempt 1/3, verify, sector 2/8, 99 %",
    "attempt 1/3, verify, sector 3/8, 99 %",
    "attempt 1/3, verify, sector 4/8, 99 %",
    "attempt 1/3, verify, sector 5/8, 99 %",
    "attempt 1/3, verify, sector 6/8, 99 %",
    "attempt 1/3, verify, sector 7/8, 99 %",
    "attempt 1/3, verify, sector 8/8, 99 %",
    "attempt 1/3, verify, sector 8/8, 100 %",
};

// What stays on the terminal after the update, the elapsed time left out.
const char kSummary[] = "flash written and verified: 8 sectors written, 0 skipped, backup "
                        "/var/drovik/backup/DVKW1901.0AF";

std::string PtyRun()
{
    return DvkBinDir() + "/progress_pty_probe";
}

std::string DvkSetupProgram()
{
    return DvkBinDir() + "/dvksetup";
}

struct TERMINAL_VIEW
{
    std::vector<std::string> lines; // each text drawn, in order, without its time
    bool bCleared = false;          // blanked out at the end, the cursor at its start
    bool bLineBreaks = false;       // besides the one that ends the summary
    std::string sSummary;           // the line written after the clearing, without its time
};

// Reads the terminal's stream: every drawing starts with a carriage return,
// the blanks after a text cover a longer one before, and the final clearing
// is a carriage return, blanks over the last text and a carriage return; a
// summary line may follow it (the terminal shows its line break as "\r\n").
TERMINAL_VIEW ReadTerminal(std::string sShown)
{
    TERMINAL_VIEW view;
    const std::regex time(", [0-9]+:[0-9]{2}(:[0-9]{2})?$");
    if (!sShown.empty() && sShown.back() == '\n')
    {
        sShown.pop_back();
        if (!sShown.empty() && sShown.back() == '\r')
            sShown.pop_back();
        const size_t nReturn = sShown.rfind('\r');
        const size_t nStart = nReturn == std::string::npos ? 0 : nReturn + 1;
        view.sSummary = std::regex_replace(sShown.substr(nStart), time, "");
        sShown.erase(nStart);
    }
    view.bLineBreaks = sShown.find('\n') != std::string::npos;
    std::vector<std::string> pieces;
    std::istringstream in(sShown);
    for (std::string sPiece; std::getline(in, sPiece, '\r');)
        pieces.push_back(sPiece);
    if (!sShown.empty() && sShown.back() == '\r')
        pieces.push_back("");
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
    EXPECT_EQ(view.sSummary, kSummary) << shown.sErr;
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
