// One update at a time, on simulated servers: while a silent dvksetup flashes (held
// with sector 0 erased), a second update of the same machine (dvksetup in either mode, or a host
// installer through libdvkcomp.so's Install) refuses at once and touches nothing, and an
// update of another machine is not held back by it. Another user can neither take the
// lock first nor remove or rename it under a running update, and a lock file that is a
// symlink, has a second name or belongs to someone else refuses every update.
//
// Both updates of one machine run in the same sandbox run (a shell starts them), so that
// they share the machine's /run whether or not it lasts between runs. The test acts on
// that /run from outside, through the sandbox's root in /proc, as root or as another
// user, at two points: before the first update starts and while it flashes.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DvkSandbox.h"

namespace fs = std::filesystem;

namespace
{

const char kInProgress[] = "Another system firmware update is in progress.";
const char kFailedLog[] = "The installation procedure did not complete successully."
                          "An error occured during the setup process.\n\n";
const std::string kRule = std::string(56, '-') + "\n";
const std::string kFooter = kRule + "End Session\n" + kRule;
const char kLockRefused[] = "The update lock /run/dvksetup.lock ";
const uid_t kUser = 1000;

// What the test does to the machine's /run (and its old lock folder /run/lock, which
// everyone may write, as on a real server) before the first update or during it.
enum LOCK_ACT
{
    ACT_NONE,
    ACT_USER_HOLDS_LOCKS,  // a user makes dvksetup.lock in both folders where he can, and
                           // holds it
    ACT_USER_MAKES_LOCKS,  // the same, without holding it (root then takes the user's file)
    ACT_USER_REMOVES_LOCK, // the user removes dvksetup.lock in both folders
    ACT_USER_RENAMES_LOCK, // the user renames it in both folders
    ACT_ROOT_SYMLINK,      // /run/dvksetup.lock is a symlink to a file in /run
    ACT_ROOT_SECOND_LINK,  // /run/dvksetup.lock has a second name in /run
    ACT_ROOT_USERS_FILE,   // /run/dvksetup.lock is a file of another user's
};

struct LOCK_RUN
{
    const char* szName;
    bool bSameMachine;
    std::vector<std::string> cmd; // relative to the build's bin folder
    std::string sStdin;
    LOCK_ACT nBefore; // before the first update
    LOCK_ACT nDuring; // while the first update flashes
    int nFirstExit;
    int nExit;
    std::string sOut;     // the second update's whole console, or ...
    std::string sOutHas;  // ... a text it shows
    bool bLogsRefusal;    // the refusal and the failure texts stand in the log
    const char* szEvents; // the second machine's journal; null: the same machine
};

const std::vector<std::string> kSilent = {"dvksetup", "--silent"};
const std::string kSecondRefused = std::string(kInProgress) + "\n";

const LOCK_RUN kRuns[] = {
    {"SilentRunOnTheSameMachine", true, kSilent, "", ACT_NONE, ACT_NONE, 2, 1, "", "", true,
     nullptr},
    {"InteractiveRunOnTheSameMachine",
     true,
     {"dvksetup"},
     "y\n",
     ACT_NONE,
     ACT_NONE,
     2,
     1,
     "",
     std::string(kInProgress) + "\nThe installation procedure did not complete successfully.\n",
     true,
     nullptr},
    {"HostInstallerOnTheSameMachine",
     true,
     {"dvkhost", "--install", "libdvkcomp.so"},
     "",
     ACT_NONE,
     ACT_NONE,
     2,
     0,
     std::string("log: ") + kInProgress + "\ninstall [0]\n",
     "",
     false,
     nullptr},
    {"SilentRunOnAnotherMachine", false, kSilent, "", ACT_NONE, ACT_NONE, 2, 2, "", "", false,
     "PUFLR"},
    // A user's lock file, held, holds no update back; nor can he make one in /run.
    {"UserHoldsALockFirst", true, kSilent, "", ACT_USER_HOLDS_LOCKS, ACT_NONE, 2, 1, "", "", true,
     nullptr},
    // A user who made the file root locks cannot remove or rename it to let a second in.
    {"UserRemovesTheLockMidUpdate", true, kSilent, "", ACT_USER_MAKES_LOCKS, ACT_USER_REMOVES_LOCK,
     2, 1, "", "", true, nullptr},
    {"UserRenamesTheLockMidUpdate", true, kSilent, "", ACT_USER_MAKES_LOCKS, ACT_USER_RENAMES_LOCK,
     2, 1, "", "", true, nullptr},
    // A lock file that is not root's alone refuses every update before anything is done.
    {"SymlinkAtTheLock", true, kSilent, "", ACT_ROOT_SYMLINK, ACT_NONE, 1, 1, "", "", false,
     nullptr},
    {"SecondLinkToTheLock", true, kSilent, "", ACT_ROOT_SECOND_LINK, ACT_NONE, 1, 1, "", "", false,
     nullptr},
    {"LockOfAnotherUser", true, kSilent, "", ACT_ROOT_USERS_FILE, ACT_NONE, 1, 1, "", "", false,
     nullptr},
};

void PrintTo(const LOCK_RUN& run, std::ostream* pOut)
{
    *pOut << run.szName;
}

// The journal's ROM driver and flash calls in letters: P properties, U unlock, F a run
// of flash calls, L lock, R reboot.
std::string Events(const std::string& sJournal)
{
    std::string sEvents;
    std::istringstream in(sJournal);
    for (std::string sLine; std::getline(in, sLine);)
    {
        if (sLine.rfind("flash ", 0) == 0)
        {
            if (sEvents.empty() || sEvents.back() != 'F')
                sEvents += 'F';
        }
        else if (sLine.rfind("rom getproperties ", 0) == 0)
            sEvents += 'P';
        else if (sLine.rfind("rom unlock ", 0) == 0)
            sEvents += 'U';
        else if (sLine.rfind("rom lock ", 0) == 0)
            sEvents += 'L';
        else if (sLine == "reboot")
            sEvents += 'R';
        else
            sEvents += '?';
    }
    return sEvents;
}

// The folder szInside of the sandbox run of machine (a path inside it), opened from
// outside through /proc/PID/root of a process of that run; -1 when none is found.
int OpenSandboxFolder(const CSimMachine& machine, const char* szInside)
{
    struct stat stJournal;
    if (stat((machine.Root() + "/journal").c_str(), &stJournal) != 0)
        return -1;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc"))
    {
        const std::string sPid = entry.path().filename().string();
        if (sPid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string sRoot = "/proc/" + sPid + "/root";
        struct stat st;
        if (stat((sRoot + "/dvksim/journal").c_str(), &st) != 0 || st.st_dev != stJournal.st_dev ||
            st.st_ino != stJournal.st_ino)
            continue;
        int nFolder = open((sRoot + szInside).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (nFolder >= 0)
            return nFolder;
    }
    return -1;
}

// Runs fn in a child with the user and group kUser and no others; fn's result is the
// child's exit status (0: done, else the errno of what was refused).
int AsUser(const std::function<int()>& fn)
{
    const pid_t nChild = fork();
    if (nChild == 0)
    {
        if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
            setresuid(kUser, kUser, kUser) != 0)
            _exit(125);
        _exit(fn() & 0x7F);
    }
    int nStatus = 0;
    if (nChild < 0 || waitpid(nChild, &nStatus, 0) != nChild || !WIFEXITED(nStatus))
        return 126;
    return WEXITSTATUS(nStatus);
}

void WaitForFile(const std::string& sPath)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(sPath) && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(sPath)) << sPath << " never appeared";
}

class UpdateLockSandboxTest : public ::testing::TestWithParam<LOCK_RUN>
{
protected:
    static void SetUpTestSuite()
    {
        const char* szTmp = getenv("TMPDIR");
        s_sImage = std::string(szTmp != nullptr && *szTmp == '/' ? szTmp : "/tmp") +
                   "/dvklockimage-" + std::to_string(getpid());
        std::ofstream out(s_sImage, std::ios::binary | std::ios::trunc);
        for (size_t i = 0; i < 0x80000; i++)
            out.put(static_cast<char>((i / 256) * 7 + i % 251));
        ASSERT_TRUE(out.good());
    }
    static void TearDownTestSuite() { unlink(s_sImage.c_str()); }

    void TearDown() override
    {
        if (m_nHolder > 0)
        {
            kill(m_nHolder, SIGKILL);
            waitpid(m_nHolder, nullptr, 0);
        }
        for (int nFolder : {m_nRun, m_nRunLock})
            if (nFolder >= 0)
                close(nFolder);
    }

    // bPaused: the flash driver of the update tests (faultflash.c) holds the first update
    // before it programs sector 0, with that sector erased, until the machine's resume
    // file exists, so that the second update comes while the first flashes.
    static std::vector<std::string> InitArgs(bool bPaused)
    {
        std::vector<std::string> args = {"--rom-name", "W19 v1.0",     "--rom-date",
                                         "05/15/2000", "--config",     "--image",
                                         s_sImage,     "--image-date", "06/01/2001"};
        if (bPaused)
            args.insert(args.end(), {"--cfg-flash-driver", "dvkupdatefaultflash", "--fault",
                                     "update.pause_before_program=0xFFF80000"});
        return args;
    }

    // Does nAct to /run and /run/lock of the running sandbox.
    void Act(LOCK_ACT nAct)
    {
        const auto userMakes = [this](bool bHold)
        {
            // In /run he may not; in /run/lock he may.
            EXPECT_EQ(EACCES, AsUser(
                                  [this]
                                  {
                                      int n =
                                          openat(m_nRun, "dvksetup.lock", O_RDWR | O_CREAT, 0666);
                                      return n < 0 ? errno : 0;
                                  }));
            int pipeFds[2];
            ASSERT_EQ(0, pipe(pipeFds));
            const pid_t nChild = fork();
            if (nChild == 0)
            {
                close(pipeFds[0]);
                char c = 'n';
                if (setgroups(0, nullptr) == 0 && setresgid(kUser, kUser, kUser) == 0 &&
                    setresuid(kUser, kUser, kUser) == 0)
                {
                    umask(0);
                    int n = openat(m_nRunLock, "dvksetup.lock", O_RDWR | O_CREAT, 0666);
                    if (n >= 0 && (!bHold || flock(n, LOCK_EX | LOCK_NB) == 0))
                        c = 'y';
                }
                if (write(pipeFds[1], &c, 1) != 1 || !bHold || c != 'y')
                    _exit(0);
                for (;;)
                    pause();
            }
            close(pipeFds[1]);
            char c = 0;
            EXPECT_EQ(1, read(pipeFds[0], &c, 1));
            close(pipeFds[0]);
            EXPECT_EQ('y', c);
            if (bHold)
                m_nHolder = nChild;
            else
                waitpid(nChild, nullptr, 0);
        };
        switch (nAct)
        {
        case ACT_NONE:
            break;
        case ACT_USER_HOLDS_LOCKS:
            userMakes(true);
            break;
        case ACT_USER_MAKES_LOCKS:
            userMakes(false);
            break;
        case ACT_USER_REMOVES_LOCK:
            EXPECT_EQ(EACCES,
                      AsUser([this] { return unlinkat(m_nRun, "dvksetup.lock", 0) ? errno : 0; }));
            AsUser([this] { return unlinkat(m_nRunLock, "dvksetup.lock", 0) ? errno : 0; });
            break;
        case ACT_USER_RENAMES_LOCK:
            EXPECT_EQ(
                EACCES,
                AsUser([this]
                       { return renameat(m_nRun, "dvksetup.lock", m_nRun, "old") ? errno : 0; }));
            AsUser(
                [this]
                { return renameat(m_nRunLock, "dvksetup.lock", m_nRunLock, "old") ? errno : 0; });
            break;
        case ACT_ROOT_SYMLINK:
            ASSERT_EQ(0, symlinkat("/run/elsewhere", m_nRun, "dvksetup.lock"));
            break;
        case ACT_ROOT_SECOND_LINK:
        case ACT_ROOT_USERS_FILE:
        {
            int n = openat(m_nRun, nAct == ACT_ROOT_USERS_FILE ? "dvksetup.lock" : "other",
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(n, 0);
            if (nAct == ACT_ROOT_USERS_FILE)
            {
                EXPECT_EQ(0, fchown(n, kUser, kUser));
            }
            close(n);
            if (nAct == ACT_ROOT_SECOND_LINK)
            {
                ASSERT_EQ(0, linkat(m_nRun, "other", m_nRun, "dvksetup.lock", 0));
            }
            break;
        }
        }
    }

    static std::string s_sImage;
    pid_t m_nHolder = -1;
    int m_nRun = -1;
    int m_nRunLock = -1;
};

std::string UpdateLockSandboxTest::s_sImage;

// Both updates of one machine in one sandbox run: the first in the background, the
// second while the first is held mid-flash; the test acts at the two marks ready0 and
// ready1.
std::string SameMachineScript(const std::vector<std::string>& second)
{
    std::string sSecond;
    for (const std::string& sArg : second)
        sSecond += " '" + sArg + "'";
    return "t=/dvksim/t; mkdir -p $t\n"
           "waitfor() { while [ ! -e \"$1\" ]; do sleep 0.01; done; }\n"
           ": >$t/ready0; waitfor $t/go0\n"
           "'" +
           DvkBinDir() +
           "/dvksetup' --silent </dev/null >$t/first.out 2>$t/first.err & first=$!\n"
           "while [ ! -e /dvksim/paused ] && kill -0 $first 2>/dev/null; do sleep 0.01; done\n"
           "cp /dvksim/journal $t/journal.before\n"
           ": >$t/ready1; waitfor $t/go1\n"
           "cp /dvksim/var/drovik/backup/DVKW1901.0AF $t/backup.before 2>/dev/null\n" +
           sSecond.substr(1) +
           " <$t/stdin >$t/second.out 2>$t/second.err; echo $? >$t/second.rc\n"
           "cp /dvksim/journal $t/journal.second\n"
           ": >/dvksim/resume\n"
           "wait $first; echo $? >$t/first.rc\n";
}

TEST_P(UpdateLockSandboxTest, SecondUpdateWhileTheFirstFlashes)
{
    const LOCK_RUN& run = GetParam();
    CSimMachine first(InitArgs(true));
    std::vector<std::string> cmd = run.cmd;
    cmd[0] = DvkBinDir() + "/" + cmd[0];

    if (!run.bSameMachine)
    {
        CSimMachine second(InitArgs(false));
        std::future<DVK_RUN_RESULT> firstRun =
            std::async(std::launch::async,
                       [&first] {
                           return first.Run({DvkBinDir() + "/dvksetup", "--silent"});
                       });
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(first.Root() + "/paused") && std::chrono::steady_clock::now() < tEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DVK_RUN_RESULT result = second.Run(cmd, {}, run.sStdin);
        first.WriteFile("resume", "");
        DVK_RUN_RESULT firstResult = firstRun.get();
        EXPECT_EQ(run.nExit, result.nExitCode) << result.sOut << result.sErr;
        EXPECT_EQ(run.nFirstExit, firstResult.nExitCode) << firstResult.sErr;
        EXPECT_EQ(run.szEvents, Events(second.Journal())) << second.Journal();
        EXPECT_EQ("PUFLR", Events(first.Journal())) << first.Journal();
        return;
    }

    // The old lock folder as on a real server: everyone may write it (made when the
    // machine's /run does not hold it).
    fs::create_directories(first.Root() + "/run/lock");
    ASSERT_EQ(0, chmod((first.Root() + "/run/lock").c_str(), 01777));
    first.WriteFile("t/stdin", run.sStdin);
    std::future<DVK_RUN_RESULT> sandboxRun =
        std::async(std::launch::async,
                   [&first, &cmd] {
                       return first.Run({"/bin/sh", "-c", SameMachineScript(cmd)});
                   });
    const std::string sMarks = first.Root() + "/t/";
    WaitForFile(sMarks + "ready0");
    m_nRun = OpenSandboxFolder(first, "/run");
    m_nRunLock = OpenSandboxFolder(first, "/run/lock");
    ASSERT_GE(m_nRun, 0) << "the sandbox's /run cannot be reached";
    ASSERT_GE(m_nRunLock, 0) << "the sandbox's /run/lock cannot be reached";
    Act(run.nBefore);
    first.WriteFile("t/go0", "");
    WaitForFile(sMarks + "ready1");
    Act(run.nDuring);
    first.WriteFile("t/go1", "");
    DVK_RUN_RESULT sandboxResult = sandboxRun.get();
    ASSERT_EQ(0, sandboxResult.nExitCode) << sandboxResult.sErr;

    const std::string sOut = first.ReadFile("t/second.out");
    const int nExit = atoi(first.ReadFile("t/second.rc").c_str());
    const int nFirstExit = atoi(first.ReadFile("t/first.rc").c_str());
    const std::string sFirstOut = first.ReadFile("t/first.out");
    const std::string sLog = first.ReadFile("var/log/dvksetup.log");
    EXPECT_EQ(run.nFirstExit, nFirstExit) << sFirstOut << first.ReadFile("t/first.err");
    EXPECT_EQ(run.nExit, nExit) << sOut << first.ReadFile("t/second.err");
    if (run.nFirstExit == 1)
    {
        // Refused for the lock file: no unlock, no flash, no backup, the reason in the log.
        EXPECT_EQ(std::string::npos, Events(first.Journal()).find_first_of("UF"))
            << first.Journal();
        EXPECT_NE(std::string::npos, sLog.find(kLockRefused)) << sLog;
        EXPECT_FALSE(fs::exists(first.Root() + "/var/drovik/backup/DVKW1901.0AF"));
        EXPECT_EQ(std::string::npos, sLog.find(kInProgress)) << sLog;
        return;
    }

    if (!run.sOutHas.empty())
    {
        EXPECT_NE(std::string::npos, sOut.find(run.sOutHas)) << sOut;
    }
    else
    {
        EXPECT_EQ(run.sOut, sOut);
    }
    const std::string sRefusal = std::string(kInProgress) + "\n" + kFailedLog + kFooter;
    EXPECT_EQ(run.bLogsRefusal, sLog.find(sRefusal) != std::string::npos) << sLog;
    // Nothing of the second update reached the ROM driver, the flash or the backup.
    const std::string sJournalBefore = first.ReadFile("t/journal.before");
    EXPECT_EQ(sJournalBefore, first.ReadFile("t/journal.second").substr(0, sJournalBefore.size()));
    EXPECT_EQ("PUFLR", Events(first.Journal())) << first.Journal();
    const std::string sBackup = first.ReadFile("t/backup.before");
    EXPECT_FALSE(sBackup.empty());
    EXPECT_EQ(sBackup, first.ReadFile("var/drovik/backup/DVKW1901.0AF"));
}

INSTANTIATE_TEST_SUITE_P(Runs, UpdateLockSandboxTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<LOCK_RUN>& info)
                         { return std::string(info.param.szName); });

} // namespace
