// Reading and writing through file descriptors, and small files read whole.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64 // pread and pwrite reach past 2 GiB (a flash window below 4 GiB)
#endif

#include "FileIo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The public calls cast an unsigned 64-bit offset to off_t; a 32-bit off_t would cut it and reach
// the wrong place in the file.
static_assert(sizeof(off_t) >= 8, "file offsets need a 64-bit off_t");

namespace
{

// Reads through pfnRead(nFd, pBytes, nLeft, nOffset) until nSize bytes are in; see
// DvkReadAll.
template <class TRead>
size_t ReadLoop(TRead pfnRead, int nFd, unsigned char* pBytes, size_t nSize, off_t nOffset,
                int* pnErrno)
{
    if (pnErrno != nullptr)
        *pnErrno = 0;
    size_t nDone = 0;
    while (nDone < nSize)
    {
        // Each pass asks only for what is left, placed after what is already in: with nSize 10 and
        // a first read of 4 bytes, the next asks for 6 at nOffset + 4.
        ssize_t nRead = pfnRead(nFd, pBytes + nDone, nSize - nDone, nOffset + off_t(nDone));
        // A read interrupted before it moved any byte is repeated with the same arguments, as
        // nDone has not changed.
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0 && pnErrno != nullptr)
            *pnErrno = errno;
        // Zero is the end of the file. After an error too the bytes already read are counted, so a
        // caller needs *pnErrno to tell the two apart.
        if (nRead <= 0)
            break;
        nDone += size_t(nRead);
    }
    return nDone;
}

// Writes through pfnWrite(nFd, pBytes, nLeft, nOffset) until nSize bytes are out; see
// DvkWriteAll.
template <class TWrite>
int WriteLoop(TWrite pfnWrite, int nFd, const unsigned char* pBytes, size_t nSize, off_t nOffset)
{
    size_t nDone = 0;
    while (nDone < nSize)
    {
        ssize_t nWritten = pfnWrite(nFd, pBytes + nDone, nSize - nDone, nOffset + off_t(nDone));
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten < 0)
            return -1;
        if (nWritten == 0)
        {
            // A write that returns 0 sets no errno, so one is supplied for callers that report it.
            errno = EIO;
            return 0;
        }
        nDone += size_t(nWritten);
    }
    return 1;
}

// Gives read the parameters of pread, so that one loop serves both. The offset is ignored because
// read moves the descriptor's own offset on by itself.
ssize_t ReadHere(int nFd, void* pBuffer, size_t nSize, off_t)
{
    return read(nFd, pBuffer, nSize);
}

// The counterpart for write, in the shape of pwrite.
ssize_t WriteHere(int nFd, const void* pData, size_t nSize, off_t)
{
    return write(nFd, pData, nSize);
}

} // namespace

size_t DvkReadAll(int nFd, void* pBuffer, size_t nSize, int* pnErrno)
{
    return ReadLoop(ReadHere, nFd, static_cast<unsigned char*>(pBuffer), nSize, 0, pnErrno);
}

size_t DvkReadAllAt(int nFd, void* pBuffer, size_t nSize, unsigned long long ullOffset,
                    int* pnErrno)
{
    return ReadLoop(pread, nFd, static_cast<unsigned char*>(pBuffer), nSize, off_t(ullOffset),
                    pnErrno);
}

int DvkWriteAll(int nFd, const void* pData, size_t nSize)
{
    return WriteLoop(WriteHere, nFd, static_cast<const unsigned char*>(pData), nSize, 0);
}

int DvkWriteAllAt(int nFd, const void* pData, size_t nSize, unsigned long long ullOffset)
{
    return WriteLoop(pwrite, nFd, static_cast<const unsigned char*>(pData), nSize,
                     off_t(ullOffset));
}

DVK_FILE_READ DvkReadWholeFile(const char* szPath, unsigned long long ullLimit,
                               std::vector<char>& data, int& nErrno)
{
    data.clear();
    nErrno = 0;
    int nFd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
    {
        nErrno = errno;
        return DVK_FILE_NOT_OPENED;
    }
    struct stat st;
    DVK_FILE_READ nResult = DVK_FILE_READ_OK;
    // st is looked at only when fstat has filled it; the size test below relies on the same order.
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode))
        nResult = DVK_FILE_NOT_REGULAR;
    else if (static_cast<unsigned long long>(st.st_size) > ullLimit)
        nResult = DVK_FILE_TOO_LARGE;
    else
    {
        data.resize(size_t(st.st_size));
        // An empty file asks for 0 bytes, gets 0 and is a success. A file that shrank after fstat
        // gives a smaller count with nErrno 0.
        if (DvkReadAll(nFd, data.data(), data.size(), &nErrno) != data.size())
            nResult = DVK_FILE_READ_SHORT;
    }
    close(nFd);
    return nResult;
}
