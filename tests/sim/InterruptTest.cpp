// Interrupts during a rehearsal: dvksim run passes SIGINT, SIGTERM, SIGHUP and SIGQUIT on
// to dvksetup inside and waits, so that dvksetup's own protection of the flash shows as
// on a real server; a second Ctrl-C soon after the first ends the run at once. The
// signals come as a terminal sends them (to the whole process group of dvksim run) or to
// dvksim alone, mid-flash (the update tests' flash driver holds dvksetup before it programs
// the erased first sector, until the test resumes it), or while the post-update step runs (it is in
// a process group of its own, so that it runs to its end and the session ends with the signal only
// then).
#include "DvkSandbox.h"
#include "SimTestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

const size_t kFlashSize = 0x80000;

double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void Sleep(double dSeconds)
{
    struct timespec pause = {
        static_cast<time_t>(dSeconds),
        static_cast<long>((dSeconds - static_cast<double>(static_cast<time_t>(dSeconds))) * 1e9)};
    nanosleep(&pause, nullptr);
}

enum TARGET
{
    TO_GROUP,  // kill(-pgid): what a terminal's Ctrl-C does
    TO_DVKSIM, // kill(pid): a supervisor stopping dvksim
};

struct INTERRUPT_CASE
{
    const char* szName;
    std::vector<int> signals; // sent 0.3 s apart once the flash is held
    TARGET nTarget;
    bool bHeldToTheEnd; // the flash is not resumed after the signals
    int nExitCode;
    bool bFlashWritten;   // the flash holds the new image, locked, and the log is whole
    bool bInStep = false; // signalled while the post-update step waits (on X27), not mid-flash
};

void PrintTo(const INTERRUPT_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const INTERRUPT_CASE INTERRUPT_CASES[] = {
    {"CtrlCWaitsForTheWholeFlash", {SIGINT}, TO_GROUP, false, 128 + SIGINT, true},
    {"TermToDvksimIsPassedOn", {SIGTERM}, TO_DVKSIM, false, 128 + SIGTERM, true},
    {"HangupToTheGroupIsPassedOn", {SIGHUP}, TO_GROUP, false, 128 + SIGHUP, true},
    {"QuitToTheGroupIsPassedOn", {SIGQUIT}, TO_GROUP, false, 128 + SIGQUIT, true},
    {"SecondCtrlCEndsTheRunAtOnce", {SIGINT, SIGINT}, TO_GROUP, true, 128 + SIGINT, false},
    {"CtrlCDuringThePostUpdateStep", {SIGINT}, TO_GROUP, false, 128 + SIGINT, true, true},
    {"TermToDvksimDuringThePostUpdateStep", {SIGTERM}, TO_DVKSIM, false, 128 + SIGTERM, true, true},
};

// A post-update module loader that records its call, then waits until the test lets it
// go on, and records that it did.
const char kPausingStep[] = "#!/bin/sh\n"
                            "echo \"insmod $*\" >>/dvksim/journal\n"
                            ": >/dvksim/paused\n"
                            "i=0\n"
                            "while [ ! -e /dvksim/resume ] && [ $i -lt 6000 ]; do\n"
                            "  sleep 0.01; i=$((i + 1))\n"
                            "done\n"
                            "echo 'insmod done' >>/dvksim/journal\n";

class SimInterrupt : public ::testing::TestWithParam<INTERRUPT_CASE>
{
};

TEST_P(SimInterrupt, DuringTheFlash)
{
    const INTERRUPT_CASE& test = GetParam();
    CSimTestFile installed(DvkSimTestPattern(kFlashSize, 1));
    CSimTestFile image(DvkSimTestPattern(kFlashSize, 2));
    std::vector<std::string> initArgs = {"--flash",    installed.Path(), "--config",  "--image",
                                         image.Path(), "--image-date",   "06/01/2001"};
    if (test.bInStep)
        initArgs.insert(initArgs.end(), {"--rom-name", "X27 v1.0"});
    else
        initArgs.insert(initArgs.end(), {"--cfg-flash-driver", "dvkupdatefaultflash", "--fault",
                                         "update.pause_before_program=0xFFF80000"});
    CSimMachine made(initArgs);
    const std::string sStub = "lib/modules/Drovik/dvkosfwu_insmod";
    if (test.bInStep)
    {
        made.WriteFile(sStub, kPausingStep);
        ASSERT_EQ(0, chmod((made.Root() + "/" + sStub).c_str(), 0755));
    }

    const std::string sErrPath = made.Root() + "/dvksim-run.err";
    const std::vector<std::string> argv = {DvkBinDir() + "/dvksim",
                                           "run",
                                           made.Root(),
                                           "--ro-bind",
                                           DvkBinDir(),
                                           "--ro-bind",
                                           DvkLibDir(),
                                           "--setenv",
                                           "LD_LIBRARY_PATH=" + DvkLibDir(),
                                           "--",
                                           DvkBinDir() + "/dvksetup",
                                           "--silent"};
    pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0)
    {
        setpgid(0, 0);
        int nErr = open(sErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nNull = open("/dev/null", O_RDWR);
        dup2(nNull, 0);
        dup2(nNull, 1);
        dup2(nErr, 2);
        std::vector<char*> args;
        for (const std::string& sArg : argv)
            args.push_back(const_cast<char*>(sArg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(nPid, nPid);

    // Both the step and the flash driver mark their pause.
    const double dStart = Now();
    while (access((made.Root() + "/paused").c_str(), F_OK) != 0 && Now() - dStart < 60)
        Sleep(0.01);
    for (int nSignal : test.signals)
    {
        if (test.nTarget == TO_GROUP)
            kill(-nPid, nSignal);
        else
            kill(nPid, nSignal);
        Sleep(0.3);
    }
    const double dSignalled = Now();
    if (!test.bHeldToTheEnd)
        made.WriteFile("resume", "");
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    const double dEnded = Now();
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(test.nExitCode, WEXITSTATUS(nStatus)) << made.ReadFile("dvksim-run.err");

    const std::string sLog = made.ReadFile("var/log/dvksetup.log");
    DVK_RUN_RESULT compare =
        DvkRunProgram({DvkBinDir() + "/dvksim", "show", made.Root(), "--image", image.Path()});
    if (test.bFlashWritten)
    {
        EXPECT_EQ(0, compare.nExitCode) << compare.sOut;
        EXPECT_NE(std::string::npos, compare.sOut.find("\nrom lock: locked\n")) << compare.sOut;
        const std::string sFooter =
            std::string(56, '-') + "\nEnd Session\n" + std::string(56, '-') + "\n";
        EXPECT_TRUE(sLog.size() >= sFooter.size() &&
                    sLog.compare(sLog.size() - sFooter.size(), sFooter.size(), sFooter) == 0)
            << sLog;
        if (test.bInStep)
        {
            // The step ran to its end, and no reboot followed the signal.
            const std::string sJournal = made.Journal();
            EXPECT_NE(std::string::npos, sJournal.find("insmod dvkpwrcycle.o\ninsmod done\n"))
                << sJournal;
            EXPECT_EQ(std::string::npos, sJournal.find("reboot")) << sJournal;
            EXPECT_EQ(std::string::npos, sLog.find("post-update step")) << sLog;
        }
    }
    else
    {
        // Killed mid-flash: neither firmware, and long before the held flash was resumed.
        EXPECT_EQ(1, compare.nExitCode) << compare.sOut;
        EXPECT_NE(std::string::npos, compare.sOut.find("firmware in flash: none known"))
            << compare.sOut;
        EXPECT_LT(dEnded - dSignalled, 5.0);
        EXPECT_NE(std::string::npos,
                  made.ReadFile("dvksim-run.err").find("second interrupt: ending the run at once"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, SimInterrupt, ::testing::ValuesIn(INTERRUPT_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A program that does not hold the signal ends with it at once, and so does dvksim.
TEST(SimInterrupt, ProgramWithoutAHandlerEndsAtTheFirst)
{
    CSimMachine machine;
    pid_t nPid = fork();
    ASSERT_GE(nPid, 0);
    if (nPid == 0)
    {
        setpgid(0, 0);
        int nNull = open("/dev/null", O_RDWR);
        dup2(nNull, 0);
        dup2(nNull, 1);
        dup2(nNull, 2);
        std::string sDvksim = DvkBinDir() + "/dvksim";
        // The command marks that it runs, so the signal comes once dvksim passes signals on.
        execl(sDvksim.c_str(), sDvksim.c_str(), "run", machine.Root().c_str(), "--", "/bin/sh",
              "-c", ": > /dvksim/running; exec /bin/sleep 30", static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(nPid, nPid);
    const double dLaunched = Now();
    while (access((machine.Root() + "/running").c_str(), F_OK) != 0 && Now() - dLaunched < 60)
        Sleep(0.01);
    const double dStart = Now();
    kill(nPid, SIGTERM);
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    EXPECT_LT(Now() - dStart, 5.0);
    // dvksim dies of the signal the command died of, as the command itself would.
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << nStatus;
    EXPECT_EQ(SIGTERM, WTERMSIG(nStatus));
}

} // namespace
