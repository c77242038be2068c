// The setup session against a fake component: every row of the install-state
// decision table in both modes, the options, the questions, the exit statuses
// and the log. Console and answers go through memory streams, the log to a
// temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "SessionHarness.h"
#include "SessionLogFile.h"
#include "SessionTexts.h"
#include "component.h"
#include "session.h"

using namespace dvktest;

namespace
{

// A scripted component stands in for the machine, and the harness runs the session on it with
// given arguments, answers and user id, returning console, standard error, log, exit status and
// reboot count. Tables drive the tests for the decisions, refused command lines, unusable log
// places and system log lines; single tests cover help, rights, log mode and group, and appending.
// Expected texts are put together from the constants below and compared byte for byte. The
// component's counters show how far a session got, which the texts alone would not.
const char* const kName = "Drovik Test Server";
const char* const kNew = "03/15/2024";
const char* const kCurrent = "01/02/2023";

// A component with scripted answers that records how the session used it.
class CFakeComponent : public CComponent
{
public:
    // Left as they are, these four describe an up-to-date machine with an image, where a downgrade
    // is allowed and an install succeeds. A test sets just the fields that matter to it.
    int m_nState = INSTALLSTATE_CURRENT;
    int m_nDowngrade = 1;
    unsigned long m_ulInstallResult = INSTALL_REBOOT_REQUIRED;
    int m_bHasImage = 1;

    int m_nInitializeCalls = 0;
    int m_nInstallCalls = 0;
    // Starts at -1, which is neither flag value, so an Install that never ran cannot pass for one
    // called with bSilent 0.
    int m_bInstallSilent = -1;
    PLOGFN m_pLogger = nullptr;
    char* m_pszResultStr = nullptr;
    unsigned long m_ulResultLength = 0;
    std::string m_sLanguage;

    // Returns 0, yet the decision rows expect a full session after it: the session does not take
    // this result as a reason to stop.
    int Initialize() override
    {
        m_nInitializeCalls++;
        return 0;
    }
    int GetName(char* szName) override
    {
        strcpy(szName, kName);
        return 1;
    }
    int GetCurrentVersion(char* szVersion) override
    {
        strcpy(szVersion, kCurrent);
        return 1;
    }
    int GetNewVersion(char* szVersion) override
    {
        strcpy(szVersion, kNew);
        return 1;
    }
    int GetInstallState(DVKINSTALLSTATE* pInstallState) override
    {
        pInstallState->nState = m_nState;
        // Since the console and log comparisons are exact, this text would break the decision rows
        // if the session ever printed it.
        strcpy(pInstallState->szMessage, "reason the session does not show");
        return 1;
    }
    int SupportsDowngrade(int* bFlag) override
    {
        *bFlag = m_nDowngrade;
        return 1;
    }
    int HasImage() override { return m_bHasImage; }
    // Records its arguments before it uses the logger, so they can be checked for failed installs
    // as well. Result 0 is the failure value; with another result nothing is logged from here.
    unsigned long Install(int bSilent, PLOGFN logger, char* pszResultStr, unsigned long ulLength,
                          const char* pszLanguage) override
    {
        m_nInstallCalls++;
        m_bInstallSilent = bSilent;
        m_pLogger = logger;
        m_pszResultStr = pszResultStr;
        m_ulResultLength = ulLength;
        // A null language is kept as an empty string, because building a std::string from null is
        // undefined. The check for "en" then fails in the ordinary way.
        m_sLanguage = pszLanguage != nullptr ? pszLanguage : "";
        // A failed install hands its failure text to the session's logger, which
        // writes it to the log as one line, per-cent sign and all.
        if (logger != nullptr && m_ulInstallResult == 0)
            logger("%s", "Flash failed at 100%s of sector 3\n");
        return m_ulInstallResult;
    }
};

// The session in memory (tests/support); a test may move the log elsewhere first.
class SessionTest : public ::testing::Test
{
protected:
    DVK_SESSION_RUN Run(CComponent& component, const std::vector<std::string>& args,
                        const std::string& sInput, uid_t uid = 0)
    {
        // The path is handed over on each run, so a test can change m_sLogPath at any time before
        // calling Run. The user id defaults to root, which a session needs to get past its first
        // check.
        m_harness.SetLogPath(m_sLogPath);
        return m_harness.Run(component, args, sInput, uid);
    }

    // Has to stay the first member: the directory and the log path below are initialized from it,
    // and members are initialized in the order of declaration.
    CSessionHarness m_harness;
    const std::string m_sDir = m_harness.Dir();
    std::string m_sLogPath = m_harness.LogPath();
};

// Console and log pieces of the dialogue.
const std::string kHeader = ConsoleHeader(kName, kNew);
// What follows the header in the log of a session that reached the component; an interactive log
// has kInteractiveLog before it.
const std::string kNames = LogNames(kName, kNew, kCurrent);
const std::string kCurrentText = "\nThe software is installed and up to date. \n"
                                 "The installation does not need to continue,\n"
                                 "however, you may still install the software.\n\n";
// Carries the installed version with it, as the text for a newer installation does; the text for
// an up-to-date one has no version line.
const std::string kOlderText = "The software is installed but is not up to date.\n\n\n"
                               "Current Version: 01/02/2023\n\n\n";
const std::string kNewerText = "\nThe software is installed, but the installed version is \n"
                               "newer than the version you are attempting to install\n\n"
                               "Current Version: 01/02/2023\n\n\n";
const std::string kDowngradeYes =
    "Answering yes will downgrade the software to an older version.\n\n";
const std::string kDowngradeNo = "Installation is not allowed because this software does not "
                                 "support downgrading to a previous version.\n\n";
const std::string kInstallPrompt = "Do you want to install the new version (y/n)? ";
const std::string kRebootPrompt = "Do you want to reboot your system now? ";
const std::string kFlash =
    "\nFlash in progress do not interrupt or your system may become unusable.\n";
const std::string kDone = "The installation procedure completed successfully.\n\n"
                          "A reboot is required to finish the installation completely.\n";
// The component's failure text comes first on the console too, then the session's lines.
const std::string kFailed = "Flash failed at 100%s of sector 3\n"
                            "The installation procedure did not complete successfully.\n"
                            "An error occured during the setup process.\n\n"
                            "You may look at the setup log file for more details if desired\n\n";
const std::string kDoneLog = "Installation was completed successfully.\n";
// The log's wording of a failure is not that of the console: the two sentences run on without a
// line break, and the hint at the log file is left out. Hence two constants, neither of which can
// be used for the other.
const std::string kFailedLog = "Flash failed at 100%s of sector 3\n"
                               "The installation procedure did not complete successully."
                               "An error occured during the setup process.\n\n";
const std::string kCancelLog = "Installation cancelled by user.\n";
// Expected after kDoneLog when an install succeeded under --no-reboot. A failed or declined
// install leaves no reboot open, so those rows do without it.
const std::string kRebootLeftLog =
    "No reboot was started (--no-reboot); a reboot finishes the installation.\n";
const std::string kNoImageLine = "No compatible image found\n";
// kUndetermined has no line break of its own. The console adds one, while in the log the next text
// follows directly, so the rows use this constant for the console and the bare one for the log.
const std::string kUndeterminedLine = kUndetermined + "\n";

const std::vector<std::string> kSilent = {"--silent"};
const std::vector<std::string> kSilentForce = {"--silent", "--force"};

// One session: the fields up to sInput set it up, and those from sConsole on say what must come of
// it. bHasImage is an input too, but stands last so that rows with an image can leave it out.
struct SESSION_CASE
{
    // Becomes part of the test's name, so it must be unique in its table and made of letters and
    // digits.
    const char* szName;
    std::vector<std::string> args;
    // A plain number, so that rows can also try values such as 0 and 9. Those two and 4 go
    // straight to the install question, or install at once in silent mode. 5 to 8 never install,
    // not even with --force. In silent mode 1 and 3 install only with --force.
    int nState;
    // Matters for state 3 in interactive mode, where 0 refuses the install even with --force. A
    // silent forced session installs regardless, as SilentNewerForcedWithoutDowngrade shows.
    int nDowngrade;
    // What Install returns: 2 stands for success and leads to exit status 2, 0 for failure and
    // exit status 1. Rows that install nothing carry a value here without using it.
    unsigned long ulInstallResult;
    // Often holds more answers than the session should ask for. NewerDowngradeRefused offers
    // "y\ny\n" and still expects no install, so a question asked by mistake would be answered yes
    // and show up.
    std::string sInput;
    std::string sConsole;
    std::string sLogBody; // everything after the header
    int nExit;
    bool bInstalls;
    // Kept apart from nExit, since status 2 says that a reboot is due and not that one was
    // started. "yes\nno\n" on state 2 installs, ends with 2 and does not reboot; so does a session
    // with --no-reboot.
    bool bReboots;
    // With 0, a session that would otherwise go on to install ends with status 1 before any
    // question. For state 7 it changes nothing, as there is nothing to install anyway.
    int bHasImage = 1;
};

// clang-format off
const SESSION_CASE kSessionCases[] = {
    // Interactive decision table.
    {"CurrentDeclined", {}, 1, 1, 2, "n\n",
     kHeader + kCurrentText + kInstallPrompt,
     kInteractiveLog + kNames + kCancelLog + kFooter, 0, false, false},
    {"CurrentInstalledRebooted", {}, 1, 1, 2, "y\ny\n",
     kHeader + kCurrentText + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, true},
    {"OlderInstalledRebootDeclined", {}, 2, 1, 2, "yes\nno\n",
     kHeader + kOlderText + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, false},
    {"OlderInstallFailed", {}, 2, 1, 0, "Y\n",
     kHeader + kOlderText + kInstallPrompt + kFlash + kFailed,
     kInteractiveLog + kNames + kFailedLog + kFooter, 1, true, false},
    {"NewerDowngradeAllowed", {}, 3, 1, 2, "y\nY\n",
     kHeader + kNewerText + kDowngradeYes + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, true},
    {"NewerDowngradeAllowedFailed", {}, 3, 1, 0, "y\n",
     kHeader + kNewerText + kDowngradeYes + kInstallPrompt + kFlash + kFailed,
     kInteractiveLog + kNames + kFailedLog + kFooter, 1, true, false},
    {"NewerDowngradeRefused", {}, 3, 0, 2, "y\ny\n",
     kHeader + kNewerText + kDowngradeNo,
     kInteractiveLog + kNames + kFooter, 0, false, false},
    {"State4AsksInstall", {}, 4, 1, 2, "n\n",
     kHeader + kInstallPrompt,
     kInteractiveLog + kNames + kCancelLog + kFooter, 0, false, false},
    {"State0AsksInstall", {}, 0, 1, 2, "y\nn\n",
     kHeader + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, false},
    {"State9AsksInstall", {}, 9, 1, 2, "y\ny\n",
     kHeader + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, true},
    {"State5NoInstall", {}, 5, 1, 2, "y\ny\n",
     kHeader, kInteractiveLog + kNames + kFooter, 0, false, false},
    {"State6NoInstall", {}, 6, 1, 2, "y\ny\n",
     kHeader, kInteractiveLog + kNames + kFooter, 0, false, false},
    {"NotSupported", {}, 7, 1, 2, "y\ny\n",
     kHeader + kUnsupported,
     kInteractiveLog + kNames + kUnsupported + kFooter, 0, false, false},
    {"Undetermined", {}, 8, 1, 2, "y\ny\n",
     kHeader + kUndeterminedLine,
     kInteractiveLog + kNames + kUndetermined + kFooter, 0, false, false},
    {"EndOfInputAtInstallQuestion", {}, 2, 1, 2, "",
     kHeader + kOlderText + kInstallPrompt,
     kInteractiveLog + kNames + kCancelLog + kFooter, 0, false, false},
    {"EndOfInputAtRebootQuestion", {}, 2, 1, 2, "y\n",
     kHeader + kOlderText + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, false},

    // Silent decision table: no questions, no dialogue beyond the state lines.
    {"SilentCurrent", kSilent, 1, 1, 2, "",
     "", kNames + kNoInstallLog + kFooter, 0, false, false},
    {"SilentCurrentForced", kSilentForce, 1, 1, 2, "",
     "", kNames + kDoneLog + kFooter, 2, true, true},
    {"SilentOlder", kSilent, 2, 1, 2, "",
     "", kNames + kDoneLog + kFooter, 2, true, true},
    {"SilentOlderFailed", kSilent, 2, 1, 0, "",
     "", kNames + kFailedLog + kFooter, 1, true, false},
    {"SilentNewer", kSilent, 3, 1, 2, "",
     "", kNames + kNoInstallLog + kFooter, 0, false, false},
    {"SilentNewerForcedWithoutDowngrade", kSilentForce, 3, 0, 2, "",
     "", kNames + kDoneLog + kFooter, 2, true, true},
    {"SilentNewerForcedFailed", kSilentForce, 3, 1, 0, "",
     "", kNames + kFailedLog + kFooter, 1, true, false},
    {"SilentState4Installs", kSilent, 4, 1, 2, "",
     "", kNames + kDoneLog + kFooter, 2, true, true},
    {"SilentState0Installs", kSilent, 0, 1, 0, "",
     "", kNames + kFailedLog + kFooter, 1, true, false},
    {"SilentState9Installs", kSilent, 9, 1, 2, "",
     "", kNames + kDoneLog + kFooter, 2, true, true},
    {"SilentState5", kSilentForce, 5, 1, 2, "",
     "", kNames + kNoInstallLog + kFooter, 0, false, false},
    {"SilentState6", kSilent, 6, 1, 2, "",
     "", kNames + kNoInstallLog + kFooter, 0, false, false},
    {"SilentNotSupported", kSilentForce, 7, 1, 2, "",
     kUnsupported, kNames + kUnsupported + kNoInstallLog + kFooter, 0, false, false},
    {"SilentUndetermined", kSilent, 8, 1, 2, "",
     kUndeterminedLine, kNames + kUndetermined + kNoInstallLog + kFooter, 0, false, false},

    // No image to install from: said in place of the state's dialogue, in both modes,
    // and the session fails; states that install nothing anyway keep their texts.
    {"NoImageOlder", {}, 2, 1, 2, "y\ny\n",
     kHeader + kNoImageLine,
     kInteractiveLog + kNames + kNoImageLine + kFooter, 1, false, false, 0},
    {"NoImageNewerSilentForced", kSilentForce, 3, 1, 2, "",
     "", kNames + kNoImageLine + kFooter, 1, false, false, 0},
    {"NoImageNotSupported", kSilent, 7, 1, 2, "",
     kUnsupported, kNames + kUnsupported + kNoInstallLog + kFooter, 0, false, false, 0},

    // --force in interactive mode skips only the install question.
    {"ForcedOlderAsksReboot", {"--force"}, 2, 1, 2, "y\n",
     kHeader + kOlderText + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, true},
    {"ForcedCurrentFailed", {"-f"}, 1, 1, 0, "",
     kHeader + kCurrentText + kFlash + kFailed,
     kInteractiveLog + kNames + kFailedLog + kFooter, 1, true, false},
    {"ForcedNewerWithoutDowngrade", {"--force"}, 3, 0, 2, "y\ny\n",
     kHeader + kNewerText + kDowngradeNo,
     kInteractiveLog + kNames + kFooter, 0, false, false},

    // Option parsing: --reboot changes nothing, abbreviations, bundles.
    // Unknown options and other arguments are refused (CommandLineRefusalTest).
    {"RebootOptionLikeNone", {"--reboot"}, 2, 1, 2, "yes\nno\n",
     kHeader + kOlderText + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, false},
    {"ShortRebootOptionLikeNone", {"-r"}, 2, 1, 2, "y\ny\n",
     kHeader + kOlderText + kInstallPrompt + kFlash + kDone + kRebootPrompt,
     kInteractiveLog + kNames + kDoneLog + kFooter, 2, true, true},
    {"AbbreviatedSilent", {"--sil"}, 1, 1, 2, "",
     "", kNames + kNoInstallLog + kFooter, 0, false, false},
    {"BundledShortOptions", {"-sf"}, 1, 1, 2, "",
     "", kNames + kDoneLog + kFooter, 2, true, true},

    // --no-reboot: in every mode no reboot question and no reboot; exit status 2 still
    // says that a reboot finishes the installation, and -r does not bring the reboot back.
    {"NoRebootInteractive", {"--no-reboot"}, 2, 1, 2, "y\ny\n",
     kHeader + kOlderText + kInstallPrompt + kFlash + kDone,
     kInteractiveLog + kNames + kDoneLog + kRebootLeftLog + kFooter, 2, true, false},
    {"NoRebootInteractiveForced", {"--force", "--no-reboot"}, 1, 1, 2, "",
     kHeader + kCurrentText + kFlash + kDone,
     kInteractiveLog + kNames + kDoneLog + kRebootLeftLog + kFooter, 2, true, false},
    {"NoRebootInteractiveFailed", {"--no-reboot"}, 2, 1, 0, "y\n",
     kHeader + kOlderText + kInstallPrompt + kFlash + kFailed,
     kInteractiveLog + kNames + kFailedLog + kFooter, 1, true, false},
    {"NoRebootInteractiveDeclined", {"--no-reboot"}, 1, 1, 2, "n\n",
     kHeader + kCurrentText + kInstallPrompt,
     kInteractiveLog + kNames + kCancelLog + kFooter, 0, false, false},
    {"NoRebootSilent", {"--silent", "--no-reboot"}, 2, 1, 2, "",
     "", kNames + kDoneLog + kRebootLeftLog + kFooter, 2, true, false},
    {"NoRebootSilentForcedWithReboot", {"-sfr", "--no-reboot"}, 1, 1, 2, "",
     "", kNames + kDoneLog + kRebootLeftLog + kFooter, 2, true, false},
    {"NoRebootSilentFailed", {"--no-reb", "-s"}, 2, 1, 0, "",
     "", kNames + kFailedLog + kFooter, 1, true, false},
    {"NoRebootSilentCurrent", {"-s", "--no-reboot"}, 1, 1, 2, "",
     "", kNames + kNoInstallLog + kFooter, 0, false, false},
};
// clang-format on

// Names a case in test listings.
void PrintTo(const SESSION_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// Takes its parameter through WithParamInterface because SessionTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SessionDecisionTest : public SessionTest, public ::testing::WithParamInterface<SESSION_CASE>
{
};

// Texts, exit status and calls are checked together, because each alone can look right by
// accident. For example, state 1 with --silent gives an empty console, no Install and status 0.
// Adding --force leaves the console empty too, but expects one Install, status 2 and one reboot.
TEST_P(SessionDecisionTest, RunsTheDialogue)
{
    const SESSION_CASE& c = GetParam();
    // A new component for each row, so the call counters start from zero.
    CFakeComponent component;
    component.m_nState = c.nState;
    component.m_nDowngrade = c.nDowngrade;
    component.m_ulInstallResult = c.ulInstallResult;
    component.m_bHasImage = c.bHasImage;

    DVK_SESSION_RUN run = Run(component, c.args, c.sInput);

    EXPECT_EQ(run.sConsole, c.sConsole);
    EXPECT_EQ(LogAfterHeader(run.sLog), c.sLogBody);
    EXPECT_EQ(run.nExit, c.nExit);
    // Expected for each row, including those that install nothing: the state the session decides
    // on comes from the component.
    EXPECT_EQ(component.m_nInitializeCalls, 1);
    EXPECT_EQ(component.m_nInstallCalls, c.bInstalls ? 1 : 0);
    // Without an Install call the recorded values are still their defaults, so these checks would
    // fail for rows that rightly install nothing.
    if (c.bInstalls)
    {
        // bSilent is 0 in both modes; the result buffer is the session's.
        EXPECT_EQ(component.m_bInstallSilent, 0);
        EXPECT_NE(component.m_pLogger, nullptr);
        // Compares the addresses, not the text: the component must be given the session's own
        // buffer, together with the length checked below.
        EXPECT_EQ(component.m_pszResultStr, szResultStr);
        EXPECT_EQ(component.m_ulResultLength, 32768UL);
        EXPECT_EQ(component.m_sLanguage, "en");
    }
    EXPECT_EQ(run.nReboots, c.bReboots ? 1 : 0);
    // The snapshot means something only if a reboot was started. Being equal to the final log, it
    // also shows that nothing was added afterwards.
    if (c.bReboots)
    {
        EXPECT_EQ(run.sLogAtReboot, run.sLog) << "the log is complete and closed before reboot";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionDecisionTest, ::testing::ValuesIn(kSessionCases),
                         [](const ::testing::TestParamInfo<SESSION_CASE>& info)
                         { return std::string(info.param.szName); });

// Command lines that are refused: one line naming the fault on standard
// error, then the short usage; exit 1; the component is not even set up, no
// log is written, nothing is installed or rebooted, nothing goes to the
// console. Among them the two that once went on with a session.
struct REFUSAL_CASE
{
    const char* szName;
    std::vector<std::string> args;
    const char* szLine; // the first line on standard error
};

// The fault named is the first one met: "--bogus -x extra" names --bogus, and in "-sxf" the known
// s is passed over and x is named. An abbreviation has to fit a single option: --re fits both
// --read and --reboot and is refused, while --sil and --no-reb are accepted in the decision rows.
// After "--" even -f counts as an argument.
const REFUSAL_CASE kRefusalCases[] = {
    {"UnknownLongOption", {"--bogus"}, "dvksetup: unknown or ambiguous option '--bogus'"},
    {"UnknownBeforeOthers",
     {"--bogus", "-x", "extra"},
     "dvksetup: unknown or ambiguous option '--bogus'"},
    {"UnknownShortOption", {"-s", "-q"}, "dvksetup: unknown option '-q'"},
    {"UnknownInBundle", {"-sxf"}, "dvksetup: unknown option '-x'"},
    {"ArgumentAfterOptions", {"-s", "extra"}, "dvksetup: unexpected argument 'extra'"},
    {"ArgumentBeforeOptions", {"extra", "-s"}, "dvksetup: unexpected argument 'extra'"},
    {"ArgumentAfterDoubleDash", {"-s", "--", "-f"}, "dvksetup: unexpected argument '-f'"},
    {"AmbiguousAbbreviation", {"--re"}, "dvksetup: unknown or ambiguous option '--re'"},
    {"ArgumentToAFlag", {"--silent=yes"}, "dvksetup: option '--silent=yes' takes no argument"},
    {"ImageWithoutFile", {"-s", "--image"}, "dvksetup: option '--image' needs an argument"},
    {"ReadWithoutFile", {"--read"}, "dvksetup: option '--read' needs an argument"},
    {"EmptyImageName", {"--image="}, "dvksetup: --image needs a file name"},
    {"ImageTwice", {"--image", "a", "--image", "b"}, "dvksetup: --image given twice"},
    {"JsonWithRead",
     {"--read", "f", "--json"},
     "dvksetup: --json goes with a session, --dry-run, --verify or --history"},
    {"HistoryWithImage",
     {"--history", "--image", "g"},
     "dvksetup: --history and --image cannot be combined"},
    {"HistoryAndDryRun",
     {"--history", "-n"},
     "dvksetup: --history and --dry-run cannot be combined"},
    {"NoRebootWithArgument",
     {"--no-reboot=yes"},
     "dvksetup: option '--no-reboot=yes' takes no argument"},
    {"DryRunAndVerify", {"-n", "--verify"}, "dvksetup: --dry-run and --verify cannot be combined"},
    {"VerifyAndRead",
     {"--verify", "--read", "f"},
     "dvksetup: --verify and --read cannot be combined"},
    {"ReadWithImage",
     {"--read", "f", "--image", "g"},
     "dvksetup: --read and --image cannot be combined"},
    {"HelpWithDryRun", {"--help", "-n"}, "dvksetup: --help stands alone"},
    {"HelpWithNoBackup", {"--help", "--no-backup"}, "dvksetup: --help stands alone"},
    {"NoBackupWithDryRun",
     {"-n", "--no-backup"},
     "dvksetup: --no-backup goes with a setup session"},
    {"NoBackupWithVerify",
     {"--verify", "--no-backup"},
     "dvksetup: --no-backup goes with a setup session"},
    {"NoBackupWithAnArgument",
     {"-s", "--no-backup=yes"},
     "dvksetup: option '--no-backup=yes' takes no argument"},
    {"HelpAndVersion", {"-h", "-V"}, "dvksetup: --help and --version cannot be combined"},
    // Only an update writes sectors: verify and read have none to leave alone.
    {"OnlyChangedWithVerify",
     {"--verify", "--only-changed"},
     "dvksetup: --only-changed goes with a setup session or --dry-run"},
    {"OnlyChangedWithRead",
     {"--only-changed", "--read", "f"},
     "dvksetup: --only-changed goes with a setup session or --dry-run"},
    {"HelpWithOnlyChanged", {"-h", "--only-changed"}, "dvksetup: --help stands alone"},
    {"ArgumentToOnlyChanged",
     {"-s", "--only-changed=1"},
     "dvksetup: option '--only-changed=1' takes no argument"},
};

void PrintTo(const REFUSAL_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// Uses the session fixture for its log path and harness; the parameter interface is added for the
// same reason as in SessionDecisionTest.
class CommandLineRefusalTest : public SessionTest,
                               public ::testing::WithParamInterface<REFUSAL_CASE>
{
};

TEST_P(CommandLineRefusalTest, RefusesBeforeAnythingHappens)
{
    const REFUSAL_CASE& c = GetParam();
    // Run as root and as an ordinary user, because the command line is judged before the rights
    // are. Otherwise the second turn would print the not-root text on the console, which has to
    // stay empty here.
    for (uid_t uid : {uid_t(0), uid_t(1000)})
    {
        CFakeComponent component;
        // An older installation with two yes answers would be installed and rebooted if the
        // session went on, so the zero counts below prove that it stopped.
        component.m_nState = INSTALLSTATE_OLDER;
        DVK_SESSION_RUN run = Run(component, c.args, "y\ny\n", uid);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.sConsole, "");
        const std::string sLine = std::string(c.szLine) + "\n";
        // Compares just the beginning, as the usage follows. If the output is shorter than the
        // expected line, substr returns what there is and the check fails without throwing.
        EXPECT_EQ(run.sErr.substr(0, sLine.size()), sLine) << run.sErr;
        // The leading line break makes the usage start on a line of its own, after the line that
        // names the fault.
        EXPECT_NE(run.sErr.find("\nUsage: dvksetup "), std::string::npos) << run.sErr;
        // The limit of eight line breaks includes the fault line, so the full help text cannot
        // slip in here unnoticed.
        EXPECT_LE(std::count(run.sErr.begin(), run.sErr.end(), '\n'), 8) << "a short usage";
        EXPECT_FALSE(std::filesystem::exists(m_sLogPath));
        EXPECT_EQ(component.m_nInitializeCalls, 0);
        EXPECT_EQ(component.m_nInstallCalls, 0);
        EXPECT_EQ(run.nReboots, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLineRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<REFUSAL_CASE>& info)
                         { return std::string(info.param.szName); });

// --help and --version answer on the console, exit 0, and touch nothing: no
// root needed, no component, no log.
TEST_F(SessionTest, HelpAndVersionTouchNothing)
{
    // Each text is searched for on its own, so the layout of the help may change freely. An option
    // added to the program is checked only once it is listed here.
    const std::vector<std::string> kOptionsInHelp = {
        "-s, --silent", "-f, --force", "-r, --reboot", "--image FILE",  "-n, --dry-run",
        "--verify",     "--json",      "--read FILE",  "-h, --help",    "-V, --version",
        "Exit status:", "--no-reboot", "--history",    "--only-changed"};
    // The first element spells out its type because the loop deduces the list's element type from
    // it; bare braces cannot supply one. The rows also show that --help may be abbreviated and is
    // accepted next to -s, although it is refused next to -n.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--he"}, {"-s", "-h"}})
    {
        CFakeComponent component;
        DVK_SESSION_RUN run = Run(component, args, "", 1000);
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.sErr, "");
        for (const std::string& sOption : kOptionsInHelp)
            EXPECT_NE(run.sConsole.find(sOption), std::string::npos) << sOption;
        EXPECT_FALSE(std::filesystem::exists(m_sLogPath));
        EXPECT_EQ(component.m_nInitializeCalls, 0);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"-V"}})
    {
        CFakeComponent component;
        DVK_SESSION_RUN run = Run(component, args, "", 1000);
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.sErr, "");
        // rfind with start position 0 can match at the very beginning only, so this tests for a
        // prefix without searching the rest.
        EXPECT_EQ(run.sConsole.rfind("dvksetup ", 0), 0u) << run.sConsole;
        EXPECT_EQ(std::count(run.sConsole.begin(), run.sConsole.end(), '\n'), 1);
        EXPECT_FALSE(std::filesystem::exists(m_sLogPath));
        EXPECT_EQ(component.m_nInitializeCalls, 0);
    }
}

TEST_F(SessionTest, NotRootStopsBeforeTheLog)
{
    CFakeComponent component;
    // Silent and forced, the default up-to-date component would be installed without a question.
    // The user id is thus the one thing that holds this session back.
    DVK_SESSION_RUN run = Run(component, {"--silent", "--force"}, "y\ny\n", 1000);
    EXPECT_EQ(run.sConsole, kNotRoot);
    EXPECT_EQ(run.nExit, 1);
    EXPECT_FALSE(std::filesystem::exists(m_sLogPath));
    EXPECT_EQ(component.m_nInitializeCalls, 0);
    EXPECT_EQ(component.m_nInstallCalls, 0);
    EXPECT_EQ(run.nReboots, 0);
}

// What lies at the log path instead of a log root may append to; the session ends before
// the component is touched, and nothing reaches a link's target.
enum LOG_PLACE
{
    LOG_IN_MISSING_DIRECTORY,
    LOG_LINK_TO_FILE,
    // Opening with creation through such a link would make the target file, which is why the test
    // looks for it afterwards.
    LOG_DANGLING_LINK,
    // An ordinary open for writing waits until a reader turns up, so a session that opened this
    // one carelessly would hang and not fail.
    LOG_FIFO,
    LOG_DIRECTORY,
    LOG_SECOND_LINK, // a hard link to another file
};

struct LOG_PLACE_CASE
{
    const char* szName;
    LOG_PLACE nPlace;
};

const LOG_PLACE_CASE kUnusableLogs[] = {
    {"MissingDirectory", LOG_IN_MISSING_DIRECTORY},
    {"LinkToAFile", LOG_LINK_TO_FILE},
    {"DanglingLink", LOG_DANGLING_LINK},
    {"Fifo", LOG_FIFO},
    {"Directory", LOG_DIRECTORY},
    {"SecondLinkToAFile", LOG_SECOND_LINK},
};

class SessionLogPlaceTest : public SessionTest, public ::testing::WithParamInterface<LOG_PLACE_CASE>
{
};

TEST_P(SessionLogPlaceTest, LogThatCannotBeOpenedEndsTheSession)
{
    const std::string sTarget = m_sDir + "/target";
    switch (GetParam().nPlace)
    {
    case LOG_IN_MISSING_DIRECTORY:
        // The one place that moves the log path, which Run then passes on. The other places put
        // something at the harness's usual path.
        m_sLogPath = m_sDir + "/missing/dvksetup.log";
        break;
    case LOG_LINK_TO_FILE:
    {
        // The inner block closes the stream, so the text is on disk before the session runs and
        // the target is compared.
        std::ofstream target(sTarget);
        target << "not a log\n";
    }
        ASSERT_EQ(0, symlink(sTarget.c_str(), m_sLogPath.c_str()));
        break;
    case LOG_DANGLING_LINK:
        ASSERT_EQ(0, symlink(sTarget.c_str(), m_sLogPath.c_str()));
        break;
    case LOG_FIFO:
        ASSERT_EQ(0, mkfifo(m_sLogPath.c_str(), 0600));
        break;
    case LOG_DIRECTORY:
        ASSERT_EQ(0, mkdir(m_sLogPath.c_str(), 0700));
        break;
    case LOG_SECOND_LINK:
    {
        std::ofstream target(sTarget);
        target << "not a log\n";
    }
        // The path now names a regular file and no symbolic link is involved; a link count of 2 is
        // what sets it apart from an ordinary log.
        ASSERT_EQ(0, link(sTarget.c_str(), m_sLogPath.c_str()));
        break;
    }
    CFakeComponent component;
    DVK_SESSION_RUN run = Run(component, {"--silent"}, "");
    EXPECT_EQ(run.sConsole, "Error opening log file\n\n");
    // The reason on standard error.
    const std::string sReason = "dvksetup: the log " + m_sLogPath + " cannot be used: ";
    EXPECT_EQ(0u, run.sErr.find(sReason)) << run.sErr;
    // Beyond the fixed beginning there must be at least one character besides the final line
    // break, so an empty reason fails. The wording itself is left open, as it differs from place
    // to place.
    EXPECT_GT(run.sErr.size(), sReason.size() + 1) << run.sErr;
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(component.m_nInitializeCalls, 0);
    EXPECT_EQ(component.m_nInstallCalls, 0);
    EXPECT_EQ(run.nReboots, 0);
    if (GetParam().nPlace == LOG_LINK_TO_FILE || GetParam().nPlace == LOG_SECOND_LINK)
    {
        EXPECT_EQ("not a log\n", ReadWholeFile(sTarget));
    }
    if (GetParam().nPlace == LOG_DANGLING_LINK)
    {
        // Asks for the target itself, not for the link, so this is true only if something was
        // created through the link.
        EXPECT_FALSE(std::filesystem::exists(sTarget));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, SessionLogPlaceTest, ::testing::ValuesIn(kUnusableLogs),
                         [](const ::testing::TestParamInfo<LOG_PLACE_CASE>& info)
                         { return std::string(info.param.szName); });

// A new log is readable by root and its group only, whatever the umask; an existing log
// keeps its mode.
TEST_F(SessionTest, NewLogIsMode0640WhateverTheUmask)
{
    // A mode given to open is cut down by the umask: 0640 would become 0600 under 0077 and 0 under
    // 0777. Passing all four turns therefore takes a mode set apart from the umask. Under 0000
    // nothing is cut, so a mode that is too wide would show.
    for (mode_t nUmask : {mode_t(0000), mode_t(0022), mode_t(0077), mode_t(0777)})
    {
        // Each turn needs a new file, since an existing log keeps its mode. On the first turn
        // there is nothing to remove, which is no error.
        std::filesystem::remove(m_sLogPath);
        const mode_t nOld = umask(nUmask);
        CFakeComponent component;
        // An unsupported machine gives a session that writes its log but installs and reboots
        // nothing.
        component.m_nState = INSTALLSTATE_NOT_SUPPORTED;
        DVK_SESSION_RUN run = Run(component, {"--silent"}, "");
        // The umask belongs to the whole process. It is put back before the first ASSERT, which
        // could leave the test early and pass the changed mask on to later tests.
        umask(nOld);
        struct stat st;
        ASSERT_EQ(0, stat(m_sLogPath.c_str(), &st)) << "umask " << nUmask;
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so none
        // of those may be set either.
        EXPECT_EQ(0640u, st.st_mode & 07777) << "umask " << nUmask;
        EXPECT_NE(std::string::npos, run.sLog.find(kUnsupported)) << "umask " << nUmask;
    }
    // The log of the last turn is still there with 0640. Changing it to 0600 makes it visible if
    // the session sets the mode again on a file it did not create.
    ASSERT_EQ(0, chmod(m_sLogPath.c_str(), 0600));
    CFakeComponent component;
    component.m_nState = INSTALLSTATE_NOT_SUPPORTED;
    Run(component, {"--silent"}, "");
    struct stat st;
    ASSERT_EQ(0, stat(m_sLogPath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

// Takes CAP_CHOWN out of this process's effective capabilities, as root has none inside
// the simulated server.
bool DropChown()
{
    // Version 3 of the interface covers 64 capabilities in two data elements of 32 bits, so the
    // array below needs both. Process id 0 means the caller.
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // CAP_CHOWN is below 32 and so lies in the first element. Only the effective set is changed;
    // the other sets are written back as they were read.
    data[0].effective &= ~(1u << CAP_CHOWN);
    return syscall(SYS_capset, &header, data) == 0;
}

// A new log has the log rotation's group from its first line on; an existing log keeps
// its group, and a log whose group cannot be set is written all the same.
TEST_F(SessionTest, NewLogHasTheRotationGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another group needs root";
    const gid_t gidRotation = 4242;
    std::string sWhy;
    // Calls the opening function directly, so that the test can choose the group and look at the
    // file before a session has written to it.
    int fd = DvkOpenSessionLogFile(m_sLogPath.c_str(), gidRotation, sWhy);
    ASSERT_GE(fd, 0) << sWhy;
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(gidRotation, st.st_gid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // An empty file that already has its group and mode shows that both are set before the first
    // line is written.
    EXPECT_EQ(0, st.st_size);
    close(fd);

    // Puts the log into group 0, so that opening it again with the rotation group would show a
    // change.
    ASSERT_EQ(0, chown(m_sLogPath.c_str(), 0, 0));
    fd = DvkOpenSessionLogFile(m_sLogPath.c_str(), gidRotation, sWhy);
    ASSERT_GE(fd, 0) << sWhy;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(0u, st.st_gid) << "an existing log changed its group";
    close(fd);

    // As root without CAP_CHOWN: a group root is not in cannot be given; the log opens.
    std::filesystem::remove(m_sLogPath);
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // The capability is dropped in a child process, so the test process keeps it for the tests
    // that follow.
    const pid_t nChild = fork();
    if (nChild == 0)
    {
        std::string sChildWhy;
        const int bDropped = DropChown();
        const int nChildFd =
            bDropped ? DvkOpenSessionLogFile(m_sLogPath.c_str(), gidRotation, sChildWhy) : -1;
        // One byte carries the result: 'c' if the capability could not be dropped, 'y' if the log
        // opened without it, 'n' if it did not. The parent can thus tell a failed preparation from
        // a failed open.
        const char c = !bDropped ? 'c' : (nChildFd >= 0 ? 'y' : 'n');
        // _exit ends the child without running destructors or flushing output buffers copied from
        // the parent, so the child neither cleans up the fixture nor prints test output twice.
        _exit(write(pipeFds[1], &c, 1) == 1 ? 0 : 1);
    }
    // With the parent's writing end closed, a child that dies before it writes makes the read
    // return 0. Left open, it would keep the read waiting for ever.
    close(pipeFds[1]);
    char c = 0;
    ASSERT_EQ(1, read(pipeFds[0], &c, 1));
    close(pipeFds[0]);
    waitpid(nChild, nullptr, 0);
    ASSERT_NE('c', c) << "CAP_CHOWN could not be dropped";
    EXPECT_EQ('y', c);
    ASSERT_EQ(0, stat(m_sLogPath.c_str(), &st));
    // Shows that the group really could not be given, so the 'y' above stands for an open that
    // went on after a failed change of group. The mode has to be right in this case as well.
    EXPECT_NE(gidRotation, st.st_gid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// An earlier line and two sessions go into one file, which is then taken apart from the front: the
// earlier line, the first session, the second session. Cutting off any part or starting the file
// anew would break the chain.
TEST_F(SessionTest, SessionsAppendToTheLog)
{
    {
        std::ofstream earlier(m_sLogPath);
        earlier << "earlier session\n";
    }
    CFakeComponent first;
    first.m_nState = INSTALLSTATE_NOT_SUPPORTED;
    Run(first, {"--silent"}, "");
    CFakeComponent second;
    second.m_nState = INSTALLSTATE_NOT_SUPPORTED;
    // Only this run's log is needed, as it holds the whole file and not just the second session's
    // part.
    DVK_SESSION_RUN run = Run(second, {"--silent"}, "");

    const std::string sPrefix = "earlier session\n";
    ASSERT_EQ(run.sLog.compare(0, sPrefix.size(), sPrefix), 0);
    // Removes the first session's header; what is left still holds its body and then the complete
    // second session. The header of the second is removed in the last comparison, which allows
    // nothing after its footer.
    std::string sSecond = LogAfterHeader(run.sLog.substr(sPrefix.size()));
    const std::string sSession = kNames + kUnsupported + kNoInstallLog + kFooter;
    ASSERT_EQ(sSecond.compare(0, sSession.size(), sSession), 0);
    EXPECT_EQ(LogAfterHeader(sSecond.substr(sSession.size())), sSession);
}

} // namespace

namespace
{

// The system log as the session hands it its line.
std::vector<std::pair<int, std::string>> g_syslogLines;

// A free function has no object to store into, so the lines go to the global list. Each test that
// installs it clears the list first.
void RecordSyslog(int nPriority, const char* szLine)
{
    g_syslogLines.emplace_back(nPriority, szLine != nullptr ? szLine : "");
}

// One session and the single line it must send. The inputs reach from args to uid; nPriority and
// szLine are the expected result.
struct SYSLOG_CASE
{
    const char* szName;
    std::vector<std::string> args;
    int nState;
    unsigned long ulInstallResult;
    std::string sInput;
    int bHasImage;
    uid_t uid;
    int nPriority;
    const char* szLine;
};

// The priority goes with the exit status: sessions ending with 0 or 2 are notices, those ending
// with 1 are errors. After an install, installed_date is still the version the component reports,
// here the old one. A user without root is refused before the component is asked, so both dates
// are unknown.
const SYSLOG_CASE kSyslogCases[] = {
    {"Installed",
     {"-s", "--no-reboot"},
     2,
     2,
     "",
     1,
     0,
     LOG_NOTICE,
     "outcome=installed image_date=03/15/2024 installed_date=01/02/2023 exit_status=2"},
    {"UpToDate",
     {"-s"},
     1,
     2,
     "",
     1,
     0,
     LOG_NOTICE,
     "outcome=up-to-date image_date=03/15/2024 installed_date=01/02/2023 exit_status=0"},
    {"Declined",
     {},
     2,
     2,
     "n\n",
     1,
     0,
     LOG_NOTICE,
     "outcome=declined image_date=03/15/2024 installed_date=01/02/2023 exit_status=0"},
    {"NotSupported",
     {"-s"},
     7,
     2,
     "",
     1,
     0,
     LOG_NOTICE,
     "outcome=not-supported image_date=03/15/2024 installed_date=01/02/2023 exit_status=0"},
    {"Failed",
     {"-s"},
     2,
     0,
     "",
     1,
     0,
     LOG_ERR,
     "outcome=failed image_date=03/15/2024 installed_date=01/02/2023 exit_status=1"},
    {"NoImage",
     {"-s"},
     2,
     2,
     "",
     0,
     0,
     LOG_ERR,
     "outcome=no-image image_date=03/15/2024 installed_date=01/02/2023 exit_status=1"},
    {"NotRoot",
     {"-s"},
     2,
     2,
     "",
     1,
     1000,
     LOG_ERR,
     "outcome=refused image_date=unknown installed_date=unknown exit_status=1"},
};

void PrintTo(const SYSLOG_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class SessionSyslogTest : public SessionTest, public ::testing::WithParamInterface<SYSLOG_CASE>
{
};

// One line per session, with the outcome, the image's date and the exit status; the console
// and the log are those of a session without a system log.
TEST_P(SessionSyslogTest, SendsOneLinePerSession)
{
    const SYSLOG_CASE& c = GetParam();
    CFakeComponent plainComponent;
    plainComponent.m_nState = c.nState;
    plainComponent.m_ulInstallResult = c.ulInstallResult;
    plainComponent.m_bHasImage = c.bHasImage;
    // The run to compare with, made before the recording function is set.
    DVK_SESSION_RUN plain = Run(plainComponent, c.args, c.sInput, c.uid);
    // Without this the second session would append to the first one's log, and the two logs could
    // not be equal.
    std::filesystem::remove(m_sLogPath);

    g_syslogLines.clear();
    m_harness.SetSyslog(RecordSyslog);
    CFakeComponent component;
    component.m_nState = c.nState;
    component.m_ulInstallResult = c.ulInstallResult;
    component.m_bHasImage = c.bHasImage;
    DVK_SESSION_RUN run = Run(component, c.args, c.sInput, c.uid);
    // Taken out again before the checks, since a failing ASSERT leaves the function at once.
    m_harness.SetSyslog(nullptr);

    // Has to be an ASSERT, because the next two lines read the first element, which an empty list
    // does not have.
    ASSERT_EQ(g_syslogLines.size(), 1u);
    EXPECT_EQ(g_syslogLines[0].first, c.nPriority);
    EXPECT_EQ(g_syslogLines[0].second, c.szLine);
    EXPECT_EQ(run.nExit, plain.nExit);
    EXPECT_EQ(run.sConsole, plain.sConsole);
    // The two sessions run one after the other, so their times are taken out before the logs are
    // compared.
    EXPECT_EQ(LogWithoutTime(run.sLog), LogWithoutTime(plain.sLog));
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionSyslogTest, ::testing::ValuesIn(kSyslogCases),
                         [](const ::testing::TestParamInfo<SYSLOG_CASE>& info)
                         { return std::string(info.param.szName); });

// A command line that is refused and the administrator commands send nothing.
TEST_F(SessionTest, RefusedCommandLineSendsNoSyslogLine)
{
    // The list is global and may still hold lines from another test in this process, which would
    // spoil the check for an empty one.
    g_syslogLines.clear();
    m_harness.SetSyslog(RecordSyslog);
    CFakeComponent component;
    // One command line that is refused and one that is answered with the help text; both end
    // before a session starts, so neither has an outcome to report.
    Run(component, {"--bogus"}, "");
    Run(component, {"--help"}, "");
    m_harness.SetSyslog(nullptr);
    EXPECT_TRUE(g_syslogLines.empty());
}

} // namespace
