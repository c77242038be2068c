/* A flash driver library that lacks ProgramSector. Its EraseSector leaves a
 * line in the simulated server's journal, so a test sees whether it ran. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "flashdriver.h"

void EraseSector(PROM_UPDATE_INFO pROMInfo)
{
    static const char szLine[] = "eraseonly EraseSector\n";
    int fd = open("/dvksim/journal", O_WRONLY | O_APPEND);
    if (fd >= 0)
    {
        if (write(fd, szLine, strlen(szLine)) < 0)
        {
            /* nothing to report to */
        }
        close(fd);
    }
    pROMInfo->status = 0;
}
