/* dvksim-wait: the first program of a dvksim run inside the sandbox.
 *
 *   dvksim-wait FD COMMAND [ARGS...]
 *
 * It runs COMMAND as its child and ends with the command's exit status. bubblewrap
 * reports a command killed by signal n as exit status 128 + n, the same as a command
 * that exits with that status; so when the command dies of a signal, dvksim-wait first
 * writes "signal N\n" to descriptor FD, which dvksim reads to die of that signal in turn.
 * The descriptor is closed to the command, and the process cannot be inspected through
 * /proc by the command (not dumpable), so only dvksim-wait writes to it.
 *
 * While the command runs, dvksim-wait holds every signal: an interrupt sent to the
 * sandbox's process group is the command's alone. A command that cannot be started
 * gives 127 when it is not found, 126 otherwise, as a shell has it. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: dvksim-wait FD COMMAND [ARGS...]\n");
        return 125;
    }
    char* pEnd = NULL;
    errno = 0;
    const long lFd = strtol(argv[1], &pEnd, 10);
    if (errno != 0 || *argv[1] == '\0' || *pEnd != '\0' || lFd < 0 || lFd > 1023 ||
        fcntl((int)lFd, F_SETFD, FD_CLOEXEC) != 0)
    {
        fprintf(stderr, "dvksim-wait: '%s' is not an open descriptor\n", argv[1]);
        return 125;
    }
    const int nFd = (int)lFd;
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    const pid_t nChild = fork();
    if (nChild < 0)
    {
        fprintf(stderr, "dvksim run: cannot fork: %s\n", strerror(errno));
        return 125;
    }
    if (nChild == 0)
    {
        sigprocmask(SIG_SETMASK, &saved, NULL);
        execvp(argv[2], argv + 2);
        const int nErrno = errno;
        fprintf(stderr, "dvksim run: execvp %s: %s\n", argv[2], strerror(nErrno));
        _exit(nErrno == ENOENT ? 127 : 126);
    }
    int nStatus = 0;
    while (waitpid(nChild, &nStatus, 0) < 0)
    {
        if (errno != EINTR)
            return 125;
    }
    if (WIFEXITED(nStatus))
        return WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus))
    {
        char szLine[32];
        const int nLength = snprintf(szLine, sizeof(szLine), "signal %d\n", WTERMSIG(nStatus));
        if (write(nFd, szLine, (size_t)nLength) != nLength)
        {
            /* dvksim then sees the exit status alone */
        }
        return 128 + WTERMSIG(nStatus);
    }
    return 255;
}
