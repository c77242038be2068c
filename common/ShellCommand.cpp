#include "ShellCommand.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SignalGuard.h"

int DvkRunShellCommand(const char* szCommand)
{
    if (szCommand == nullptr)
        return -1;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return -1;
    sigset_t mask;
    sigemptyset(&mask);
    sigset_t defaults;
    CSignalHold::GetHeldSignals(&defaults);
    sigaddset(&defaults, SIGALRM);
    int bReady =
        posix_spawnattr_setsigmask(&attributes, &mask) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
        posix_spawnattr_setflags(
            &attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) == 0;
    pid_t nChild = -1;
    if (bReady)
    {
        char szShell[] = "sh";
        char szOption[] = "-c";
        char* argv[] = {szShell, szOption, const_cast<char*>(szCommand), nullptr};
        if (posix_spawn(&nChild, "/bin/sh", nullptr, &attributes, argv, environ) != 0)
            nChild = -1;
    }
    posix_spawnattr_destroy(&attributes);
    if (nChild < 0)
        return -1;
    int nStatus = 0;
    while (waitpid(nChild, &nStatus, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
    }
    return nStatus;
}
