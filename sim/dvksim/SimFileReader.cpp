/*
 * Puts the result code of DvkReadWholeFile into words: 1 when the file was read, otherwise 0 with
 * a reason that names the path.
 */
#include "SimFileReader.h"

#include "FileIo.h"

#include <cstring>

int DvkSimReadWholeFile(const std::string& sPath, unsigned long long ullLimit,
                        std::vector<char>& data, std::string& sWhy)
{
    int nErrno = 0;
    switch (DvkReadWholeFile(sPath.c_str(), ullLimit, data, nErrno))
    {
    case DVK_FILE_READ_OK:
        return 1;
    // Only a failed open takes its reason from nErrno; the other failures have fixed wording.
    case DVK_FILE_NOT_OPENED:
        sWhy = sPath + ": " + strerror(nErrno);
        break;
    case DVK_FILE_NOT_REGULAR:
        sWhy = sPath + " is not a regular file";
        break;
    case DVK_FILE_TOO_LARGE:
        sWhy = sPath + " is larger than " + std::to_string(ullLimit) + " bytes";
        break;
    case DVK_FILE_READ_SHORT:
        sWhy = "cannot read " + sPath;
        break;
    }
    return 0;
}
