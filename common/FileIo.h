// Reading and writing through file descriptors: again after a signal, and on after a
// short count until the whole count is done; and small files read whole, with a limit.
#ifndef DVK_FILEIO_H
#define DVK_FILEIO_H

#include <stddef.h>

#include <string>
#include <vector>

// Reads until nSize bytes are in, the file ends or a read fails: the number of bytes read.
// *pnErrno (when given) is the failed read's errno, 0 when the count or the end of the file
// was reached; errno is left as the failed read set it.
size_t DvkReadAll(int nFd, void* pBuffer, size_t nSize, int* pnErrno = nullptr);
// The same with pread from ullOffset on; the descriptor's own offset stays.
size_t DvkReadAllAt(int nFd, void* pBuffer, size_t nSize, unsigned long long ullOffset,
                    int* pnErrno = nullptr);

// Writes all nSize bytes: 1 when they are written; -1 when a write fails (errno says why);
// 0 when a write moved nothing on, which would loop for ever (errno is then EIO).
int DvkWriteAll(int nFd, const void* pData, size_t nSize);
// The same with pwrite from ullOffset on.
int DvkWriteAllAt(int nFd, const void* pData, size_t nSize, unsigned long long ullOffset);

// How a whole-file read ended.
enum DVK_FILE_READ
{
    DVK_FILE_READ_OK,
    DVK_FILE_NOT_OPENED,  // open failed (errno given)
    DVK_FILE_NOT_REGULAR, // fstat failed or the file is not a regular one
    DVK_FILE_TOO_LARGE,   // larger than the limit
    DVK_FILE_READ_SHORT   // a read failed (errno given) or the file ended early (errno 0)
};

// Reads the regular file szPath of at most ullLimit bytes whole into data, which is emptied
// first and after a short read holds the file's size in bytes, not all of them read.
// nErrno is the errno of a failed open or read, 0 otherwise.
DVK_FILE_READ DvkReadWholeFile(const char* szPath, unsigned long long ullLimit,
                               std::vector<char>& data, int& nErrno);

#endif
