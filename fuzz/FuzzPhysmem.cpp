// Fuzz target: physical memory read through the real reader, over a sparse file in memory that
// stands for the memory device, and the SMBIOS reader on top of it. The input chooses the
// file's length (up to a little past 4 GiB), an entry point in the firmware window with any
// table address and length, the table's bytes, and one more range (up to 16 KiB) to read. A read
// must succeed exactly when the range lies in the file and below 4 GiB, copy what the file holds
// there, and never fault on a page the file does not back.
#include "FuzzInput.h"
#include "SMBIOS.h"
#include "System.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

const uint64_t kLimit = 0x100000000ULL;
const uint64_t kWindow = 0xF0000;
const size_t kWindowSize = 0x10000;
const uint32_t kMaxReadLength = 0x4001;

struct FUZZ_DEVICE
{
    std::string sPath;
    uint64_t ullSize;
};

int ReadDevice(void* pContext, unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
{
    const FUZZ_DEVICE* pDevice = static_cast<const FUZZ_DEVICE*>(pContext);
    return DvkReadPhysicalDevice(pDevice->sPath.c_str(), dwAddress, pBuffer, nBufSize);
}

// The device file, made once in memory (no file system holds it) and emptied for every
// input; reached through /proc, so nothing is left behind when the fuzzer stops.
int DeviceFile()
{
    static int s_nFile = -1;
    if (s_nFile < 0)
    {
        s_nFile = memfd_create("dvkfuzz-physmem", MFD_CLOEXEC);
        DVK_FUZZ_CHECK(s_nFile >= 0);
    }
    return s_nFile;
}

void PutAt(int nFile, uint64_t ullSize, uint64_t ullAt, const uint8_t* pData, size_t nData)
{
    if (ullAt >= ullSize || nData == 0)
        return;
    if (nData > ullSize - ullAt)
        nData = size_t(ullSize - ullAt);
    DVK_FUZZ_CHECK(pwrite(nFile, pData, nData, off_t(ullAt)) == ssize_t(nData));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const int nFile = DeviceFile();
    FUZZ_DEVICE device;
    device.sPath = "/proc/self/fd/" + std::to_string(nFile);
    // File length: 0 .. 4 GiB + 64 KiB, in steps that hit the interesting ends.
    device.ullSize = (uint64_t(input.TakeLE(4)) << 4) % (kLimit + 0x10001);
    DVK_FUZZ_CHECK(ftruncate(nFile, 0) == 0 && ftruncate(nFile, off_t(device.ullSize)) == 0);

    // The firmware window, zero but for the entry point at the chosen offset: only the
    // entry point's 31 bytes are written.
    uint8_t entry[31] = {};
    const size_t nEntry = input.TakeLE(2) % (kWindowSize - 31);
    memcpy(entry, "_SM_", 4);
    const uint32_t wLength = input.TakeLE(2);
    const uint32_t dwAddress = input.TakeLE(4);
    entry[22] = uint8_t(wLength);
    entry[23] = uint8_t(wLength >> 8);
    for (int i = 0; i < 4; i++)
        entry[24 + i] = uint8_t(dwAddress >> (8 * i));
    entry[28] = uint8_t(input.TakeLE(1));
    PutAt(nFile, device.ullSize, kWindow + nEntry, entry, sizeof(entry));

    // One more range to read straight, then the table's bytes. The range is at most four
    // pages long (its start and end cross page boundaries and the file's end as a longer
    // one would).
    const uint64_t ullReadAt = input.TakeLE(4) + (uint64_t(input.TakeLE(1) & 1) << 32);
    const int nReadLength = int(input.TakeLE(3) % kMaxReadLength);
    PutAt(nFile, device.ullSize, dwAddress, input.Rest(), input.RestSize());

    CSMBIOS smbios(ReadDevice, &device);
    const CStr sName = smbios.GetROMName();
    const CStr sDate = smbios.GetROMDate();
    const CStr sProduct = smbios.GetProductName();
    DVK_FUZZ_CHECK(size_t(sName.GetLength()) <= wLength && size_t(sDate.GetLength()) <= wLength &&
                   size_t(sProduct.GetLength()) <= wLength);

    std::vector<unsigned char> buffer(size_t(nReadLength) + 1, 0xA5);
    const int nRead = DvkReadPhysicalDevice(
        device.sPath.c_str(), static_cast<unsigned long>(ullReadAt), buffer.data(), nReadLength);
    const uint64_t ullEnd = ullReadAt + uint64_t(nReadLength);
    const bool bFits = nReadLength > 0 && ullEnd <= kLimit && ullEnd <= device.ullSize;
    DVK_FUZZ_CHECK(nRead == (bFits ? 1 : 0));
    DVK_FUZZ_CHECK(buffer[size_t(nReadLength)] == 0xA5);
    if (nRead == 1)
    {
        std::vector<unsigned char> expected(static_cast<size_t>(nReadLength));
        DVK_FUZZ_CHECK(pread(nFile, expected.data(), expected.size(), off_t(ullReadAt)) ==
                       ssize_t(expected.size()));
        DVK_FUZZ_CHECK(memcmp(expected.data(), buffer.data(), expected.size()) == 0);
    }
    return 0;
}
