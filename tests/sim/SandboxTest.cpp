// dvksim run: what a command sees inside, the recording stubs, exit status and standard
// streams, the refusals, and that the host is left alone.
#include "DvkSandbox.h"
#include "SandboxHostFolder.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

bool Exists(const std::string& sPath)
{
    // lstat does not follow a symbolic link, so a dangling link counts as existing too. That
    // matters where a test asserts that nothing at all was left at a path.
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0;
}

std::vector<std::string> Shell(const std::string& sScript)
{
    return {"/bin/sh", "-c", sScript};
}

class SimSandbox : public ::testing::Test
{
protected:
    // Googletest builds a new fixture object for each test and each parameter, so every one of
    // them gets a machine of its own and may break it without affecting the next.
    CSimMachine m_machine;
};

// runOpts are options for dvksim run itself, not for the command. A null szExpected means the text
// depends on the host, and the test then runs the same script there for comparison.
struct VIEW_CASE
{
    const char* szName;
    const char* szScript;
    std::vector<std::string> runOpts;
    const char* szExpected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const VIEW_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// The scripts turn a refused write into a word on standard output, so these rows still exit with
// 0. In TmpfsOverVarLog the listing prints nothing although the machine's var/log holds a probe
// file, which shows that the new file system covers it; of its 16384 bytes the first file takes
// 8192, so the 65536 bytes of the second cannot fit. FOO=a=b checks that the value is split off at
// the first equals sign and keeps the second.
const VIEW_CASE VIEW_CASES[] = {
    {"MemIsThePhysmemFile", "stat -c '%F %s' /dev/mem", {}, "regular file 4294967296\n"},
    {"SbinHoldsOnlyReboot", "ls -A /sbin", {}, "reboot\n"},
    {"MachineFolders",
     "cat /var/drovik/probe /var/log/probe /dvksim/probe",
     {},
     "drovik\nlog\nroot\n"},
    {"MarkerInRun", "head -n 1 /run/dvksim", {}, "dvksim=1\n"},
    {"RootByDefault", "id -u; id -g", {}, "0\n0\n"},
    {"OtherUid", "id -u; id -g", {"--uid", "1000"}, "1000\n1000\n"},
    {"NoCapabilities", "grep CapEff /proc/self/status", {}, "CapEff:\t0000000000000000\n"},
    {"OnlyLoopbackNetwork", "tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' '", {}, "lo\n"},
    {"UsrReadOnly", "touch /usr/dvksim-probe 2>/dev/null || echo refused", {}, "refused\n"},
    {"EtcReadOnly", "touch /etc/dvksim-probe 2>/dev/null || echo refused", {}, "refused\n"},
    {"EtcIsTheHosts", "test -e /etc/passwd && readlink /etc/mtab || echo none", {}, nullptr},
    {"EtcDvksetupIsTheMachines", "cat /etc/dvksetup/trusted.d/probe.pub", {}, "machine key\n"},
    {"CleanEnvironment",
     "echo \"$PATH ${TMPDIR-none} $FOO\"",
     {"--setenv", "FOO=a=b"},
     "/sbin:/usr/bin:/bin none a=b\n"},
    {"WorkingDirectory", "pwd", {"--chdir", "/var/log"}, "/var/log\n"},
    {"DefaultWorkingDirectory", "pwd", {}, "/\n"},
    // A small file system over the machine's folder: writing past its size fails.
    {"TmpfsOverVarLog",
     "ls -A /var/log; head -c 8192 /dev/zero >/var/log/a && echo fits; "
     "head -c 65536 /dev/zero >/var/log/b 2>/dev/null || echo full",
     {"--tmpfs", "/var/log:16384"},
     "fits\nfull\n"},
    {"TmpfsOverBackup",
     "ls -A /var/drovik/backup; head -c 65536 /dev/zero >/var/drovik/backup/b 2>/dev/null || "
     "echo full; cat /var/drovik/probe",
     {"--tmpfs", "/var/drovik/backup:4096"},
     "full\ndrovik\n"},
    {"RunLockIsTheMachines",
     "echo held >/run/lock/probe && cat /dvksim/run/lock/probe",
     {},
     "held\n"},
    {"RunIsTheMachines", "echo held >/run/probe && cat /dvksim/run/probe", {}, "held\n"},
    {"VarLibDvksetupIsTheMachines",
     "echo kept >/var/lib/dvksetup/probe && cat /dvksim/var/lib/dvksetup/probe",
     {},
     "kept\n"},
    {"MachineFactsReadOnly", "echo x >/run/dvksim 2>/dev/null || echo refused", {}, "refused\n"},
    // The machine publishes its SMBIOS tables in the F segment: no /sys at all.
    {"NoSysfs", "ls -A /sys 2>/dev/null; echo end", {}, "end\n"},
};

class SimSandboxView : public SimSandbox, public ::testing::WithParamInterface<VIEW_CASE>
{
};

TEST_P(SimSandboxView, CommandSees)
{
    // The probes are written from the host side, each with a different text, so the output tells
    // which of the machine's folders appears at a path. A row that lists a covered folder also
    // relies on them being there.
    m_machine.WriteFile("var/drovik/probe", "drovik\n");
    m_machine.WriteFile("var/log/probe", "log\n");
    m_machine.WriteFile("probe", "root\n");
    m_machine.WriteFile("etc/dvksetup/trusted.d/probe.pub", "machine key\n");
    DVK_RUN_RESULT result = m_machine.Run(Shell(GetParam().szScript), GetParam().runOpts);
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    // Without an expected text: what the host shows.
    const std::string sExpected = GetParam().szExpected != nullptr
                                      ? GetParam().szExpected
                                      : DvkRunProgram(Shell(GetParam().szScript)).sOut;
    // EtcIsTheHosts takes the right-hand side from the host: whatever /etc/mtab points to there,
    // or "none", must come out of the sandbox as well.
    EXPECT_EQ(result.sOut, sExpected);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimSandboxView, ::testing::ValuesIn(VIEW_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(SimSandbox, LibraryPathIsTheBuildsAndBuildIsVisible)
{
    // The path travels as an argument, with "sh" filling $0 and the path becoming $1, so it needs
    // no quoting inside the script. The harness's Run makes the build visible, unlike the direct
    // call of dvksim in the next test.
    DVK_RUN_RESULT result =
        m_machine.Run({"/bin/sh", "-c", "echo \"$LD_LIBRARY_PATH\"; test -x \"$1\" && echo visible",
                       "sh", DvkBinDir() + "/dvksim"});
    EXPECT_EQ(result.sOut, DvkLibDir() + "\nvisible\n") << result.sErr;
}

// Without options dvksim gives the command the simulated drivers it comes with: in the
// build tree the lib/ folder beside its bin/, bound read-only (the build is not bound).
TEST_F(SimSandbox, SimulatedDriversComeWithDvksim)
{
    char szLib[PATH_MAX];
    // dvksim reports the resolved path of its library folder, so the expected text is resolved
    // too; a build folder reached through a symbolic link would otherwise differ. PATH_MAX is the
    // size realpath needs for a buffer supplied by its caller.
    ASSERT_NE(realpath(DvkLibDir().c_str(), szLib), nullptr);
    // This starts dvksim directly because the harness's Run would bring its own view of the build.
    // The word "alone" appears when the dvksim binary cannot be found from inside, which shows
    // that the lib folder came without the bin folder beside it.
    DVK_RUN_RESULT result = DvkRunProgram(
        {DvkBinDir() + "/dvksim", "run", m_machine.Root(), "--", "/bin/sh", "-c",
         "echo \"$LD_LIBRARY_PATH\"; test -f \"$LD_LIBRARY_PATH/libdvksimflash.so\" && "
         "test -f \"$LD_LIBRARY_PATH/libdvksimrom.so\" && echo drivers; test -e \"$1\" || echo "
         "alone",
         "sh", DvkBinDir() + "/dvksim"});
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    EXPECT_EQ(result.sOut, std::string(szLib) + "\ndrivers\nalone\n") << result.sErr;
}

struct STUB_CASE
{
    std::vector<std::string> cmd;
    const char* szJournal;
};

TEST_F(SimSandbox, StubsRecordInJournal)
{
    const STUB_CASE cases[] = {
        {{"/sbin/reboot"}, "reboot\n"},
        {{"/sbin/reboot", "-f", "now"}, "reboot -f now\n"},
        {Shell("reboot"), "reboot\n"}, // by name through PATH: the stub as well
        {{"/lib/modules/Drovik/dvkosfwu_insmod", "dvkpwrcycle.o"}, "insmod dvkpwrcycle.o\n"},
    };
    // The journal grows over the runs of one machine, so the expectation grows with it. After the
    // third command it is "reboot", "reboot -f now", "reboot", one per line; comparing the whole
    // text also catches an entry that was lost, doubled or put out of order.
    std::string sExpected;
    for (const STUB_CASE& stub : cases)
    {
        DVK_RUN_RESULT result = m_machine.Run(stub.cmd);
        EXPECT_EQ(result.nExitCode, 0) << stub.cmd[0] << ": " << result.sErr;
        sExpected += stub.szJournal;
        EXPECT_EQ(m_machine.Journal(), sExpected) << stub.cmd[0];
    }
}

struct STATUS_CASE
{
    const char* szScript;
    const char* szStdin;
    int nExitCode;
    const char* szOut;
    const char* szErr;
};

TEST_F(SimSandbox, ExitStatusAndStreamsPassThrough)
{
    // A shell killed by signal n is reported as 128 + n, so KILL gives 137 and TERM gives 143. $$
    // is the shell's own process number, which makes the command itself die and not a child of it.
    const STATUS_CASE cases[] = {
        {"exit 7", "", 7, "", ""},
        {"kill -KILL $$", "", 128 + 9, "", ""},
        {"kill -TERM $$", "", 128 + 15, "", ""},
        {"cat", "line one\nline two\n", 0, "line one\nline two\n", ""},
        {"echo out; echo err >&2; exit 1", "", 1, "out\n", "err\n"},
    };
    for (const STATUS_CASE& status : cases)
    {
        DVK_RUN_RESULT result = m_machine.Run(Shell(status.szScript), {}, status.szStdin);
        EXPECT_EQ(result.nExitCode, status.nExitCode) << status.szScript << ": " << result.sErr;
        EXPECT_EQ(result.sOut, status.szOut) << status.szScript;
        // The comparison is exact, so dvksim may not add a message of its own to the command's
        // standard error, even when the command fails or is killed.
        EXPECT_EQ(result.sErr, status.szErr) << status.szScript;
    }
}

// The wait status of dvksim run itself, which the harness's exit code cannot show: a
// death by signal n and an exit with status 128 + n are both 128 + n there.
int RawWaitStatus(const std::vector<std::string>& argv)
{
    // The array holds pointers into the strings of argv, which must stay alive and unchanged until
    // execv has run. The cast is needed because execv takes non-const pointers, and the closing
    // null pointer marks the end of the list.
    std::vector<char*> args;
    for (const std::string& sArg : argv)
        args.push_back(const_cast<char*>(sArg.c_str()));
    args.push_back(nullptr);
    const pid_t nChild = fork();
    if (nChild == 0)
    {
        execv(args[0], args.data());
        // Reached when execv fails. _exit ends the child without running the exit handlers or
        // flushing the output buffers it copied from the test process, which would print pending
        // test output twice.
        _exit(127);
    }
    // The loop repeats waitpid when a signal interrupts it. If fork fails, the loop is skipped and
    // -1 is returned, which counts neither as an exit nor as a death by signal, so the caller's
    // assertion fails.
    int nStatus = -1;
    while (nChild > 0 && waitpid(nChild, &nStatus, 0) < 0)
    {
    }
    return nStatus;
}

struct DEATH_CASE
{
    const char* szScript;
    int nSignal; // dvksim dies of it, or 0: dvksim exits with nExit
    int nExit;
};

TEST_F(SimSandbox, DeathBySignalPassedOnApartFromAnExit)
{
    // The exits with 143 and 137 are the counterparts of TERM (128 + 15) and KILL (128 + 9). A
    // dvksim that turned a signal into an exit status, or such a status into a signal, would fail
    // one row of the pair.
    const DEATH_CASE cases[] = {
        {"kill -TERM $$", SIGTERM, 0},
        {"kill -KILL $$", SIGKILL, 0},
        {"kill -SEGV $$", SIGSEGV, 0},
        {"kill -HUP $$", SIGHUP, 0},
        {"exit 143", 0, 143},
        {"exit 137", 0, 137},
        {"exit 0", 0, 0},
    };
    for (const DEATH_CASE& death : cases)
    {
        const int nStatus = RawWaitStatus({DvkBinDir() + "/dvksim", "run", m_machine.Root(), "--",
                                           "/bin/sh", "-c", death.szScript});
        if (death.nSignal != 0)
        {
            ASSERT_TRUE(WIFSIGNALED(nStatus)) << death.szScript << ": status " << nStatus;
            EXPECT_EQ(WTERMSIG(nStatus), death.nSignal) << death.szScript;
            // The default action of SIGSEGV can write a core file. When dvksim passes the signal
            // on by dying of it, it must not leave a core of its own, since the crash was the
            // command's.
            EXPECT_FALSE(WCOREDUMP(nStatus)) << death.szScript;
        }
        else
        {
            ASSERT_TRUE(WIFEXITED(nStatus)) << death.szScript << ": status " << nStatus;
            EXPECT_EQ(WEXITSTATUS(nStatus), death.nExit) << death.szScript;
        }
    }
}

// A descriptor that dvksim is started with stays outside the sandbox: one open on a host
// folder would let the command reach the host's files through it.
TEST_F(SimSandbox, InheritedDescriptorsStayOutside)
{
    const int nHostDir = open("/", O_RDONLY | O_DIRECTORY); // no O_CLOEXEC: inherited
    // The lower bound covers two things: a failed open returns -1, and a number from 0 to 2 would
    // be a standard stream, which is meant to pass through.
    ASSERT_GE(nHostDir, 3);
    // The file may be absent on a host. The number is then -1, the script finds no such entry in
    // /proc/self/fd and prints "-1 closed", and the expected text is built from the same number.
    const int nHostFile = open("/etc/hostname", O_RDONLY);
    const std::string sScript =
        "for n in " + std::to_string(nHostDir) + " " + std::to_string(nHostFile) +
        "; do if [ -e /proc/self/fd/$n ]; then echo \"$n open\"; else echo \"$n closed\"; fi; "
        "done; echo x >&2";
    DVK_RUN_RESULT result = m_machine.Run(Shell(sScript));
    // The descriptors must stay open until the run has ended, because dvksim inherits them when it
    // starts. Closing them earlier would make the script print "closed" without showing anything
    // about the sandbox.
    close(nHostDir);
    if (nHostFile >= 0)
        close(nHostFile);
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    EXPECT_EQ(result.sOut,
              std::to_string(nHostDir) + " closed\n" + std::to_string(nHostFile) + " closed\n");
    // The standard streams still pass through.
    EXPECT_EQ(result.sErr, "x\n");
}

TEST_F(SimSandbox, CommandNotFoundAsAShellHasIt)
{
    // 127 is the status a shell gives for a command it cannot find. The message has to name the
    // program, so that a caller can tell this from a command that exits with 127 by itself.
    DVK_RUN_RESULT result = m_machine.Run({"/nonexistent/program"});
    EXPECT_EQ(result.nExitCode, 127);
    EXPECT_NE(result.sErr.find("/nonexistent/program"), std::string::npos) << result.sErr;
}

// Hosts where bwrap cannot make the sandbox as root, played by a bwrap in front of the
// real one: it fails as bwrap fails there, before anything runs, unless it is asked for a
// user namespace (szFailure nullptr: the real bwrap under a root without CAP_NET_ADMIN).
struct START_CASE
{
    const char* szName;
    const char* szFailure;    // bwrap's line on such a host
    bool bUserNamespaceHelps; // the fake passes on to the real bwrap with --unshare-user
    int nExitCode;
    const char* szOut;
    const char* szErr; // part of standard error
};

void PrintTo(const START_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// The first row fails once and succeeds on the second attempt, with a notice on standard error. In
// the second row the user namespace does not help either, so dvksim gives up with 125, the status
// it uses for its own refusals.
const START_CASE START_CASES[] = {
    {"ContainerWithoutNetAdmin", "bwrap: loopback: Failed RTM_NEWADDR: Operation not permitted",
     true, 0, "ran 0\n", "trying again in a user namespace"},
    {"ChrootRefusesUserNamespace", "bwrap: Failed to make / slave: Invalid argument", false, 125,
     "", "the host must allow user namespaces"},
    {"RootWithoutNetAdmin", nullptr, true, 0, "ran 0\n", ""},
};

class SimSandboxStart : public SimSandbox, public ::testing::WithParamInterface<START_CASE>
{
};

TEST_P(SimSandboxStart, FallsBackOrSaysWhatTheHostNeeds)
{
    const START_CASE& start = GetParam();
    std::vector<std::string> argv;
    std::string sBwrap;
    if (start.szFailure != nullptr)
    {
        DVK_RUN_RESULT real = DvkRunProgram({"/bin/sh", "-c", "command -v bwrap"});
        ASSERT_EQ(real.nExitCode, 0);
        sBwrap = m_machine.Root() + "/fake-bwrap";
        std::string sScript = "#!/bin/sh\n";
        // The spaces around $* let the pattern match the option as a whole word at either end of
        // the list, and not a longer option that starts the same way. The last character cut from
        // the path is the newline that command -v prints. With a match, exec replaces the script,
        // so the failure lines below it do not run.
        if (start.bUserNamespaceHelps)
            sScript += "case \" $* \" in *\" --unshare-user \"*) exec " +
                       real.sOut.substr(0, real.sOut.size() - 1) + " \"$@\" ;; esac\n";
        sScript += std::string("echo '") + start.szFailure + "' >&2\nexit 1\n";
        m_machine.WriteFile("fake-bwrap", sScript);
        // The kernel refuses to execute a script without the execute bit, so the mode is set
        // explicitly after the file is written.
        ASSERT_EQ(chmod(sBwrap.c_str(), 0755), 0);
        argv = {"env", "DVKSIM_BWRAP=" + sBwrap};
    }
    else
    {
        if (DvkRunProgram({"/bin/sh", "-c", "command -v capsh"}).nExitCode != 0)
            GTEST_SKIP() << "capsh (Debian package libcap2-bin) is missing";
        // capsh hands what follows "--" to a shell. There the first word after the -c script
        // becomes $0 and the rest $@, so exec starts dvksim with its arguments unchanged but
        // without the dropped capability.
        argv = {"capsh", "--drop=cap_net_admin", "--", "-c", "exec \"$0\" \"$@\""};
    }
    argv.insert(argv.end(), {DvkBinDir() + "/dvksim", "run", m_machine.Root(), "--", "/bin/sh",
                             "-c", "echo ran $(id -u) | tee /dvksim/ran"});
    DVK_RUN_RESULT result = DvkRunProgram(argv);
    EXPECT_EQ(result.nExitCode, start.nExitCode) << result.sErr;
    EXPECT_EQ(result.sOut, start.szOut) << result.sErr;
    // Searching for an empty string succeeds at position 0, so the row with an empty szErr accepts
    // whatever was written to standard error.
    EXPECT_NE(result.sErr.find(start.szErr), std::string::npos) << result.sErr;
    // tee leaves a copy of the output in the machine. For the refused start the expected text is
    // empty, which shows that the command did not run and merely lose its output.
    EXPECT_EQ(m_machine.ReadFile("ran"), start.szOut);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimSandboxStart, ::testing::ValuesIn(START_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

struct REFUSAL_CASE
{
    const char* szName;
    const char* szBreak;  // shell command run on the host in ROOT first, or ""
    const char* szEnv;    // NAME=VALUE for dvksim, or ""
    const char* szSubdir; // run this subdirectory of ROOT instead of ROOT, or ""
    std::vector<std::string> runOpts;
    bool bSeparator;       // "--" before the command
    const char* szMessage; // part of the reason on stderr
};

// Test names and failure messages show the case by its name.
void PrintTo(const REFUSAL_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// A row damages the machine, the environment or the options in one way, and szMessage picks out
// the reason that belongs to it, so a refusal for some other cause fails the row. The rows ending
// in LeadsToHost put a symbolic link to a host path where the machine's own entry should be;
// following it would bring the host's file or folder into the sandbox. In PhysmemTooSmall, 1M is
// the 1048576 bytes the message must name.
const REFUSAL_CASE REFUSAL_CASES[] = {
    {"PhysmemMissing", "rm physmem", "", "", {}, true, "physmem is missing"},
    {"PhysmemTooSmall", "truncate -s 1M physmem", "", "", {}, true, "1048576 bytes"},
    {"VarDrovikMissing", "rmdir var/drovik", "", "", {}, true, "var/drovik is missing"},
    {"VarLogLeadsToHost",
     "rmdir var/log && ln -s /var/log var/log",
     "",
     "",
     {},
     true,
     "var/log is missing or not a directory"},
    {"RebootMissing", "rm sbin/reboot", "", "", {}, true, "sbin/reboot"},
    {"NotAMachine", "rm machine", "", "", {}, true, "not a simulated machine"},
    {"DirMissing", "", "", "absent", {}, true, "does not exist"},
    {"BwrapMissing", "", "DVKSIM_BWRAP=/nonexistent/bwrap", "", {}, true, "DVKSIM_BWRAP"},
    {"BindOverRoot", "", "", "", {"--ro-bind", "/"}, true, "would cover"},
    {"BindOverDev", "", "", "", {"--ro-bind", "/dev"}, true, "would cover"},
    {"BindHostLog", "", "", "", {"--ro-bind", "/var/log"}, true, "would cover"},
    {"BindRelative", "", "", "", {"--ro-bind", "usr"}, true, "absolute path"},
    {"BindHostSys", "", "", "", {"--ro-bind", "/sys"}, true, "inside /sys"},
    {"BindHostSysFirmware", "", "", "", {"--ro-bind", "/sys/firmware"}, true, "inside /sys"},
    {"SysfsTableLeadsToHost",
     "mkdir -p sys/firmware/dmi/tables && ln -s /etc/hostname sys/firmware/dmi/tables/DMI",
     "",
     "",
     {},
     true,
     "DMI is not a regular file"},
    {"BadUid", "", "", "", {"--uid", "-1"}, true, "--uid"},
    {"TmpfsElsewhere", "", "", "", {"--tmpfs", "/etc:4096"}, true, "--tmpfs needs PATH:SIZE"},
    {"TmpfsWithoutSize", "", "", "", {"--tmpfs", "/var/log"}, true, "--tmpfs needs PATH:SIZE"},
    {"TmpfsBadSize", "", "", "", {"--tmpfs", "/var/log:4k"}, true, "size in bytes"},
    {"TmpfsZeroSize", "", "", "", {"--tmpfs", "/var/log:0"}, true, "size in bytes"},
    {"RunLockMissing", "rmdir run/lock", "", "", {}, true, "run/lock is missing"},
    {"RunLeadsToHost",
     "rm -r run && ln -s /run run",
     "",
     "",
     {},
     true,
     "run is missing or not a directory"},
    {"VarLibDvksetupMissing",
     "rmdir var/lib/dvksetup",
     "",
     "",
     {},
     true,
     "var/lib/dvksetup is missing"},
    {"BindHostVarLib", "", "", "", {"--ro-bind", "/var/lib"}, true, "would cover"},
    {"BindHostVarCache", "", "", "", {"--ro-bind", "/var/cache"}, true, "inside /var"},
    {"BindInsideEtc", "", "", "", {"--ro-bind", "/etc/apt"}, true, "inside /etc"},
    {"NoSeparator", "", "", "", {}, false, "missing '--'"},
};

class SimSandboxRefusal : public SimSandbox, public ::testing::WithParamInterface<REFUSAL_CASE>
{
};

TEST_P(SimSandboxRefusal, NothingRuns)
{
    const REFUSAL_CASE& refusal = GetParam();
    if (*refusal.szBreak != '\0')
    {
        // The damage is done on the host with paths relative to the machine's folder. The && after
        // cd is essential: if the folder could not be entered, a command such as "rm -r run" must
        // not run in the current directory.
        DVK_RUN_RESULT broken =
            DvkRunProgram({"/bin/sh", "-c", std::string("cd \"$1\" && ") + refusal.szBreak, "sh",
                           m_machine.Root()});
        ASSERT_EQ(broken.nExitCode, 0) << broken.sErr;
    }
    std::string sDir = m_machine.Root();
    if (*refusal.szSubdir != '\0')
        sDir += std::string("/") + refusal.szSubdir;

    // env without an assignment simply runs the program after it, so the same argument list serves
    // the rows with and without a variable.
    std::vector<std::string> argv = {"env"};
    if (*refusal.szEnv != '\0')
        argv.push_back(refusal.szEnv);
    argv.insert(argv.end(), {DvkBinDir() + "/dvksim", "run", sDir});
    // The options belong between the machine's folder and the "--". After the separator they would
    // be taken as part of the command and the refusal under test would not occur.
    argv.insert(argv.end(), refusal.runOpts.begin(), refusal.runOpts.end());
    if (refusal.bSeparator)
        argv.push_back("--");
    // Were it run, the command would leave a file in the machine.
    argv.insert(argv.end(), {"/bin/sh", "-c", "echo ran > /dvksim/ran"});

    DVK_RUN_RESULT result = DvkRunProgram(argv);
    // The command would exit with 0 if it ran, so 125 can come only from the refusal.
    EXPECT_EQ(result.nExitCode, 125);
    EXPECT_NE(result.sErr.find("refused"), std::string::npos) << result.sErr;
    EXPECT_NE(result.sErr.find(refusal.szMessage), std::string::npos) << result.sErr;
    EXPECT_EQ(result.sOut, "");
    EXPECT_FALSE(Exists(m_machine.Root() + "/ran"));
    // For DirMissing, a refused run must not create the folder it was asked to use.
    EXPECT_FALSE(Exists(m_machine.Root() + "/absent"));
}

INSTANTIATE_TEST_SUITE_P(Sim, SimSandboxRefusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(SimSandbox, HostSeesNothingOutsideTheMachine)
{
    // The process number keeps the names of test processes running at the same time apart, so a
    // file found on the host can be traced to this run.
    const std::string sName = "dvksim-isolation-" + std::to_string(getpid());
    const struct
    {
        std::string sInside;
        const char* szInMachine; // where it lands in ROOT, or nullptr when it goes nowhere
    } places[] = {
        {"/var/log/" + sName, "var/log/"},
        {"/var/drovik/" + sName, "var/drovik/"},
        {"/dvksim/" + sName, ""},
        {"/tmp/" + sName, nullptr},
        {"/etc/dvksetup/" + sName, "etc/dvksetup/"},
        {"/run/" + sName, "run/"},
        {"/var/lib/dvksetup/" + sName, "var/lib/dvksetup/"},
        {"/run/lock/" + sName, "run/lock/"},
        {"/usr/" + sName, nullptr},
        {"/etc/" + sName, nullptr},
        {DvkBinDir() + "/" + sName, nullptr},
    };
    std::string sScript;
    // Some of these writes are meant to fail, so the commands are joined by semicolons and the
    // script ends in "true"; the exit status then says just that the script ran to its end.
    for (const auto& place : places)
        sScript += "echo written > " + place.sInside + " 2>/dev/null; ";
    DVK_RUN_RESULT result = m_machine.Run(Shell(sScript + "true"));
    ASSERT_EQ(result.nExitCode, 0) << result.sErr;
    for (const auto& place : places)
    {
        EXPECT_FALSE(Exists(place.sInside)) << place.sInside << " appeared on the host";
        if (place.szInMachine != nullptr)
        {
            // The path in the machine is the prefix plus the same name: what was written to
            // /var/log/NAME must be in var/log/NAME of the machine's folder. An empty prefix
            // stands for the top of that folder, which the command sees as /dvksim.
            EXPECT_EQ(m_machine.ReadFile(place.szInMachine + sName), "written\n") << place.sInside;
        }
    }
}

// The machine's /run and /var/lib/dvksetup (the update lock, the update history) outlive
// a run and belong to that machine alone.
TEST_F(SimSandbox, RunAndHistoryPlacesKeptPerMachine)
{
    const std::string sWrite = "mkdir -m 0700 /run/dvksetup && echo lock >/run/dvksetup/lock && "
                               "echo record >/var/lib/dvksetup/history";
    const std::string sRead = "stat -c %a /run/dvksetup; cat /run/dvksetup/lock "
                              "/var/lib/dvksetup/history 2>/dev/null; echo end";
    ASSERT_EQ(m_machine.Run(Shell(sWrite)).nExitCode, 0);
    // This is a second sandbox on the same machine, so what it reads can have come only from the
    // machine's folder. The 700 shows that the mode of the directory is kept along with its
    // contents.
    DVK_RUN_RESULT again = m_machine.Run(Shell(sRead));
    EXPECT_EQ(again.sOut, "700\nlock\nrecord\nend\n") << again.sErr;
    CSimMachine other;
    // Errors of ls are merged into the output, and a complaint about a missing /run/dvksetup
    // contains neither "lock" nor "history". The checks thus hold whether the folders are absent
    // or empty, and fail if the first machine's files show up.
    DVK_RUN_RESULT elsewhere =
        other.Run(Shell("ls -A /run/dvksetup /var/lib/dvksetup 2>&1; echo end"));
    EXPECT_EQ(elsewhere.sOut.find("lock"), std::string::npos) << elsewhere.sOut;
    EXPECT_EQ(elsewhere.sOut.find("history"), std::string::npos) << elsewhere.sOut;
}

// A host folder outside /usr, as /etc is: its entries through the folder bound whole,
// the machine's own entry an empty mount point, and the host's copy of that entry out of
// sight in the bound folder as well.
TEST_F(SimSandbox, HostFolderShowsItsEntriesButNotTheMachinesOwn)
{
    const std::string sHost = m_machine.Root() + "/hostetc";
    m_machine.WriteFile("hostetc/passwd", "host entry\n");
    m_machine.WriteFile("hostetc/dvksetup/trusted.d/host.pub", "host key\n");
    m_machine.WriteFile("hostetc/owned", "host file\n");
    ASSERT_EQ(symlink("passwd", (sHost + "/link").c_str()), 0);
    CSandboxHostFolder folder(sHost, 1);
    // The two exclusions differ in what follows: "dvksetup" gets a mount point and shows up as an
    // empty folder, while "owned" gets none and is missing from the listing.
    folder.Exclude("dvksetup");
    folder.Exclude("owned");
    folder.AddMountPoint("dvksetup");
    // This calls bwrap directly, without dvksim, so the list must supply enough of a system to
    // start /bin/sh. AddTo appends its own options to it and therefore has to come before the "--"
    // that ends them.
    std::vector<std::string> argv = {
        "bwrap",     "--unshare-all", "--ro-bind", "/usr",    "/usr",  "--symlink",
        "usr/bin",   "/bin",          "--symlink", "usr/lib", "/lib",  "--symlink",
        "usr/lib64", "/lib64",        "--proc",    "/proc",   "--dev", "/dev"};
    std::string sWhy;
    ASSERT_TRUE(folder.AddTo(argv, sWhy)) << sWhy;
    argv.insert(
        argv.end(),
        {"--", "/bin/sh", "-c",
         "cd \"$0\" && ls -A; cat passwd link; readlink link; ls -A dvksetup .host/dvksetup; "
         "cat .host/owned; touch new 2>/dev/null || echo read-only",
         sHost});
    DVK_RUN_RESULT result = DvkRunProgram(argv);
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    // The .host entry is the folder bound whole. The link is still a link, since readlink prints
    // its target, and both dvksetup listings are empty, so the host key is not reachable by either
    // path. Reading .host/owned adds nothing to the output.
    EXPECT_EQ(result.sOut, ".host\ndvksetup\nlink\npasswd\nhost entry\nhost entry\npasswd\n"
                           ".host/dvksetup:\n\ndvksetup:\nread-only\n")
        << result.sErr;
}

TEST(SimGuard, PassesOnlyInsideTheSandbox)
{
    const std::string sProbe = DvkBinDir() + "/sim_guard_probe";
    DVK_RUN_RESULT host = DvkRunProgram({sProbe});
    // An abort raises signal 6, which the harness reports as 134. The empty standard output shows
    // that the guard stopped the probe before it printed its line.
    EXPECT_EQ(host.nExitCode, 128 + 6); // SIGABRT
    EXPECT_EQ(host.sOut, "");
    EXPECT_NE(host.sErr.find("not a simulated server"), std::string::npos) << host.sErr;

    CSimMachine machine;
    DVK_RUN_RESULT inside = machine.Run({sProbe});
    EXPECT_EQ(inside.nExitCode, 0) << inside.sErr;
    EXPECT_EQ(inside.sOut, "inside sandbox\n");
}

} // namespace
