/* Test support: the sandbox guard, the build's paths and temporary simulated servers.
 *
 * A test that touches /dev/mem, /var/drovik, /var/log/dvksetup.log or /sbin/reboot runs
 * only inside a simulated server and calls DvkRequireSandbox() first. A host-side test
 * makes a CSimMachine and runs the real programs inside it with Run(). */
#ifndef DVK_DVKSANDBOX_H
#define DVK_DVKSANDBOX_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Prints why and abort()s unless running inside dvksim: /dev/mem must be a regular file
// (the machine's physmem) and /dvksim/journal must exist.
void DvkRequireSandbox();

std::string DvkBinDir(); // <build>/bin
std::string DvkLibDir(); // <build>/lib

struct DVK_RUN_RESULT
{
    int nExitCode; // the program's exit status, 128 + signal when it was killed (as a shell
                   // shows it)
    std::string sOut;
    std::string sErr;
    int nTermSignal = 0; // the signal that killed the program, 0 when it exited: tells an
                         // exit with status 128 + n from a death by signal n
};

// Runs a program on the host (argv[0] a path, or a name looked up in PATH), without a
// shell, feeding it sStdin and collecting its standard output and error apart. A program
// that cannot be started gives exit code 127.
DVK_RUN_RESULT DvkRunProgram(const std::vector<std::string>& argv, const std::string& sStdin = "");

class CSimMachine // a temporary simulated server for one test
{
public:
    // dvksim init TMP initArgs...; aborts with dvksim's message when init fails.
    explicit CSimMachine(const std::vector<std::string>& initArgs = {});
    ~CSimMachine(); // removes the machine's directory
    CSimMachine(const CSimMachine&) = delete;
    CSimMachine& operator=(const CSimMachine&) = delete;

    const std::string& Root() const;
    // dvksim run ROOT --ro-bind <build dir> --setenv LD_LIBRARY_PATH=<build>/lib [opts] -- cmd
    DVK_RUN_RESULT Run(const std::vector<std::string>& cmd,
                       const std::vector<std::string>& runOpts = {},
                       const std::string& sStdin = "") const;
    // Relative to Root(); a path that is absolute or holds ".." aborts the test.
    std::string ReadFile(const std::string& sRelPath) const;                     // "" when missing
    void WriteFile(const std::string& sRelPath, const std::string& sData) const; // makes folders
    std::string Journal() const; // contents of ROOT/journal
    // nLength bytes of the machine's physical memory (ROOT/physmem) from ullAddress, fewer
    // where the file ends first; aborts when there is no such file.
    std::vector<unsigned char> ReadMemory(uint64_t ullAddress, size_t nLength) const;

private:
    std::string CheckedPath(const std::string& sRelPath) const;

    std::string m_sRoot;
};

#endif
