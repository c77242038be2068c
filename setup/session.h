// The setup session: root check, session log, component queries, the dialogue,
// the install and the reboot. dvksetup's main runs it with the real console,
// log file and reboot command; tests run it with their own.
#ifndef DVK_SESSION_H
#define DVK_SESSION_H

#include <cstdio>
#include <sys/types.h>

#include "SessionReport.h"
#include "SessionSyslog.h"
#include "component.h"

struct DVK_OPTIONS;

#define DVK_SESSION_LOG_PATH "/var/log/dvksetup.log"
#define DVK_RESULT_SIZE 32768

// Exit statuses of a session.
#define DVK_EXIT_NOTHING_INSTALLED 0 // up to date, declined or not supported
#define DVK_EXIT_FAILED 1          // not root, no log file, no usable image, or the install failed
#define DVK_EXIT_REBOOT_REQUIRED 2 // the new firmware is written
// A signal held during the update ends the session once it is complete, with the
// status a shell shows for it: DVK_EXIT_SIGNAL_BASE + the signal's number.
#define DVK_EXIT_SIGNAL_BASE 128

// When the progress line is drawn during an interactive install (never in
// silent mode).
#define DVK_PROGRESS_AUTO 0 // when its stream is a terminal
#define DVK_PROGRESS_ON 1   // always
#define DVK_PROGRESS_OFF 2  // never

// Runs an administrator command (--dry-run, --verify, --read) on the initialised
// component: its report to pOut, its faults to pErr; the exit status. szLogPath is the
// session log a silent run would append to.
typedef int (*PFNDVKADMINCOMMAND)(CComponent& component, const DVK_OPTIONS& options,
                                  const char* szLogPath, FILE* pOut, FILE* pErr);

// What a session talks to besides its component.
struct DVK_SESSION_IO
{
    FILE* pIn;             // answers to the questions
    FILE* pOut;            // console
    FILE* pErr;            // command-line faults, a log not written in full; null: standard error
    const char* szLogPath; // session log, opened for appending
    uid_t uid;             // real user id of the caller
    void (*pfnReboot)(void* pContext); // runs the reboot
    void* pRebootContext;
    FILE* pProgress;                    // stream of the progress line; null: standard error
    int nProgressMode;                  // DVK_PROGRESS_*
    PFNDVKADMINCOMMAND pfnAdminCommand; // the administrator commands; null: none
    // Writes a session's result with --json (one JSON object); null: --json is refused.
    PFNDVKSESSIONRESULT pfnPrintResult;
    PFNDVKSYSLOG pfnSyslog; // the session's line for the system log; null: none sent
};

// Result buffer handed to Install; the session does not read it.
extern char szResultStr[DVK_RESULT_SIZE];

// Runs one session on component (constructed, not yet initialised; the session
// calls its Initialize once root and the log are established). Options are
// parsed from argv with getopt_long before anything else; a command line that
// is refused, --help and --version end the run there. The administrator
// commands (--dry-run, --verify, --read) run after the root check without a
// log. Returns the exit status.
int DvkRunSession(CComponent& component, const DVK_SESSION_IO& io, int argc, char** argv);

// 1 when the state could lead to an install but the component has no image to
// start it from. The states that install nothing anyway do not ask for one.
int DvkImageMissing(CComponent& component, int nState);

// The decision table's flags for the install state nState, before any question: whether
// the install is to run and the reboot to follow (both start at 1 and keep their value
// where the table changes nothing). bNoImage: the state could lead to an install, but
// there is no image to start it from, so nothing is installed. The session decides with
// it, and a dry run foretells a silent run with it.
void DvkDecisionFlags(int nState, int bNoImage, int doSilent, int doForce, int downgrade,
                      int& doInstall, int& doReboot);

// Writes prompt to pOut and reads answer lines from pIn until one begins with
// y, Y, n or N: 1 for yes, 0 for no. End of input counts as no.
int getyn(FILE* pIn, FILE* pOut, const char* prompt);

#endif
