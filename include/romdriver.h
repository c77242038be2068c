/* The interface of a ROM driver library: the shared library, named in the
 * configuration record, that lifts and restores the write protection of the
 * system flash around an update. It exports GetROMProperties, UnlockROM and
 * LockROM with C linkage; each takes one pointer to a record and returns an
 * unsigned long that the setup program ignores: only the record's fields
 * count.
 *
 * The setup program presets every record before the call: passwordStatus 3
 * and status 1 for GetROMProperties; status 1 and pPassword pointing to an
 * empty 64-character buffer for UnlockROM; status 1 and a null pPassword for
 * LockROM. A driver sets status to 0 on success; a status it leaves alone
 * (the preset 1) is a failure. GetROMProperties reporting passwordStatus 2
 * makes the setup program give up before UnlockROM.
 *
 * The layouts equal those of CROM_SYSTEM_BASE::ROM_PROPERTIES and
 * CROM_SYSTEM_BASE::ROM_LOCK_INFO, the setup program's own declarations:
 * fields in this order, native byte order. */
#ifndef DVK_ROMDRIVER_H
#define DVK_ROMDRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ROM_PROPERTIES
{
    uint32_t passwordStatus; /* ROM_PASSWORD_*; the caller presets 3 */
    uint32_t status;         /* 0 on success; the caller presets 1 */
} ROM_PROPERTIES, *PROM_PROPERTIES;

typedef struct _ROM_LOCK_INFO
{
    char* pPassword; /* unlocking: an empty 64-character buffer; locking: null */
    uint32_t status; /* 0 on success; the caller presets 1 */
} ROM_LOCK_INFO, *PROM_LOCK_INFO;

/* status: 0 is success; the preset stays when a driver does not answer. */
#define ROM_STATUS_SUCCESS 0u
#define ROM_STATUS_PRESET 1u

/* passwordStatus: the caller's preset, no password set, and the state in which
 * the ROM cannot be unlocked without the password the setup program lacks. */
#define ROM_PASSWORD_PRESET 3u
#define ROM_PASSWORD_NONE 0u
#define ROM_PASSWORD_REQUIRED 2u

/* Capacity of the password buffer handed to UnlockROM, NUL included. */
#define ROM_PASSWORD_BUFFER_SIZE 64

unsigned long GetROMProperties(PROM_PROPERTIES pProperties);
unsigned long UnlockROM(PROM_LOCK_INFO pLockInfo);
unsigned long LockROM(PROM_LOCK_INFO pLockInfo);

typedef unsigned long (*PFNGETROMPROPERTIESPROC)(PROM_PROPERTIES pProperties);
typedef unsigned long (*PFNLOCKROMPROC)(PROM_LOCK_INFO pLockInfo);

#ifdef __cplusplus
}
#endif

#endif
