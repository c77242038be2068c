// DvkRunShellCommand: runs a command line through the shell ("/bin/sh -c") and waits
// for it, like the C library's system(), but the command starts with an empty signal
// mask and the default disposition of every signal that an update holds or ignores,
// so that neither the held mask nor the ignored SIGALRM of the update reaches it (the
// post-update step, the reboot).
#ifndef DVK_SHELLCOMMAND_H
#define DVK_SHELLCOMMAND_H

// The command's wait status as waitpid gives it, or -1 when it could not be started.
int DvkRunShellCommand(const char* szCommand);

#endif
