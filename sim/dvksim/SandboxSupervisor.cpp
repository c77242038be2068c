#include "SandboxSupervisor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

const int FORWARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

long long MonotonicMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CloseFd(int& nFd)
{
    if (nFd >= 0)
        close(nFd);
    nFd = -1;
}

// Every descriptor but the standard three that dvksim holds (those it was started with
// among them) is closed when bwrap starts, so that none reaches the command: one open on a
// host folder would let it reach the host's files through /proc/self/fd. The descriptors
// handed to bwrap are given to themselves afterwards, which keeps them open. 0 with sWhy
// when that cannot be made sure of: the sandbox then does not start.
int CloseInheritedOnExec(std::string& sWhy)
{
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return 1;
    // Kernels before 5.11: each open descriptor in turn.
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr)
    {
        sWhy = std::string("cannot list the open descriptors: ") + strerror(errno);
        return 0;
    }
    const int nListing = dirfd(pDir);
    int bClosed = 1;
    while (const struct dirent* pEntry = readdir(pDir))
    {
        char* pEnd = nullptr;
        const long nFd = strtol(pEntry->d_name, &pEnd, 10);
        if (pEnd == pEntry->d_name || *pEnd != '\0' || nFd < 3 || nFd == nListing)
            continue;
        const int nFlags = fcntl(static_cast<int>(nFd), F_GETFD);
        if (nFlags < 0 || fcntl(static_cast<int>(nFd), F_SETFD, nFlags | FD_CLOEXEC) != 0)
        {
            sWhy = "cannot keep descriptor " + std::to_string(nFd) +
                   " out of the sandbox: " + strerror(errno);
            bClosed = 0;
            break;
        }
    }
    closedir(pDir);
    return bClosed;
}

} // namespace

pid_t CSandboxSupervisor::ParseChildPid(const std::string& sInfo)
{
    const char KEY[] = "\"child-pid\"";
    size_t nAt = sInfo.find(KEY);
    if (nAt == std::string::npos)
        return 0;
    nAt = sInfo.find_first_not_of(" \t\r\n:", nAt + sizeof(KEY) - 1);
    if (nAt == std::string::npos)
        return 0;
    size_t nEnd = sInfo.find_first_not_of("0123456789", nAt);
    // The number is whole only when something follows it.
    if (nEnd == nAt || nEnd == std::string::npos || nEnd - nAt > 9)
        return 0;
    long lPid = strtol(sInfo.c_str() + nAt, nullptr, 10);
    return lPid > 1 ? static_cast<pid_t>(lPid) : 0;
}

void CSandboxSupervisor::Forward(int nSignal)
{
    m_bInterrupted = 1;
    if (m_bKilled)
        return;
    if (nSignal == SIGINT)
    {
        const long long llNow = MonotonicMilliseconds();
        if (m_llLastInterrupt >= 0 && llNow - m_llLastInterrupt <= SECOND_INTERRUPT_MS)
        {
            fprintf(stderr, "dvksim run: second interrupt: ending the run at once\n");
            // bwrap's --die-with-parent takes the sandbox's processes with it.
            kill(m_nBwrap, SIGKILL);
            if (m_nSandbox > 0)
                kill(-m_nSandbox, SIGKILL);
            m_bKilled = 1;
            return;
        }
        m_llLastInterrupt = llNow;
        fprintf(stderr,
                "dvksim run: interrupt passed to the program inside; interrupt again within "
                "%d seconds to end the run at once\n",
                SECOND_INTERRUPT_MS / 1000);
    }
    if (m_nSandbox <= 0)
    {
        m_pending.push_back(nSignal);
        return;
    }
    // The sandbox's first process leads the session the program inside runs in; as the
    // first process of a PID namespace it takes no signal it has no handler for.
    if (kill(-m_nSandbox, nSignal) != 0)
        kill(m_nSandbox, nSignal);
}

int CSandboxSupervisor::Run(const std::vector<std::string>& args, int& nExitStatus,
                            std::string& sWhy)
{
    sigset_t forwarded, saved;
    sigemptyset(&forwarded);
    for (int nSignal : FORWARDED_SIGNALS)
        sigaddset(&forwarded, nSignal);
    sigaddset(&forwarded, SIGCHLD);

    if (!CloseInheritedOnExec(sWhy))
        return 0;
    int aInfo[2] = {-1, -1}, aBlock[2] = {-1, -1}, aStatus[2] = {-1, -1};
    const char cGo = 'g';
    if (pipe2(aInfo, O_CLOEXEC) != 0 || pipe2(aBlock, O_CLOEXEC) != 0 ||
        pipe2(aStatus, O_CLOEXEC | O_NONBLOCK) != 0 || write(aBlock[1], &cGo, 1) != 1)
    {
        sWhy = std::string("cannot make a pipe: ") + strerror(errno);
        for (int* pFd : {&aInfo[0], &aInfo[1], &aBlock[0], &aBlock[1], &aStatus[0], &aStatus[1]})
            CloseFd(*pFd);
        return 0;
    }
    CloseFd(aBlock[1]);
    std::vector<std::string> argStrings = args;
    for (std::string& sArg : argStrings)
    {
        if (sArg == INFO_FD_PLACEHOLDER)
            sArg = std::to_string(aInfo[1]);
        else if (sArg == BLOCK_FD_PLACEHOLDER)
            sArg = std::to_string(aBlock[0]);
        else if (sArg == STATUS_FD_PLACEHOLDER)
            sArg = std::to_string(aStatus[1]);
    }
    std::vector<char*> argv;
    argv.reserve(argStrings.size() + 1);
    for (std::string& sArg : argStrings)
        argv.push_back(&sArg[0]);
    argv.push_back(nullptr);

    // Blocked from before bwrap starts, so that none is lost before the wait.
    sigprocmask(SIG_BLOCK, &forwarded, &saved);
    int nSignalFd = signalfd(-1, &forwarded, SFD_CLOEXEC | SFD_NONBLOCK);
    if (nSignalFd < 0)
    {
        sWhy = std::string("cannot watch signals: ") + strerror(errno);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        for (int* pFd : {&aInfo[0], &aInfo[1], &aBlock[0], &aStatus[0], &aStatus[1]})
            CloseFd(*pFd);
        return 0;
    }
    // bwrap in a process group of its own (a terminal's interrupt does not reach it), with
    // dvksim's signal mask as it was and the three descriptors it is given kept open
    // (given to themselves, they lose FD_CLOEXEC). posix_spawn does not copy dvksim's
    // memory as fork does, and reports a failed exec itself.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    for (int nFd : {aInfo[1], aBlock[0], aStatus[1]})
        posix_spawn_file_actions_adddup2(&actions, nFd, nFd);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &saved);
    pid_t nChild = 0;
    const int nSpawnError =
        posix_spawn(&nChild, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseFd(aInfo[1]);
    CloseFd(aStatus[1]);
    if (nSpawnError != 0)
    {
        for (int* pFd : {&aInfo[0], &nSignalFd, &aBlock[0], &aStatus[0]})
            CloseFd(*pFd);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        sWhy = "cannot start " + args[0] + ": " + strerror(nSpawnError);
        return 0;
    }
    m_nBwrap = nChild;

    std::string sInfo;
    int nStatus = 0;
    for (;;)
    {
        pid_t nDone = waitpid(nChild, &nStatus, WNOHANG);
        if (nDone == nChild)
            break;
        struct pollfd fds[2] = {{nSignalFd, POLLIN, 0}, {aInfo[0], POLLIN, 0}};
        if (poll(fds, aInfo[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
        {
            // Nothing left to watch with: only wait.
            while (waitpid(nChild, &nStatus, 0) < 0 && errno == EINTR)
            {
            }
            break;
        }
        if (aInfo[0] >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            char szBuffer[512];
            ssize_t nGot = read(aInfo[0], szBuffer, sizeof(szBuffer));
            if (nGot > 0)
                sInfo.append(szBuffer, static_cast<size_t>(nGot));
            else if (nGot == 0 || errno != EINTR)
                CloseFd(aInfo[0]);
            if (m_nSandbox == 0 && (m_nSandbox = ParseChildPid(sInfo)) > 0)
            {
                std::vector<int> pending;
                pending.swap(m_pending);
                for (int nSignal : pending)
                    if (kill(-m_nSandbox, nSignal) != 0)
                        kill(m_nSandbox, nSignal);
            }
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            struct signalfd_siginfo info;
            while (read(nSignalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
            {
                if (static_cast<int>(info.ssi_signo) != SIGCHLD)
                    Forward(static_cast<int>(info.ssi_signo));
            }
        }
    }
    CloseFd(aInfo[0]);
    CloseFd(nSignalFd);
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    // The byte bwrap reads just before it starts the command.
    int nUnread = 0;
    const int bUnread = ioctl(aBlock[0], FIONREAD, &nUnread) == 0 && nUnread > 0;
    CloseFd(aBlock[0]);
    m_bSetupFailed = bUnread && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) != 0;
    // dvksim-wait's report; the sandbox is gone, so whatever it wrote is there.
    char szReport[32] = {};
    const ssize_t nReport = read(aStatus[0], szReport, sizeof(szReport) - 1);
    CloseFd(aStatus[0]);
    int nReported = 0;
    const char REPORT[] = "signal ";
    if (nReport > 0 && strncmp(szReport, REPORT, sizeof(REPORT) - 1) == 0)
    {
        char* pEnd = nullptr;
        const long lSignal = strtol(szReport + sizeof(REPORT) - 1, &pEnd, 10);
        if (*pEnd == '\n' && lSignal > 0 && lSignal < 65)
            nReported = static_cast<int>(lSignal);
    }

    if (m_bKilled)
        nExitStatus = 128 + SIGINT;
    else if (WIFEXITED(nStatus))
        nExitStatus = WEXITSTATUS(nStatus);
    else if (WIFSIGNALED(nStatus))
        nExitStatus = 128 + WTERMSIG(nStatus);
    else
        nExitStatus = 128 + SIGKILL;
    // A death by signal, told apart from an exit with status 128 + n: the command's, as
    // dvksim-wait saw it (and bwrap passed on as that status), or bwrap's own.
    if (!m_bKilled && WIFEXITED(nStatus) && nReported > 0 && nReported < 65 &&
        nExitStatus == 128 + nReported)
        m_nSignal = nReported;
    else if (!m_bKilled && WIFSIGNALED(nStatus))
        m_nSignal = WTERMSIG(nStatus);
    return 1;
}
