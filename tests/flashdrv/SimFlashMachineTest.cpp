// The simulated driver keeps its machine between calls: a file read once is read again
// whenever it may have changed, and the window mapping follows the memory device and the
// geometry. A cache that missed a change would run a call with faults or flash that are
// no longer the machine's.
#include "SimFlashMachine.h"
#include "SimFileStamp.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// ---- the stamp

const time_t READ_AT = 1700000000;
const long READ_AT_NSEC = 500000000;

struct stat FileInfo(time_t nChangedSec, long nChangedNsec)
{
    struct stat info = {};
    info.st_dev = 3;
    info.st_ino = 77;
    info.st_size = 120;
    info.st_mtim.tv_sec = nChangedSec;
    info.st_mtim.tv_nsec = nChangedNsec;
    info.st_ctim = info.st_mtim;
    return info;
}

struct STAMP_CASE
{
    const char* szName;
    int nTakenResult; // stat's result and errno at the reading
    int nTakenErrno;
    time_t nChangedSec; // the file's times at the reading
    long nChangedNsec;
    int nNowResult; // stat's result and errno now
    int nNowErrno;
    void (*pfnChange)(struct stat& info); // what changed since (nullptr: nothing)
    bool bMatches;
};

void PrintTo(const STAMP_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

const STAMP_CASE STAMP_CASES[] = {
    {"UnchangedFile", 0, 0, READ_AT - 1, 250000000, 0, 0, nullptr, true},
    {"ChangedJustBeforeTheReading", 0, 0, READ_AT, 480000000, 0, 0, nullptr, false},
    {"WholeSecondsChangedTheSecondBefore", 0, 0, READ_AT - 1, 0, 0, 0, nullptr, false},
    {"WholeSecondsChangedLongBefore", 0, 0, READ_AT - 3, 0, 0, 0, nullptr, true},
    {"OtherDevice", 0, 0, READ_AT - 9, 1, 0, 0, [](struct stat& s) { s.st_dev = 4; }, false},
    {"OtherInode", 0, 0, READ_AT - 9, 1, 0, 0, [](struct stat& s) { s.st_ino = 78; }, false},
    {"OtherSize", 0, 0, READ_AT - 9, 1, 0, 0, [](struct stat& s) { s.st_size = 121; }, false},
    {"OtherModification", 0, 0, READ_AT - 9, 1, 0, 0, [](struct stat& s) { s.st_mtim.tv_nsec++; },
     false},
    {"OtherChange", 0, 0, READ_AT - 9, 1, 0, 0, [](struct stat& s) { s.st_ctim.tv_sec++; }, false},
    {"FileRemoved", 0, 0, READ_AT - 9, 1, -1, ENOENT, nullptr, false},
    {"StillAbsent", -1, ENOENT, 0, 0, -1, ENOENT, nullptr, true},
    {"CreatedWhereNoneWas", -1, ENOENT, 0, 0, 0, 0, nullptr, false},
    {"UnreadableStaysUnknown", -1, EACCES, 0, 0, -1, EACCES, nullptr, false},
};

class SimFileStampTest : public ::testing::TestWithParam<STAMP_CASE>
{
};

TEST_P(SimFileStampTest, TellsTheFileLastRead)
{
    const STAMP_CASE& test = GetParam();
    struct timespec readAt = {READ_AT, READ_AT_NSEC};
    struct stat info = FileInfo(test.nChangedSec, test.nChangedNsec);
    CSimFileStamp stamp;
    EXPECT_FALSE(stamp.Matches(test.nNowResult, test.nNowErrno, info)) << "before any reading";
    stamp.Take(test.nTakenResult, test.nTakenErrno, info, readAt);
    if (test.pfnChange != nullptr)
        test.pfnChange(info);
    EXPECT_EQ(stamp.Matches(test.nNowResult, test.nNowErrno, info), test.bMatches);
    stamp.Forget();
    EXPECT_FALSE(stamp.Matches(test.nNowResult, test.nNowErrno, info)) << "forgotten";
}

INSTANTIATE_TEST_SUITE_P(Changes, SimFileStampTest, ::testing::ValuesIn(STAMP_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// ---- the machine over real files

const uint32_t BASE = 0x2000;
const uint32_t SIZE = 0x2000;
const uint32_t DEVICE_SIZE = 0x8000;
const char MACHINE[] = "flash_base=0x2000\nflash_size=0x2000\n";
const char FAULTS[] = "flash.busy_reads=11\n";

struct MACHINE_CASE
{
    const char* szName;
    void (*pfnChange)(const CTempDir& dir); // made right after a call
    uint32_t nBusyReads;                    // what the next call must see
    uint32_t nBase;
    unsigned char byCell; // the window's first cell
};

void PrintTo(const MACHINE_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

void WriteInPlace(const std::string& sPath, const std::string& sText)
{
    FILE* pFile = fopen(sPath.c_str(), "r+");
    ASSERT_NE(pFile, nullptr);
    const size_t nWritten = fwrite(sText.data(), 1, sText.size(), pFile);
    fclose(pFile);
    ASSERT_EQ(nWritten, sText.size());
}

std::vector<unsigned char> Device(unsigned char byFill)
{
    return std::vector<unsigned char>(DEVICE_SIZE, byFill);
}

const MACHINE_CASE MACHINE_CASES[] = {
    {"NothingChanged", [](const CTempDir&) {}, 11, BASE, 0x11},
    {"FaultsRewrittenInPlaceAtTheSameSize",
     [](const CTempDir& dir) { WriteInPlace(dir.Path("faults"), "flash.busy_reads=42\n"); }, 42,
     BASE, 0x11},
    {"FaultsReplacedByRename",
     [](const CTempDir& dir)
     {
         WriteText(dir.Path("faults.new"), "flash.busy_reads=7\n");
         ASSERT_EQ(rename(dir.Path("faults.new").c_str(), dir.Path("faults").c_str()), 0);
     },
     7, BASE, 0x11},
    {"FaultsRemoved", [](const CTempDir& dir) { ASSERT_EQ(unlink(dir.Path("faults").c_str()), 0); },
     0, BASE, 0x11},
    {"WindowMoved",
     [](const CTempDir& dir)
     {
         WriteInPlace(dir.Path("machine"), "flash_base=0x4000\nflash_size=0x2000\n");
         std::vector<unsigned char> device = Device(0x11);
         device[0x4000] = 0x44;
         WriteBytes(dir.Path("physmem.new"), device);
         ASSERT_EQ(rename(dir.Path("physmem.new").c_str(), dir.Path("physmem").c_str()), 0);
     },
     11, 0x4000, 0x44},
    {"DeviceReplaced",
     [](const CTempDir& dir)
     {
         WriteBytes(dir.Path("physmem.new"), Device(0x22));
         ASSERT_EQ(rename(dir.Path("physmem.new").c_str(), dir.Path("physmem").c_str()), 0);
     },
     11, BASE, 0x22},
};

class SimFlashMachineTest : public ::testing::TestWithParam<MACHINE_CASE>
{
protected:
    // One call of the driver: the machine brought up to date, the window's cells.
    unsigned char* Call(CSimFlashMachine& machine)
    {
        EXPECT_EQ(machine.Refresh(), 1);
        struct stat device = {};
        EXPECT_EQ(stat(m_dir.Path("physmem").c_str(), &device), 0);
        return machine.Cells(device);
    }

    CTempDir m_dir;
};

TEST_P(SimFlashMachineTest, NextCallSeesTheChange)
{
    const MACHINE_CASE& test = GetParam();
    WriteText(m_dir.Path("machine"), MACHINE);
    WriteText(m_dir.Path("faults"), FAULTS);
    WriteBytes(m_dir.Path("physmem"), Device(0x11));
    // Files older than a reading's doubt, so that the first call keeps what it read.
    const struct timespec wait = {0, 2 * CSimFileStamp::RACY_NANOSECONDS};
    nanosleep(&wait, nullptr);
    CSimFlashMachine machine(m_dir.Path("machine").c_str(), m_dir.Path("faults").c_str(),
                             m_dir.Path("physmem").c_str());
    unsigned char* pCells = Call(machine);
    ASSERT_NE(pCells, nullptr);
    EXPECT_EQ(machine.Faults().ChipSettings(BASE, SIZE).nBusyReads, 11u);
    EXPECT_EQ(*pCells, 0x11);

    test.pfnChange(m_dir);
    pCells = Call(machine);
    ASSERT_NE(pCells, nullptr);
    EXPECT_EQ(machine.Faults().ChipSettings(BASE, SIZE).nBusyReads, test.nBusyReads);
    EXPECT_EQ(machine.Geometry().Base(), test.nBase);
    EXPECT_EQ(*pCells, test.byCell);
    // The cells are the device's: a store reaches the file.
    *pCells = 0x5A;
    EXPECT_EQ(ReadBytes(m_dir.Path("physmem"))[test.nBase], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Changes, SimFlashMachineTest, ::testing::ValuesIn(MACHINE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(SimFlashMachineRefreshTest, MachineFileWithoutTheFlashRefuses)
{
    CTempDir dir;
    WriteText(dir.Path("machine"), "flash_base=0x2000\n");
    CSimFlashMachine machine(dir.Path("machine").c_str(), dir.Path("faults").c_str(),
                             dir.Path("physmem").c_str());
    EXPECT_EQ(machine.Refresh(), 0);
    EXPECT_EQ(machine.Refresh(), 0);
    WriteText(dir.Path("machine"), MACHINE);
    EXPECT_EQ(machine.Refresh(), 1);
}

// The resident kilobytes of the mapping that starts at pStart (/proc/self/smaps), -1 when
// it is not found.
long ResidentKiB(const void* pStart)
{
    std::ifstream smaps("/proc/self/smaps");
    char szStart[32];
    snprintf(szStart, sizeof(szStart), "%lx-", reinterpret_cast<unsigned long>(pStart));
    bool bInside = false;
    for (std::string sLine; std::getline(smaps, sLine);)
    {
        if (sLine.compare(0, strlen(szStart), szStart) == 0)
            bInside = true;
        else if (bInside && sLine.compare(0, 4, "Rss:") == 0)
            return strtol(sLine.c_str() + 4, nullptr, 10);
    }
    return -1;
}

// A whole pass over a window of many sectors, each erased and programmed by a call of
// its own: the process holds the pages of the sector under way, not the window's (the
// update's peak memory would grow by the flash's size), and every byte written through a
// page let go is in the file.
TEST(SimFlashMachineHoldTest, HoldsOneCallsPagesAndLosesNoWrite)
{
    const uint32_t SECTOR = 0x10000;
    const uint32_t SECTORS = 16;
    CTempDir dir;
    WriteText(dir.Path("machine"), "flash_base=0x10000\nflash_size=0x100000\n");
    WriteBytes(dir.Path("physmem"), std::vector<unsigned char>(SECTOR + SECTORS * SECTOR, 0));
    CSimFlashMachine machine(dir.Path("machine").c_str(), dir.Path("faults").c_str(),
                             dir.Path("physmem").c_str());
    ASSERT_EQ(machine.Refresh(), 1);
    struct stat device = {};
    ASSERT_EQ(stat(dir.Path("physmem").c_str(), &device), 0);
    for (uint32_t nSector = 0; nSector < SECTORS; ++nSector)
    {
        unsigned char* pCells = machine.Cells(device);
        ASSERT_NE(pCells, nullptr);
        for (int nCall = 0; nCall < 2; ++nCall) // the erase, then the program
        {
            machine.Hold(nSector * SECTOR, (nSector + 1) * SECTOR);
            memset(pCells + nSector * SECTOR, static_cast<int>(nSector + 1), SECTOR);
        }
        const long nResident = ResidentKiB(
            pCells - (reinterpret_cast<uintptr_t>(pCells) % static_cast<uintptr_t>(getpagesize())));
        ASSERT_GE(nResident, 0);
        EXPECT_LE(nResident, static_cast<long>(SECTOR / 1024)) << "sector " << nSector;
    }
    const std::vector<unsigned char> file = ReadBytes(dir.Path("physmem"));
    ASSERT_EQ(file.size(), SECTOR + SECTORS * SECTOR);
    for (uint32_t nSector = 0; nSector < SECTORS; ++nSector)
        EXPECT_EQ(std::count(file.begin() + SECTOR + nSector * SECTOR,
                             file.begin() + SECTOR + (nSector + 1) * SECTOR,
                             static_cast<unsigned char>(nSector + 1)),
                  static_cast<long>(SECTOR))
            << "sector " << nSector;
}

} // namespace
