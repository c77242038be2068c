#include "AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{

// How many temporary names are tried before giving up.
const int MAX_TEMP_NAMES = 100;

// 1 for an errno by which a file system or kernel refuses O_TMPFILE itself (not the
// folder): EOPNOTSUPP from the file system, EISDIR or EINVAL from kernels before it.
int RefusesNameless(int nError)
{
    return nError == EOPNOTSUPP || nError == EISDIR || nError == EINVAL;
}

} // namespace

CAtomicFile::CAtomicFile(const char* szPath, int bNameless)
    : m_sPath(szPath), m_bNameless(bNameless), m_nFolder(-1), m_nFile(-1)
{
    const size_t nSlash = m_sPath.rfind('/');
    m_sFolder = nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : m_sPath.substr(0, nSlash));
    m_sName = nSlash == std::string::npos ? m_sPath : m_sPath.substr(nSlash + 1);
}

CAtomicFile::~CAtomicFile()
{
    Discard();
}

void CAtomicFile::Discard()
{
    if (!m_sTempName.empty() && m_nFolder >= 0)
        unlinkat(m_nFolder, m_sTempName.c_str(), 0);
    m_sTempName.clear();
    if (m_nFile >= 0)
        close(m_nFile);
    if (m_nFolder >= 0)
        close(m_nFolder);
    m_nFile = -1;
    m_nFolder = -1;
}

int CAtomicFile::Create(mode_t nMode, std::string& sWhy)
{
    Discard();
    if (m_sName.empty() || m_sName == "." || m_sName == "..")
    {
        sWhy = m_sPath + ": " + strerror(EISDIR);
        return 0;
    }
    m_nFolder = open(m_sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_nFolder < 0)
    {
        sWhy = "cannot create a file beside " + m_sPath + ": " + strerror(errno);
        return 0;
    }
    if (m_bNameless)
    {
        m_nFile = openat(m_nFolder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, nMode);
        if (m_nFile >= 0)
            return 1;
        if (!RefusesNameless(errno))
        {
            sWhy = "cannot create a file beside " + m_sPath + ": " + strerror(errno);
            Discard();
            return 0;
        }
    }
    // A name no one else uses: made exclusively, never through a link.
    const unsigned long ulSeed = static_cast<unsigned long>(getpid()) * 2654435761ul ^
                                 static_cast<unsigned long>(time(nullptr));
    for (int i = 0; i < MAX_TEMP_NAMES; i++)
    {
        char szSuffix[32];
        snprintf(szSuffix, sizeof(szSuffix), ".%08lx",
                 (ulSeed + static_cast<unsigned long>(i) * 7919ul) & 0xFFFFFFFFul);
        const std::string sTemp = "." + m_sName + szSuffix;
        m_nFile = openat(m_nFolder, sTemp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode);
        if (m_nFile >= 0)
        {
            m_sTempName = sTemp;
            return 1;
        }
        if (errno != EEXIST)
            break;
    }
    sWhy = "cannot create a file beside " + m_sPath + ": " + strerror(errno);
    Discard();
    return 0;
}

int CAtomicFile::LinkNameless(std::string& sWhy)
{
    char szFdPath[64];
    snprintf(szFdPath, sizeof(szFdPath), "/proc/self/fd/%d", m_nFile);
    if (linkat(AT_FDCWD, szFdPath, m_nFolder, m_sName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 1;
    // Without /proc the descriptor itself, which needs CAP_DAC_READ_SEARCH.
    if (errno == ENOENT && linkat(m_nFile, "", m_nFolder, m_sName.c_str(), AT_EMPTY_PATH) == 0)
        return 1;
    sWhy = "cannot create " + m_sPath + ": " + strerror(errno);
    return 0;
}

int CAtomicFile::MoveTemporary(std::string& sWhy)
{
    if (renameat2(m_nFolder, m_sTempName.c_str(), m_nFolder, m_sName.c_str(), RENAME_NOREPLACE) ==
        0)
    {
        m_sTempName.clear();
        return 1;
    }
    // A file system without RENAME_NOREPLACE: a link, which never replaces either.
    if (errno == EINVAL || errno == ENOSYS)
    {
        if (linkat(m_nFolder, m_sTempName.c_str(), m_nFolder, m_sName.c_str(), 0) == 0)
        {
            unlinkat(m_nFolder, m_sTempName.c_str(), 0);
            m_sTempName.clear();
            return 1;
        }
    }
    sWhy = "cannot create " + m_sPath + ": " + strerror(errno);
    return 0;
}

int CAtomicFile::Commit(std::string& sWhy)
{
    if (m_nFile < 0)
    {
        sWhy = m_sPath + ": not created";
        return 0;
    }
    if (fsync(m_nFile) != 0)
    {
        sWhy = "cannot write " + m_sPath + ": " + strerror(errno);
        Discard();
        return 0;
    }
    const int bNamed = m_sTempName.empty() ? LinkNameless(sWhy) : MoveTemporary(sWhy);
    if (!bNamed)
    {
        Discard();
        return 0;
    }
    // A temporary name that someone swapped for another file moved that file instead.
    struct stat stOwn;
    struct stat stNamed;
    if (fstat(m_nFile, &stOwn) != 0 ||
        fstatat(m_nFolder, m_sName.c_str(), &stNamed, AT_SYMLINK_NOFOLLOW) != 0 ||
        stOwn.st_dev != stNamed.st_dev || stOwn.st_ino != stNamed.st_ino)
    {
        sWhy =
            "cannot create " + m_sPath + ": its temporary file was replaced while it was written";
        Discard();
        return 0;
    }
    // The new name is on disk once its folder is.
    // (A file system that cannot flush a folder says EINVAL: nothing more can be done.)
    const int bFlushed = fsync(m_nFolder) == 0 || errno == EINVAL;
    const int nError = errno;
    Discard();
    if (!bFlushed)
    {
        sWhy = "cannot flush the folder " + m_sFolder + ": " + strerror(nError);
        return 0;
    }
    return 1;
}
