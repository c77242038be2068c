// The command line of dvksetup: the session options -s, -f, -r, --no-reboot, --json and
// the administrator commands (help, version, dry run, verify, read, history) with their
// options. A command line that names an unknown option, lacks an option's
// argument, carries an argument where none belongs or combines options that
// exclude each other is refused before anything else happens.
#ifndef DVK_COMMANDLINE_H
#define DVK_COMMANDLINE_H

#include <cstdio>
#include <string>

// What one run of dvksetup does.
enum DVK_COMMAND
{
    DVK_COMMAND_SESSION = 0, // the setup session (interactive or silent)
    DVK_COMMAND_HELP,        // -h, --help
    DVK_COMMAND_VERSION,     // -V, --version
    DVK_COMMAND_DRY_RUN,     // -n, --dry-run
    DVK_COMMAND_VERIFY,      // --verify
    DVK_COMMAND_READ,        // --read FILE
    DVK_COMMAND_HISTORY,     // --history
};

struct DVK_OPTIONS
{
    DVK_COMMAND nCommand;
    int doSilent;         // -s
    int doForce;          // -f
    int doReboot;         // -r (changes nothing, the reboot stands by default)
    int doNoReboot;       // --no-reboot: never reboot, never ask (exit status 2 stays)
    int doJson;           // --json: the dry run's, verify's, history's or the session's result
    int doOnlyChanged;    // --only-changed, with the session or the dry run
    int doNoBackup;       // --no-backup: the session installs without a backup, knowingly
    std::string sImage;   // --image FILE, empty: the data-directory search
    std::string sReadOut; // --read FILE
};

// Parses argv into options. 1 when the command line is sound; 0 when it is
// refused, after one line naming the fault and the short usage were written
// to pErr. Uses getopt_long with its own diagnostics switched off.
int DvkParseCommandLine(int argc, char** argv, DVK_OPTIONS& options, FILE* pErr);

// The whole usage of --help: every option, what it writes, the exit statuses.
void DvkPrintUsage(FILE* pOut);

// The program's version line of --version.
void DvkPrintVersion(FILE* pOut);

// The program's version, such as "1.0.0".
const char* DvkProgramVersion();

#endif
