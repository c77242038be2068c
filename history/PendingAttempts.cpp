// Pending attempts: in progress while their process holds the update lock.
#include "PendingAttempts.h"

DVK_LOCK_STATE DvkReadLockState(const char* szLockPath, const char* szProcLocks)
{
    DVK_LOCK_STATE lock;
    lock.nHolder = DvkFindLockHolder(szLockPath, szProcLocks);
    if (lock.nHolder > 0)
        lock.nHolderStart = DvkProcessStartTime(lock.nHolder);
    lock.sBootId = DvkBootId();
    return lock;
}

int DvkIsAttemptInProgress(const DVK_HISTORY_ATTEMPT& attempt, const DVK_LOCK_STATE& lock)
{
    if (lock.nHolder <= 0 || attempt.nPid != lock.nHolder)
        return 0;
    // A number is used again after the process ends, and after every boot.
    if (!attempt.sBootId.empty() && !lock.sBootId.empty() && attempt.sBootId != lock.sBootId)
        return 0;
    if (attempt.nPidStart != 0 && lock.nHolderStart != 0 && attempt.nPidStart != lock.nHolderStart)
        return 0;
    return 1;
}

void DvkMarkPendingAttempts(std::vector<DVK_HISTORY_RECORD>& records, const DVK_LOCK_STATE& lock)
{
    for (DVK_HISTORY_RECORD& record : records)
        record.bInProgress = !record.bCompleted && DvkIsAttemptInProgress(record.attempt, lock);
    // Held by a process the table does not name (an open file description's lock): an update
    // runs, and the attempt it wrote, if any, is the last one, since attempts are appended in
    // order.
    if (lock.nHolder == DVK_LOCK_HOLDER_UNKNOWN && !records.empty() && !records.back().bCompleted)
        records.back().bInProgress = true;
}

std::vector<size_t> DvkUnfinishedAttempts(const std::vector<DVK_HISTORY_RECORD>& records)
{
    std::vector<size_t> unfinished;
    for (size_t i = 0; i < records.size(); i++)
        if (!records[i].bCompleted && !records[i].bInProgress)
            unfinished.push_back(i);
    return unfinished;
}
