// The trusted signing keys in /etc/dvksetup/trusted.d.
#include "TrustedKeys.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BoundedFile.h"

namespace
{

int SelectKeyFile(const struct dirent* pEntry)
{
    return CTrustedKeys::IsKeyFileName(pEntry->d_name);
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

CTrustedKeys::CTrustedKeys() : m_bConfigured(0) {}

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
    const std::string sDirectory = szDirectory;

    struct stat stFolder;
    if (stat(szDirectory, &stFolder) != 0)
    {
        if (errno == ENOENT)
            return;
        m_bConfigured = 1;
        m_sFolderProblem = sDirectory + ": " + strerror(errno);
        return;
    }
    struct dirent** ppEntries = nullptr;
    int nEntries = scandir(szDirectory, &ppEntries, SelectKeyFile, alphasort);
    if (nEntries < 0)
    {
        m_bConfigured = 1;
        m_sFolderProblem = sDirectory + ": " + strerror(errno);
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < nEntries; i++)
    {
        names.push_back(ppEntries[i]->d_name);
        free(ppEntries[i]);
    }
    free(ppEntries);
    if (names.empty())
        return;
    m_bConfigured = 1;

    const std::string sFolderProblem = OwnershipProblem(stFolder, uidOwner, "its folder");
    for (const std::string& sName : names)
    {
        const std::string sPath = sDirectory + "/" + sName;
        if (!sFolderProblem.empty())
        {
            m_ignored.push_back({sPath, sFolderProblem});
            continue;
        }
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
    if (!m_sFolderProblem.empty())
        lines.push_back("The trusted keys cannot be read: " + m_sFolderProblem);
    for (const IGNORED_KEY& ignored : m_ignored)
        lines.push_back("Trusted key file " + ignored.sFile + " ignored: " + ignored.sWhy);
    return lines;
}
