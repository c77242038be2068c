/*
 * Runs a command through /bin/sh in a child process, either leaving it to the caller or waiting
 * for its end. Between fork and exec the child sets up its group, descriptors and signals.
 */
#include "ShellCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KernelSignals.h"
#include "SignalGuard.h"

namespace
{

// In the child between fork and exec: only calls that are safe there.
void SetDefaultSignals()
{
    // exec keeps ignored signals ignored and keeps the mask, so the shell would inherit both if
    // they were not reset here.
    const uint64_t defaults = CSignalHold::GetHeldSignalBits() | DvkSignalBit(SIGALRM);
    for (int nSignal = 1; nSignal <= DVK_KERNEL_SIGNAL_COUNT; nSignal++)
    {
        if ((defaults & DvkSignalBit(nSignal)) != 0)
            DvkSetDefaultAction(nSignal);
    }
    const uint64_t empty = 0;
    // The mask is emptied last, so that a signal it held back meets the default action and not a
    // handler inherited from the parent.
    DvkSetKernelMask(SIG_SETMASK, &empty, nullptr);
}

} // namespace

pid_t DvkStartShellCommand(const char* szCommand, const SHELL_COMMAND_SETUP& setup)
{
    if (szCommand == nullptr)
        return -1;
    char szShell[] = "sh";
    char szOption[] = "-c";
    char* argv[] = {szShell, szOption, const_cast<char*>(szCommand), nullptr};
    const pid_t nChild = fork();
    if (nChild == 0)
    {
        if (setup.bOwnGroup && setpgid(0, 0) != 0)
            _exit(127);
        if (setup.nInput >= 0 && dup2(setup.nInput, 0) < 0)
            _exit(127);
        if (setup.nOutput >= 0 && (dup2(setup.nOutput, 1) < 0 || dup2(setup.nOutput, 2) < 0))
            _exit(127);
        // dup2 onto the same number keeps close-on-exec.
        fcntl(0, F_SETFD, 0);
        fcntl(1, F_SETFD, 0);
        fcntl(2, F_SETFD, 0);
        SetDefaultSignals();
        execve("/bin/sh", argv, environ);
        // Reached only when execve fails. _exit leaves out the exit handlers and stdio buffers
        // copied from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    // Set on both sides, so that the group exists before the caller signals it.
    if (nChild > 0 && setup.bOwnGroup)
        setpgid(nChild, nChild);
    return nChild;
}

int DvkRunShellCommand(const char* szCommand)
{
    const SHELL_COMMAND_SETUP setup = {0, -1, -1};
    const pid_t nChild = DvkStartShellCommand(szCommand, setup);
    if (nChild < 0)
        return -1;
    int nStatus = 0;
    while (waitpid(nChild, &nStatus, 0) < 0)
    {
        // EINTR means only that a signal came; the child still has to be waited for.
        if (errno != EINTR)
            return -1;
    }
    // This is the raw wait status, not the exit code: a command that exits with 3 gives 768, to be
    // taken apart with WIFEXITED and WEXITSTATUS.
    return nStatus;
}
