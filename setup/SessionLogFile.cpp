/*
 * Opens the session log for appending, creating it if needed, and refuses a path that leads to
 * anything but a regular file with a single name. The stream opener looks up the log's group,
 * hands it to the descriptor opener and wraps the descriptor it gets back. The file checks run on
 * the open descriptor, so they judge the very file that will be written.
 */
#include "SessionLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

gid_t DvkSessionLogGroup()
{
    struct group entry;
    struct group* pFound = nullptr;
    std::vector<char> buffer(4096);
    // ERANGE means the entry did not fit: the buffer doubles from 4096 bytes up to 1 MiB, after
    // which the lookup gives up with pFound still null.
    while (getgrnam_r(DVK_LOG_GROUP, &entry, buffer.data(), buffer.size(), &pFound) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    return pFound != nullptr ? pFound->gr_gid : static_cast<gid_t>(-1);
}

int DvkOpenSessionLogFile(const char* szPath, gid_t gidGroup, std::string& sWhy)
{
    sWhy.clear();
    if (szPath == nullptr)
    {
        sWhy = "no log file named";
        return -1;
    }
    const int nFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // O_EXCL tells a new file from an old one, so only a file made here has its group and mode
    // set.
    int fd = open(szPath, nFlags | O_CREAT | O_EXCL, DVK_LOG_MODE);
    if (fd >= 0)
    {
        // Created now: the umask may have taken bits off, or left others' on. The group
        // first, so that no line is written while the file is another group's.
        if (gidGroup != static_cast<gid_t>(-1) &&
            fchown(fd, static_cast<uid_t>(-1), gidGroup) != 0 && errno != EPERM)
        {
            sWhy = std::string("its group cannot be set: ") + strerror(errno);
            close(fd);
            return -1;
        }
        if (fchmod(fd, DVK_LOG_MODE) != 0)
        {
            sWhy = std::string("its mode cannot be set: ") + strerror(errno);
            close(fd);
            return -1;
        }
    }
    else if (errno == EEXIST)
        fd = open(szPath, nFlags);
    if (fd < 0)
    {
        sWhy = errno == ELOOP ? "it is a symbolic link" : strerror(errno);
        return -1;
    }
    struct stat st;
    // O_NONBLOCK was needed only so that opening a FIFO could not wait; setting the flags without
    // it returns a regular file to ordinary writes.
    if (fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && st.st_nlink == 1 && fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0))
        sWhy = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        sWhy = "it is not a regular file";
    else if (st.st_nlink != 1)
        sWhy =
            "it has " + std::to_string(static_cast<unsigned long>(st.st_nlink)) + " links, not one";
    if (!sWhy.empty())
    {
        close(fd);
        return -1;
    }
    return fd;
}

FILE* DvkOpenSessionLog(const char* szPath, std::string& sWhy)
{
    const int fd = DvkOpenSessionLogFile(szPath, DvkSessionLogGroup(), sWhy);
    if (fd < 0)
        return nullptr;
    FILE* fp = fdopen(fd, "a");
    if (fp == nullptr)
    {
        sWhy = strerror(errno);
        close(fd);
    }
    return fp;
}
