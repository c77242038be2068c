// The trusted signing keys in /etc/dvksetup/trusted.d.
#include "TrustedKeys.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "BoundedFile.h"

namespace
{

// The key file names in the open folder nFolder (which it closes), in byte order; 0 with
// errno when it cannot be read.
int ListKeyFiles(int nFolder, std::vector<std::string>& names)
{
    DIR* pDir = fdopendir(nFolder);
    if (pDir == nullptr)
    {
        const int nError = errno;
        close(nFolder);
        errno = nError;
        return 0;
    }
    errno = 0;
    while (const struct dirent* pEntry = readdir(pDir))
    {
        if (CTrustedKeys::IsKeyFileName(pEntry->d_name))
            names.push_back(pEntry->d_name);
        errno = 0;
    }
    const int nError = errno;
    closedir(pDir);
    errno = nError;
    std::sort(names.begin(), names.end());
    return nError == 0 ? 1 : 0;
}

// "" when st is owned by uidOwner and not writable by group or others; else why not.
std::string OwnershipProblem(const struct stat& st, uid_t uidOwner, const char* szWhat)
{
    if (st.st_uid != uidOwner)
        return std::string(szWhat) + " is not owned by " +
               (uidOwner == 0 ? std::string("root") : "user " + std::to_string(uidOwner));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string(szWhat) + " is writable by group or others";
    return "";
}

} // namespace

CTrustedKeys::CTrustedKeys() : m_bConfigured(0), m_bFolderRefused(0) {}

int CTrustedKeys::IsKeyFileName(const char* szName)
{
    const size_t nLength = strlen(szName);
    const size_t nSuffix = strlen(DVK_TRUSTED_KEY_SUFFIX);
    return szName[0] != '.' && nLength > nSuffix &&
                   strcmp(szName + nLength - nSuffix, DVK_TRUSTED_KEY_SUFFIX) == 0
               ? 1
               : 0;
}

void CTrustedKeys::Load(const char* szDirectory, uid_t uidOwner)
{
    m_bConfigured = 0;
    m_keys.clear();
    m_ignored.clear();
    m_sFolderProblem.clear();
    m_bFolderRefused = 0;
    const std::string sDirectory = szDirectory;

    // Signing is off only when the folder does not exist, or is a real folder of the
    // owner's that holds no key file. Anything else in its place (a link, dangling or
    // not, a plain file, a folder of someone else's or open to others' writes, one that
    // cannot be examined or read) requires a signature that no key can prove.
    struct stat stFolder;
    if (lstat(szDirectory, &stFolder) != 0)
    {
        if (errno == ENOENT)
            return;
        m_bConfigured = 1;
        m_sFolderProblem = sDirectory + ": " + strerror(errno);
        return;
    }
    std::string sRefusal;
    if (S_ISLNK(stFolder.st_mode))
        sRefusal = "it is a symbolic link, not a folder";
    else if (!S_ISDIR(stFolder.st_mode))
        sRefusal = strerror(ENOTDIR);
    else if ((stFolder.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR))
        sRefusal = "its mode does not let its owner read it";
    else
        sRefusal = OwnershipProblem(stFolder, uidOwner, "it");
    if (!sRefusal.empty())
    {
        m_bConfigured = 1;
        m_bFolderRefused = 1;
        m_sFolderProblem = sDirectory + ": " + sRefusal;
        return;
    }
    const int nFolder = open(szDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat stOpened;
    if (nFolder < 0 || fstat(nFolder, &stOpened) != 0 || stOpened.st_dev != stFolder.st_dev ||
        stOpened.st_ino != stFolder.st_ino)
    {
        const int nError = nFolder < 0 ? errno : ESTALE;
        if (nFolder >= 0)
            close(nFolder);
        m_bConfigured = 1;
        m_sFolderProblem = sDirectory + ": " + strerror(nError);
        return;
    }
    std::vector<std::string> names;
    if (!ListKeyFiles(nFolder, names))
    {
        m_bConfigured = 1;
        m_sFolderProblem = sDirectory + ": " + strerror(errno);
        return;
    }
    if (names.empty())
        return;
    m_bConfigured = 1;

    for (const std::string& sName : names)
    {
        const std::string sPath = sDirectory + "/" + sName;
        struct stat st;
        int nErrno = 0;
        std::string sWhy;
        int nFd = DvkOpenRegularFile(sPath.c_str(), st, nErrno, sWhy);
        if (nFd < 0)
        {
            m_ignored.push_back({sPath, sWhy});
            continue;
        }
        sWhy = OwnershipProblem(st, uidOwner, "it");
        std::string sText;
        TRUSTED_KEY trusted;
        trusted.sFile = sPath;
        if (sWhy.empty() && DvkReadToEnd(nFd, MINISIGN_MAX_KEY_FILE, sText, sWhy) &&
            trusted.key.Parse(sText.data(), sText.size(), sWhy))
            m_keys.push_back(trusted);
        else
            m_ignored.push_back({sPath, sWhy});
        close(nFd);
    }
}

std::vector<std::string> CTrustedKeys::GetLogLines() const
{
    std::vector<std::string> lines;
    if (m_bFolderRefused)
        lines.push_back("The trusted keys folder is refused, so is every image: " +
                        m_sFolderProblem);
    else if (!m_sFolderProblem.empty())
        lines.push_back("The trusted keys cannot be read: " + m_sFolderProblem);
    for (const IGNORED_KEY& ignored : m_ignored)
        lines.push_back("Trusted key file " + ignored.sFile + " ignored: " + ignored.sWhy);
    return lines;
}
