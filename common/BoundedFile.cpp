// Small files read whole, with a bound.
#include "BoundedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "FileIo.h"

int DvkOpenRegularFile(const char* szPath, struct stat& st, int& nErrno, std::string& sWhy)
{
    nErrno = 0;
    // O_NONBLOCK lets the open of a FIFO return at once even when nobody writes to it, and
    // O_NOCTTY keeps a terminal from becoming the controlling one; the S_ISREG check then turns
    // both away.
    int nFd = open(szPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (nFd < 0)
    {
        nErrno = errno;
        sWhy = strerror(nErrno);
        return -1;
    }
    if (fstat(nFd, &st) != 0)
    {
        sWhy = strerror(errno);
        close(nFd);
        return -1;
    }
    if (!S_ISREG(st.st_mode))
    {
        sWhy = "not a regular file";
        close(nFd);
        return -1;
    }
    return nFd;
}

int DvkReadToEnd(int nFd, size_t nMax, std::string& sData, std::string& sWhy)
{
    sData.clear();
    char buffer[4096];
    for (;;)
    {
        int nErrno = 0;
        const size_t nRead = DvkReadAll(nFd, buffer, sizeof(buffer), &nErrno);
        if (nErrno != 0)
        {
            sWhy = strerror(nErrno);
            return 0;
        }
        if (nRead == 0)
            return 1;
        // sData never holds more than nMax bytes, so the subtraction cannot wrap. With nMax 5000,
        // a first block of 4096 leaves room for 904: a second block of 904 passes, one of 905 is
        // refused.
        if (nRead > nMax - sData.size())
        {
            sWhy = "longer than " + std::to_string(nMax) + " bytes";
            return 0;
        }
        sData.append(buffer, nRead);
    }
}
