#include "SimFileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int DvkSimReadWholeFile(const std::string& sPath, unsigned long long ullLimit,
                        std::vector<char>& data, std::string& sWhy)
{
    data.clear();
    int nFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
    {
        sWhy = sPath + ": " + strerror(errno);
        return 0;
    }
    struct stat st;
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(nFd);
        sWhy = sPath + " is not a regular file";
        return 0;
    }
    if (static_cast<unsigned long long>(st.st_size) > ullLimit)
    {
        close(nFd);
        sWhy = sPath + " is larger than " + std::to_string(ullLimit) + " bytes";
        return 0;
    }
    data.resize(static_cast<size_t>(st.st_size));
    size_t nDone = 0;
    while (nDone < data.size())
    {
        ssize_t nRead = read(nFd, data.data() + nDone, data.size() - nDone);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        nDone += static_cast<size_t>(nRead);
    }
    close(nFd);
    if (nDone != data.size())
    {
        sWhy = "cannot read " + sPath;
        return 0;
    }
    return 1;
}
