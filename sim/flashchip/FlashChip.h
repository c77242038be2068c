// CFlashChip: an emulated byte-wide flash memory with the AMD-compatible JEDEC command
// set, over a cell array that the caller owns (host memory in tests, a mapping of the
// simulated server's physical memory in the simulated driver).
//
// The chip decodes its commands by itself, from the part's datasheet, not with the
// flash driver's constants, so that the driver and the chip check each other. A part
// (PART) names its two unlock addresses and the address bits it decodes in unlock and
// command cycles; the others are "don't care":
//
//   29F parts (Am29F040B and the like): 0xAA at 0x555, 0x55 at 0x2AA, on A10..A0
//   39SF parts (SST39SF040 and the like): 0xAA at 0x5555, 0x55 at 0x2AAA, on A14..A0
//
// Read-array mode returns the cells. Commands, each after the two unlock cycles:
//   0xA0 at the first unlock address, then the data byte at its address: byte program.
//        Bits only clear, so the cell becomes old AND data; data with a 1 where the cell
//        holds 0 is never reached and the operation runs into its limit.
//   0x80 at the first unlock address, the unlock cycles again, then
//        0x30 at an address in a sector: sector erase, every cell of that sector 0xFF;
//        0x10 at the first unlock address: chip erase, every cell 0xFF.
// Any other cycle in a sequence, or 0xF0, returns the chip to read-array mode and changes
// nothing.
//
// While an operation runs, every read returns the status: DQ7 the complement of the
// data's bit 7 (0 during an erase), DQ6 toggling, DQ5 set once the operation has
// exceeded its limit; writes are ignored. An operation past its limit never completes
// and keeps showing DQ5 until the reset command 0xF0 (which a part set to ignore it
// never takes). Such a stopped part outlives one chip object: GetState and SetState
// carry it, and the stuck bit's count, from one driver call to the next.
//
// Read and Write are the bus cycles of a whole update, so their common paths are inline
// and nothing is done for recording unless it is on. A program that can complete at once
// (no latency, no fault for its cell, no bit to set) writes its cell when its data
// arrives and shows done at its next read, as the whole model of an operation would.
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

    // A part's command decoding.
    struct PART
    {
        const char* szName;
        uint32_t nUnlockAddress1; // 0xAA, and the command code, go here
        uint32_t nUnlockAddress2; // 0x55 goes here
        uint32_t nAddressMask;    // the address bits decoded in unlock and command cycles
    };
    static const PART PART_29F;
    static const PART PART_39SF;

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
    CFlashChip(unsigned char* pCells, uint32_t nLength, uint32_t nSectorSize = 0x10000,
               const PART& part = PART_29F);

    void Configure(const SETTINGS& settings)
    {
        m_settings = settings;
        // No cell offset reaches UINT32_MAX: the value stands for no stuck cell.
        m_nStuckCell = settings.nStuckOffset >= 0 && settings.nStuckOffset < UINT32_MAX
                           ? static_cast<uint32_t>(settings.nStuckOffset)
                           : UINT32_MAX;
        const bool bInstant = m_bFastPath && settings.nBusyReads == 0 && !settings.bDq5Glitch &&
                              (settings.nNeverCompletes & OPERATION_PROGRAM) == 0 &&
                              settings.nDelayMicroseconds == 0;
        m_nInstantLength = bInstant ? m_nLength : 0;
    }
    // Off: every program runs the whole model of an operation (status reads, completion),
    // as one with latency or faults does; the tests hold the fast path against it.
    void UseFastPath(bool bFast)
    {
        m_bFastPath = bFast;
        Configure(m_settings);
    }
    void Record(bool bRecord);
    const std::vector<FLASH_ACCESS>& Accesses() const { return m_aAccesses; }

    // Bus cycles. Reads outside the array return 0xFF; a program or erase aimed outside
    // it is a wrong sequence. Recording takes a call of its own, out of line, so that the
    // cycles of a whole update stay a few inline tests.
    unsigned char Read(uint32_t nOffset)
    {
        if (__builtin_expect(m_bRecord, 0))
            return ReadRecorded(nOffset);
        return ReadCycle(nOffset);
    }
    void Write(uint32_t nOffset, unsigned char byData)
    {
        if (__builtin_expect(m_bRecord, 0))
            WriteRecorded(nOffset, byData);
        else
            WriteCycle(nOffset, byData);
    }
    bool IsBusy() const { return m_nMode == MODE_BUSY || m_nMode == MODE_PROGRAMMED; }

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
        MODE_BUSY,
        MODE_PROGRAMMED // a program done at once, shown done at the next read
    };

    // The command set's data values (the unlock addresses are the part's).
    static constexpr unsigned char UNLOCK_DATA1 = 0xAA;
    static constexpr unsigned char UNLOCK_DATA2 = 0x55;
    static constexpr unsigned char COMMAND_PROGRAM = 0xA0;
    static constexpr unsigned char COMMAND_ERASE = 0x80;
    static constexpr unsigned char COMMAND_SECTOR_ERASE = 0x30;
    static constexpr unsigned char COMMAND_CHIP_ERASE = 0x10;
    static constexpr unsigned char COMMAND_RESET = 0xF0;
    // Status bits while an operation runs: DQ7 data polling (the complement of the
    // data's bit 7), DQ6 toggling with every read, DQ5 the timing limit exceeded.
    static constexpr unsigned char DQ7 = 0x80;
    static constexpr unsigned char DQ6 = 0x40;
    static constexpr unsigned char DQ5 = 0x20;

    unsigned char ReadCycle(uint32_t nOffset)
    {
        // A program that completes at its first read has written its cell already.
        if (m_nMode == MODE_PROGRAMMED)
        {
            m_nMode = MODE_READ;
            m_byToggle ^= DQ6;
        }
        else if (m_nMode == MODE_BUSY)
        {
            return ReadBusy(nOffset);
        }
        return nOffset < m_nLength ? m_pCells[nOffset] : 0xFF;
    }
    void WriteCycle(uint32_t nOffset, unsigned char byData)
    {
        const uint32_t nCommandAddress = nOffset & m_part.nAddressMask;
        // The cycles of a byte program, in their order, tested first.
        const MODE nMode = m_nMode;
        if (nMode == MODE_READ)
        {
            m_nMode = nCommandAddress == m_part.nUnlockAddress1 && byData == UNLOCK_DATA1
                          ? MODE_UNLOCKED1
                          : MODE_READ;
        }
        else if (nMode == MODE_UNLOCKED1)
        {
            m_nMode = nCommandAddress == m_part.nUnlockAddress2 && byData == UNLOCK_DATA2
                          ? MODE_UNLOCKED2
                          : MODE_READ;
        }
        else if (nMode == MODE_UNLOCKED2)
        {
            m_nMode = nCommandAddress != m_part.nUnlockAddress1 ? MODE_READ
                      : byData == COMMAND_PROGRAM               ? MODE_PROGRAM_SETUP
                      : byData == COMMAND_ERASE                 ? MODE_ERASE_SETUP
                                                                : MODE_READ;
        }
        else if (nMode == MODE_PROGRAM_SETUP)
        {
            // The common byte: no latency, no stuck bit, no bit to set.
            if (nOffset < m_nInstantLength && nOffset != m_nStuckCell &&
                (m_pCells[nOffset] & byData) == byData)
            {
                m_pCells[nOffset] = byData;
                m_nMode = MODE_PROGRAMMED;
            }
            else
            {
                Program(nOffset, byData);
            }
        }
        else if (nMode != MODE_PROGRAMMED)
        {
            // The erase cycles and writes to a running operation; a program done at
            // once ignores writes until it is read, as any operation does.
            WriteErase(nOffset, nCommandAddress, byData);
        }
    }

    void Program(uint32_t nOffset, unsigned char byData);
    void WriteErase(uint32_t nOffset, uint32_t nCommandAddress, unsigned char byData);
    void Start(int nOperation, uint32_t nOffset, unsigned char byData, bool bCompletes);
    // One read while busy: true with the status byte, or false once the operation has
    // completed (the mode is read-array again and the caller reads the cell).
    bool ReadStatus(unsigned char& byStatus);
    unsigned char ReadBusy(uint32_t nOffset);
    unsigned char ReadRecorded(uint32_t nOffset);
    void WriteRecorded(uint32_t nOffset, unsigned char byData);
    void Complete();
    void Note(bool bWrite, uint32_t nOffset, unsigned char byData);

    unsigned char* m_pCells;
    uint32_t m_nLength;
    uint32_t m_nSectorSize;
    PART m_part;
    SETTINGS m_settings;
    bool m_bFastPath = true; // programs may take the instant path below
    // The cells whose programs complete at their first read: all, or none when the
    // settings give programs latency or faults.
    uint32_t m_nInstantLength = 0;
    uint32_t m_nStuckCell = UINT32_MAX; // the stuck cell's offset, UINT32_MAX: none
    MODE m_nMode = MODE_READ;

    // The running operation.
    int m_nOperation = 0;
    uint32_t m_nOpOffset = 0;
    unsigned char m_byOpData = 0;
    bool m_bWholeChip = false;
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
