// CUpdateLock: one firmware update at a time on this machine. An update holds
// an exclusive lock on /run/dvksetup.lock from before it reads the image until
// after its post-update step; a second update (another dvksetup, or a host
// installer calling Install) does not wait but refuses at once. The lock is
// flock's, so it goes with the process: nothing stale is left behind when the
// holder is killed, and the destructor releases it.
//
// Only root may create, remove or rename a file in /run, so no other user can
// take the lock first, or delete it under a running update to let a second
// one in. The lock file is never reached through a symlink and counts only as
// a regular file of root's alone (one link, no permission for group or
// others) in a folder no one else may write; a file that the path no longer
// names once flock has succeeded (removed or replaced meanwhile) is given up
// and the lock taken again, a few times at most.
#ifndef DVK_UPDATELOCK_H
#define DVK_UPDATELOCK_H

#include <sys/types.h>

#include "Str.h"

#define DVK_UPDATE_LOCK_PATH "/run/dvksetup.lock"

class CUpdateLock
{
public:
    // uidOwner: the owner the lock file and its folder must have (root).
    explicit CUpdateLock(const char* szPath = DVK_UPDATE_LOCK_PATH, uid_t uidOwner = 0);
    ~CUpdateLock();
    CUpdateLock(const CUpdateLock&) = delete;
    CUpdateLock& operator=(const CUpdateLock&) = delete;

    // 1 when this object now holds the lock (or already held it); 0 when
    // another process holds it or the lock file cannot be opened or is not
    // sound, with the reason in GetMessage. Never waits.
    int Acquire();
    // Gives the lock up; nothing happens when it is not held.
    void Release();
    int IsHeld() const { return m_nFile >= 0; }

    // Why the last Acquire refused; empty after one that succeeded.
    CStr GetMessage() const { return m_sMessage; }

    // How many times Acquire takes the lock again when its file was replaced.
    static constexpr int MAX_ATTEMPTS = 3;

private:
    // 1 when the lock file's folder is a folder no one but uidOwner may write.
    int CheckFolder();
    // 1 when the open file nFile may serve as the lock; else 0 with m_sMessage.
    int CheckFile(int nFile);

    CStr m_sPath;
    CStr m_sMessage;
    uid_t m_uidOwner;
    int m_nFile;
};

#endif
