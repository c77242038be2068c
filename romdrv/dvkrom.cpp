/* libdvkrom: the ROM driver of platforms whose system flash has no write
 * protection to lift. The flash is always writable, so there is no password
 * (passwordStatus 0) and unlocking and locking succeed without doing anything.
 *
 * A platform whose flash is write-protected (a chipset BIOS write enable, a
 * locked boot block, a password) needs a driver of its own that exports the
 * same three calls with the records of romdriver.h and really lifts the
 * protection in UnlockROM and restores it in LockROM: with this driver such a
 * platform would erase nothing, and the update would fail in every attempt. */
#include "romdriver.h"

#include <stddef.h>

extern "C" {

unsigned long GetROMProperties(PROM_PROPERTIES pProperties)
{
    if (pProperties == NULL)
        return ROM_STATUS_PRESET;
    pProperties->passwordStatus = ROM_PASSWORD_NONE;
    pProperties->status = ROM_STATUS_SUCCESS;
    return ROM_STATUS_SUCCESS;
}

unsigned long UnlockROM(PROM_LOCK_INFO pLockInfo)
{
    if (pLockInfo == NULL)
        return ROM_STATUS_PRESET;
    pLockInfo->status = ROM_STATUS_SUCCESS;
    return ROM_STATUS_SUCCESS;
}

unsigned long LockROM(PROM_LOCK_INFO pLockInfo)
{
    if (pLockInfo == NULL)
        return ROM_STATUS_PRESET;
    pLockInfo->status = ROM_STATUS_SUCCESS;
    return ROM_STATUS_SUCCESS;
}

} // extern "C"
