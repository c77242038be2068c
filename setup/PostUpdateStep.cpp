/*
 * Runs one shell command, waits for it and sorts its end into a status and a code.
 * DvkRunPostUpdateStep stores that outcome in g_last, which the query functions read until the
 * next run or DvkForgetPostUpdateStep replaces it. The output descriptor must be set before the
 * run, since it is read when the child starts. Both globals are shared by the whole process
 * without a lock.
 */
#include "PostUpdateStep.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ShellCommand.h"

namespace
{

int g_nOutput = -1;
POST_UPDATE_RESULT g_last = {0, POST_UPDATE_OK, 0};

POST_UPDATE_RESULT Wait(pid_t nChild)
{
    // These values stand when waitpid fails for a reason other than EINTR; the code -1 then reads
    // as "could not be started".
    POST_UPDATE_RESULT result = {1, POST_UPDATE_FAILED, -1};
    int nStatus = 0;
    // WUNTRACED makes waitpid return for a stopped child too; without it the stop would go
    // unnoticed and the wait would not end.
    while (waitpid(nChild, &nStatus, WUNTRACED) < 0)
    {
        if (errno != EINTR)
            return result;
    }
    if (WIFSTOPPED(nStatus))
    {
        // A stopped step would wait for ever, or go on once this process has gone; it
        // ends here, with its whole group.
        result.nStatus = POST_UPDATE_STOPPED;
        result.nCode = WSTOPSIG(nStatus);
        // The negative pid addresses the process group that the child leads; the second kill
        // reaches the child even when no such group exists.
        kill(-nChild, SIGKILL);
        kill(nChild, SIGKILL);
        // Reaps the killed child. The new nStatus is not looked at, so the result keeps the
        // stopping signal rather than SIGKILL.
        while (waitpid(nChild, &nStatus, 0) < 0 && errno == EINTR)
        {
        }
    }
    else if (WIFSIGNALED(nStatus))
    {
        result.nStatus = POST_UPDATE_KILLED;
        result.nCode = WTERMSIG(nStatus);
    }
    else if (WIFEXITED(nStatus))
    {
        result.nCode = WEXITSTATUS(nStatus);
        result.nStatus = result.nCode == 0 ? POST_UPDATE_OK : POST_UPDATE_FAILED;
    }
    return result;
}

} // namespace

void DvkSetPostUpdateOutput(int nOutput)
{
    g_nOutput = nOutput;
}

POST_UPDATE_RESULT DvkRunPostUpdateStep(const char* szCommand)
{
    // Returned unchanged when /dev/null cannot be opened or no child starts. bRan is 1 even then,
    // so DvkPostUpdateStepFailed counts the attempt as a failure.
    POST_UPDATE_RESULT result = {1, POST_UPDATE_FAILED, -1};
    const int nNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nNull >= 0)
    {
        const SHELL_COMMAND_SETUP setup = {1, nNull, g_nOutput >= 0 ? g_nOutput : nNull};
        const pid_t nChild = DvkStartShellCommand(szCommand, setup);
        if (nChild > 0)
            result = Wait(nChild);
        close(nNull);
    }
    g_last = result;
    return result;
}

POST_UPDATE_RESULT DvkLastPostUpdateStep()
{
    return g_last;
}

void DvkForgetPostUpdateStep()
{
    g_last = POST_UPDATE_RESULT{0, POST_UPDATE_OK, 0};
}

int DvkPostUpdateStepFailed()
{
    return g_last.bRan && g_last.nStatus != POST_UPDATE_OK;
}

CStr DvkPostUpdateFailureLine(const char* szCommand, const POST_UPDATE_RESULT& result)
{
    CStr sWhat;
    switch (result.nStatus)
    {
    case POST_UPDATE_KILLED:
        sWhat.Format("was ended by signal %d (%s)", result.nCode, strsignal(result.nCode));
        break;
    case POST_UPDATE_STOPPED:
        sWhat.Format("was stopped by signal %d (%s) and ended", result.nCode,
                     strsignal(result.nCode));
        break;
    default:
        if (result.nCode < 0)
            sWhat = "could not be started";
        else
            sWhat.Format("failed with exit status %d", result.nCode);
        break;
    }
    CStr sLine;
    sLine.Format("The system firmware is installed, but its post-update step %s: the "
                 "power-cycle step is not done, and no reboot follows. Run it by hand as "
                 "root, then reboot: %s",
                 static_cast<const char*>(sWhat), szCommand != nullptr ? szCommand : "");
    return sLine;
}
