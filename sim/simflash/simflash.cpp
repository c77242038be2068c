// libdvksimflash: the simulated server's flash driver. It exports the entry points of
// the real driver and runs the same JEDEC algorithm and call frame, over an emulated
// chip whose cells are the machine's physical memory file (bound at /dev/mem inside
// the sandbox) at the sector's address, so flash contents persist in the machine root.
// Fault settings come from the machine's faults file; every call appends one line to
// the machine's journal: "flash erase|program 0xADDRESS status N".
//
// It refuses to run (status 1, nothing touched) unless /dev/mem is a regular file,
// which holds only inside the sandbox.
#include "AlarmTimer.h"
#include "FlashChip.h"
#include "JedecAlgorithm.h"
#include "SectorCall.h"
#include "SimFlashFaults.h"
#include "romupdate.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char FAULTS_FILE[] = "/dvksim/faults";
const char JOURNAL_FILE[] = "/dvksim/journal";

volatile sig_atomic_t g_nAlarmed = 0;

void SimAlarmHandler(int)
{
    g_nAlarmed = 1;
}

bool InsideSimulatedServer()
{
    struct stat info;
    return stat(DVK_PHYSMEM_DEVICE, &info) == 0 && S_ISREG(info.st_mode);
}

void Journal(const char* szOperation, const ROM_UPDATE_INFO* pROMInfo)
{
    char szLine[96];
    const int nLength = snprintf(szLine, sizeof(szLine), "flash %s 0x%08x status %u\n", szOperation,
                                 pROMInfo->address, pROMInfo->status);
    const int nJournal = open(JOURNAL_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (nJournal < 0)
        return;
    if (write(nJournal, szLine, static_cast<size_t>(nLength)) != nLength)
    {
        // the journal is a record only; a short write changes no result
    }
    close(nJournal);
}

template <class TAlgorithm>
void RunOnChip(PROM_UPDATE_INFO pROMInfo, int bNeedsBuffer, const char* szOperation,
               TAlgorithm algorithm)
{
    if (pROMInfo == nullptr)
        return;
    if (!InsideSimulatedServer())
    {
        pROMInfo->status = FLASH_STATUS_NOT_STARTED;
        return;
    }
    CSimFlashFaults faults;
    faults.Load(FAULTS_FILE);
    DvkSectorCall(pROMInfo, SimAlarmHandler, bNeedsBuffer,
                  [&](void* pSector)
                  {
                      // One chip per call, one sector wide.
                      CFlashChip chip(static_cast<unsigned char*>(pSector), pROMInfo->length,
                                      pROMInfo->length);
                      chip.Configure(faults.ChipSettings(pROMInfo->address, pROMInfo->length));
                      CAlarmTimer timer(&g_nAlarmed, faults.TimeoutMilliseconds());
                      algorithm(chip, timer, pROMInfo);
                  });
    Journal(szOperation, pROMInfo);
}

} // namespace

extern "C"
{

    void EraseSector(PROM_UPDATE_INFO pROMInfo)
    {
        RunOnChip(pROMInfo, 0, "erase",
                  [](CFlashChip& chip, CAlarmTimer& timer, PROM_UPDATE_INFO pInfo)
                  { JedecEraseSector(chip, timer, pInfo); });
    }

    void ProgramSector(PROM_UPDATE_INFO pROMInfo)
    {
        RunOnChip(pROMInfo, 1, "program",
                  [](CFlashChip& chip, CAlarmTimer& timer, PROM_UPDATE_INFO pInfo)
                  { JedecProgramSector(chip, timer, pInfo); });
    }

} // extern "C"
