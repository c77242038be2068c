/*
 * Gives bounds-checked access to one regular file through a descriptor that the object owns. Open
 * records the size once, and Read, Write and Fill check their range against it before any I/O.
 * They therefore fail before a successful Open and after Close.
 */
#include "PhysmemFile.h"

#include "FileIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CPhysmemFile::CPhysmemFile() : m_nFd(-1), m_ullSize(0) {}

CPhysmemFile::~CPhysmemFile()
{
    Close();
}

int CPhysmemFile::Open(const std::string& sPath, int bWritable, std::string& sWhy)
{
    // A failed reopen leaves the object closed, not on the previous file.
    Close();
    int nFd = open(sPath.c_str(), (bWritable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0)
    {
        sWhy = "cannot open " + sPath + ": " + strerror(errno);
        return 0;
    }
    struct stat st;
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(nFd);
        sWhy = sPath + " is not a regular file";
        return 0;
    }
    m_nFd = nFd;
    m_ullSize = static_cast<unsigned long long>(st.st_size);
    return 1;
}

void CPhysmemFile::Close()
{
    if (m_nFd >= 0)
        close(m_nFd);
    // Resetting lets the destructor run after an explicit Close without closing the descriptor
    // twice.
    m_nFd = -1;
    m_ullSize = 0;
}

int CPhysmemFile::InRange(unsigned long long ullAddress, size_t nLength) const
{
    // Subtracting avoids overflow in address plus length: with size 4096, address 4090 takes 6
    // bytes but not 7.
    return m_nFd >= 0 && ullAddress <= m_ullSize && nLength <= m_ullSize - ullAddress;
}

int CPhysmemFile::Write(unsigned long long ullAddress, const void* pData, size_t nLength)
{
    if (!InRange(ullAddress, nLength))
        return 0;
    return DvkWriteAllAt(m_nFd, pData, nLength, ullAddress) > 0 ? 1 : 0;
}

int CPhysmemFile::Fill(unsigned long long ullAddress, unsigned char byValue, size_t nLength)
{
    if (!InRange(ullAddress, nLength))
        return 0;
    // 70000 bytes go out as 65536 and 4464; a later failure leaves earlier parts written.
    std::vector<unsigned char> block(nLength < 65536 ? nLength : 65536, byValue);
    while (nLength > 0)
    {
        size_t nPart = nLength < block.size() ? nLength : block.size();
        if (!Write(ullAddress, block.data(), nPart))
            return 0;
        ullAddress += nPart;
        nLength -= nPart;
    }
    return 1;
}

int CPhysmemFile::Read(unsigned long long ullAddress, void* pBuffer, size_t nLength) const
{
    if (!InRange(ullAddress, nLength))
        return 0;
    return DvkReadAllAt(m_nFd, pBuffer, nLength, ullAddress) == nLength ? 1 : 0;
}
