/* The record that crosses from the setup program into the flash sector driver
 * library, one per sector call. The record and the data it points to belong to
 * the caller; the driver writes only `status`. */
#ifndef DVK_FLASHDRIVER_H
#define DVK_FLASHDRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ROM_UPDATE_INFO
{
    uint32_t address;       /* physical address of the sector's first byte */
    unsigned char* pBuffer; /* programming: the `length` bytes to write */
    uint32_t length;        /* sector length in bytes, at most 65536 */
    uint32_t status;        /* FLASH_STATUS_* written by the driver */
} ROM_UPDATE_INFO, *PROM_UPDATE_INFO;

/* The phase an operation had reached when it ended. */
#define FLASH_STATUS_DONE 0        /* erase or every byte confirmed by data polling */
#define FLASH_STATUS_NOT_STARTED 1 /* nothing written: bad length, no /dev/mem, no mapping */
#define FLASH_STATUS_ERASING 2     /* erase issued, completion not confirmed */
#define FLASH_STATUS_PROGRAMMING 3 /* stopped at a byte whose completion was not confirmed */

/* The largest sector the driver takes. */
#define FLASH_MAX_SECTOR_LENGTH 0x10000u

/* The driver's exports, looked up by these names. */
typedef void (*PFNSECTOROPERATION)(PROM_UPDATE_INFO pROMInfo);

#ifdef __cplusplus
}
#endif

#endif
