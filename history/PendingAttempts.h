// Pending attempts of the history: under way, or never finished. An attempt is under way
// while its own process (the same number, start time and boot) holds the update lock; a
// pending attempt of any other process never finished (power loss, kill -9), and the flash
// it left may be partly written.
#ifndef DVK_PENDINGATTEMPTS_H
#define DVK_PENDINGATTEMPTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "HistoryRecord.h"
#include "LockHolder.h"

// Who holds the update lock, and the running boot: what the marking compares with.
struct DVK_LOCK_STATE
{
    int64_t nHolder = DVK_LOCK_FREE; // DvkFindLockHolder's answer
    int64_t nHolderStart = 0;        // the holder's start time (0: unknown)
    std::string sBootId;             // the running boot (empty: unknown)
};

// The lock state now, from the lock file szLockPath and the kernel's tables.
DVK_LOCK_STATE DvkReadLockState(const char* szLockPath, const char* szProcLocks = DVK_PROC_LOCKS);

// 1 when the attempt's process is the lock's holder: its number, and its start time and
// boot where both sides know them.
int DvkIsAttemptInProgress(const DVK_HISTORY_ATTEMPT& attempt, const DVK_LOCK_STATE& lock);

// Sets bInProgress of every pending record (false on completed ones). A lock held by a
// process the lock table does not name leaves the last record in progress when it is pending.
void DvkMarkPendingAttempts(std::vector<DVK_HISTORY_RECORD>& records, const DVK_LOCK_STATE& lock);

// The pending records that never finished (not in progress), oldest first, as indexes.
std::vector<size_t> DvkUnfinishedAttempts(const std::vector<DVK_HISTORY_RECORD>& records);

#endif
