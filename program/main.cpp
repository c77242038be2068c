// dvksetup: updates the system firmware of this server. Run as root,
// interactively or with --silent; see the session for the dialogue. The program
// joins the setup session (setup/) with the administrator commands (admin/).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "AdminCommands.h"
#include "HistoryRecorder.h"
#include "ShellCommand.h"
#include "firmcomp.h"
#include "session.h"

namespace
{

void DvkReboot(void* pContext)
{
    (void)pContext;
    // Started with the default signal mask and dispositions.
    int nResult = DvkRunShellCommand("/sbin/reboot"); // its result is not looked at
    (void)nResult;
}

} // namespace

int main(int argc, char** argv)
{
    // Destroyed when main returns, after any reboot command has returned.
    CRomComponent component;
    // Every install keeps the machine's update history.
    CHistoryRecorder history;
    component.SetUpdateRecorder(&history);

    DVK_SESSION_IO io = {};
    io.pIn = stdin;
    io.pOut = stdout;
    io.szLogPath = DVK_SESSION_LOG_PATH;
    io.uid = getuid();
    io.pfnReboot = DvkReboot;
    io.pRebootContext = nullptr;
    io.pfnAdminCommand = DvkRunAdminCommand;
    io.pfnPrintResult = DvkPrintInstallJson;
    io.pfnSyslog = DvkSyslog;
    return DvkRunSession(component, io, argc, argv);
}
