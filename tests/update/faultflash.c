/* libdvkupdatefaultflash: a flash driver for the update scenarios. It hands every call
 * to the simulated server's flash driver, libdvksimflash.so, and adds two faults that the
 * emulated chip does not offer, read from the machine's faults file (key=value lines;
 * the simulated flash passes these keys over):
 *
 *   update.erase_fails_first=ADDR:N  the first N erases of the sector holding ADDR fail
 *                                    with status 2 and leave it untouched; counted across
 *                                    processes in /dvksim/update-erase-count
 *   update.silent_stuck_bit=ADDR:BIT once the sector holding ADDR is programmed, bit BIT
 *                                    of the byte at ADDR reads 1 while the call still
 *                                    reports success: a cell that data polling, which
 *                                    watches DQ7 only, passes as written
 *   update.pause_before_program=ADDR before the first programming of the sector holding
 *                                    ADDR: creates /dvksim/paused and waits until
 *                                    /dvksim/resume exists (at most a minute), so that a
 *                                    test acts at that moment of the flash; no pause once
 *                                    /dvksim/resume exists
 *
 * An injected erase failure is journalled like the simulated flash's own calls, with
 * " fault KEY" after it. Like the simulated flash, it does nothing (status 1) unless
 * /dev/mem is a regular file, which holds only inside the sandbox. */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flashdriver.h"

#define FAULTS_FILE "/dvksim/faults"
#define JOURNAL_FILE "/dvksim/journal"
#define ERASE_COUNT_FILE "/dvksim/update-erase-count"
#define PHYSMEM_DEVICE "/dev/mem"
#define PAUSED_FILE "/dvksim/paused"
#define RESUME_FILE "/dvksim/resume"

typedef struct
{
    int bEraseFails;
    unsigned long ulEraseAddress;
    unsigned long ulEraseCount;
    int bStuck;
    unsigned long ulStuckAddress;
    unsigned long ulStuckBit;
    int bPause;
    unsigned long ulPauseAddress;
} UPDATE_FAULTS;

static int InsideSimulatedServer(void)
{
    struct stat info;
    return stat(PHYSMEM_DEVICE, &info) == 0 && S_ISREG(info.st_mode);
}

/* "ADDR:N" with numbers in decimal or 0x hexadecimal. */
static int ParsePair(const char* szValue, unsigned long* pFirst, unsigned long* pSecond)
{
    char* pEnd = NULL;
    *pFirst = strtoul(szValue, &pEnd, 0);
    if (pEnd == szValue || *pEnd != ':')
        return 0;
    const char* szSecond = pEnd + 1;
    *pSecond = strtoul(szSecond, &pEnd, 0);
    return pEnd != szSecond && (*pEnd == '\0' || *pEnd == '\n' || *pEnd == ' ');
}

static void LoadFaults(UPDATE_FAULTS* pFaults)
{
    memset(pFaults, 0, sizeof(*pFaults));
    FILE* pFile = fopen(FAULTS_FILE, "r");
    if (pFile == NULL)
        return;
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), pFile) != NULL)
    {
        static const char ERASE_KEY[] = "update.erase_fails_first=";
        static const char STUCK_KEY[] = "update.silent_stuck_bit=";
        static const char PAUSE_KEY[] = "update.pause_before_program=";
        if (strncmp(szLine, ERASE_KEY, sizeof(ERASE_KEY) - 1) == 0)
            pFaults->bEraseFails = ParsePair(szLine + sizeof(ERASE_KEY) - 1,
                                             &pFaults->ulEraseAddress, &pFaults->ulEraseCount);
        else if (strncmp(szLine, STUCK_KEY, sizeof(STUCK_KEY) - 1) == 0)
            pFaults->bStuck = ParsePair(szLine + sizeof(STUCK_KEY) - 1, &pFaults->ulStuckAddress,
                                        &pFaults->ulStuckBit) &&
                              pFaults->ulStuckBit < 8;
        else if (strncmp(szLine, PAUSE_KEY, sizeof(PAUSE_KEY) - 1) == 0)
        {
            char* pEnd = NULL;
            pFaults->ulPauseAddress = strtoul(szLine + sizeof(PAUSE_KEY) - 1, &pEnd, 0);
            pFaults->bPause = pEnd != szLine + sizeof(PAUSE_KEY) - 1;
        }
    }
    fclose(pFile);
}

static int HoldsAddress(const ROM_UPDATE_INFO* pROMInfo, unsigned long ulAddress)
{
    return ulAddress >= pROMInfo->address && ulAddress - pROMInfo->address < pROMInfo->length;
}

/* The number of erases of the faulty sector made so far, this one included. */
static unsigned long CountErase(void)
{
    unsigned long ulCount = 0;
    FILE* pFile = fopen(ERASE_COUNT_FILE, "r");
    if (pFile != NULL)
    {
        if (fscanf(pFile, "%lu", &ulCount) != 1)
            ulCount = 0;
        fclose(pFile);
    }
    ++ulCount;
    pFile = fopen(ERASE_COUNT_FILE, "w");
    if (pFile != NULL)
    {
        fprintf(pFile, "%lu\n", ulCount);
        fclose(pFile);
    }
    return ulCount;
}

static void Journal(const char* szOperation, const ROM_UPDATE_INFO* pROMInfo, const char* szKey)
{
    FILE* pFile = fopen(JOURNAL_FILE, "a");
    if (pFile == NULL)
        return;
    fprintf(pFile, "flash %s 0x%08x status %u fault %s\n", szOperation, pROMInfo->address,
            pROMInfo->status, szKey);
    fclose(pFile);
}

/* Marks the pause and waits, polling every millisecond, until the test resumes. */
static void Pause(void)
{
    if (access(RESUME_FILE, F_OK) == 0)
        return;
    int nFd = open(PAUSED_FILE, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (nFd >= 0)
        close(nFd);
    for (int i = 0; i < 60000 && access(RESUME_FILE, F_OK) != 0; i++)
        usleep(1000);
}

/* Calls the simulated flash driver's export of that name. */
static void Forward(const char* szExport, PROM_UPDATE_INFO pROMInfo)
{
    void* hLibrary = dlopen("libdvksimflash.so", RTLD_LAZY | RTLD_LOCAL);
    if (hLibrary == NULL)
    {
        pROMInfo->status = FLASH_STATUS_NOT_STARTED;
        return;
    }
    PFNSECTOROPERATION pfn = (PFNSECTOROPERATION)dlsym(hLibrary, szExport);
    if (pfn != NULL)
        pfn(pROMInfo);
    else
        pROMInfo->status = FLASH_STATUS_NOT_STARTED;
    dlclose(hLibrary);
}

/* Sets the stuck bit in the machine's physical memory. */
static void ForceStuckBit(unsigned long ulAddress, unsigned long ulBit)
{
    int nFd = open(PHYSMEM_DEVICE, O_RDWR | O_CLOEXEC);
    if (nFd < 0)
        return;
    unsigned char byCell = 0;
    if (pread(nFd, &byCell, 1, (off_t)ulAddress) == 1)
    {
        byCell = (unsigned char)(byCell | (1u << ulBit));
        if (pwrite(nFd, &byCell, 1, (off_t)ulAddress) != 1)
        {
            /* the cell keeps its value; the scenario then sees no fault */
        }
    }
    close(nFd);
}

void EraseSector(PROM_UPDATE_INFO pROMInfo)
{
    if (pROMInfo == NULL)
        return;
    if (!InsideSimulatedServer())
    {
        pROMInfo->status = FLASH_STATUS_NOT_STARTED;
        return;
    }
    UPDATE_FAULTS faults;
    LoadFaults(&faults);
    if (faults.bEraseFails && HoldsAddress(pROMInfo, faults.ulEraseAddress) &&
        CountErase() <= faults.ulEraseCount)
    {
        pROMInfo->status = FLASH_STATUS_ERASING;
        Journal("erase", pROMInfo, "update.erase_fails_first");
        return;
    }
    Forward("EraseSector", pROMInfo);
}

void ProgramSector(PROM_UPDATE_INFO pROMInfo)
{
    if (pROMInfo == NULL)
        return;
    if (!InsideSimulatedServer())
    {
        pROMInfo->status = FLASH_STATUS_NOT_STARTED;
        return;
    }
    UPDATE_FAULTS faults;
    LoadFaults(&faults);
    if (faults.bPause && HoldsAddress(pROMInfo, faults.ulPauseAddress))
        Pause();
    Forward("ProgramSector", pROMInfo);
    if (pROMInfo->status == FLASH_STATUS_DONE && faults.bStuck &&
        HoldsAddress(pROMInfo, faults.ulStuckAddress))
        ForceStuckBit(faults.ulStuckAddress, faults.ulStuckBit);
}
