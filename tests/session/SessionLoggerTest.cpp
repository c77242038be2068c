// The session's logger: the failure text a component hands it goes into the session
// log as one line, before the session's own outcome texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "SessionHarness.h"
#include "SessionTexts.h"
#include "component.h"
#include "session.h"

using dvktest::kFooter;

namespace
{

// A component whose Install calls the session's logger with a text chosen by the row is run
// through one silent session. The test looks for the version lines in the resulting log and
// compares everything after them with the row's tail, so extra or missing lines fail too. The
// component also keeps the logger pointer, which is called once more after the session to show
// that the file no longer changes.
const std::string kVersions = "Current Version: 01/02/2023\n\n";
const std::string kFailed = "The installation procedure did not complete successully."
                            "An error occured during the setup process.\n\n";
const std::string kInstalled = "Installation was completed successfully.\n";

// An older installation whose install calls the logger as the row says.
class CLoggingComponent : public CComponent
{
public:
    std::function<void(PLOGFN)> m_log;
    unsigned long m_ulResult = INSTALL_FAILED;
    // Outlives the session on purpose, so that the test can call the logger when its log is
    // closed.
    PLOGFN m_pKept = nullptr;

    int Initialize() override { return 1; }
    int GetName(char* szName) override
    {
        strcpy(szName, "Test Firmware");
        return 1;
    }
    int GetCurrentVersion(char* szVersion) override
    {
        strcpy(szVersion, "01/02/2023");
        return 1;
    }
    int GetNewVersion(char* szVersion) override
    {
        strcpy(szVersion, "03/15/2024");
        return 1;
    }
    int GetInstallState(DVKINSTALLSTATE* pState) override
    {
        // An older installation is installed by --silent alone, so Install is reached without
        // --force or any answer.
        pState->nState = INSTALLSTATE_OLDER;
        return 1;
    }
    int SupportsDowngrade(int* bFlag) override
    {
        *bFlag = 1;
        return 1;
    }
    unsigned long Install(int, PLOGFN logger, char*, unsigned long, const char*) override
    {
        // Stored before the row's callback runs, so the pointer is set even for the row that never
        // calls the logger.
        m_pKept = logger;
        m_log(logger);
        return m_ulResult;
    }
};

struct LOGGER_CASE
{
    const char* szName;
    std::function<void(PLOGFN)> log;
    unsigned long ulResult;
    std::string sTail; // the log after the version lines
};

// In the expected tails a trailing line break is dropped and each inner break byte becomes one
// space: "\r\n" between "second" and "third" gives two. Other control bytes and bytes above 0x7F
// become one question mark each, so the two-byte character at the end of
// "a\tb\x1b[2Jc\x7f\xc3\xa9" accounts for two of the last three.
const LOGGER_CASE kCases[] = {
    {"FailureTextBeforeSessionTexts",
     [](PLOGFN log) { log("%s", "An attempt to unlock the system firmware was no successful."); },
     INSTALL_FAILED,
     "An attempt to unlock the system firmware was no successful.\n" + kFailed + kFooter},
    {"TrailingLineBreakGivesOneLine", [](PLOGFN log) { log("%s", "Flash failed\n\n"); },
     INSTALL_FAILED, "Flash failed\n" + kFailed + kFooter},
    {"InnerLineBreakJoinsTheLine", [](PLOGFN log) { log("%s", "first\nsecond\r\nthird"); },
     INSTALL_FAILED, "first second  third\n" + kFailed + kFooter},
    {"FormatArguments", [](PLOGFN log) { log("%s at sector %d", "failed", 3); }, INSTALL_FAILED,
     "failed at sector 3\n" + kFailed + kFooter},
    {"PercentInTheTextStays", [](PLOGFN log) { log("%s", "100%s done"); }, INSTALL_FAILED,
     "100%s done\n" + kFailed + kFooter},
    {"LongText", [](PLOGFN log) { log("%s", std::string(5000, 'x').c_str()); }, INSTALL_FAILED,
     std::string(5000, 'x') + "\n" + kFailed + kFooter},
    {"EmptyTextWritesNothing", [](PLOGFN log) { log("%s", ""); }, INSTALL_FAILED,
     kFailed + kFooter},
    {"NoCallNoLine", [](PLOGFN) {}, INSTALL_FAILED, kFailed + kFooter},
    {"ControlBytesAndHighBytesShownAsQuestionMarks",
     [](PLOGFN log) { log("%s", "a\tb\x1b[2Jc\x7f\xc3\xa9"); }, INSTALL_FAILED,
     "a?b?[2Jc???\n" + kFailed + kFooter},
    {"TextOfASuccessfulInstall", [](PLOGFN log) { log("%s", "note"); }, INSTALL_REBOOT_REQUIRED,
     "note\n" + kInstalled + kFooter},
};

void PrintTo(const LOGGER_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class SessionLoggerTest : public ::testing::TestWithParam<LOGGER_CASE>
{
protected:
    // One silent session; the log as it stands afterwards.
    std::string RunSession(CLoggingComponent& component)
    {
        return m_harness.Run(component, {"--silent"}).sLog;
    }

    CSessionHarness m_harness;
};

TEST_P(SessionLoggerTest, WritesTheTextAsOneLine)
{
    const LOGGER_CASE& c = GetParam();
    CLoggingComponent component;
    component.m_log = c.log;
    component.m_ulResult = c.ulResult;
    const std::string sLog = RunSession(component);
    const size_t nAt = sLog.find(kVersions);
    // Must stop the test here: npos plus the length would wrap round to a small offset, and the
    // comparison below would look at the wrong part of the log.
    ASSERT_NE(std::string::npos, nAt) << sLog;
    EXPECT_EQ(c.sTail, sLog.substr(nAt + kVersions.size()));

    // Kept beyond its session, the logger has no log to write to.
    ASSERT_NE(component.m_pKept, nullptr);
    // sLog was read before this call, so comparing it with the file read afresh shows any byte the
    // late call added.
    component.m_pKept("%s", "after the session");
    EXPECT_EQ(sLog, ReadWholeFile(m_harness.LogPath()));
}

INSTANTIATE_TEST_SUITE_P(Texts, SessionLoggerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LOGGER_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
