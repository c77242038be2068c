// CFlashChip: an emulated byte-wide flash memory with the AMD-compatible JEDEC command
// set, over a cell array that the caller owns (host memory in tests, a mapping of the
// simulated server's physical memory in the simulated driver).
//
// Read-array mode returns the cells. Commands: two unlock cycles (0xAA at 0x555, 0x55 at
// 0x2AA; only address bits A10..A0 are decoded), then 0xA0 and the data byte at its
// address (byte program: bits only clear, so the cell becomes old AND data; data with a
// 1 where the cell holds 0 is never reached and the operation runs into its limit), or
// 0x80, the unlock cycles again and 0x30 at an address in the sector (sector erase: every
// cell of the sector becomes 0xFF). Any other cycle in a sequence, or 0xF0, returns the chip to
// read-array mode and changes nothing.
//
// While an operation runs, every read returns the status: DQ7 the complement of the
// data's bit 7 (0 during an erase), DQ6 toggling, DQ5 set once the operation has
// exceeded its limit; writes are ignored. An operation past its limit never completes
// and keeps showing DQ5 until the reset command 0xF0 (which a part set to ignore it
// never takes). Such a stopped part outlives one chip object: GetState and SetState
// carry it, and the stuck bit's count, from one driver call to the next.
#ifndef DVK_FLASHCHIP_H
#define DVK_FLASHCHIP_H

#include <stdint.h>
#include <vector>

class CFlashChip
{
public:
    enum
    {
        OPERATION_ERASE = 1,
        OPERATION_PROGRAM = 2
    };

    // Timing and faults.
    struct SETTINGS
    {
        uint32_t nBusyReads = 0;         // status reads before the read that returns data
        uint32_t nLimitReads = 100000;   // status reads after which DQ5 shows the time limit
        uint32_t nNeverCompletes = 0;    // OPERATION_* bits: stay busy, never set DQ5
        bool bDq5Glitch = false;         // at completion, one read shows DQ5 with DQ7 wrong
        int64_t nStuckOffset = -1;       // a cell with bits that stay 1 (-1: none) ...
        unsigned char byStuckMask = 0;   // ... these bits
        int64_t nEraseFailOffset = -1;   // an offset in a sector that does not erase (-1: none)
        uint32_t nDelayMicroseconds = 0; // sleep when an operation starts
        uint32_t nStuckTimes = 0;        // the stuck bit holds for this many programs (0: all)
        bool bIgnoresReset = false;      // 0xF0 does not end an operation past its limit
    };

    // What the part keeps between driver calls.
    struct STATE
    {
        bool bStopped = false;    // an operation past its limit answers status
        int nOperation = 0;       // ... that operation
        uint32_t nOffset = 0;     // ... at this offset
        unsigned char byData = 0; // ... with this data
        uint32_t nStuckHits = 0;  // programs that the stuck bit has failed so far
    };

    // One recorded bus cycle. Consecutive reads of one offset form one entry.
    struct FLASH_ACCESS
    {
        bool bWrite;
        uint32_t nOffset;
        unsigned char byData; // the byte stored, or the last byte read
        uint32_t nCount;      // 1 for a store, the number of reads for a read entry
    };

    // nSectorSize 0: the whole array is one sector.
    CFlashChip(unsigned char* pCells, uint32_t nLength, uint32_t nSectorSize = 0x10000);

    void Configure(const SETTINGS& settings) { m_settings = settings; }
    void Record(bool bRecord);
    const std::vector<FLASH_ACCESS>& Accesses() const { return m_aAccesses; }

    // Bus cycles. Reads outside the array return 0xFF; a program or erase aimed outside
    // it is a wrong sequence.
    unsigned char Read(uint32_t nOffset);
    void Write(uint32_t nOffset, unsigned char byData);

    bool IsBusy() const { return m_nMode == MODE_BUSY; }

    STATE GetState() const;
    void SetState(const STATE& state);

private:
    enum MODE
    {
        MODE_READ,
        MODE_UNLOCKED1,
        MODE_UNLOCKED2,
        MODE_PROGRAM_SETUP,
        MODE_ERASE_SETUP,
        MODE_ERASE_UNLOCKED1,
        MODE_ERASE_UNLOCKED2,
        MODE_BUSY
    };

    void Start(int nOperation, uint32_t nOffset, unsigned char byData, bool bCompletes);
    unsigned char ReadStatus();
    void Complete();
    void Note(bool bWrite, uint32_t nOffset, unsigned char byData);

    unsigned char* m_pCells;
    uint32_t m_nLength;
    uint32_t m_nSectorSize;
    SETTINGS m_settings;
    MODE m_nMode = MODE_READ;

    // The running operation.
    int m_nOperation = 0;
    uint32_t m_nOpOffset = 0;
    unsigned char m_byOpData = 0;
    bool m_bCompletes = false;
    bool m_bExceeded = false;
    bool m_bGlitchShown = false;
    uint32_t m_nStatusReads = 0;
    unsigned char m_byToggle = 0;

    uint32_t m_nStuckHits = 0;

    bool m_bRecord = false;
    std::vector<FLASH_ACCESS> m_aAccesses;
};

#endif
