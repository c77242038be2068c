#include "DvkSandbox.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

void DvkRequireSandbox()
{
    // Inside a simulated server /dev/mem is the machine's physmem, a regular file; on a
    // real machine it is a character device (or absent) and must never be touched.
    struct stat st;
    if (stat("/dev/mem", &st) != 0 || !S_ISREG(st.st_mode))
    {
        fprintf(stderr, "DvkRequireSandbox: /dev/mem is not a regular file: this is not a "
                        "simulated server; run me with dvksim run\n");
        abort();
    }
    if (stat("/dvksim/journal", &st) != 0)
    {
        fprintf(stderr, "DvkRequireSandbox: /dvksim/journal is missing: this is not a "
                        "simulated server; run me with dvksim run\n");
        abort();
    }
}

std::string DvkBinDir()
{
    return DVK_BIN_DIR;
}

std::string DvkLibDir()
{
    return DVK_LIB_DIR;
}
