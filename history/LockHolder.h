// Who holds the update lock, found out without taking it: the kernel's table of file locks,
// /proc/locks, names the holder's process and the locked file's device and inode, so a
// reader never makes an update that starts at that moment refuse. And the facts that name
// a process beyond its number (its start time and the boot it runs in), with which an
// attempt's line is told from a later process that got the same number.
#ifndef DVK_LOCKHOLDER_H
#define DVK_LOCKHOLDER_H

#include <cstdint>
#include <string>

#define DVK_PROC_LOCKS "/proc/locks"

// DvkFindLockHolder's answers besides a process number.
#define DVK_LOCK_FREE 0                // nobody holds a lock on the file, or it does not exist
#define DVK_LOCK_TABLE_UNREADABLE (-1) // the lock table cannot be read
#define DVK_LOCK_HOLDER_UNKNOWN (-2)   // held, by no process the table names

// The process (in this process's view) that holds a lock on the file szLockPath: its number,
// or one of the answers above. Waiters (the table's "->" lines) hold nothing. The table shows
// only the locks of processes this process's pid namespace can see: a holder in a separate
// sandbox (another pid namespace) is not seen.
int64_t DvkFindLockHolder(const char* szLockPath, const char* szProcLocks = DVK_PROC_LOCKS);

// The start time of process nPid in clock ticks after boot (field 22 of /proc/PID/stat);
// 0 when it cannot be read.
int64_t DvkProcessStartTime(int64_t nPid);
// The id of the running boot (/proc/sys/kernel/random/boot_id); empty when it cannot be read.
std::string DvkBootId();

#endif
