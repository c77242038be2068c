/* Runs one command inside a simulated server with bubblewrap. The runner checks the
 * machine and finds bwrap first and refuses when anything is wrong: there is no way to
 * run the command on the host instead. */
#ifndef DVK_SANDBOXRUNNER_H
#define DVK_SANDBOXRUNNER_H

#include "SimMachineLayout.h"

#include <string>
#include <vector>

class CSandboxRunner
{
public:
    // The exit status of dvksim run when the sandbox refused and nothing ran.
    static constexpr int EXIT_REFUSED = 125;

    explicit CSandboxRunner(const CSimMachineLayout& layout);

    // Options; each returns 0 with sWhy for a value the sandbox does not take.
    void SetUid(unsigned long ulUid);
    int AddReadOnlyBind(const std::string& sPath, std::string& sWhy);
    int AddSetEnv(const std::string& sAssignment, std::string& sWhy);
    int SetChdir(const std::string& sPath, std::string& sWhy);
    // "PATH:SIZE": a fresh tmpfs of SIZE bytes at PATH, which is /var/log or
    // /var/drovik/backup (a small file system that a test can fill).
    int AddTmpfs(const std::string& sPathAndSize, std::string& sWhy);
    void SetCommand(const std::vector<std::string>& command) { m_command = command; }

    // bwrap: $DVKSIM_BWRAP when set (a path, or a name searched in PATH), else "bwrap"
    // searched in PATH. 0 with sWhy when it is not an executable file.
    static int FindBwrap(std::string& sPath, std::string& sWhy);
    // dvksim-wait, the sandbox's first program, which tells a death by signal from an
    // exit (CSandboxSupervisor); without it a death by signal n is exit status 128 + n.
    void SetWaiter(const std::string& sPath) { m_sWaiter = sPath; }

    // The whole bwrap argument vector, argv[0] included; bUserNamespace: the sandbox in a
    // user namespace of its own (always with --uid).
    int BuildArguments(const std::string& sBwrap, int bUserNamespace,
                       std::vector<std::string>& args, std::string& sWhy) const;
    // Checks, then runs bwrap and waits for the sandbox to end, passing interrupts on to
    // the program inside (CSandboxSupervisor). 1 with the sandbox's exit status and the
    // signal the command died of (0: none); 0 with sWhy when nothing ran.
    //
    // As root the sandbox is made without a user namespace, as long as root holds what
    // bwrap needs for that: a container that gives root no CAP_NET_ADMIN (systemd-nspawn:
    // "bwrap: loopback: Failed RTM_NEWADDR") or no CAP_SYS_ADMIN, or a bwrap that fails
    // to make the sandbox so (a chroot: "Failed to make / slave"), gets a user namespace
    // instead. Where that fails too (a chroot, where the kernel refuses one), nothing runs.
    int Run(int& nExitStatus, int& nSignal, std::string& sWhy) const;

private:
    int AddHostSystemDirs(std::vector<std::string>& args, std::string& sWhy) const;
    int AddHostEtc(std::vector<std::string>& args, std::string& sWhy) const;

    CSimMachineLayout m_layout;
    int m_bUidSet;
    unsigned long m_ulUid;
    std::vector<std::string> m_readOnlyBinds;
    std::vector<std::string> m_setEnv; // NAME, VALUE pairs
    std::string m_sChdir;
    std::vector<std::string> m_tmpfs; // PATH, SIZE pairs
    std::vector<std::string> m_command;
    std::string m_sWaiter;
};

#endif
