#include "UpdateLock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace
{

const char MSG_UPDATE_IN_PROGRESS[] = "Another system firmware update is in progress.";

// The owner's name in a refusal: "root" or "user N".
std::string OwnerName(uid_t uid)
{
    return uid == 0 ? std::string("root") : "user " + std::to_string(uid);
}

} // namespace

CUpdateLock::CUpdateLock(const char* szPath, uid_t uidOwner)
    : m_sPath(szPath), m_uidOwner(uidOwner), m_nFile(-1)
{
}

CUpdateLock::~CUpdateLock()
{
    Release();
}

int CUpdateLock::CheckFolder()
{
    const std::string sPath = static_cast<const char*>(m_sPath);
    const size_t nSlash = sPath.rfind('/');
    const std::string sFolder =
        nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : sPath.substr(0, nSlash));
    struct stat st;
    if (stat(sFolder.c_str(), &st) != 0)
    {
        const int nError = errno;
        m_sMessage.Format("The update lock %s could not be opened: %s.",
                          static_cast<const char*>(m_sPath), strerror(nError));
        return 0;
    }
    // Whoever may create or remove names in the folder could take the lock
    // first or remove it under a running update.
    if (!S_ISDIR(st.st_mode) || st.st_uid != m_uidOwner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        m_sMessage.Format("The update lock %s is refused: its folder %s is not a folder that "
                          "only %s may write.",
                          static_cast<const char*>(m_sPath), sFolder.c_str(),
                          OwnerName(m_uidOwner).c_str());
        return 0;
    }
    return 1;
}

int CUpdateLock::CheckFile(int nFile)
{
    struct stat st;
    if (fstat(nFile, &st) != 0)
    {
        const int nError = errno;
        m_sMessage.Format("The update lock %s could not be opened: %s.",
                          static_cast<const char*>(m_sPath), strerror(nError));
        return 0;
    }
    const char* szPath = m_sPath;
    if (!S_ISREG(st.st_mode))
        m_sMessage.Format("The update lock %s is refused: it is not a regular file.", szPath);
    else if (st.st_uid != m_uidOwner)
        m_sMessage.Format("The update lock %s is refused: it is owned by %s, not by %s.", szPath,
                          OwnerName(st.st_uid).c_str(), OwnerName(m_uidOwner).c_str());
    else if (st.st_nlink != 1)
        m_sMessage.Format("The update lock %s is refused: it has %lu links, not one.", szPath,
                          static_cast<unsigned long>(st.st_nlink));
    // Anyone who can open it can flock it and hold every update back.
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        m_sMessage.Format("The update lock %s is refused: group or others may open it (mode "
                          "%04o).",
                          szPath, static_cast<unsigned>(st.st_mode & 07777));
    else
        return 1;
    return 0;
}

int CUpdateLock::Acquire()
{
    if (m_nFile >= 0)
        return 1;
    m_sMessage.Empty();
    if (!CheckFolder())
        return 0;
    for (int nAttempt = 0; nAttempt < MAX_ATTEMPTS; nAttempt++)
    {
        // Never through a symlink (a planted link could make root create or lock
        // some other file), never blocking on a FIFO in its place, not inherited
        // by the commands the update starts.
        int nFile =
            open(m_sPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (nFile < 0)
        {
            const int nError = errno;
            if (nError == ELOOP)
                m_sMessage.Format("The update lock %s is refused: it is a symbolic link.",
                                  static_cast<const char*>(m_sPath));
            else
                m_sMessage.Format("The update lock %s could not be opened: %s.",
                                  static_cast<const char*>(m_sPath), strerror(nError));
            return 0;
        }
        if (!CheckFile(nFile))
        {
            close(nFile);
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
        // The lock counts only while the path still names the locked file: a
        // file removed or replaced since the open would let a second update
        // lock the new one beside this.
        struct stat stLocked;
        struct stat stPath;
        if (fstat(nFile, &stLocked) == 0 && lstat(m_sPath, &stPath) == 0 &&
            stLocked.st_dev == stPath.st_dev && stLocked.st_ino == stPath.st_ino &&
            stLocked.st_nlink == 1)
        {
            m_nFile = nFile;
            return 1;
        }
        close(nFile);
    }
    m_sMessage.Format("The update lock %s is refused: it was replaced each time it was taken.",
                      static_cast<const char*>(m_sPath));
    return 0;
}

void CUpdateLock::Release()
{
    if (m_nFile < 0)
        return;
    // Closing the only descriptor of the open file gives the lock up.
    close(m_nFile);
    m_nFile = -1;
}
