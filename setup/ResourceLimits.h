// The hard resource limits that an update must not run under. The kernel ends a process
// whose CPU time reaches its hard CPU-time limit with SIGKILL, which nothing can hold,
// and a hard file-size limit below the backup's size cuts the backup short. The soft
// limits are raised to the hard ones while the update runs (SignalGuard.h); the hard
// ones only root can raise, and only with CAP_SYS_RESOURCE. A limit raised here is not
// put back: lowered under the CPU time already used, it would end the process.
#ifndef DVK_RESOURCELIMITS_H
#define DVK_RESOURCELIMITS_H

#include <stdint.h>

#include "Str.h"

// The largest backup file of a flash of nNumSectors sectors of nSectorLength bytes: one
// chunk per sector, each a 72-byte header and at most the sector's bytes (a sector that
// compression would make longer is stored).
unsigned long long DvkBackupSizeBound(int32_t nNumSectors, int32_t nSectorLength);

// Before the backup: raises a finite hard CPU-time limit, and a hard file-size limit
// below ullBackupBytes, to unlimited (the soft limit with it). 1 when the update may go
// on; 0 with the line that says which limit stops it in sProblem.
int DvkCheckUpdateLimits(unsigned long long ullBackupBytes, CStr& sProblem);

#endif
