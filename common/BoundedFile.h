// Small files read whole, with a bound: the signature and key files.
#ifndef DVK_BOUNDEDFILE_H
#define DVK_BOUNDEDFILE_H

#include <stddef.h>
#include <sys/stat.h>

#include <string>

// Opens szPath for reading (without waiting on a FIFO) and checks that it is a regular
// file; the descriptor, with st filled, or -1 with sWhy. nErrno is the open's errno, 0 when
// the open succeeded.
int DvkOpenRegularFile(const char* szPath, struct stat& st, int& nErrno, std::string& sWhy);
// Reads nFd from where it stands to its end into sData; 0 with sWhy on a read error or
// when there are more than nMax bytes.
int DvkReadToEnd(int nFd, size_t nMax, std::string& sData, std::string& sWhy);

#endif
