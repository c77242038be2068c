// libdvkabase: erases or programs one flash sector through /dev/mem with the JEDEC
// command set. Links against the C library only and keeps nothing between calls.
#include "AlarmTimer.h"
#include "JedecAlgorithm.h"
#include "MappedSector.h"
#include "SectorCall.h"
#include "flashdriver.h"

#include <signal.h>

namespace
{

// Every wait (the erase, each programmed byte) gets FLASH_WAIT_MILLISECONDS (20 s) and at
// most one second more (AlarmTimer.h).

// Set by alarm_handler, read afresh by every poll.
volatile sig_atomic_t alarmed = 0;

} // namespace

extern "C" {

void alarm_handler(int s)
{
    (void)s;
    alarmed = 1;
}

void EraseSector(PROM_UPDATE_INFO pROMInfo)
{
    DvkSectorCall(pROMInfo, alarm_handler, 0,
                  [pROMInfo](void* pSector)
                  {
                      CMappedSector device(pSector);
                      CAlarmTimer timer(&alarmed, FLASH_WAIT_MILLISECONDS);
                      JedecEraseSector(device, timer, pROMInfo);
                  });
}

void ProgramSector(PROM_UPDATE_INFO pROMInfo)
{
    DvkSectorCall(pROMInfo, alarm_handler, 1,
                  [pROMInfo](void* pSector)
                  {
                      CMappedSector device(pSector);
                      CAlarmTimer timer(&alarmed, FLASH_WAIT_MILLISECONDS);
                      JedecProgramSector(device, timer, pROMInfo);
                  });
}

} // extern "C"
