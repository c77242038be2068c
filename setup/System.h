// CSystem: copies of physical memory through the Linux memory device /dev/mem.
// It keeps no state; create one on the stack wherever physical memory is read.
#ifndef DVK_SYSTEM_H
#define DVK_SYSTEM_H

// Physical memory that a 32-bit address reaches: a range must end at or below 4 GiB.
#define DVK_PHYSICAL_LIMIT 0x100000000ULL

class CSystem
{
public:
    // Copies nBufSize bytes of physical memory starting at dwAddress into
    // pBuffer. 1 on success; 0 when /dev/mem cannot be opened, the range
    // runs past 4 GiB or past the end of the device file, or it cannot be
    // mapped (pBuffer is then not written).
    int ReadPhysicalMemory(unsigned long dwAddress, unsigned char* pBuffer, int nBufSize);
};

// ReadPhysicalMemory over the memory device szDevice (a regular file stands for physical
// memory from offset 0 to its end); the same checks and results.
int DvkReadPhysicalDevice(const char* szDevice, unsigned long dwAddress, unsigned char* pBuffer,
                          int nBufSize);

#endif
