// CSimFlashFaults: the flash faults of a simulated server, read from its faults file
// (key=value lines; '#' starts a comment; other keys belong to other simulated parts
// and are passed over, as are lines whose value does not parse). Addresses are
// physical; numbers are decimal or 0x-hexadecimal. The flash keys:
//
//   flash.busy_reads=N          status reads before each operation completes (default 0)
//   flash.limit_reads=N         status reads after which an unfinished operation sets DQ5
//                               and fails (default 100000)
//   flash.never_completes=K     K is erase, program or both: such operations stay busy and
//                               never set DQ5, so only the time-out ends them
//   flash.dq5_glitch=1          at completion one read shows DQ5 with DQ7 still wrong
//   flash.stuck_bit=ADDR:BIT    bit BIT (0-7) of the byte at ADDR stays 1: programming it
//                               to 0 fails with DQ5
//   flash.stuck_bit_times=N     the stuck bit fails only the first N programs that need
//                               it cleared (counted over the machine's life); 0: all
//   flash.ignore_reset=1        the part ignores the reset command 0xF0, so one that
//                               stopped with DQ5 stays so for every later call
//   flash.erase_fails=ADDR      the erase of the physical sector holding ADDR fails with DQ5
//   flash.delay_us=N            sleep N microseconds at the start of each erase and of each
//                               programmed byte (lets a test stop a run mid-sector)
//   flash.timeout_ms=N          the time-out of each wait (default 20000, as the real driver)
#ifndef DVK_SIMFLASHFAULTS_H
#define DVK_SIMFLASHFAULTS_H

#include "FlashChip.h"

#include <stdint.h>

class CSimFlashFaults
{
public:
    // A missing file means no faults.
    void Load(const char* szFileName);
    int ParseLine(const char* szLine); // 1 when the line set a flash key

    // The chip settings for the nLength bytes at nAddress (the flash window), with the
    // faults' addresses as offsets from nAddress.
    CFlashChip::SETTINGS ChipSettings(uint32_t nAddress, uint32_t nLength) const;
    unsigned int TimeoutMilliseconds() const { return m_nTimeoutMilliseconds; }

private:
    CFlashChip::SETTINGS m_settings;
    int64_t m_nStuckAddress = -1;
    unsigned char m_byStuckMask = 0;
    int64_t m_nEraseFailAddress = -1;
    unsigned int m_nTimeoutMilliseconds = 20000;
};

#endif
