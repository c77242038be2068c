#include "UpdateLock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{

const char MSG_UPDATE_IN_PROGRESS[] = "Another system firmware update is in progress.";

} // namespace

CUpdateLock::CUpdateLock(const char* szPath) : m_sPath(szPath), m_nFile(-1) {}

CUpdateLock::~CUpdateLock()
{
    Release();
}

int CUpdateLock::Acquire()
{
    if (m_nFile >= 0)
        return 1;
    m_sMessage.Empty();
    // Never through a symlink (a planted link could make root create or lock
    // some other file); not inherited by the commands the update starts.
    int nFile = open(m_sPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFile < 0)
    {
        const int nError = errno;
        m_sMessage.Format("The update lock %s could not be opened: %s.",
                          static_cast<const char*>(m_sPath), strerror(nError));
        return 0;
    }
    int nResult;
    do
        nResult = flock(nFile, LOCK_EX | LOCK_NB);
    while (nResult != 0 && errno == EINTR);
    if (nResult != 0)
    {
        const int nError = errno;
        close(nFile);
        if (nError == EWOULDBLOCK)
            m_sMessage = MSG_UPDATE_IN_PROGRESS;
        else
            m_sMessage.Format("The update lock %s could not be taken: %s.",
                              static_cast<const char*>(m_sPath), strerror(nError));
        return 0;
    }
    m_nFile = nFile;
    return 1;
}

void CUpdateLock::Release()
{
    if (m_nFile < 0)
        return;
    // Closing the only descriptor of the open file gives the lock up.
    close(m_nFile);
    m_nFile = -1;
}
