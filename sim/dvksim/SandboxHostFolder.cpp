#include "SandboxHostFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

int IsSameOrBelow(const std::string& sPath, const std::string& sTop)
{
    return sPath == sTop || (sPath.size() > sTop.size() &&
                             sPath.compare(0, sTop.size(), sTop) == 0 && sPath[sTop.size()] == '/');
}

} // namespace

int CSandboxHostFolder::AddTo(std::vector<std::string>& args, std::string& sWhy) const
{
    // The folder's real place: /lib is a symlink to /usr/lib on a merged system.
    char szReal[PATH_MAX];
    if (realpath(m_sPath.c_str(), szReal) == nullptr)
    {
        sWhy = "cannot examine the host's " + m_sPath + ": " + strerror(errno);
        return 0;
    }
    const std::string sHostReal = szReal;
    const int bUnderUsr = IsSameOrBelow(sHostReal, "/usr");
    // The entries and whether each is a symlink, from the listing itself where the file
    // system tells (no look at each entry).
    std::vector<std::pair<std::string, int>> entries;
    DIR* pDir = opendir(szReal);
    if (pDir == nullptr)
    {
        sWhy = "cannot read the host's " + m_sPath + ": " + strerror(errno);
        return 0;
    }
    while (struct dirent* pEntry = readdir(pDir))
    {
        const std::string sEntry = pEntry->d_name;
        if (sEntry == "." || sEntry == ".." || sEntry == HOST_LINK_DIR ||
            std::find(m_excluded.begin(), m_excluded.end(), sEntry) != m_excluded.end())
            continue;
        int bLink = pEntry->d_type == DT_LNK;
        if (pEntry->d_type == DT_UNKNOWN)
        {
            struct stat st;
            if (lstat((sHostReal + "/" + sEntry).c_str(), &st) != 0)
                continue; // gone since the listing
            bLink = S_ISLNK(st.st_mode);
        }
        entries.emplace_back(sEntry, bLink);
    }
    closedir(pDir);
    std::sort(entries.begin(), entries.end());

    const std::string sHostLink = m_sPath + "/" + HOST_LINK_DIR;
    args.insert(args.end(), {m_bReadOnly ? "--tmpfs" : "--dir", m_sPath});
    if (!bUnderUsr)
    {
        args.insert(args.end(), {"--ro-bind", sHostReal, sHostLink});
        // The host's own copy of an entry the machine owns stays out of sight there too
        // (the host's /etc/dvksetup, say): an empty folder or file over it.
        for (const std::string& sEntry : m_excluded)
        {
            struct stat st;
            if (lstat((sHostReal + "/" + sEntry).c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode))
                args.insert(args.end(), {"--tmpfs", sHostLink + "/" + sEntry});
            else
                args.insert(args.end(), {"--dev-bind", "/dev/null", sHostLink + "/" + sEntry});
        }
    }
    for (const auto& entry : entries)
    {
        const std::string sHostEntry = sHostReal + "/" + entry.first;
        std::string sTarget;
        if (entry.second)
        {
            char szTarget[PATH_MAX];
            const ssize_t nLength = readlink(sHostEntry.c_str(), szTarget, sizeof(szTarget) - 1);
            if (nLength <= 0)
                continue;
            sTarget.assign(szTarget, static_cast<size_t>(nLength));
        }
        else
        {
            sTarget = bUnderUsr ? sHostEntry : std::string(HOST_LINK_DIR) + "/" + entry.first;
        }
        args.insert(args.end(), {"--symlink", sTarget, m_sPath + "/" + entry.first});
    }
    for (const std::string& sDir : m_mountPoints)
        args.insert(args.end(), {"--dir", m_sPath + "/" + sDir});
    if (m_bReadOnly)
        args.insert(args.end(), {"--remount-ro", m_sPath});
    return 1;
}
