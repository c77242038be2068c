// Physical memory reads inside the simulated server: the probe program reads
// the machine's physmem file through /dev/mem, the test compares with the
// bytes it wrote there.
#include "DvkSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace
{
std::string Probe()
{
    return DvkBinDir() + "/foundation_physmem_probe";
}

void WritePhysmem(const CSimMachine& machine, unsigned long dwAddress, const std::string& sData)
{
    std::fstream physmem(machine.Root() + "/physmem",
                         std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(physmem.is_open());
    physmem.seekp(static_cast<std::streamoff>(dwAddress));
    physmem.write(sData.data(), static_cast<std::streamsize>(sData.size()));
    ASSERT_TRUE(physmem.good());
}

std::string Hex(const std::string& sData)
{
    static const char szDigits[] = "0123456789abcdef";
    std::string sOut;
    for (unsigned char c : sData)
    {
        sOut += szDigits[c >> 4];
        sOut += szDigits[c & 15];
    }
    return sOut;
}

// Bytes that differ from their neighbours and from page to page.
std::string Pattern(unsigned long dwAddress, size_t nCount)
{
    std::string sOut;
    for (size_t i = 0; i < nCount; i++)
    {
        unsigned long n = dwAddress + i;
        sOut += static_cast<char>((n * 7 + (n >> 12) * 13 + 3) & 0xFF);
    }
    return sOut;
}

struct READ_CASE
{
    unsigned long dwAddress;
    int nCount;
};

const READ_CASE g_aReads[] = {
    {0xE0000, 16},     // page-aligned
    {0xE0123, 16},     // inside a page
    {0xE0FF0, 64},     // misaligned, crossing into the next page
    {0xE0001, 4096},   // a whole page's worth, misaligned
    {0xE0FFF, 1},      // last byte of a page
    {0xE2000, 8192},   // two aligned pages
    {0xFFF81234, 100}, // above 2 GiB: the file offset must not turn negative
    {0xFFFFFFF0, 16},  // the last bytes below 4 GiB
};

TEST(Physmem, ReadCopiesExactlyTheAskedBytes)
{
    CSimMachine machine;
    // The pattern covers 32 bytes around each range, within the 4 GiB file.
    const unsigned long long nMemoryEnd = 1ULL << 32;
    for (const READ_CASE& c : g_aReads)
    {
        const unsigned long dwStart = c.dwAddress - 32;
        const unsigned long long nEnd =
            std::min<unsigned long long>(c.dwAddress + c.nCount + 32ULL, nMemoryEnd);
        WritePhysmem(machine, dwStart, Pattern(dwStart, static_cast<size_t>(nEnd - dwStart)));
    }
    for (const READ_CASE& c : g_aReads)
    {
        char szAddress[32];
        snprintf(szAddress, sizeof(szAddress), "0x%lx", c.dwAddress);
        DVK_RUN_RESULT result = machine.Run({Probe(), "read", szAddress, std::to_string(c.nCount)});
        ASSERT_EQ(0, result.nExitCode) << szAddress << "\n" << result.sErr;
        // The asked bytes, then the probe's untouched guard bytes.
        const std::string sExpected = Hex(Pattern(c.dwAddress, static_cast<size_t>(c.nCount))) +
                                      Hex(std::string(16, '\xA5')) + "\n";
        ASSERT_EQ(0, result.sOut.compare(0, 5, "rc=1\n")) << szAddress << ": " << result.sOut;
        const std::string sGot = result.sOut.substr(5);
        const size_t nDiff = static_cast<size_t>(
            std::mismatch(sGot.begin(), sGot.end(), sExpected.begin(), sExpected.end()).first -
            sGot.begin());
        EXPECT_TRUE(sGot == sExpected)
            << szAddress << ": first wrong byte at offset " << nDiff / 2 << " of " << c.nCount;
    }
}

TEST(Physmem, SMBIOSReadFromPhysicalMemory)
{
    CSimMachine machine;
    // A clean window holding only this entry point, and a table below it.
    const std::string sTable = std::string("\x00\x12\x00\x00\x01\x02\x00\xe0\x03\x07", 10) +
                               std::string(8, '\0') + std::string("Drovik\0W19 v1.07\0", 17) +
                               std::string("11/30/2004\0\0", 12) +
                               std::string("\x01\x08\x01\x00\x01\x02\x00\x00", 8) +
                               std::string("Drovik\0DVK Server 7\0\0", 21);
    std::string sEntry(31, '\0');
    sEntry.replace(0, 4, "_SM_");
    sEntry.replace(16, 5, "_DMI_");
    sEntry[22] = static_cast<char>(sTable.size());
    sEntry[24] = static_cast<char>(0x00);
    sEntry[25] = static_cast<char>(0x80);
    sEntry[26] = static_cast<char>(0x0E); // table at 0xE8000
    sEntry[28] = 2;
    std::string sWindow(65536, '\0');
    sWindow.replace(0x4B1, sEntry.size(), sEntry);
    WritePhysmem(machine, 0xF0000, sWindow);
    WritePhysmem(machine, 0xE8000, sTable);

    DVK_RUN_RESULT result = machine.Run({Probe(), "smbios"});
    ASSERT_EQ(0, result.nExitCode) << result.sErr;
    EXPECT_EQ("exists=1\nproduct=DVK Server 7\nname=W19 v1.07\ndate=11/30/2004\n", result.sOut);
}

} // namespace
