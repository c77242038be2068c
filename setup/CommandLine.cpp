/*
 * Turns argv into a DVK_OPTIONS in two stages. The getopt_long loop stores each option and refuses
 * what is wrong on its own, such as a missing argument or a second command. The checks after the
 * loop judge combinations, which can only be done once everything is read, since options may come
 * in any order. Refusals print through one helper that returns 0, the parser's own failure value.
 * Parsing works on getopt's process-wide variables, so two parses must not overlap.
 */
#include "CommandLine.h"

#include <getopt.h>

#ifndef DVK_VERSION
// Has to be a string literal, also when the build defines it: DvkPrintVersion joins it to its
// neighbours at compile time.
#define DVK_VERSION "unknown"
#endif

namespace
{

// Codes of the long options without a short one.
enum
{
    // Starting above every character value keeps these codes apart from the short option letters
    // and from getopt's ':' and '?'.
    OPTION_JSON = 0x100,
    OPTION_VERIFY,
    OPTION_IMAGE,
    OPTION_READ,
    OPTION_ONLY_CHANGED,
    OPTION_NO_REBOOT,
    OPTION_HISTORY,
    OPTION_NO_BACKUP,
};

// With a null flag pointer getopt_long returns the last column, so a long option with a short twin
// lands in the same case of the switch. The entry of zeros ends the table. A new option needs a
// line here, a case in the switch and a place in the usage texts.
const struct option dvksetup_options[] = {
    {"silent", no_argument, nullptr, 's'},
    {"force", no_argument, nullptr, 'f'},
    {"reboot", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"json", no_argument, nullptr, OPTION_JSON},
    {"verify", no_argument, nullptr, OPTION_VERIFY},
    {"image", required_argument, nullptr, OPTION_IMAGE},
    {"read", required_argument, nullptr, OPTION_READ},
    {"only-changed", no_argument, nullptr, OPTION_ONLY_CHANGED},
    {"no-reboot", no_argument, nullptr, OPTION_NO_REBOOT},
    {"history", no_argument, nullptr, OPTION_HISTORY},
    {"no-backup", no_argument, nullptr, OPTION_NO_BACKUP},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes getopt_long tell a missing argument (':') from an
// unknown option ('?'); opterr = 0 keeps its own diagnostics off.
const char DVKSETUP_SHORT_OPTIONS[] = ":sfrhVn";

// Printed after each refusal and also as the head of the full help.
const char SHORT_USAGE[] =
    "Usage: dvksetup [-s] [-f] [-r] [--no-reboot] [--only-changed] [--no-backup]\n"
    "                [--image FILE] [--json]\n"
    "       dvksetup -n|--dry-run [-f] [--only-changed] [--image FILE] [--json]\n"
    "       dvksetup --verify [--image FILE] [--json]\n"
    "       dvksetup --read FILE | --history [--json]\n"
    "       dvksetup -h|--help | -V|--version\n";

// The option of a refused call as the user wrote it: the whole element for a
// long option (getopt_long consumed it), "-x" for a short one.
std::string OptionText(int argc, char** argv, int nBefore, bool& bLong)
{
    // nBefore is optind as it stood before the failing getopt_long call. For "--foo" as first
    // argument optind goes from 1 to 2 and argv[1] begins with "--": long. For "-xs" with x
    // unknown optind stays 1, because s is still to be read, so the text comes from optopt: "-x".
    // A lone "-x" does move optind, which is why the two dashes are tested as well.
    bLong = optind > nBefore && optind - 1 < argc && argv[optind - 1] != nullptr &&
            std::string(argv[optind - 1]).compare(0, 2, "--") == 0;
    if (bLong)
        return argv[optind - 1];
    return std::string("-") + static_cast<char>(optopt);
}

// A refusal: one line, then the short usage.
int Refuse(FILE* pErr, const std::string& sLine)
{
    // The constant 0 lets the parser write "return Refuse(...)" and leave in one step.
    fprintf(pErr, "dvksetup: %s\n", sLine.c_str());
    fputs(SHORT_USAGE, pErr);
    fputs("Try 'dvksetup --help' for more information.\n", pErr);
    return 0;
}

// Sets the command, refusing a second, different one.
int SetCommand(DVK_OPTIONS& options, DVK_COMMAND nCommand, const char* szName,
               const char*& szCommandName, FILE* pErr)
{
    // The same command twice is accepted, so "-n --dry-run" passes. szCommandName remembers the
    // earlier command for the message: "--verify --history" gives "--verify and --history cannot
    // be combined". It is read only after a command was set, so its empty start value is not
    // printed.
    if (options.nCommand != DVK_COMMAND_SESSION && options.nCommand != nCommand)
    {
        Refuse(pErr, std::string(szCommandName) + " and " + szName + " cannot be combined");
        return 0;
    }
    options.nCommand = nCommand;
    szCommandName = szName;
    return 1;
}

} // namespace

int DvkParseCommandLine(int argc, char** argv, DVK_OPTIONS& options, FILE* pErr)
{
    // Every field is set here, so nothing of an earlier parse survives in a reused structure.
    // After a refusal the fields hold whatever was read up to that point.
    options.nCommand = DVK_COMMAND_SESSION;
    options.doSilent = 0;
    options.doForce = 0;
    options.doReboot = 1;
    options.doNoReboot = 0;
    options.doJson = 0;
    options.doOnlyChanged = 0;
    options.doNoBackup = 0;
    options.sImage.clear();
    options.sReadOut.clear();

    const char* szCommandName = "";
    bool bHelp = false;
    bool bVersion = false;
    optind = 0; // full rescan, also when a process parses more than once
    opterr = 0;
    int nOption;
    // Starts at 1, not 0, because getopt sets optind to 1 on its first call. From 0, a fault in
    // the first group of short options would look like progress and OptionText would examine
    // argv[0].
    int nBefore = 1;
    while ((nOption = getopt_long(argc, argv, DVKSETUP_SHORT_OPTIONS, dvksetup_options, nullptr)) !=
           -1)
    {
        bool bLong = false;
        switch (nOption)
        {
        case 's':
            options.doSilent = 1;
            break;
        case 'f':
            options.doForce = 1;
            break;
        case 'r':
            options.doReboot = 1;
            break;
        case 'h':
            bHelp = true;
            break;
        case 'V':
            bVersion = true;
            break;
        case 'n':
            if (!SetCommand(options, DVK_COMMAND_DRY_RUN, "--dry-run", szCommandName, pErr))
                return 0;
            break;
        case OPTION_VERIFY:
            if (!SetCommand(options, DVK_COMMAND_VERIFY, "--verify", szCommandName, pErr))
                return 0;
            break;
        case OPTION_READ:
            if (!SetCommand(options, DVK_COMMAND_READ, "--read", szCommandName, pErr))
                return 0;
            // SetCommand lets a repeated --read through, so the repetition is caught here, by the
            // name already stored.
            if (!options.sReadOut.empty())
                return Refuse(pErr, "--read given twice");
            options.sReadOut = optarg;
            // "--read=" has an argument for getopt, but an empty one. An empty name must not pass,
            // since emptiness also means "not given" in the test for a repetition.
            if (options.sReadOut.empty())
                return Refuse(pErr, "--read needs a file name");
            break;
        case OPTION_HISTORY:
            if (!SetCommand(options, DVK_COMMAND_HISTORY, "--history", szCommandName, pErr))
                return 0;
            break;
        case OPTION_NO_REBOOT:
            options.doNoReboot = 1;
            break;
        case OPTION_JSON:
            options.doJson = 1;
            break;
        case OPTION_ONLY_CHANGED:
            options.doOnlyChanged = 1;
            break;
        case OPTION_NO_BACKUP:
            options.doNoBackup = 1;
            break;
        case OPTION_IMAGE:
            if (!options.sImage.empty())
                return Refuse(pErr, "--image given twice");
            options.sImage = optarg;
            // An empty name would otherwise count as no --image at all and bring back the search
            // of the data directory.
            if (options.sImage.empty())
                return Refuse(pErr, "--image needs a file name");
            break;
        case ':':
            return Refuse(pErr, "option '" + OptionText(argc, argv, nBefore, bLong) +
                                    "' needs an argument");
        default:
        {
            const std::string sOption = OptionText(argc, argv, nBefore, bLong);
            // For a long option the C library leaves the option's code in optopt when an argument
            // was attached to one that takes none, as in "--json=1", and 0 when the name is
            // unknown or fits several options. "--re" is such a case: it begins both --reboot and
            // --read.
            if (bLong && optopt != 0)
                return Refuse(pErr, "option '" + sOption + "' takes no argument");
            if (bLong)
                return Refuse(pErr, "unknown or ambiguous option '" + sOption + "'");
            return Refuse(pErr, "unknown option '" + sOption + "'");
        }
        }
        // Reached only after an accepted option; OptionText compares the next failure with this
        // position.
        nBefore = optind;
    }
    // Once getopt_long has returned -1, what remains from optind on is no option, and no command
    // takes such words.
    if (optind < argc)
        return Refuse(pErr, "unexpected argument '" + std::string(argv[optind]) + "'");

    if (bHelp || bVersion)
    {
        if (bHelp && bVersion)
            return Refuse(pErr, "--help and --version cannot be combined");
        // nCommand is still the session only if no command option was seen, so help or version may
        // be stored in it only after this test.
        if (options.nCommand != DVK_COMMAND_SESSION || options.doJson || !options.sImage.empty() ||
            options.doOnlyChanged || options.doNoBackup)
            return Refuse(pErr, std::string(bHelp ? "--help" : "--version") + " stands alone");
        options.nCommand = bHelp ? DVK_COMMAND_HELP : DVK_COMMAND_VERSION;
        return 1;
    }
    if (options.doJson && options.nCommand == DVK_COMMAND_READ)
        return Refuse(pErr, "--json goes with a session, --dry-run, --verify or --history");
    // The administrator commands never write the flash, so they take no backup either.
    if (options.doNoBackup && options.nCommand != DVK_COMMAND_SESSION)
        return Refuse(pErr, "--no-backup goes with a setup session");
    // --read takes its contents from the flash and --image names a source to install or compare,
    // so only the session, the dry run and --verify accept an image.
    if (options.nCommand == DVK_COMMAND_READ && !options.sImage.empty())
        return Refuse(pErr, "--read and --image cannot be combined");
    // The dry run is let through because it foretells what a session with the same option would
    // write.
    if (options.doOnlyChanged && options.nCommand != DVK_COMMAND_SESSION &&
        options.nCommand != DVK_COMMAND_DRY_RUN)
        return Refuse(pErr, "--only-changed goes with a setup session or --dry-run");
    if (options.nCommand == DVK_COMMAND_HISTORY && !options.sImage.empty())
        return Refuse(pErr, "--history and --image cannot be combined");
    return 1;
}

void DvkPrintUsage(FILE* pOut)
{
    fputs(SHORT_USAGE, pOut);
    // Passed to fputs as plain text, not as a format. The defaults and exit statuses are spelled
    // out by hand and have to be kept in step with the parser and the program.
    fputs("\n"
          "Updates the system firmware (BIOS flash) of this Drovik server. Run as root.\n"
          "\n"
          "Setup session (writes the flash, a backup in /var/drovik/backup, the log\n"
          "/var/log/dvksetup.log; may reboot):\n"
          "  -s, --silent     ask nothing; install an older firmware and reboot\n"
          "  -f, --force      install also when the firmware is current or newer\n"
          "  -r, --reboot     changes nothing (the reboot is offered by default)\n"
          "      --no-reboot  never reboot and never ask; exit status 2 still says that\n"
          "                   a reboot finishes the installation\n"
          "      --json       one JSON object with the session's result on stdout; the\n"
          "                   console's text then goes to stderr\n"
          "      --image FILE use the image FILE instead of searching /var/drovik\n"
          "                   (in every mode); with --force this restores a backup\n"
          "      --only-changed\n"
          "                   erase and program only the sectors that differ from\n"
          "                   the image, leave the others as they are (every sector\n"
          "                   is still read back)\n"
          "      --no-backup  install without a backup of the flash, knowingly; without\n"
          "                   it no update starts unless a sound backup exists\n"
          "\n"
          "Administrator commands (write no log, no backup, never write the flash):\n"
          "  -n, --dry-run    show everything up to the install decision: the machine,\n"
          "                   the configuration record, each support check, the image,\n"
          "                   the sectors, the backup, the drivers; exit as a silent\n"
          "                   run (with the -f and --only-changed given) would before\n"
          "                   writing, and how many sectors it would write\n"
          "      --verify     compare the flash with the image, sector by sector, and\n"
          "                   count the sectors --only-changed would write\n"
          "      --json       with --dry-run, --verify or --history: one JSON object\n"
          "                   on stdout\n"
          "      --read FILE  save the flash as an image file FILE (never overwritten)\n"
          "      --history    the update history, newest first (reads only)\n"
          "  -h, --help       this text\n"
          "  -V, --version    the program's version\n"
          "\n"
          "Exit status: 0 nothing installed (dry run: nothing to install; verify: the\n"
          "flash equals the image; read: written; help, version), 1 failure or refused\n"
          "command line (dry run: the install would fail; verify: a sector differs or\n"
          "cannot be compared), 2 new firmware written (dry run: it would be installed).\n",
          pOut);
}

void DvkPrintVersion(FILE* pOut)
{
    fputs("dvksetup " DVK_VERSION "\n", pOut);
}

const char* DvkProgramVersion()
{
    // A literal that lives as long as the program; the caller must not free it.
    return DVK_VERSION;
}
