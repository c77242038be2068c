/*
 * Keeps a simulated server in a temporary directory, filled by dvksim init in the constructor and
 * deleted by the destructor. Run starts programs in it through dvksim run, while the file methods
 * work on the directory straight from the host. Paths given by a test pass through CheckedPath
 * first. A failed init, a bad path or a folder that cannot be made ends the test through Abort
 * instead of returning an error.
 */
#include "DvkSandbox.h"
#include "TestFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char ROOT_PREFIX[] = "dvksim-";

// Returns 0 even after a failure, because any other value would stop nftw and leave the rest of
// the tree behind.
int RemoveEntry(const char* szPath, const struct stat*, int, struct FTW*)
{
    if (remove(szPath) != 0)
        fprintf(stderr, "CSimMachine: cannot remove %s: %s\n", szPath, strerror(errno));
    return 0;
}

// Removes a machine directory made by CSimMachine: an absolute path whose last part
// carries our prefix, depth first, never following symlinks nor leaving the file system.
void RemoveMachineTree(const std::string& sRoot)
{
    // Guards against deleting anything else: /tmp/dvksim-ab12 passes, while / and /tmp/other are
    // left alone.
    size_t nSlash = sRoot.rfind('/');
    if (sRoot.size() < 2 || sRoot[0] != '/' || nSlash == std::string::npos ||
        sRoot.compare(nSlash + 1, strlen(ROOT_PREFIX), ROOT_PREFIX) != 0)
        return;
    // FTW_DEPTH hands over a folder after its contents, since remove fails on a folder that is not
    // empty. 16 limits the descriptors nftw holds open.
    nftw(sRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

[[noreturn]] void Abort(const std::string& sWhy)
{
    fprintf(stderr, "CSimMachine: %s\n", sWhy.c_str());
    abort();
}

} // namespace

CSimMachine::CSimMachine(const std::vector<std::string>& initArgs)
    : m_sRoot(DvkMakeTempDir(ROOT_PREFIX))
{

    std::vector<std::string> argv = {DvkBinDir() + "/dvksim", "init", m_sRoot};
    argv.insert(argv.end(), initArgs.begin(), initArgs.end());
    DVK_RUN_RESULT init = DvkRunProgram(argv);
    if (init.nExitCode != 0)
    {
        std::string sWhy =
            "dvksim init failed (" + std::to_string(init.nExitCode) + "): " + init.sErr;
        // Abort does not return and the destructor would not run, so the directory is removed
        // here. sWhy is complete by then.
        RemoveMachineTree(m_sRoot);
        Abort(sWhy);
    }
}

CSimMachine::~CSimMachine()
{
    RemoveMachineTree(m_sRoot);
}

const std::string& CSimMachine::Root() const
{
    return m_sRoot;
}

DVK_RUN_RESULT CSimMachine::Run(const std::vector<std::string>& cmd,
                                const std::vector<std::string>& runOpts,
                                const std::string& sStdin) const
{
    std::vector<std::string> argv = {
        DvkBinDir() + "/dvksim",         "run", m_sRoot, "--ro-bind", DVK_BUILD_DIR, "--setenv",
        "LD_LIBRARY_PATH=" + DvkLibDir()};
    // The caller's options go before the "--" and the command after it, which keeps the command's
    // own dashes apart from dvksim's options.
    argv.insert(argv.end(), runOpts.begin(), runOpts.end());
    argv.push_back("--");
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    return DvkRunProgram(argv, sStdin);
}

std::string CSimMachine::CheckedPath(const std::string& sRelPath) const
{
    // The added slashes let one search find ".." as a whole part anywhere: "a/.." becomes "/a/../"
    // and is refused, while "a..b" passes.
    std::string sSlashed = "/" + sRelPath + "/";
    if (sRelPath.empty() || sRelPath[0] == '/' || sSlashed.find("/../") != std::string::npos)
        Abort("'" + sRelPath + "' is not a path inside the machine");
    return m_sRoot + "/" + sRelPath;
}

std::string CSimMachine::ReadFile(const std::string& sRelPath) const
{
    return ReadWholeFile(CheckedPath(sRelPath));
}

void CSimMachine::WriteFile(const std::string& sRelPath, const std::string& sData) const
{
    std::string sPath = CheckedPath(sRelPath);
    // Makes each parent folder in turn, starting after the root: "var/log/x" makes var, then
    // var/log. No slash follows x, so it is left to WriteText.
    for (size_t nSlash = sPath.find('/', m_sRoot.size() + 1); nSlash != std::string::npos;
         nSlash = sPath.find('/', nSlash + 1))
    {
        std::string sDir = sPath.substr(0, nSlash);
        // EEXIST is the usual case of a folder made earlier.
        if (mkdir(sDir.c_str(), 0755) != 0 && errno != EEXIST)
            Abort("cannot create " + sDir + ": " + strerror(errno));
    }
    WriteText(sPath, sData);
}

std::vector<unsigned char> CSimMachine::ReadMemory(uint64_t ullAddress, size_t nLength) const
{
    const std::string sPath = m_sRoot + "/physmem";
    int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Abort("cannot open " + sPath + ": " + strerror(errno));
    std::vector<unsigned char> data(nLength);
    ssize_t nRead = pread(fd, data.data(), nLength, static_cast<off_t>(ullAddress));
    close(fd);
    // Cuts the vector to the bytes really read: 16 asked for at 4 bytes before the end gives 4,
    // and an address at or past the end gives none.
    data.resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
    return data;
}

std::string CSimMachine::Journal() const
{
    return ReadFile("journal");
}
