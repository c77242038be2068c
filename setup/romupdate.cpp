// CROM_SYSTEM_BASE: the update procedure with ROM driver lock, unlock and
// backup.
//
// PLACEHOLDER: every operation below is a stub so the class links; each one
// fails (returns 0) and touches nothing. The update procedure replaces them.
#include "romsystem.h"

// PLACEHOLDER: the update procedure (image check, decompression, backup,
// three unlock/erase-and-program/lock attempts, post-update step).
int CROM_SYSTEM_BASE::UpdateROM()
{
    return 0;
}

// PLACEHOLDER: writes the backup image of the current flash contents.
int CROM_SYSTEM_BASE::BackupROM()
{
    return 0;
}

// PLACEHOLDER: loads the ROM driver library and binds getproperties, lock
// and unlock.
int CROM_SYSTEM_BASE::InstallROMDriver()
{
    return 0;
}

// PLACEHOLDER: GetROMProperties, then UnlockROM through the ROM driver.
int CROM_SYSTEM_BASE::UnlockSystemROM()
{
    return 0;
}

// PLACEHOLDER: LockROM through the ROM driver.
int CROM_SYSTEM_BASE::LockSystemROM()
{
    return 0;
}
