/*
 * Checks that the hard CPU-time and file-size limits of the process leave room for an update, and
 * lifts those that do not. DvkCheckUpdateLimits returns 1 when the update can go on, or 0 with the
 * reason in sProblem. DvkBackupSizeBound works out a byte count of the kind it takes.
 */
#include "ResourceLimits.h"

#include <sys/resource.h>

#include "RomkitFile.h"

namespace
{

const char MSG_CPU_LIMIT[] =
    "The update was not started: a hard CPU-time limit of %llu seconds is set (ulimit -H -t), "
    "and the kernel would end the update when it reached it, leaving the flash partly "
    "written. Run dvksetup without that limit.";
const char MSG_FILE_SIZE_LIMIT[] =
    "The update was not started: a hard file-size limit of %llu bytes is set (ulimit -H -f), "
    "below the %llu bytes that the backup of the flash may need. Run dvksetup without that "
    "limit.";

// Raises nResource to unlimited; 1 when it is.
int RaiseToUnlimited(int nResource)
{
    // Raising a hard limit needs privilege, so setrlimit fails here for an ordinary process.
    const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    return setrlimit(nResource, &unlimited) == 0;
}

} // namespace

unsigned long long DvkBackupSizeBound(int32_t nNumSectors, int32_t nSectorLength)
{
    if (nNumSectors <= 0 || nSectorLength <= 0)
        return 0;
    // Counts one header for every sector. The casts widen before multiplying: 8 sectors of 65536
    // bytes give 524288 plus eight headers.
    return static_cast<unsigned long long>(nNumSectors) *
           (sizeof(ROM_HEADER) + static_cast<unsigned long long>(nSectorLength));
}

int DvkCheckUpdateLimits(unsigned long long ullBackupBytes, CStr& sProblem)
{
    sProblem.Empty();
    struct rlimit cpu;
    if (getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_max != RLIM_INFINITY &&
        !RaiseToUnlimited(RLIMIT_CPU))
    {
        sProblem.Format(MSG_CPU_LIMIT, static_cast<unsigned long long>(cpu.rlim_max));
        return 0;
    }
    struct rlimit size;
    // A limit equal to or above ullBackupBytes is left as it is; only a lower one is raised.
    if (getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_max != RLIM_INFINITY &&
        size.rlim_max < ullBackupBytes && !RaiseToUnlimited(RLIMIT_FSIZE))
    {
        sProblem.Format(MSG_FILE_SIZE_LIMIT, static_cast<unsigned long long>(size.rlim_max),
                        ullBackupBytes);
        return 0;
    }
    return 1;
}
