// Software cost of the JEDEC algorithm on a zero-latency emulated chip: nanoseconds per
// programmed byte and per erased 64 KiB sector, once with the driver's time limit (the
// alarm timer ticking once a second, no clock read per wait) and once with a timer that
// does nothing, side by side; then the program with the chip's instant path off.
#include "AlarmTimer.h"
#include "FlashChip.h"
#include "JedecAlgorithm.h"
#include "MappedSector.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

namespace
{

const uint32_t SECTOR_SIZE = 0x10000;
const int REPEATS = 7; // the fastest of these runs counts

volatile sig_atomic_t g_nAlarmed = 0;
void BenchAlarmHandler(int)
{
    g_nAlarmed = 1;
}

// The timer seam without a timer: the bare algorithm.
class CNoTimer
{
public:
    void Arm() {}
    bool Expired() const { return false; }
};

double Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e9 + now.tv_nsec;
}

// Fastest nanoseconds of one call of run() over REPEATS tries of nRounds calls each.
template <class TRun> double FastestNs(int nRounds, TRun run)
{
    double dbBest = 0;
    for (int nRepeat = 0; nRepeat < REPEATS; ++nRepeat)
    {
        const double dbStart = Now();
        for (int nRound = 0; nRound < nRounds; ++nRound)
            run();
        const double dbNs = (Now() - dbStart) / nRounds;
        if (nRepeat == 0 || dbNs < dbBest)
            dbBest = dbNs;
    }
    return dbBest;
}

struct FIGURES
{
    double dbProgramNsPerByte;
    double dbEraseNsPerSector;
};

template <class TDevice, class TTimer>
FIGURES Measure(TDevice& device, TTimer& timer, std::vector<unsigned char>& data, bool bErase)
{
    ROM_UPDATE_INFO info = {0, data.data(), SECTOR_SIZE, FLASH_STATUS_NOT_STARTED};
    FIGURES figures = {0, 0};
    // Programming the same data again still runs every byte's full command cycle.
    figures.dbProgramNsPerByte = FastestNs(20,
                                           [&]
                                           {
                                               JedecProgramSector(device, timer, &info);
                                               if (info.status != FLASH_STATUS_DONE)
                                                   abort();
                                           }) /
                                 SECTOR_SIZE;
    if (bErase)
        figures.dbEraseNsPerSector = FastestNs(2000,
                                               [&]
                                               {
                                                   JedecEraseSector(device, timer, &info);
                                                   if (info.status != FLASH_STATUS_DONE)
                                                       abort();
                                               });
    return figures;
}

double Share(double dbWith, double dbWithout)
{
    return dbWith > 0 ? 100.0 * (dbWith - dbWithout) / dbWith : 0;
}

} // namespace

int main()
{
    std::vector<unsigned char> cells(SECTOR_SIZE, 0xFF);
    std::vector<unsigned char> data(SECTOR_SIZE);
    srand(1);
    for (auto& byData : data)
        byData = static_cast<unsigned char>(rand());

    signal(SIGALRM, BenchAlarmHandler);
    CAlarmTimer alarmTimer(&g_nAlarmed, FLASH_WAIT_MILLISECONDS);
    CNoTimer noTimer;
    CFlashChip chip(cells.data(), SECTOR_SIZE);
    const FIGURES chipAlarm = Measure(chip, alarmTimer, data, true);
    const FIGURES chipBare = Measure(chip, noTimer, data, true);
    // The same chip with every program run through its whole operation model (status
    // reads, completion), as a program with latency or a fault takes: what the instant
    // path saves.
    chip.UseFastPath(false);
    const FIGURES modelAlarm = Measure(chip, alarmTimer, data, false);
    const FIGURES modelBare = Measure(chip, noTimer, data, false);
    chip.UseFastPath(true);
    // Plain memory reads back what was stored, so it confirms every byte at once: the
    // algorithm's own cost through the volatile accesses, without the chip model.
    CMappedSector memory(cells.data());
    const FIGURES memoryAlarm = Measure(memory, alarmTimer, data, false);
    const FIGURES memoryBare = Measure(memory, noTimer, data, false);
    alarm(0);
    signal(SIGALRM, SIG_DFL);

    printf("%-44s %12s %12s %12s\n", "", "with timer", "no timer", "timer share");
    printf("%-44s %12.1f %12.1f %11.1f%%\n", "emulated chip: program, ns per byte",
           chipAlarm.dbProgramNsPerByte, chipBare.dbProgramNsPerByte,
           Share(chipAlarm.dbProgramNsPerByte, chipBare.dbProgramNsPerByte));
    printf("%-44s %12.0f %12.0f %11.1f%%\n", "emulated chip: erase 64 KiB, ns per sector",
           chipAlarm.dbEraseNsPerSector, chipBare.dbEraseNsPerSector,
           Share(chipAlarm.dbEraseNsPerSector, chipBare.dbEraseNsPerSector));
    printf("%-44s %12.3f %12.3f %12s\n", "emulated chip: erase 64 KiB, ns per byte",
           chipAlarm.dbEraseNsPerSector / SECTOR_SIZE, chipBare.dbEraseNsPerSector / SECTOR_SIZE,
           "");
    // What the chip and the algorithm add to each MiB of a whole update.
    const double dbSectorsPerMiB = 1048576.0 / SECTOR_SIZE;
    const double dbWithMs =
        (chipAlarm.dbProgramNsPerByte * SECTOR_SIZE + chipAlarm.dbEraseNsPerSector) *
        dbSectorsPerMiB / 1e6;
    const double dbBareMs =
        (chipBare.dbProgramNsPerByte * SECTOR_SIZE + chipBare.dbEraseNsPerSector) *
        dbSectorsPerMiB / 1e6;
    printf("%-44s %12.2f %12.2f %11.1f%%\n", "emulated chip: erase and program, ms per MiB",
           dbWithMs, dbBareMs, Share(dbWithMs, dbBareMs));
    printf("%-44s %12.1f %12.1f %11.1f%%\n", "whole operation model: program, ns per byte",
           modelAlarm.dbProgramNsPerByte, modelBare.dbProgramNsPerByte,
           Share(modelAlarm.dbProgramNsPerByte, modelBare.dbProgramNsPerByte));
    printf("%-44s %12.1f %12.1f %11.1f%%\n", "plain memory: program, ns per byte",
           memoryAlarm.dbProgramNsPerByte, memoryBare.dbProgramNsPerByte,
           Share(memoryAlarm.dbProgramNsPerByte, memoryBare.dbProgramNsPerByte));
    return 0;
}
