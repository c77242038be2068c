// dvksetup --history: the update history, newest first, as text or one JSON object. Reads
// only: whether an update holds the lock is found out from the kernel's lock table, never
// by taking the lock, so an update that starts meanwhile is never refused because of it.
#ifndef DVK_HISTORYCOMMAND_H
#define DVK_HISTORYCOMMAND_H

#include <cstdio>

#include "UpdateHistory.h"
#include "UpdateLock.h"

// Writes the history of szHistoryPath to pOut; a pending attempt is "in progress" while its
// process holds the lock szLockPath and "did not finish" otherwise. 0 when the history was
// read (skipped lines are reported in the output), 1 when it cannot be read (the reason
// also on pErr).
int DvkRunHistory(FILE* pOut, bool bJson, const char* szHistoryPath = DVK_HISTORY_PATH,
                  const char* szLockPath = DVK_UPDATE_LOCK_PATH, FILE* pErr = stderr);

#endif
