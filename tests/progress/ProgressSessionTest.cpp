// The session's progress line: which installs get one and where it goes. A
// fake component reports one step to whatever observer the session set; the
// console and the log must not change with the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryStream.h"
#include "SessionHarness.h"
#include "SessionTexts.h"
#include "component.h"
#include "progress.h"
#include "session.h"

using dvktest::LogWithoutTime;

namespace
{

const DVK_PROGRESS kReport = {1, 3, DVK_PHASE_PROGRAM, 3, 8, 20};
const char kLine[] = "attempt 1/3, program, sector 3/8, 20 %, 0:00";

// An older installation whose install reports one step to the observer it has.
class CReportingComponent : public CComponent
{
public:
    int Initialize() override { return 1; }
    int GetInstallState(DVKINSTALLSTATE* pInstallState) override
    {
        pInstallState->nState = INSTALLSTATE_OLDER;
        pInstallState->szMessage[0] = '\0';
        return 1;
    }
    unsigned long Install(int, PLOGFN, char*, unsigned long, const char*) override
    {
        m_nInstalls++;
        m_bHadObserver = GetProgressObserver() != nullptr;
        if (m_bHadObserver)
            GetProgressObserver()->OnProgress(kReport);
        return INSTALL_REBOOT_REQUIRED;
    }

    int m_nInstalls = 0;
    bool m_bHadObserver = false;
};

// A pseudo-terminal: the session writes to its terminal side, the test reads
// what the terminal shows from the other.
class CTerminal
{
public:
    CTerminal()
    {
        m_nMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_nMaster < 0 || grantpt(m_nMaster) != 0 || unlockpt(m_nMaster) != 0)
            return;
        const char* szName = ptsname(m_nMaster);
        int nSlave = szName != nullptr ? open(szName, O_RDWR | O_NOCTTY) : -1;
        if (nSlave >= 0)
            m_pFile = fdopen(nSlave, "w");
    }
    ~CTerminal()
    {
        if (m_pFile != nullptr)
            fclose(m_pFile);
        if (m_nMaster >= 0)
            close(m_nMaster);
    }
    FILE* File() const { return m_pFile; }
    // What has reached the terminal so far.
    std::string Text()
    {
        fflush(m_pFile);
        std::string sText;
        struct pollfd wait = {m_nMaster, POLLIN, 0};
        char buffer[4096];
        while (poll(&wait, 1, 100) > 0 && (wait.revents & POLLIN))
        {
            ssize_t nRead = read(m_nMaster, buffer, sizeof(buffer));
            if (nRead <= 0)
                break;
            sText.append(buffer, size_t(nRead));
        }
        return sText;
    }

private:
    int m_nMaster = -1;
    FILE* m_pFile = nullptr;
};

enum STREAM_KIND
{
    STREAM_MEMORY,
    STREAM_TERMINAL,
};

struct WIRING_CASE
{
    const char* szWhat;
    bool bSilent;
    int nMode;
    STREAM_KIND nStream;
    bool bLine; // the install gets an observer and the line is drawn
};

// Names a case in test listings.
void PrintTo(const WIRING_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

const WIRING_CASE kWiringCases[] = {
    {"InteractiveOnATerminal", false, DVK_PROGRESS_AUTO, STREAM_TERMINAL, true},
    {"InteractiveNotOnATerminal", false, DVK_PROGRESS_AUTO, STREAM_MEMORY, false},
    {"InteractiveForcedOn", false, DVK_PROGRESS_ON, STREAM_MEMORY, true},
    {"InteractiveForcedOff", false, DVK_PROGRESS_OFF, STREAM_TERMINAL, false},
    {"SilentOnATerminal", true, DVK_PROGRESS_AUTO, STREAM_TERMINAL, false},
    {"SilentForcedOn", true, DVK_PROGRESS_ON, STREAM_MEMORY, false},
};

struct SESSION_RESULT
{
    int nExit = -1;
    std::string sConsole;
    std::string sLog;
    int nReboots = 0;
    int nInstalls = 0;
    bool bHadObserver = false;
};

class ProgressSessionTest : public ::testing::TestWithParam<WIRING_CASE>
{
protected:
    // One session with its own log, on an older installation, answering yes and no.
    SESSION_RESULT RunSession(bool bSilent, int nMode, FILE* pProgress)
    {
        CSessionHarness harness;
        harness.SetProgress(pProgress, nMode);
        std::vector<std::string> args;
        if (bSilent)
            args.push_back("--silent");
        CReportingComponent component;
        DVK_SESSION_RUN run = harness.Run(component, args, "y\nn\n");

        SESSION_RESULT result;
        result.nExit = run.nExit;
        result.sConsole = run.sConsole;
        result.sLog = LogWithoutTime(run.sLog);
        result.nReboots = run.nReboots;
        result.nInstalls = component.m_nInstalls;
        result.bHadObserver = component.m_bHadObserver;
        return result;
    }
};

TEST_P(ProgressSessionTest, DrawsOnlyInteractivelyWhereAllowed)
{
    const WIRING_CASE& c = GetParam();
    CMemoryStream memory;
    CTerminal terminal;
    FILE* pProgress = c.nStream == STREAM_MEMORY ? memory.File() : terminal.File();
    if (pProgress == nullptr)
        GTEST_SKIP() << "no pseudo-terminal here";

    SESSION_RESULT plain = RunSession(c.bSilent, DVK_PROGRESS_OFF, nullptr);
    SESSION_RESULT run = RunSession(c.bSilent, c.nMode, pProgress);

    EXPECT_EQ(run.nInstalls, 1);
    // The session always watches the update (for its log and its result); the
    // progress line is drawn only where the case allows it.
    EXPECT_TRUE(run.bHadObserver);
    const std::string sShown = c.nStream == STREAM_MEMORY ? memory.Text() : terminal.Text();
    const std::string sLine = kLine;
    EXPECT_EQ(sShown, c.bLine ? "\r" + sLine + "\r" + std::string(sLine.size(), ' ') + "\r" : "");
    // The line changes nothing else.
    EXPECT_TRUE(plain.bHadObserver);
    EXPECT_EQ(run.nExit, DVK_EXIT_REBOOT_REQUIRED);
    EXPECT_EQ(run.nExit, plain.nExit);
    EXPECT_EQ(run.sConsole, plain.sConsole);
    EXPECT_EQ(run.sLog, plain.sLog);
    EXPECT_EQ(run.nReboots, plain.nReboots);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ProgressSessionTest, ::testing::ValuesIn(kWiringCases),
                         [](const ::testing::TestParamInfo<WIRING_CASE>& info)
                         { return std::string(info.param.szWhat); });

} // namespace
