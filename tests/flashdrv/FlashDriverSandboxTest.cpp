// The driver libraries as the setup program meets them: loaded by name inside a
// simulated server, where /dev/mem is the machine's physmem file. libdvkabase writes
// the plain file as if it were the chip (reads return what was stored, so an erase ends
// on DQ5 of the 0x30 it reads back, and its reset 0xF0 is the last store at the sector's
// start); libdvksimflash drives its emulated chip there.
// The emulated chip has the machine's physical sectors (64 KiB unless dvksim init was
// given --flash-sector), whatever the length of a call.
// Also the libraries' dynamic symbol tables and, for libdvkabase, its NEEDED entries.
#include "DvkSandbox.h"
#include "ProbePattern.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const uint32_t WINDOW_BASE = 0xFFF80000;
const uint32_t WINDOW_SIZE = 0x80000;
const char ABASE[] = "libdvkabase.so";
const char SIMFLASH[] = "libdvksimflash.so";

enum EFFECT
{
    UNTOUCHED,     // the window as it was
    ERASE_CYCLES,  // the plain file holds the erase command's last stores
    PLAIN_PROGRAM, // the plain file holds the data, but for the unlock offsets' last stores
    ERASED,        // the call's range, or the row's physical sectors, read 0xFF
    PROGRAMMED,    // bytes before nProgrammed hold the data, those after it are as they were
};

struct DRIVER_CASE
{
    const char* szName;
    const char* szLibrary;
    const char* szOperation;
    uint32_t nAddress;
    uint32_t nLength;
    // pending: an alarm is pending before the call; nullbuffer: no data to program;
    // noaccess: physmem is read-only, so /dev/mem cannot be opened for writing
    const char* szOptions;
    const char* szFaults;
    unsigned char byBefore; // the window's bytes before the call
    uint32_t nStatus;
    EFFECT effect;
    uint32_t nProgrammed;
    const char* szJournal; // the line the call appends; "" for none
    // Physical sectors: for ERASED those the call erases when they are not its range; for
    // PROGRAMMED those erased before the call.
    uint32_t nErasedAddress = 0;
    uint32_t nErasedLength = 0;
    const char* szFlashSector = nullptr; // dvksim init --flash-sector, or the default
};

void PrintTo(const DRIVER_CASE& test, std::ostream* pStream)
{
    *pStream << test.szName;
}

const uint32_t TOP = 0xFFFF0000; // the last sector below 4 GiB

// clang-format off
const DRIVER_CASE DRIVER_CASES[] = {
    // libdvkabase: nothing written when the call cannot start.
    {"LengthOverMaxErase",   ABASE, "erase",   WINDOW_BASE, 65537, "", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"LengthOverMaxProgram", ABASE, "program", WINDOW_BASE, 65537, "pending", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"LengthZeroErase",      ABASE, "erase",   WINDOW_BASE, 0, "", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"LengthZeroProgram",    ABASE, "program", WINDOW_BASE, 0, "", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"NoAccessErase",        ABASE, "erase",   WINDOW_BASE, 65536, "noaccess pending", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"NoAccessProgram",      ABASE, "program", WINDOW_BASE, 65536, "noaccess", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"UnalignedErase",       ABASE, "erase",   WINDOW_BASE + 0x800, 65536, "", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"UnalignedProgram",     ABASE, "program", WINDOW_BASE + 1, 4096, "", "", 0x5A, 1, UNTOUCHED, 0, ""},
    {"NullBufferProgram",    ABASE, "program", WINDOW_BASE, 4096, "nullbuffer", "", 0x5A, 1, UNTOUCHED, 0, ""},
    // libdvkabase reaches the sectors just below 4 GiB.
    {"EraseReachesSector",   ABASE, "erase",   WINDOW_BASE, 65536, "", "", 0x5A, 2, ERASE_CYCLES, 0, ""},
    {"EraseReachesTopSector", ABASE, "erase",  TOP, 65536, "pending", "", 0x5A, 2, ERASE_CYCLES, 0, ""},
    {"ProgramWholeTopSector", ABASE, "program", TOP, 65536, "pending", "", 0x5A, 0, PLAIN_PROGRAM, 0, ""},
    // libdvksimflash: the emulated chip in physmem, its faults and its journal.
    {"SimErase",             SIMFLASH, "erase",   0xFFF90000, 65536, "pending", "", 0x5A, 0, ERASED, 0,
     "flash erase 0xfff90000 status 0"},
    {"SimProgram",           SIMFLASH, "program", 0xFFF90000, 65536, "", "", 0xFF, 0, PROGRAMMED, 65536,
     "flash program 0xfff90000 status 0"},
    {"SimLengthOverMax",     SIMFLASH, "erase",   WINDOW_BASE, 65537, "", "", 0x5A, 1, UNTOUCHED, 0,
     "flash erase 0xfff80000 status 1"},
    {"SimEraseFails",        SIMFLASH, "erase",   0xFFFA0000, 65536, "", "flash.erase_fails=0xfffa8000\n",
     0x5A, 2, UNTOUCHED, 0, "flash erase 0xfffa0000 status 2"},
    {"SimEraseFailsElsewhere", SIMFLASH, "erase", 0xFFFA0000, 65536, "", "flash.erase_fails=0xfff80000\n",
     0x5A, 0, ERASED, 0, "flash erase 0xfffa0000 status 0"},
    {"SimEraseNeverCompletes", SIMFLASH, "erase", WINDOW_BASE, 65536, "",
     "flash.never_completes=erase\nflash.timeout_ms=200\n", 0x5A, 2, UNTOUCHED, 0,
     "flash erase 0xfff80000 status 2"},
    // Byte 5 of the data (0x96) clears bit 0, which is stuck at 1.
    {"SimStuckBit",          SIMFLASH, "program", 0xFFF90000, 4096, "", "flash.stuck_bit=0xfff90005:0\n",
     0xFF, 3, PROGRAMMED, 5, "flash program 0xfff90000 status 3"},
    // Bits only clear: byte 0 of the data (0x07) needs bits that 0x5A lacks.
    {"SimProgramUnerased",   SIMFLASH, "program", 0xFFF90000, 4096, "", "", 0x5A, 3, PROGRAMMED, 0,
     "flash program 0xfff90000 status 3"},
    // An erase clears the whole physical sector that holds the call's address.
    {"SimEraseSecondHalfErasesWholeSector", SIMFLASH, "erase", 0xFFF98000, 0x8000, "", "", 0x5A, 0,
     ERASED, 0, "flash erase 0xfff98000 status 0", 0xFFF90000, 0x10000},
    {"SimEraseCrossingSectorsErasesTheFirst", SIMFLASH, "erase", 0xFFF98000, 0x10000, "", "", 0x5A, 0,
     ERASED, 0, "flash erase 0xfff98000 status 0", 0xFFF90000, 0x10000},
    {"SimEraseOfSmallSectors", SIMFLASH, "erase", 0xFFF90000, 0x10000, "", "", 0x5A, 0,
     ERASED, 0, "flash erase 0xfff90000 status 0", 0xFFF90000, 0x1000, "4096"},
    {"SimEraseOfLargeSectors", SIMFLASH, "erase", 0xFFFA0000, 0x10000, "", "", 0x5A, 0,
     ERASED, 0, "flash erase 0xfffa0000 status 0", 0xFFF80000, 0x40000, "256K"},
    // A faulty physical sector fails the erase of any call inside it.
    {"SimEraseFailsInThePhysicalSector", SIMFLASH, "erase", 0xFFF90000, 0x8000, "",
     "flash.erase_fails=0xfff9c000\n", 0x5A, 2, UNTOUCHED, 0, "flash erase 0xfff90000 status 2"},
    // Programming runs from an erased sector into one that was not erased.
    {"SimProgramCrossingIntoUnerasedSector", SIMFLASH, "program", 0xFFF98000, 0x10000, "", "", 0x5A, 3,
     PROGRAMMED, 0x8000, "flash program 0xfff98000 status 3", 0xFFF90000, 0x10000},
};
// clang-format on

// Reads and writes the machine's physmem file from the host side.
class CPhysmem
{
public:
    explicit CPhysmem(const std::string& sPath) : m_nFile(open(sPath.c_str(), O_RDWR | O_CLOEXEC))
    {
    }
    ~CPhysmem()
    {
        if (m_nFile >= 0)
            close(m_nFile);
    }
    bool IsOpen() const { return m_nFile >= 0; }
    void Write(uint32_t nAddress, const std::vector<unsigned char>& data)
    {
        ASSERT_EQ(pwrite(m_nFile, data.data(), data.size(), nAddress),
                  static_cast<ssize_t>(data.size()));
    }
    std::vector<unsigned char> Read(uint32_t nAddress, uint32_t nLength)
    {
        std::vector<unsigned char> data(nLength);
        EXPECT_EQ(pread(m_nFile, data.data(), nLength, nAddress), static_cast<ssize_t>(nLength));
        return data;
    }

private:
    int m_nFile;
};

// The window as the case must leave it; nDontCare is the index of a byte whose value
// is undefined (a byte that failed to program), or -1.
std::vector<unsigned char> ExpectedWindow(const DRIVER_CASE& test, long& nDontCare)
{
    std::vector<unsigned char> window(WINDOW_SIZE, test.byBefore);
    nDontCare = -1;
    unsigned char* pSector = window.data() + (test.nAddress - WINDOW_BASE);
    switch (test.effect)
    {
    case UNTOUCHED:
        break;
    case ERASE_CYCLES:
        pSector[0] = 0xF0; // 0x30, then the reset after the unconfirmed erase
        pSector[0x2AA] = 0x55;
        pSector[0x555] = 0xAA;
        break;
    case PLAIN_PROGRAM:
        for (uint32_t i = 0; i < test.nLength; ++i)
            pSector[i] = ProbePatternByte(i);
        pSector[0x2AA] = 0x55;
        pSector[0x555] = 0xA0;
        break;
    case ERASED:
        if (test.nErasedLength != 0)
            std::fill_n(window.data() + (test.nErasedAddress - WINDOW_BASE), test.nErasedLength,
                        0xFF);
        else
            std::fill_n(pSector, test.nLength, 0xFF);
        break;
    case PROGRAMMED:
        if (test.nErasedLength != 0)
            std::fill_n(window.data() + (test.nErasedAddress - WINDOW_BASE), test.nErasedLength,
                        0xFF);
        for (uint32_t i = 0; i < test.nProgrammed; ++i)
            pSector[i] = ProbePatternByte(i);
        if (test.nProgrammed < test.nLength)
            nDontCare = static_cast<long>(test.nAddress - WINDOW_BASE + test.nProgrammed);
        break;
    }
    return window;
}

std::vector<std::string> FlashLines(const std::string& sJournal)
{
    std::vector<std::string> lines;
    std::istringstream in(sJournal);
    for (std::string sLine; std::getline(in, sLine);)
    {
        if (sLine.compare(0, 6, "flash ") == 0)
            lines.push_back(sLine);
    }
    return lines;
}

// The settings of the alarm timer a call made (the probe's "alarms=" list, in
// milliseconds): a call that does not start only cancels the timer; one that waits
// starts it ticking (a twentieth of the limit: 1 s, or the shortened time-out's), a wait
// that meets a tick sets it for the whole limit and the next wait sets it ticking again,
// and the call cancels it at the end. A sector that takes well under a second meets a
// tick rarely, once at most on a loaded machine.
void ExpectWaitsArmed(const DRIVER_CASE& test, const std::string& sAlarms)
{
    std::vector<unsigned long> alarms;
    std::istringstream in(sAlarms);
    for (unsigned long nMilliseconds; in >> nMilliseconds;)
        alarms.push_back(nMilliseconds);
    ASSERT_FALSE(alarms.empty()) << sAlarms;
    EXPECT_EQ(alarms.back(), 0u) << "the timer is left running: " << sAlarms;
    alarms.pop_back();
    if (test.nStatus == 1)
    {
        EXPECT_TRUE(alarms.empty()) << sAlarms;
        return;
    }
    unsigned long nLimit = 20000;
    const char* szTimeout = strstr(test.szFaults, "timeout_ms=");
    if (szTimeout != nullptr)
        nLimit = strtoul(szTimeout + strlen("timeout_ms="), nullptr, 10);
    const unsigned long nTick = nLimit / 20;
    ASSERT_GE(alarms.size(), 1u) << sAlarms;
    EXPECT_EQ(nTick, alarms.front()) << sAlarms;
    for (size_t i = 1; i < alarms.size(); i++)
    {
        EXPECT_EQ(i % 2 == 1 ? nLimit : nTick, alarms[i]) << sAlarms;
    }
    if (szTimeout == nullptr)
    {
        EXPECT_LE(alarms.size(), 3u) << sAlarms;
    }
}

class FlashDriverSandboxTest : public ::testing::TestWithParam<DRIVER_CASE>
{
};

TEST_P(FlashDriverSandboxTest, StatusWindowSignalsAndJournal)
{
    const DRIVER_CASE& test = GetParam();
    CSimMachine machine(test.szFlashSector != nullptr
                            ? std::vector<std::string>{"--flash-sector", test.szFlashSector}
                            : std::vector<std::string>{});
    const std::string sPhysmem = machine.Root() + "/physmem";
    {
        CPhysmem physmem(sPhysmem);
        ASSERT_TRUE(physmem.IsOpen());
        physmem.Write(WINDOW_BASE, std::vector<unsigned char>(WINDOW_SIZE, test.byBefore));
        if (test.effect == PROGRAMMED && test.nErasedLength != 0)
            physmem.Write(test.nErasedAddress,
                          std::vector<unsigned char>(test.nErasedLength, 0xFF));
    }
    machine.WriteFile("faults", test.szFaults);

    char szAddress[16];
    snprintf(szAddress, sizeof(szAddress), "%#x", test.nAddress);
    std::vector<std::string> cmd = {DvkBinDir() + "/flashdrv_probe", test.szLibrary,
                                    test.szOperation, szAddress, std::to_string(test.nLength)};
    std::istringstream options(test.szOptions);
    for (std::string sOption; options >> sOption;)
    {
        if (sOption != "noaccess")
            cmd.push_back(sOption);
        else
            ASSERT_EQ(chmod(sPhysmem.c_str(), 0444), 0);
    }
    const DVK_RUN_RESULT result = machine.Run(cmd);

    ASSERT_EQ(result.nExitCode, 0) << result.sErr;
    const size_t nAlarmsLine = result.sOut.find("\nalarms=");
    EXPECT_EQ(result.sOut.substr(0, nAlarmsLine + 1),
              "status=" + std::to_string(test.nStatus) + " sigalrm=default alarm=0\n");
    ExpectWaitsArmed(test,
                     nAlarmsLine == std::string::npos ? "" : result.sOut.substr(nAlarmsLine + 8));
    ASSERT_EQ(chmod(sPhysmem.c_str(), 0644), 0);
    CPhysmem physmem(sPhysmem);
    std::vector<unsigned char> window = physmem.Read(WINDOW_BASE, WINDOW_SIZE);
    long nDontCare = -1;
    std::vector<unsigned char> expected = ExpectedWindow(test, nDontCare);
    if (nDontCare >= 0)
        window[nDontCare] = expected[nDontCare];
    const auto mismatch = std::mismatch(window.begin(), window.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == window.end())
        << "first difference at " << std::hex << WINDOW_BASE + (mismatch.first - window.begin())
        << ": " << int(*mismatch.first) << " instead of " << int(*mismatch.second);
    const std::vector<std::string> lines = FlashLines(machine.Journal());
    if (*test.szJournal == '\0')
    {
        EXPECT_TRUE(lines.empty());
    }
    else
    {
        EXPECT_EQ(lines, std::vector<std::string>{test.szJournal});
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FlashDriverSandboxTest, ::testing::ValuesIn(DRIVER_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// Exactly the entry points are exported; libdvkabase needs the C library alone.
struct EXPORTS_CASE
{
    const char* szLibrary;
    std::set<std::string> exports;
    bool bCLibraryOnly;
};

class FlashDriverExportsTest : public ::testing::TestWithParam<EXPORTS_CASE>
{
};

TEST_P(FlashDriverExportsTest, DynamicSymbolsAndNeeded)
{
    const EXPORTS_CASE& test = GetParam();
    const std::string sLibrary = DvkLibDir() + "/" + test.szLibrary;
    const DVK_RUN_RESULT symbols = DvkRunProgram({"nm", "-D", "--defined-only", sLibrary});
    ASSERT_EQ(symbols.nExitCode, 0) << symbols.sErr;
    std::set<std::string> exports;
    std::istringstream in(symbols.sOut);
    for (std::string sAddress, sType, sName; in >> sAddress >> sType >> sName;)
        exports.insert(sName);
    EXPECT_EQ(exports, test.exports);

    if (!test.bCLibraryOnly)
        return;
    const DVK_RUN_RESULT dynamic = DvkRunProgram({"readelf", "-d", "-W", sLibrary});
    ASSERT_EQ(dynamic.nExitCode, 0) << dynamic.sErr;
    std::vector<std::string> needed;
    std::istringstream lines(dynamic.sOut);
    for (std::string sLine; std::getline(lines, sLine);)
    {
        const size_t nOpen = sLine.find("(NEEDED)") != std::string::npos ? sLine.find('[') : 0;
        if (nOpen != 0 && nOpen != std::string::npos)
            needed.push_back(sLine.substr(nOpen + 1, sLine.find(']') - nOpen - 1));
    }
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, FlashDriverExportsTest,
    ::testing::Values(EXPORTS_CASE{ABASE, {"EraseSector", "ProgramSector", "alarm_handler"}, true},
                      EXPORTS_CASE{SIMFLASH, {"EraseSector", "ProgramSector"}, false}),
    [](const auto& info) { return std::string(info.index == 0 ? "dvkabase" : "dvksimflash"); });

} // namespace
