// DvkRunShellCommand: runs a command line through the shell ("/bin/sh -c") and waits
// for it, like the C library's system(), but the command starts with an empty signal
// mask and the default disposition of every signal that an update holds or ignores,
// the C library's own two (32 and 33) included, so that neither the held mask nor the
// ignored SIGALRM of the update reaches it (the post-update step, the reboot).
// DvkStartShellCommand starts one the same way and leaves the wait to the caller.
#ifndef DVK_SHELLCOMMAND_H
#define DVK_SHELLCOMMAND_H

#include <sys/types.h>

// How the command is started beside the signal defaults.
struct SHELL_COMMAND_SETUP
{
    int bOwnGroup; // in a process group of its own, so that the signals a terminal
                   // sends to the caller's group do not reach it
    int nInput;    // its standard input; -1: the caller's
    int nOutput;   // its standard output and error; -1: the caller's
};

// The command's process id, or -1 when it could not be started.
pid_t DvkStartShellCommand(const char* szCommand, const SHELL_COMMAND_SETUP& setup);

// The command's wait status as waitpid gives it, or -1 when it could not be started.
int DvkRunShellCommand(const char* szCommand);

#endif
