/* The simulated machine's physical memory: a sparse regular file in which the byte at
 * file offset N stands for the byte at physical address N. */
#ifndef DVK_PHYSMEMFILE_H
#define DVK_PHYSMEMFILE_H

#include <cstddef>
#include <string>

class CPhysmemFile
{
public:
    CPhysmemFile();
    ~CPhysmemFile();
    CPhysmemFile(const CPhysmemFile&) = delete;
    CPhysmemFile& operator=(const CPhysmemFile&) = delete;

    // Opens an existing physmem file (never through a symlink). 0 with sWhy on failure.
    int Open(const std::string& sPath, int bWritable, std::string& sWhy);
    void Close();
    unsigned long long Size() const { return m_ullSize; }

    // Each returns 1, or 0 when the range leaves the file or the I/O fails.
    int Write(unsigned long long ullAddress, const void* pData, size_t nLength);
    int Fill(unsigned long long ullAddress, unsigned char byValue, size_t nLength);
    int Read(unsigned long long ullAddress, void* pBuffer, size_t nLength) const;

private:
    int InRange(unsigned long long ullAddress, size_t nLength) const;

    int m_nFd;
    unsigned long long m_ullSize;
};

#endif
