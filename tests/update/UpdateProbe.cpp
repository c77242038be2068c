// Runs inside a simulated server: parts of the update that no session reaches, on a
// system ROM object set up by hand. Prints key=value lines for the test outside.
//
//   update_probe geometry SECTORS LENGTH -> the update of the data directory's W19
//                                           image with that flash geometry: result,
//                                           message and the unlock calls made
//   update_probe romdriver NAME          -> unlock and lock through lib<NAME>.so
//   update_probe backup                  -> the backup of the flash, default geometry
//   update_probe plan                    -> the dry run's backup decision, nothing written
//   update_probe backup plan             -> the backup, then the decision
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BackupStore.h"
#include "DvkSandbox.h"
#include "RomSystemBase.h"

namespace
{

// The configuration a W19 record would give, set directly; the support check passes.
class CTestSystemROM : public CROM_SYSTEM_BASE
{
public:
    CTestSystemROM()
    {
        m_sROMName = "W19";
        m_sROMFileSpec = "dvkw19";
        m_sFlashDriver = "dvksimflash";
        m_sROMDriver = "dvksimrom";
    }
    int IsSupported(char*) override { return 1; }
    int UnlockSystemROM() override
    {
        m_nUnlocks++;
        return CROM_SYSTEM_BASE::UnlockSystemROM();
    }

    void SetGeometry(int32_t nSectors, int32_t nLength)
    {
        m_nNumSectors = nSectors;
        m_nSectorLength = nLength;
    }
    void SetROMDriver(const char* szName) { m_sROMDriver = szName; }
    int Unlock() { return CROM_SYSTEM_BASE::UnlockSystemROM(); }
    int Lock() { return LockSystemROM(); }
    int Backup() { return BackupROM(); }

    int m_nUnlocks = 0;
};

int Usage()
{
    fprintf(stderr, "usage: update_probe geometry SECTORS LENGTH | romdriver NAME | backup | "
                    "plan | backup plan\n");
    return 2;
}

void PrintPlan(CTestSystemROM& rom)
{
    BACKUP_PLAN plan;
    const int nResult = rom.PlanBackup(plan);
    printf("plan=%d\npath=%s\n", nResult, static_cast<const char*>(plan.sPath));
}

} // namespace

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc < 2)
        return Usage();
    CTestSystemROM rom;
    if (strcmp(argv[1], "geometry") == 0 && argc == 4)
    {
        rom.SetGeometry(static_cast<int32_t>(strtol(argv[2], nullptr, 0)),
                        static_cast<int32_t>(strtol(argv[3], nullptr, 0)));
        int nResult = rom.UpdateROM();
        printf("result=%d\nmessage=%s\nunlocks=%d\n", nResult,
               static_cast<const char*>(rom.GetMessage()), rom.m_nUnlocks);
        return 0;
    }
    if (strcmp(argv[1], "romdriver") == 0 && argc == 3)
    {
        rom.SetROMDriver(argv[2]);
        int nUnlock = rom.Unlock();
        int nLock = rom.Lock();
        printf("unlock=%d\nlock=%d\n", nUnlock, nLock);
        return 0;
    }
    if (strcmp(argv[1], "backup") == 0 && argc == 2)
    {
        printf("backup=%d\n", rom.Backup());
        return 0;
    }
    if (strcmp(argv[1], "plan") == 0 && argc == 2)
    {
        PrintPlan(rom);
        return 0;
    }
    if (strcmp(argv[1], "backup") == 0 && argc == 3 && strcmp(argv[2], "plan") == 0)
    {
        printf("backup=%d\n", rom.Backup());
        PrintPlan(rom);
        return 0;
    }
    return Usage();
}
