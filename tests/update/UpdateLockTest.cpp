// CUpdateLock on host temp files: one holder at a time, never waiting, never through a
// symlink, only a file of the owner's alone in a folder no one else may write, and nothing
// left over once the holder is gone (also by kill -9).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "TestFiles.h"
#include "UpdateLock.h"

namespace fs = std::filesystem;

// Called in place of the lock file's flock before the C library's: what happens to the
// path between its open and its lock.
static std::function<void()> g_beforeFlock;

extern "C" int flock(int nFd, int nOperation)
{
    if (g_beforeFlock)
        g_beforeFlock();
    static int (*pReal)(int, int) = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    return pReal(nFd, nOperation);
}

namespace
{

const char kInProgress[] = "Another system firmware update is in progress.";

enum HOLDER
{
    HOLDER_NONE,
    HOLDER_SAME_PROCESS,  // another CUpdateLock of this process holds it
    HOLDER_CHILD,         // a child process holds it and lives on
    HOLDER_CHILD_KILLED,  // a child process took it and was killed with SIGKILL
    HOLDER_RELEASED,      // a CUpdateLock took it and was destroyed
    HOLDER_SYMLINK,       // the lock path is a symlink to another file
    HOLDER_NO_DIRECTORY,  // the lock's folder does not exist
    HOLDER_TWO_LINKS,     // the lock file has a second name (a hard link)
    HOLDER_OTHER_OWNER,   // another user made the lock file (and holds it)
    HOLDER_OPEN_MODE,     // the lock file may be opened by others, who could flock it
    HOLDER_FIFO,          // a FIFO stands at the lock's path
    HOLDER_SHARED_FOLDER, // the folder is writable by everyone, as /run/lock is
};

struct LOCK_CASE
{
    const char* szName;
    HOLDER nHolder;
    int nExpected;
    const char* szMessage; // the refusal's text, or its start when it names a reason
    bool bWholeMessage;
};

const LOCK_CASE kCases[] = {
    {"Free", HOLDER_NONE, 1, "", true},
    {"HeldInThisProcess", HOLDER_SAME_PROCESS, 0, kInProgress, true},
    {"HeldByAnotherProcess", HOLDER_CHILD, 0, kInProgress, true},
    {"HolderKilled", HOLDER_CHILD_KILLED, 1, "", true},
    {"HolderDestroyed", HOLDER_RELEASED, 1, "", true},
    {"SymlinkNotFollowed", HOLDER_SYMLINK, 0, "The update lock ", false},
    {"FolderMissing", HOLDER_NO_DIRECTORY, 0, "The update lock ", false},
    {"SecondLinkRefused", HOLDER_TWO_LINKS, 0, "The update lock ", false},
    {"OtherUsersFileRefused", HOLDER_OTHER_OWNER, 0, "The update lock ", false},
    {"FileOpenToOthersRefused", HOLDER_OPEN_MODE, 0, "The update lock ", false},
    {"FifoRefusedAtOnce", HOLDER_FIFO, 0, "The update lock ", false},
    {"FolderWritableByOthersRefused", HOLDER_SHARED_FOLDER, 0, "The update lock ", false},
};

const uid_t kOtherUser = 1000;

void PrintTo(const LOCK_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class UpdateLockTest : public ::testing::TestWithParam<LOCK_CASE>
{
protected:
    void SetUp() override
    {
        m_sDir = DvkMakeTempDir("dvklock-");
        m_sPath = m_sDir + "/dvksetup.lock";
    }
    void TearDown() override
    {
        if (m_nUserFile >= 0)
            close(m_nUserFile);
        if (m_nChild > 0)
        {
            kill(m_nChild, SIGKILL);
            waitpid(m_nChild, nullptr, 0);
        }
        fs::remove_all(m_sDir);
    }

    // A child that takes the lock, tells through a pipe, and waits to be killed.
    void StartChildHolder()
    {
        int pipeFds[2];
        ASSERT_EQ(0, pipe(pipeFds));
        m_nChild = fork();
        ASSERT_GE(m_nChild, 0);
        if (m_nChild == 0)
        {
            CUpdateLock lock(m_sPath.c_str());
            const char c = lock.Acquire() ? 'y' : 'n';
            if (write(pipeFds[1], &c, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(pipeFds[1]);
        char c = 0;
        ASSERT_EQ(1, read(pipeFds[0], &c, 1));
        close(pipeFds[0]);
        ASSERT_EQ('y', c);
    }

    // A file of mode nMode, whatever the umask.
    static void MakeFile(const std::string& sPath, mode_t nMode)
    {
        int nFile = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, nMode);
        ASSERT_GE(nFile, 0);
        EXPECT_EQ(0, fchmod(nFile, nMode));
        close(nFile);
    }

    std::string m_sDir;
    std::string m_sPath;
    pid_t m_nChild = -1;
    int m_nUserFile = -1;
};

TEST_P(UpdateLockTest, AcquiresOrRefusesAtOnce)
{
    const LOCK_CASE& c = GetParam();
    std::unique_ptr<CUpdateLock> pOther;
    std::string sPath = m_sPath;
    switch (c.nHolder)
    {
    case HOLDER_NONE:
        break;
    case HOLDER_SAME_PROCESS:
        pOther.reset(new CUpdateLock(m_sPath.c_str()));
        ASSERT_EQ(1, pOther->Acquire());
        ASSERT_EQ(1, pOther->Acquire()) << "a holder asking again keeps it";
        break;
    case HOLDER_CHILD:
        StartChildHolder();
        break;
    case HOLDER_CHILD_KILLED:
        StartChildHolder();
        kill(m_nChild, SIGKILL);
        waitpid(m_nChild, nullptr, 0);
        m_nChild = -1;
        break;
    case HOLDER_RELEASED:
    {
        CUpdateLock first(m_sPath.c_str());
        ASSERT_EQ(1, first.Acquire());
        break;
    }
    case HOLDER_SYMLINK:
        ASSERT_EQ(0, symlink((m_sDir + "/elsewhere").c_str(), m_sPath.c_str()));
        break;
    case HOLDER_NO_DIRECTORY:
        sPath = m_sDir + "/missing/dvksetup.lock";
        break;
    case HOLDER_TWO_LINKS:
        MakeFile(m_sDir + "/other", 0600);
        ASSERT_EQ(0, link((m_sDir + "/other").c_str(), m_sPath.c_str()));
        break;
    case HOLDER_OTHER_OWNER:
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "giving a file to another user needs root";
        // The user's file, held by the user: refused for its owner, not "in progress".
        MakeFile(m_sPath, 0600);
        ASSERT_EQ(0, chown(m_sPath.c_str(), kOtherUser, kOtherUser));
        m_nUserFile = open(m_sPath.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_nUserFile, 0);
        ASSERT_EQ(0, flock(m_nUserFile, LOCK_EX | LOCK_NB));
        break;
    }
    case HOLDER_OPEN_MODE:
        MakeFile(m_sPath, 0644);
        break;
    case HOLDER_FIFO:
        ASSERT_EQ(0, mkfifo(m_sPath.c_str(), 0600));
        break;
    case HOLDER_SHARED_FOLDER:
        ASSERT_EQ(0, chmod(m_sDir.c_str(), 01777));
        break;
    }

    CUpdateLock lock(sPath.c_str());
    EXPECT_EQ(c.nExpected, lock.Acquire());
    EXPECT_EQ(c.nExpected, lock.IsHeld());
    const std::string sMessage = static_cast<const char*>(lock.GetMessage());
    if (c.bWholeMessage)
    {
        EXPECT_EQ(c.szMessage, sMessage);
    }
    else
    {
        EXPECT_EQ(0u, sMessage.find(c.szMessage)) << sMessage;
        EXPECT_NE(std::string::npos, sMessage.find(sPath)) << sMessage;
    }
    EXPECT_FALSE(fs::exists(m_sDir + "/elsewhere")) << "the lock followed a symlink";

    if (c.nExpected == 1)
    {
        struct stat st;
        ASSERT_EQ(0, lstat(sPath.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777u);
        // Held against everyone else until released, then free again.
        CUpdateLock second(sPath.c_str());
        EXPECT_EQ(0, second.Acquire());
        lock.Release();
        EXPECT_EQ(0, lock.IsHeld());
        EXPECT_EQ(1, second.Acquire());
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, UpdateLockTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LOCK_CASE>& info)
                         { return std::string(info.param.szName); });

// The lock file replaced or removed between its open and its flock: the lock then held
// would be on a file that the path no longer names, beside which a second update could
// lock the new one. The lock is taken again on the file the path names, or refused when
// the file is replaced every time.
enum SWAP
{
    SWAP_REMOVED_ONCE,  // the lock file removed before the first flock
    SWAP_REPLACED_ONCE, // another file renamed over it before the first flock
    SWAP_REPLACED_EACH, // the same before every flock
};

struct SWAP_CASE
{
    const char* szName;
    SWAP nSwap;
    int nExpected;
};

const SWAP_CASE kSwaps[] = {
    {"RemovedOnceTakenAgain", SWAP_REMOVED_ONCE, 1},
    {"ReplacedOnceTakenAgain", SWAP_REPLACED_ONCE, 1},
    {"ReplacedEachTimeRefused", SWAP_REPLACED_EACH, 0},
};

void PrintTo(const SWAP_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class UpdateLockSwapTest : public ::testing::TestWithParam<SWAP_CASE>
{
protected:
    void SetUp() override
    {
        m_sDir = DvkMakeTempDir("dvklock-swap-");
        m_sPath = m_sDir + "/dvksetup.lock";
    }
    void TearDown() override
    {
        g_beforeFlock = nullptr;
        fs::remove_all(m_sDir);
    }
    std::string m_sDir;
    std::string m_sPath;
};

TEST_P(UpdateLockSwapTest, LocksTheFileThePathNames)
{
    const SWAP_CASE& c = GetParam();
    int nCalls = 0;
    g_beforeFlock = [this, &c, &nCalls]
    {
        nCalls++;
        if (c.nSwap != SWAP_REPLACED_EACH && nCalls > 1)
            return;
        if (c.nSwap == SWAP_REMOVED_ONCE)
        {
            EXPECT_EQ(0, unlink(m_sPath.c_str()));
            return;
        }
        const std::string sOther = m_sDir + "/other";
        const int nFile = open(sOther.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(nFile, 0);
        close(nFile);
        EXPECT_EQ(0, rename(sOther.c_str(), m_sPath.c_str()));
    };
    CUpdateLock lock(m_sPath.c_str());
    EXPECT_EQ(c.nExpected, lock.Acquire());
    g_beforeFlock = nullptr;
    if (c.nExpected == 0)
    {
        EXPECT_EQ(CUpdateLock::MAX_ATTEMPTS, nCalls);
        EXPECT_EQ(0u, std::string(lock.GetMessage()).find("The update lock " + m_sPath))
            << lock.GetMessage();
        return;
    }
    EXPECT_EQ(2, nCalls) << "taken again once";
    // The file the path names is the one held: a second lock of the path is refused.
    CUpdateLock second(m_sPath.c_str());
    EXPECT_EQ(0, second.Acquire());
    EXPECT_STREQ(kInProgress, second.GetMessage());
}

INSTANTIATE_TEST_SUITE_P(Swaps, UpdateLockSwapTest, ::testing::ValuesIn(kSwaps),
                         [](const ::testing::TestParamInfo<SWAP_CASE>& info)
                         { return std::string(info.param.szName); });

// Commands that the update starts (the post-update step, the reboot) must not inherit
// the lock and keep it past the update.
TEST(UpdateLockExecTest, NotInheritedAcrossExec)
{
    // In a folder of this user's alone: a lock in a folder that others may write is
    // refused.
    const std::string sDir = DvkMakeTempDir("dvklock-exec-");
    const std::string sPath = sDir + "/dvksetup.lock";
    {
        CUpdateLock lock(sPath.c_str());
        ASSERT_EQ(1, lock.Acquire());
        // The lock file's descriptor is closed on exec.
        bool bCloseOnExec = false;
        for (int fd = 3; fd < 1024; fd++)
        {
            char szLink[64];
            char szTarget[4096];
            snprintf(szLink, sizeof(szLink), "/proc/self/fd/%d", fd);
            ssize_t n = readlink(szLink, szTarget, sizeof(szTarget) - 1);
            if (n <= 0)
                continue;
            szTarget[n] = '\0';
            if (sPath == szTarget)
                bCloseOnExec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        }
        EXPECT_TRUE(bCloseOnExec);
    }
    fs::remove_all(sDir);
}

} // namespace
