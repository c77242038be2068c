// The sector erase and byte program algorithms of AMD-compatible byte-wide flash
// memories (the JEDEC command set), written once over a narrow device seam so that
// the driver library runs them on the mapped flash sector and the simulated server
// and the tests run them on an emulated chip.
//
// TDevice: unsigned char Read(uint32_t nOffset) and void Write(uint32_t nOffset,
//          unsigned char byData), offsets counted from the start of the sector; each
//          call is one bus cycle of the device.
// TTimer:  void Arm() starts the time limit of one wait (replacing the one before) and
//          clears its expiry; bool Expired() tells whether that limit has passed.
//
// The result is the phase reached, in pROMInfo->status: 2 once the erase command is
// written, 3 at the start of each byte, 0 once the device confirms completion. The
// caller sets 1 before and validates the record (length, buffer) before calling.
//
// A part whose operation ran into DQ5 (or the time-out) keeps answering status until
// it gets the reset command: after a wait that ends unconfirmed, 0xF0 is written once
// to the sector, so that the part reads array data again for the caller's read-back
// and takes the command cycles of a later attempt.
#ifndef DVK_JEDECALGORITHM_H
#define DVK_JEDECALGORITHM_H

#include "flashdriver.h"

#include <stdint.h>

// Command cycles: two unlock cycles, then the command code at the first unlock address.
static const uint32_t JEDEC_UNLOCK_OFFSET1 = 0x555;
static const uint32_t JEDEC_UNLOCK_OFFSET2 = 0x2AA;
static const unsigned char JEDEC_UNLOCK_DATA1 = 0xAA;
static const unsigned char JEDEC_UNLOCK_DATA2 = 0x55;
static const unsigned char JEDEC_ERASE_SETUP = 0x80;
static const unsigned char JEDEC_SECTOR_ERASE = 0x30; // written at an address inside the sector
static const unsigned char JEDEC_BYTE_PROGRAM = 0xA0; // followed by the data at its address
static const unsigned char JEDEC_RESET = 0xF0;

// Status bits read while an embedded operation runs: DQ7 shows the complement of the
// data's bit 7 (0 during an erase) until the operation is done; DQ5 reports that the
// operation exceeded its timing limits. DQ7 may change together with DQ5, so a read
// that shows DQ5 is followed by one more read of DQ7.
static const unsigned char JEDEC_DQ7 = 0x80;
static const unsigned char JEDEC_DQ5 = 0x20;

template <class TDevice> inline void JedecUnlock(TDevice& device)
{
    device.Write(JEDEC_UNLOCK_OFFSET1, JEDEC_UNLOCK_DATA1);
    device.Write(JEDEC_UNLOCK_OFFSET2, JEDEC_UNLOCK_DATA2);
}

// The rest of a wait whose first status read (byStatus) did not confirm it: polls until
// DQ7 equals byExpected, DQ5 is set or the timer expires, then, unless confirmed, reads
// DQ7 once more. Out of line: most waits of a zero-latency part end at their first read.
template <class TDevice, class TTimer>
__attribute__((noinline)) int JedecPollDq7Wait(TDevice& device, TTimer& timer, uint32_t nOffset,
                                               unsigned char byExpected, unsigned char byStatus)
{
    for (;;)
    {
        if ((byStatus & JEDEC_DQ5) != 0 || timer.Expired())
            break;
        byStatus = device.Read(nOffset);
        if ((byStatus & JEDEC_DQ7) == byExpected)
            return 1;
    }
    return (device.Read(nOffset) & JEDEC_DQ7) == byExpected ? 1 : 0;
}

// Polls the byte at nOffset until its DQ7 equals byExpected, DQ5 is set or the timer
// expires; then, unless confirmed, reads DQ7 once more. Returns 1 when confirmed.
template <class TDevice, class TTimer>
inline int JedecPollDq7(TDevice& device, TTimer& timer, uint32_t nOffset, unsigned char byExpected)
{
    timer.Arm();
    const unsigned char byStatus = device.Read(nOffset);
    if ((byStatus & JEDEC_DQ7) == byExpected)
        return 1;
    return JedecPollDq7Wait(device, timer, nOffset, byExpected, byStatus);
}

// Back to reading array data after an operation that was not confirmed.
template <class TDevice> inline void JedecReset(TDevice& device)
{
    device.Write(0, JEDEC_RESET);
}

template <class TDevice, class TTimer>
void JedecEraseSector(TDevice& device, TTimer& timer, PROM_UPDATE_INFO pROMInfo)
{
    JedecUnlock(device);
    device.Write(JEDEC_UNLOCK_OFFSET1, JEDEC_ERASE_SETUP);
    JedecUnlock(device);
    device.Write(0, JEDEC_SECTOR_ERASE);
    pROMInfo->status = FLASH_STATUS_ERASING;
    // An erased byte reads 0xFF: DQ7 turns 1 when the erase is done.
    if (JedecPollDq7(device, timer, 0, JEDEC_DQ7))
        pROMInfo->status = FLASH_STATUS_DONE;
    else
        JedecReset(device);
}

// Every byte gets the program command, 0xFF included; only DQ7 is compared and the
// sector is not read back as a whole. Stops at the first byte not confirmed.
template <class TDevice, class TTimer>
void JedecProgramSector(TDevice& device, TTimer& timer, PROM_UPDATE_INFO pROMInfo)
{
    const unsigned char* pBuffer = pROMInfo->pBuffer;
    const uint32_t nLength = pROMInfo->length;
    for (uint32_t nOffset = 0; nOffset < nLength; ++nOffset)
    {
        pROMInfo->status = FLASH_STATUS_PROGRAMMING;
        const unsigned char byData = pBuffer[nOffset];
        JedecUnlock(device);
        device.Write(JEDEC_UNLOCK_OFFSET1, JEDEC_BYTE_PROGRAM);
        device.Write(nOffset, byData);
        if (!JedecPollDq7(device, timer, nOffset, static_cast<unsigned char>(byData & JEDEC_DQ7)))
        {
            JedecReset(device);
            return;
        }
        pROMInfo->status = FLASH_STATUS_DONE;
    }
}

#endif
