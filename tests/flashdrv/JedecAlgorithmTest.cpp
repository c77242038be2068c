// The erase and program algorithms over the emulated chip: results, exact bus cycles,
// the DQ5 re-read rule and the time-outs (shortened through the timer's limit).
#include "JedecAlgorithm.h"
#include "AlarmTimer.h"
#include "FlashChip.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

const uint32_t SECTOR_SIZE = 0x10000;
const unsigned int SHORT_TIMEOUT_MS = 50;

volatile sig_atomic_t g_nAlarmed = 0;
void TestAlarmHandler(int)
{
    g_nAlarmed = 1;
}

using ACCESSES = std::vector<CFlashChip::FLASH_ACCESS>;

CFlashChip::FLASH_ACCESS W(uint32_t nOffset, unsigned char byData)
{
    return {true, nOffset, byData, 1};
}

ACCESSES ExpectedErase(uint32_t nReads)
{
    return {W(0x555, 0xAA), W(0x2AA, 0x55), W(0x555, 0x80),       W(0x555, 0xAA),
            W(0x2AA, 0x55), W(0, 0x30),     {false, 0, 0, nReads}};
}

// The cycles of bytes 0 .. nBytes-1, each read nReads times, the last nLastReads times.
ACCESSES ExpectedProgram(const std::vector<unsigned char>& data, uint32_t nBytes, uint32_t nReads,
                         uint32_t nLastReads)
{
    ACCESSES accesses;
    for (uint32_t i = 0; i < nBytes; ++i)
    {
        for (const auto& access : {W(0x555, 0xAA), W(0x2AA, 0x55), W(0x555, 0xA0), W(i, data[i])})
            accesses.push_back(access);
        accesses.push_back({false, i, 0, i + 1 < nBytes ? nReads : nLastReads});
    }
    return accesses;
}

// Reads are compared by offset and count; the value of a status read varies.
std::string Describe(const ACCESSES& accesses)
{
    std::string sText;
    char szLine[64];
    for (const auto& access : accesses)
    {
        if (access.bWrite)
            snprintf(szLine, sizeof(szLine), "W %#x=%#04x\n", access.nOffset, access.byData);
        else
            snprintf(szLine, sizeof(szLine), "R %#x x%u\n", access.nOffset, access.nCount);
        sText += szLine;
    }
    return sText;
}

// The count of the last run of reads (before any reset that follows it).
uint32_t LastReads(const ACCESSES& accesses)
{
    for (auto it = accesses.rbegin(); it != accesses.rend(); ++it)
    {
        if (!it->bWrite)
            return it->nCount;
    }
    return 0;
}

double SecondsSince(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

class JedecAlgorithmTest : public ::testing::Test
{
protected:
    JedecAlgorithmTest() : m_aCells(SECTOR_SIZE, 0x5A), m_chip(m_aCells.data(), SECTOR_SIZE)
    {
        signal(SIGALRM, TestAlarmHandler);
        m_chip.Record(true);
    }
    ~JedecAlgorithmTest() override
    {
        alarm(0);
        signal(SIGALRM, SIG_DFL);
    }

    uint32_t Erase()
    {
        ROM_UPDATE_INFO info = {0, nullptr, SECTOR_SIZE, FLASH_STATUS_NOT_STARTED};
        CAlarmTimer timer(&g_nAlarmed, SHORT_TIMEOUT_MS);
        JedecEraseSector(m_chip, timer, &info);
        return info.status;
    }

    uint32_t Program(std::vector<unsigned char> data)
    {
        ROM_UPDATE_INFO info = {0, data.data(), static_cast<uint32_t>(data.size()),
                                FLASH_STATUS_NOT_STARTED};
        CAlarmTimer timer(&g_nAlarmed, SHORT_TIMEOUT_MS);
        JedecProgramSector(m_chip, timer, &info);
        return info.status;
    }

    std::vector<unsigned char> m_aCells;
    CFlashChip m_chip;
};

// A fault setting and what the erase of a sector full of 0x5A must end with.
struct ERASE_CASE
{
    const char* szName;
    CFlashChip::SETTINGS settings;
    uint32_t nStatus;
    uint32_t nReads; // polls plus the re-read; 0: bounded by the time-out, not counted
    bool bErased;
};

CFlashChip::SETTINGS Settings(uint32_t nBusyReads, bool bGlitch = false, uint32_t nLimitReads = 20)
{
    CFlashChip::SETTINGS settings;
    settings.nBusyReads = nBusyReads;
    settings.bDq5Glitch = bGlitch;
    settings.nLimitReads = nLimitReads;
    return settings;
}

CFlashChip::SETTINGS EraseFails()
{
    CFlashChip::SETTINGS settings = Settings(0);
    settings.nEraseFailOffset = 0x1234;
    return settings;
}

CFlashChip::SETTINGS NeverCompletes(int nOperation)
{
    CFlashChip::SETTINGS settings = Settings(0);
    settings.nNeverCompletes = nOperation;
    return settings;
}

const ERASE_CASE ERASE_CASES[] = {
    {"ZeroLatency", Settings(0), FLASH_STATUS_DONE, 1, true},
    {"Busy", Settings(7), FLASH_STATUS_DONE, 8, true},
    // DQ5 shows with DQ7 still 0; the one re-read sees the erase done.
    {"Dq5ThenDoneOnReread", Settings(3, true), FLASH_STATUS_DONE, 5, true},
    // 20 status reads, the first with DQ5, the re-read with DQ5 and DQ7 still 0.
    {"Dq5AndStillBusyOnReread", EraseFails(), FLASH_STATUS_ERASING, 22, false},
    {"SlowerThanItsLimit", Settings(50), FLASH_STATUS_ERASING, 22, false},
    {"NeverCompletes", NeverCompletes(CFlashChip::OPERATION_ERASE), FLASH_STATUS_ERASING, 0, false},
};

void PrintTo(const ERASE_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

class JedecEraseTest : public JedecAlgorithmTest, public ::testing::WithParamInterface<ERASE_CASE>
{
};

TEST_P(JedecEraseTest, EndsWithPhaseAndCycles)
{
    const ERASE_CASE& test = GetParam();
    m_chip.Configure(test.settings);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);

    EXPECT_EQ(Erase(), test.nStatus);

    const double dbSeconds = SecondsSince(start);
    if (test.nReads == 0)
    {
        EXPECT_GE(dbSeconds, SHORT_TIMEOUT_MS / 1000.0 * 0.9);
    }
    else
    {
        EXPECT_LT(dbSeconds, SHORT_TIMEOUT_MS / 1000.0);
    }
    const ACCESSES& accesses = m_chip.Accesses();
    ASSERT_FALSE(accesses.empty());
    uint32_t nReads = test.nReads;
    if (nReads == 0)
    {
        nReads = LastReads(accesses);
        EXPECT_GE(nReads, 2u);
    }
    // An erase that was not confirmed ends with the reset, and the part reads array data
    // again unless it is still running (it never set DQ5).
    ACCESSES expected = ExpectedErase(nReads);
    if (test.nStatus != FLASH_STATUS_DONE)
        expected.push_back(W(0, JEDEC_RESET));
    EXPECT_EQ(Describe(accesses), Describe(expected));
    EXPECT_EQ(test.settings.nNeverCompletes != 0, m_chip.IsBusy());
    const unsigned char byExpected = test.bErased ? 0xFF : 0x5A;
    EXPECT_EQ(std::vector<unsigned char>(SECTOR_SIZE, byExpected), m_aCells);
}

INSTANTIATE_TEST_SUITE_P(Chip, JedecEraseTest, ::testing::ValuesIn(ERASE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A fault setting and what programming four bytes into a sector ends with.
struct PROGRAM_CASE
{
    const char* szName;
    CFlashChip::SETTINGS settings;
    std::vector<unsigned char> data;
    uint32_t nStatus;
    uint32_t nBytesTried;          // bytes that got the program command
    uint32_t nReads;               // per confirmed byte: polls plus any re-read
    uint32_t nLastReads;           // the same for the last byte tried; 0: time-out, not counted
    uint32_t nBytesWritten;        // bytes from 0 that hold their data afterwards
    unsigned char byBefore = 0xFF; // the sector's bytes before: erased unless given
};

CFlashChip::SETTINGS StuckBit(uint32_t nOffset, unsigned char byMask)
{
    CFlashChip::SETTINGS settings = Settings(0);
    settings.nStuckOffset = nOffset;
    settings.byStuckMask = byMask;
    return settings;
}

const std::vector<unsigned char> MIXED = {0x12, 0xFF, 0x80, 0x00};

const PROGRAM_CASE PROGRAM_CASES[] = {
    {"ZeroLatency", Settings(0), MIXED, FLASH_STATUS_DONE, 4, 1, 1, 4},
    {"Busy", Settings(2), MIXED, FLASH_STATUS_DONE, 4, 3, 3, 4},
    {"AllBytesFF", Settings(0), {0xFF, 0xFF, 0xFF, 0xFF}, FLASH_STATUS_DONE, 4, 1, 1, 4},
    // Each byte: DQ5 with DQ7 wrong, then the re-read shows the data: the byte counts.
    {"Dq5ThenDoneOnReread", Settings(1, true), MIXED, FLASH_STATUS_DONE, 4, 3, 3, 4},
    // Byte 2 cannot clear a stuck bit: 20 status reads, DQ5, DQ7 still wrong on the re-read.
    {"StuckBitStopsAtItsByte", StuckBit(2, 0x01), MIXED, FLASH_STATUS_PROGRAMMING, 3, 1, 22, 2},
    // A stuck bit that the data leaves at 1 does no harm.
    {"StuckBitAlreadyOne", StuckBit(1, 0x01), MIXED, FLASH_STATUS_DONE, 4, 1, 1, 4},
    {"NeverCompletes", NeverCompletes(CFlashChip::OPERATION_PROGRAM), MIXED,
     FLASH_STATUS_PROGRAMMING, 1, 1, 0, 0},
    // Over a sector that was not erased (0x5A): bytes whose 1 bits are all there program;
    // byte 2 needs a 0 turned into 1 (bit 7, or bit 0), runs into the limit and shows DQ5
    // with DQ7 still wrong on the re-read.
    {"UnerasedByteNeedsBit7",
     Settings(0),
     {0x12, 0x5A, 0x80, 0x00},
     FLASH_STATUS_PROGRAMMING,
     3,
     1,
     22,
     2,
     0x5A},
    {"UnerasedByteNeedsBit0",
     Settings(0),
     {0x12, 0x5A, 0x01, 0x00},
     FLASH_STATUS_PROGRAMMING,
     3,
     1,
     22,
     2,
     0x5A},
};

void PrintTo(const PROGRAM_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

class JedecProgramTest : public JedecAlgorithmTest,
                         public ::testing::WithParamInterface<PROGRAM_CASE>
{
};

TEST_P(JedecProgramTest, EndsWithPhaseAndCycles)
{
    const PROGRAM_CASE& test = GetParam();
    std::fill(m_aCells.begin(), m_aCells.end(), test.byBefore);
    m_chip.Configure(test.settings);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);

    EXPECT_EQ(Program(test.data), test.nStatus);

    const double dbSeconds = SecondsSince(start);
    const ACCESSES& accesses = m_chip.Accesses();
    ASSERT_FALSE(accesses.empty());
    uint32_t nLastReads = test.nLastReads;
    if (nLastReads == 0)
    {
        EXPECT_GE(dbSeconds, SHORT_TIMEOUT_MS / 1000.0 * 0.9);
        nLastReads = LastReads(accesses);
        EXPECT_GE(nLastReads, 2u);
    }
    else
    {
        EXPECT_LT(dbSeconds, SHORT_TIMEOUT_MS / 1000.0);
    }
    ACCESSES expected = ExpectedProgram(test.data, test.nBytesTried, test.nReads, nLastReads);
    if (test.nStatus != FLASH_STATUS_DONE)
        expected.push_back(W(0, JEDEC_RESET));
    EXPECT_EQ(Describe(accesses), Describe(expected));
    EXPECT_EQ(test.settings.nNeverCompletes != 0, m_chip.IsBusy());
    for (size_t i = 0; i < test.data.size(); ++i)
    {
        if (i < test.nBytesWritten)
        {
            EXPECT_EQ(m_aCells[i], test.data[i]) << "byte " << i;
        }
        else if (i >= test.nBytesTried)
        {
            EXPECT_EQ(m_aCells[i], test.byBefore) << "byte " << i << " was written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Chip, JedecProgramTest, ::testing::ValuesIn(PROGRAM_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A program that stops with DQ5 at a stuck bit that then comes free, followed by the
// calls of a second attempt (erase, program), each on a chip object of its own that
// takes over the part's state as the call before left it: the driver's reset brings the
// part back for them, and a part that ignores the reset keeps failing them.
struct RETRY_CASE
{
    const char* szName;
    bool bIgnoresReset;
    uint32_t nEraseStatus;
    uint32_t nProgramStatus;
};

const RETRY_CASE RETRY_CASES[] = {
    {"ResetBringsThePartBack", false, FLASH_STATUS_DONE, FLASH_STATUS_DONE},
    {"PartIgnoringTheResetStaysStopped", true, FLASH_STATUS_ERASING, FLASH_STATUS_PROGRAMMING},
};

void PrintTo(const RETRY_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

class JedecRetryTest : public JedecAlgorithmTest, public ::testing::WithParamInterface<RETRY_CASE>
{
};

TEST_P(JedecRetryTest, SecondAttemptAfterAStopWithDq5)
{
    const RETRY_CASE& test = GetParam();
    CFlashChip::SETTINGS settings = StuckBit(2, 0x01);
    settings.nStuckTimes = 1;
    settings.bIgnoresReset = test.bIgnoresReset;
    std::fill(m_aCells.begin(), m_aCells.end(), 0xFF);
    m_chip.Configure(settings);
    ASSERT_EQ(FLASH_STATUS_PROGRAMMING, Program(MIXED));
    CFlashChip::STATE state = m_chip.GetState();
    EXPECT_EQ(test.bIgnoresReset, state.bStopped);
    EXPECT_EQ(1u, state.nStuckHits);
    const std::vector<unsigned char> stopped = m_aCells;

    // Byte 0 has bit 7 set: the stopped program's status (DQ7 0) cannot pass for it.
    const std::vector<unsigned char> newData = {0x80, 0x11, 0x22, 0x33};
    for (int nCall = 0; nCall < 2; nCall++)
    {
        CFlashChip chip(m_aCells.data(), SECTOR_SIZE);
        chip.Configure(settings);
        chip.SetState(state);
        ROM_UPDATE_INFO info = {0, const_cast<unsigned char*>(newData.data()),
                                static_cast<uint32_t>(newData.size()), FLASH_STATUS_NOT_STARTED};
        CAlarmTimer timer(&g_nAlarmed, SHORT_TIMEOUT_MS);
        if (nCall == 0)
        {
            JedecEraseSector(chip, timer, &info);
            EXPECT_EQ(test.nEraseStatus, info.status);
        }
        else
        {
            JedecProgramSector(chip, timer, &info);
            EXPECT_EQ(test.nProgramStatus, info.status);
        }
        state = chip.GetState();
    }
    if (!test.bIgnoresReset)
    {
        EXPECT_EQ(newData, std::vector<unsigned char>(m_aCells.begin(), m_aCells.begin() + 4));
    }
    else
    {
        EXPECT_TRUE(state.bStopped);
        EXPECT_TRUE(stopped == m_aCells) << "a stopped part took a command";
    }
}

INSTANTIATE_TEST_SUITE_P(Chip, JedecRetryTest, ::testing::ValuesIn(RETRY_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
