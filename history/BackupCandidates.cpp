// The backup folder's candidates for a restore.
#include "BackupCandidates.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "ContentSha256.h"

// Sorts the entries of one backup folder into candidates, each with the digest of its decoded
// content, and refusals, each with a reason. The folder is opened once and checked through that
// descriptor; then its names are gathered, and DvkSha256OfBackup decodes each regular file of the
// right owner. A fault in one entry only adds a refusal, while a fault of the folder itself gives
// 0 and sWhy.
int DvkListBackupCandidates(const char* szFolder, uid_t nOwner, unsigned long ulSize,
                            std::vector<DVK_BACKUP_CANDIDATE>& candidates,
                            std::vector<DVK_BACKUP_REFUSAL>& refused, std::string& sWhy)
{
    candidates.clear();
    refused.clear();
    sWhy.clear();
    const std::string sFolder = szFolder;
    const int nFolder = open(szFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFolder < 0)
    {
        if (errno == ENOENT)
            return 1;
        // Kept before lstat, which may overwrite errno. With O_DIRECTORY a link can fail as "not a
        // directory", so lstat finds the clearer reason.
        const int nErrno = errno;
        struct stat stLink;
        const bool bLink = lstat(szFolder, &stLink) == 0 && S_ISLNK(stLink.st_mode);
        sWhy = bLink ? "Is a symbolic link" : strerror(nErrno);
        return 0;
    }
    struct stat st;
    if (fstat(nFolder, &st) != 0)
        sWhy = strerror(errno);
    else if (st.st_uid != nOwner)
        sWhy = "Not owned by root";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        sWhy = "Writable by group or others";
    if (!sWhy.empty())
    {
        close(nFolder);
        return 0;
    }
    DIR* pDir = fdopendir(nFolder);
    if (pDir == nullptr)
    {
        sWhy = strerror(errno);
        // A failed fdopendir leaves the descriptor with the caller; after a success closedir
        // closes it.
        close(nFolder);
        return 0;
    }
    std::set<std::string> names;
    for (;;)
    {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        struct dirent* pEntry = readdir(pDir);
        if (pEntry == nullptr)
            break;
        if (pEntry->d_name[0] != '.')
            names.insert(pEntry->d_name);
    }
    // Saved because the calls in the loop below may change errno; it decides the result after
    // closedir.
    const int nErrno = errno;
    for (const std::string& sName : names)
    {
        const std::string sPath = sFolder + "/" + sName;
        struct stat stEntry;
        if (fstatat(dirfd(pDir), sName.c_str(), &stEntry, AT_SYMLINK_NOFOLLOW) != 0)
            refused.push_back({sPath, strerror(errno)});
        else if (!S_ISREG(stEntry.st_mode))
            refused.push_back(
                {sPath, S_ISLNK(stEntry.st_mode) ? "Is a symbolic link" : "Not a regular file"});
        else if (stEntry.st_uid != nOwner)
            refused.push_back({sPath, "Not owned by root"});
        else
        {
            DVK_BACKUP_CANDIDATE candidate;
            candidate.sPath = sPath;
            CStr sFault;
            if (DvkSha256OfBackup(sPath.c_str(), ulSize, candidate.sSha256, sFault))
                candidates.push_back(candidate);
            else
                refused.push_back({sPath, static_cast<const char*>(sFault)});
        }
    }
    closedir(pDir);
    if (nErrno != 0)
    {
        sWhy = strerror(nErrno);
        return 0;
    }
    return 1;
}
