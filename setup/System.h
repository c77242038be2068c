// CSystem: copies of physical memory through the Linux memory device /dev/mem.
// It keeps no state; create one on the stack wherever physical memory is read.
#ifndef DVK_SYSTEM_H
#define DVK_SYSTEM_H

class CSystem
{
public:
    // Copies nBufSize bytes of physical memory starting at dwAddress into
    // pBuffer. 1 on success; 0 when /dev/mem cannot be opened or the range
    // cannot be mapped (pBuffer is then not written).
    int ReadPhysicalMemory(unsigned long dwAddress, unsigned char* pBuffer, int nBufSize);
};

#endif
