/*
 * Carries one output file from Open through Write to Commit, with the descriptor and the temporary
 * name as the shared state. Discard releases whichever of the two is still held, so it can run at
 * any stage and more than once. Commit gives up both, which leaves the destructor nothing to
 * remove. A failed Write keeps the temporary file until the next Open or the destructor discards
 * it.
 */
#include "OutputFile.h"

#include "FileIo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

COutputFile::COutputFile() : m_nFile(-1) {}

COutputFile::~COutputFile()
{
    Discard();
}

void COutputFile::Discard()
{
    if (m_nFile >= 0)
        close(m_nFile);
    m_nFile = -1;
    if (!m_sTemp.empty())
        unlink(m_sTemp.c_str());
    m_sTemp.clear();
}

int COutputFile::Open(const std::string& sPath, std::string& sError)
{
    Discard();
    m_sPath = sPath;
    std::vector<char> name(sPath.begin(), sPath.end());
    const char szSuffix[] = ".tmp-XXXXXX";
    // sizeof counts the terminating zero, which mkostemp needs; it replaces the six X characters
    // in this writable copy.
    name.insert(name.end(), szSuffix, szSuffix + sizeof(szSuffix));
    int nFile = mkostemp(name.data(), O_CLOEXEC);
    if (nFile < 0)
    {
        sError = "cannot create '" + sPath + "': " + strerror(errno);
        return 0;
    }
    m_nFile = nFile;
    m_sTemp = name.data();
    // mkostemp makes the file 0600; an output file gets the usual mode.
    const mode_t nUmask = umask(022);
    // The umask can be read only by setting it, so the old one is put back at once. A umask of 022
    // gives mode 0644.
    umask(nUmask);
    if (fchmod(m_nFile, 0666 & ~nUmask) != 0)
    {
        sError = "cannot create '" + sPath + "': " + strerror(errno);
        Discard();
        return 0;
    }
    return 1;
}

int COutputFile::Write(const char* pData, unsigned long ulSize, std::string& sError)
{
    const int nWritten = DvkWriteAll(m_nFile, pData, ulSize);
    if (nWritten <= 0)
    {
        sError = "cannot write '" + m_sPath + "'" +
                 (nWritten < 0 ? std::string(": ") + strerror(errno) : std::string());
        return 0;
    }
    return 1;
}

int COutputFile::Commit(std::string& sError)
{
    if (m_nFile < 0)
    {
        sError = "cannot write '" + m_sPath + "'";
        return 0;
    }
    const int nSynced = fsync(m_nFile);
    // Saved because close may overwrite the errno that fsync left.
    const int nErrno = errno;
    const int nClosed = close(m_nFile);
    m_nFile = -1;
    if (nSynced != 0 || nClosed != 0)
    {
        sError = "cannot write '" + m_sPath + "': " + strerror(nSynced != 0 ? nErrno : errno);
        Discard();
        return 0;
    }
    if (rename(m_sTemp.c_str(), m_sPath.c_str()) != 0)
    {
        sError = "cannot write '" + m_sPath + "': " + strerror(errno);
        Discard();
        return 0;
    }
    m_sTemp.clear();
    // The new name is durable once the directory is.
    const size_t nSlash = m_sPath.rfind('/');
    // The slash is kept so that "/rom" gives "/" and not an empty name.
    const std::string sDir = nSlash == std::string::npos ? "." : m_sPath.substr(0, nSlash + 1);
    int nDir = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDir >= 0)
    {
        fsync(nDir);
        close(nDir);
    }
    return 1;
}
