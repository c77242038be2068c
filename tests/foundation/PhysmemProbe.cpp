// Runs inside the simulated server (it opens /dev/mem). Prints what the
// foundation classes read from physical memory:
//   foundation_physmem_probe read ADDRESS COUNT   -> "rc=N" and the bytes in hex
//   foundation_physmem_probe smbios               -> the SMBIOS answers, one per line
#include "DvkSandbox.h"
#include "SMBIOS.h"
#include "System.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc == 4 && strcmp(argv[1], "read") == 0)
    {
        const unsigned long dwAddress = strtoul(argv[2], nullptr, 0);
        const int nCount = atoi(argv[3]);
        // Guard bytes after the asked range show a copy that runs long.
        std::vector<unsigned char> buffer(static_cast<size_t>(nCount) + 16, 0xA5);
        CSystem system;
        const int nResult = system.ReadPhysicalMemory(dwAddress, buffer.data(), nCount);
        printf("rc=%d\n", nResult);
        for (unsigned char byValue : buffer)
            printf("%02x", byValue);
        printf("\n");
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "smbios") == 0)
    {
        CSMBIOS smbios;
        printf("exists=%d\n", smbios.Exists());
        printf("product=%s\n", static_cast<const char*>(smbios.GetProductName()));
        printf("name=%s\n", static_cast<const char*>(smbios.GetROMName()));
        printf("date=%s\n", static_cast<const char*>(smbios.GetROMDate()));
        return 0;
    }
    fprintf(stderr, "usage: foundation_physmem_probe read ADDRESS COUNT | smbios\n");
    return 2;
}
