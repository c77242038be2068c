// dvksim run: runs one command inside a simulated server under bubblewrap. Whatever is
// wrong with the command line, the machine or bwrap ends in exit status 125 before
// anything runs.
#include "SandboxRunner.h"
#include "SandboxSupervisor.h"
#include "SimCommand.h"
#include "SimDriverDir.h"
#include "SimFirmware.h"
#include "SimMachineLayout.h"
#include "SimParse.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{

// Goes to stdout with status 0 when help is asked for. A wrong command line gets only the one line
// from Refuse, not this text.
void PrintUsage(FILE* pOut)
{
    // The single %d takes the second-interrupt window, converted from milliseconds by whole-number
    // division: 2000 would print 2, and 2500 would print 2 as well.
    fprintf(pOut,
            "Usage: dvksim run DIR [OPTIONS] -- COMMAND [ARGS...]\n"
            "Runs COMMAND inside the simulated server DIR under bubblewrap: host /usr and\n"
            "/etc read-only (but /etc/dvksetup, which is DIR/etc/dvksetup), DIR/physmem at\n"
            "/dev/mem, /sbin holding only the reboot stub, DIR/var at /var (with\n"
            "var/drovik, var/log and var/lib/dvksetup) and DIR/run at /run (both kept\n"
            "between runs), DIR/lib/modules/Drovik at its place, DIR at /dvksim, a fresh\n"
            "/tmp, own PID, network, IPC and UTS namespaces, no capabilities, uid 0, a\n"
            "clean environment.\n"
            "The simulated drivers that come with dvksim are in LD_LIBRARY_PATH (--setenv\n"
            "LD_LIBRARY_PATH=... replaces it).\n"
            "The exit status is the command's; when the command dies of a signal, dvksim\n"
            "dies of that signal too (a shell shows 128 + signal). 125 when the sandbox\n"
            "refused or could not start, with the reason: bubblewrap missing, or failing\n"
            "to make the sandbox (as root without CAP_NET_ADMIN or CAP_SYS_ADMIN dvksim\n"
            "uses a user namespace; the host must allow one or give root both).\n\n"
            "Signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT that dvksim gets are passed on\n"
            "to the command, and dvksim waits for it to end, as a real server's program\n"
            "gets them. A second Ctrl-C (SIGINT) within %d seconds of the first ends the\n"
            "run at once, whatever the command is doing (a flash can be left half-\n"
            "written). When dvksim itself is killed, the sandbox dies with it.\n\n"
            "Reboot: a reboot requested inside (the reboot stub) takes effect when the\n"
            "run ends: the machine boots from its flash. Known firmware (see dvksim init)\n"
            "makes the SMBIOS tables report its ROM name and date; any other flash bricks\n"
            "the machine, and later runs are refused until a rescue run restores it.\n\n"
            "Options:\n"
            "  --rescue              run even when the machine does not boot (the recovery\n"
            "                        jumper or an external programmer of a real server):\n"
            "                        a restore run in it, followed by a reboot, brings\n"
            "                        the machine back\n"
            "  --uid N               run as user and group N (in a user namespace)\n"
            "  --ro-bind PATH        bind the host's PATH read-only at the same place\n"
            "  --setenv NAME=VALUE   set a variable in the command's environment\n"
            "  --chdir PATH          working directory inside (default /)\n"
            "  --tmpfs PATH:SIZE     a fresh tmpfs of SIZE bytes at PATH (/var/log or\n"
            "                        /var/drovik/backup) instead of the machine's folder\n"
            "  --help                show this help\n\n"
            "Environment: DVKSIM_BWRAP names the bwrap program (default: bwrap in PATH).\n",
            CSandboxSupervisor::SECOND_INTERRUPT_MS / 1000);
}

// Ends dvksim by the signal the command died of, as a shell lets its caller see such a
// death: the default action, without a core file of dvksim's own. Returns only for a
// signal whose default action does not end a process.
void DieOfSignal(int nSignal)
{
    // The first four would suspend dvksim instead of ending it, leaving its caller waiting. The
    // others are ignored by default or merely continue a process, so raising them would achieve
    // nothing.
    if (nSignal == SIGSTOP || nSignal == SIGTSTP || nSignal == SIGTTIN || nSignal == SIGTTOU ||
        nSignal == SIGCONT || nSignal == SIGCHLD || nSignal == SIGURG || nSignal == SIGWINCH)
        return;
    // Death by a signal skips the flush that a normal exit does, so text still buffered here would
    // be lost.
    fflush(stdout);
    fflush(stderr);
    const struct rlimit noCore = {0, 0};
    // Signals such as SIGSEGV, SIGABRT and SIGQUIT dump core by default. The limit has to be zero
    // before the raise.
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Drops any handler or ignore setting that would keep the signal from ending dvksim. For
    // SIGKILL this call fails, which does no harm: its action cannot be changed and the raise
    // below still kills.
    sigaction(nSignal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    // A blocked signal would only stay pending after raise, and dvksim would carry on to a normal
    // exit.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(nSignal);
}

// Hands back the refusal status so that callers can report and leave in one return statement. The
// reason goes to stderr, apart from the output of the command.
int Refuse(const std::string& sWhy)
{
    fprintf(stderr, "dvksim run: refused: %s\n", sWhy.c_str());
    return CSandboxRunner::EXIT_REFUSED;
}

} // namespace

// Works in a fixed order: split the line at "--", parse the options, check DIR, set up the runner,
// boot a machine with a pending reboot, run, boot again if asked, then pass on how the command
// ended. Each step before the run can refuse.
int DvkSimRunCommand(int argc, char** argv)
{
    // The command starts after the first "--"; only what stands before it is ours.
    int nSeparator = 1;
    // For "run box --uid 5 -- ls -- x" this stops at index 4. The later "--" stays an argument of
    // ls.
    while (nSeparator < argc && strcmp(argv[nSeparator], "--") != 0)
        ++nSeparator;
    // Looked for before the separator is required, so help works without a command. A --help after
    // "--" belongs to the command and is not seen here.
    for (int i = 1; i < nSeparator; ++i)
    {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
        {
            PrintUsage(stdout);
            return 0;
        }
    }
    if (nSeparator >= argc)
        return Refuse("missing '--' before the command (dvksim run DIR [OPTIONS] -- COMMAND)");
    // Guarantees that the command vector built further down has at least one element.
    if (nSeparator + 1 >= argc)
        return Refuse("no command after '--'");

    enum
    {
        // Starts above the range of characters, so no option clashes with the 1 for plain
        // arguments or the '?' for errors. OPT_UID to OPT_TMPFS must stay contiguous, with
        // OPT_RESCUE outside, because the parse loop tests that range.
        OPT_UID = 256,
        OPT_RO_BIND,
        OPT_SETENV,
        OPT_CHDIR,
        OPT_TMPFS,
        OPT_RESCUE,
    };
    static const struct option LONG_OPTIONS[] = {
        {"uid", required_argument, nullptr, OPT_UID},
        {"ro-bind", required_argument, nullptr, OPT_RO_BIND},
        {"setenv", required_argument, nullptr, OPT_SETENV},
        {"chdir", required_argument, nullptr, OPT_CHDIR},
        {"tmpfs", required_argument, nullptr, OPT_TMPFS},
        {"rescue", no_argument, nullptr, OPT_RESCUE},
        {nullptr, 0, nullptr, 0},
    };
    // Options are stored first and applied later, as DIR may follow them and the runner needs a
    // checked DIR. They are applied in the order given.
    struct RUN_OPTION
    {
        int nOption;
        std::string sValue;
    };
    std::vector<RUN_OPTION> given;
    std::vector<std::string> positional;
    int bRescue = 0;
    // getopt_long gets its own pointer array that ends at the separator, so it cannot reach the
    // command's options. The closing null mirrors argv and is not counted in nSeparator.
    std::vector<char*> ours(argv, argv + nSeparator);
    ours.push_back(nullptr);
    optind = 0; // a full rescan: dvksim has read its own options already
    int nOption;
    // "-" first: arguments that are not options come back in order as option 1.
    while ((nOption = getopt_long(nSeparator, ours.data(), "-", LONG_OPTIONS, nullptr)) != -1)
    {
        if (nOption == 1)
            positional.push_back(optarg);
        else if (nOption == OPT_RESCUE)
            bRescue = 1;
        else if (nOption >= OPT_UID && nOption <= OPT_TMPFS)
            given.push_back({nOption, optarg});
        else
            return Refuse("bad option (see 'dvksim run --help')");
    }
    if (positional.size() != 1)
        return Refuse(positional.empty() ? "missing DIR" : "only one DIR is taken");

    CSimMachineLayout layout(positional[0]);
    std::string sWhy;
    if (!layout.Check(sWhy))
        return Refuse(sWhy);
    char szReal[PATH_MAX];
    // Gives the runner and the boot one absolute path with symbolic links resolved, independent of
    // the working directory.
    if (realpath(positional[0].c_str(), szReal) == nullptr)
        return Refuse("cannot resolve " + positional[0]);
    CSandboxRunner runner{CSimMachineLayout(szReal)};
    // Must precede the options loop, so that a --setenv of LD_LIBRARY_PATH replaces the value
    // offered here.
    DvkSimOfferDrivers(runner);
    for (const RUN_OPTION& option : given)
    {
        int bOk = 1;
        switch (option.nOption)
        {
        case OPT_UID:
        {
            // The digit test keeps out forms such as 0x10 or +5. The largest id taken is
            // 4294967294, since 4294967295 is (uid_t)-1, which system calls read as "leave
            // unchanged".
            unsigned long long ullUid = 0;
            bOk = DvkSimParseNumber(option.sValue.c_str(), ullUid) && ullUid < 0xFFFFFFFFULL &&
                  option.sValue.find_first_not_of("0123456789") == std::string::npos;
            if (!bOk)
                sWhy = "--uid needs a decimal user id, not '" + option.sValue + "'";
            else
                runner.SetUid(static_cast<unsigned long>(ullUid));
            break;
        }
        case OPT_RO_BIND:
            bOk = runner.AddReadOnlyBind(option.sValue, sWhy);
            break;
        case OPT_SETENV:
            bOk = runner.AddSetEnv(option.sValue, sWhy);
            break;
        case OPT_CHDIR:
            bOk = runner.SetChdir(option.sValue, sWhy);
            break;
        case OPT_TMPFS:
            bOk = runner.AddTmpfs(option.sValue, sWhy);
            break;
        }
        if (!bOk)
            return Refuse(sWhy);
    }
    runner.SetCommand(std::vector<std::string>(argv + nSeparator + 1, argv + argc));

    // A reboot whose run was cut off before the machine booted again boots now.
    const CSimMachineLayout machine(szReal);
    CSimBoot boot(machine);
    // Comes before the bricked test because this boot may be what bricks the machine. When the
    // boot itself fails, --rescue makes no difference.
    if (boot.RebootRequested() && !boot.Boot(sWhy))
        return Refuse("the simulated server cannot boot: " + sWhy);
    if (boot.IsBricked() && !bRescue)
        return Refuse("the simulated server does not boot: its flash holds no known firmware "
                      "(a dvksim run --rescue can restore it)");
    int nExitStatus = 0;
    int nSignal = 0;
    // A command that itself exits with 125 gives the same status as a refusal; only the line on
    // stderr tells them apart.
    if (!runner.Run(nExitStatus, nSignal, sWhy))
        return Refuse(sWhy);
    // The command has already run, so a failed boot is only reported and its exit status stands.
    if (boot.RebootRequested() && !boot.Boot(sWhy))
        fprintf(stderr, "dvksim run: the simulated server did not boot again: %s\n", sWhy.c_str());
    // Has to come after the boot, since it normally does not return. For a signal such as SIGSTOP
    // it does, and nExitStatus is returned.
    if (nSignal != 0)
        DieOfSignal(nSignal);
    return nExitStatus;
}
