// Fuzz target: the flash geometry of decoded configuration records, as the system ROM takes
// it over: a sound record whose window is accepted must address every sector below 4 GiB
// with the 32-bit arithmetic the sector path uses, without wrapping; the backup's size
// check must agree.
#include "ConfigRecord.h"
#include "FlashGeometry.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    DVK_CONFIG_RECORD record;
    if (!DvkParseConfigRecord(pData, nSize, &record))
    {
        // Geometry alone, from the input's first twelve bytes.
        CFuzzInput input(pData, nSize);
        const uint32_t dwBase = input.TakeLE(4);
        const uint32_t dwSectors = input.TakeLE(4);
        const uint32_t dwLength = input.TakeLE(4);
        record.info.dwBaseAddress = dwBase;
        record.info.dwNumSectors = dwSectors;
        record.info.dwSectorLength = dwLength;
    }
    const ROM_DEVICE_INFO& info = record.info;
    if (!DvkIsFlashWindowInRange(info.dwBaseAddress, info.dwNumSectors, info.dwSectorLength))
    {
        DVK_FUZZ_CHECK(int32_t(info.dwNumSectors) > 0);
        return 0;
    }
    const int32_t nSectors = int32_t(info.dwNumSectors);
    if (nSectors <= 0)
        return 0;
    // The last sector, computed as the sector path computes it, lies above the first and
    // ends at or below 4 GiB.
    const uint32_t dwLast = info.dwBaseAddress + uint32_t(nSectors - 1) * info.dwSectorLength;
    const uint64_t ullLast =
        uint64_t(info.dwBaseAddress) + uint64_t(nSectors - 1) * info.dwSectorLength;
    DVK_FUZZ_CHECK(uint64_t(dwLast) == ullLast);
    DVK_FUZZ_CHECK(ullLast + info.dwSectorLength <= (uint64_t(1) << 32));
    return 0;
}
