// CUpdateLock: one firmware update at a time on this machine. An update holds
// an exclusive lock on /run/lock/dvksetup.lock from before it reads the image
// until after its post-update step; a second update (another dvksetup, or a
// host installer calling Install) does not wait but refuses at once. The lock
// is flock's, so it goes with the process: nothing stale is left behind when
// the holder is killed, and the destructor releases it.
#ifndef DVK_UPDATELOCK_H
#define DVK_UPDATELOCK_H

#include "Str.h"

#define DVK_UPDATE_LOCK_PATH "/run/lock/dvksetup.lock"

class CUpdateLock
{
public:
    explicit CUpdateLock(const char* szPath = DVK_UPDATE_LOCK_PATH);
    ~CUpdateLock();
    CUpdateLock(const CUpdateLock&) = delete;
    CUpdateLock& operator=(const CUpdateLock&) = delete;

    // 1 when this object now holds the lock (or already held it); 0 when
    // another process holds it or the lock file cannot be opened, with the
    // reason in GetMessage. Never waits.
    int Acquire();
    // Gives the lock up; nothing happens when it is not held.
    void Release();
    int IsHeld() const { return m_nFile >= 0; }

    // Why the last Acquire refused; empty after one that succeeded.
    CStr GetMessage() const { return m_sMessage; }

private:
    CStr m_sPath;
    CStr m_sMessage;
    int m_nFile;
};

#endif
