#include "SimDriverDir.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Relative to the folder of the dvksim program; set by the build (sim/dvksim/CMakeLists.txt).
const char* const DRIVER_DIRS_FROM_PROGRAM[] = {DVKSIM_DRIVERS_INSTALLED, DVKSIM_DRIVERS_BUILT};
const char* const DRIVER_FILES[] = {"libdvksimflash.so", "libdvksimrom.so"};
// The sandbox's first program, beside the drivers (sim/simwait).
const char* const WAITER_FILE = "dvksim-wait";

int HoldsDrivers(const std::string& sDir)
{
    for (const char* szFile : DRIVER_FILES)
    {
        struct stat st;
        if (stat((sDir + "/" + szFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return 0;
    }
    return 1;
}

} // namespace

int DvkSimFindDriverDir(std::string& sDir)
{
    char szProgram[PATH_MAX];
    if (realpath("/proc/self/exe", szProgram) == nullptr)
        return 0;
    std::string sProgramDir = szProgram;
    sProgramDir.erase(sProgramDir.rfind('/'));
    for (const char* szRelative : DRIVER_DIRS_FROM_PROGRAM)
    {
        char szDir[PATH_MAX];
        if (realpath((sProgramDir + "/" + szRelative).c_str(), szDir) != nullptr &&
            HoldsDrivers(szDir))
        {
            sDir = szDir;
            return 1;
        }
    }
    return 0;
}

void DvkSimOfferDrivers(CSandboxRunner& runner)
{
    std::string sDir;
    if (!DvkSimFindDriverDir(sDir))
        return;
    // /usr is the host's inside the sandbox already; elsewhere (a build tree, a scratch
    // root) the folder is bound read-only at its own place.
    std::string sWhy;
    if (sDir.compare(0, 5, "/usr/") != 0 && !runner.AddReadOnlyBind(sDir, sWhy))
        return;
    runner.AddSetEnv("LD_LIBRARY_PATH=" + sDir, sWhy);
    const std::string sWaiter = sDir + "/" + WAITER_FILE;
    struct stat st;
    if (stat(sWaiter.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(sWaiter.c_str(), X_OK) == 0)
        runner.SetWaiter(sWaiter);
}
