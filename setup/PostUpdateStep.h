// The post-update step: the platform's command that completes a firmware update (it
// loads the module that power-cycles the machine on the next reboot). It runs through
// the shell in a process group of its own, so that the signals a terminal sends to the
// session's group (Ctrl-C) never reach it, with standard input from /dev/null and its
// output in the session log: a command of a background group that touched the terminal
// would be stopped. A stop counts as a failure; the stopped command is ended. Without a
// failed or unfinished step the installation is not complete, so no reboot may follow.
#ifndef DVK_POSTUPDATESTEP_H
#define DVK_POSTUPDATESTEP_H

#include "Str.h"

enum POST_UPDATE_STATUS
{
    POST_UPDATE_OK,      // exited with status 0
    POST_UPDATE_FAILED,  // exited with another status, or could not be started
    POST_UPDATE_KILLED,  // ended by a signal
    POST_UPDATE_STOPPED, // stopped by a signal (and then ended)
};

// The outcome of one step, for the session and the reports.
struct POST_UPDATE_RESULT
{
    int bRan;    // the step was due and was started (or tried)
    int nStatus; // POST_UPDATE_*
    int nCode;   // FAILED: the exit status, -1 when it could not be started;
                 // KILLED and STOPPED: the signal
};

// Where the step's standard output and error go: a descriptor open for appending (the
// session log, flushed before), or -1 for /dev/null (the default).
void DvkSetPostUpdateOutput(int nOutput);
// Runs szCommand as the step, waits for it and keeps its result as the last one.
POST_UPDATE_RESULT DvkRunPostUpdateStep(const char* szCommand);
// The result of the last step since DvkForgetPostUpdateStep; bRan 0 when none ran.
POST_UPDATE_RESULT DvkLastPostUpdateStep();
void DvkForgetPostUpdateStep();
// 1 when a step ran and did not exit with status 0.
int DvkPostUpdateStepFailed();
// The line that an installed update whose step did not succeed adds: what happened to
// the step, that the power-cycle step is not done and no reboot follows, and the
// command to run by hand.
CStr DvkPostUpdateFailureLine(const char* szCommand, const POST_UPDATE_RESULT& result);

#endif
