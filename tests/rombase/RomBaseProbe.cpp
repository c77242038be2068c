// Runs inside the simulated server: the image search, the new version and the
// erase-and-program pass of CROM_BASE, on /var/drovik, /dev/mem and a flash
// driver library found by the loader's search path. Prints the results for
// the test outside.
//
//   rombase_probe search PATTERN          -> result, then the path
//   rombase_probe newversion PATTERN      -> result, the version text, NeedsUpdate
//   rombase_probe pass DRIVER SECTORS [SKIP...]
//                                         -> status, then 1 if the library is still loaded
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "DvkSandbox.h"
#include "SectorPattern.h"
#include "rombase.h"

namespace
{

// The default flash window of the simulated server: eight 64 KiB sectors
// below 4 GiB.
const uint32_t FLASH_BASE = 0xFFF80000u;
const int32_t FLASH_SECTOR_LENGTH = 0x10000;

class CTestROM : public CROM_BASE
{
public:
    void SetFileSpec(const char* szFileSpec) { m_sROMFileSpec = szFileSpec; }
    void SetFlash(const char* szDriver, int32_t nNumSectors, unsigned char* pBuffer)
    {
        m_sFlashDriver = szDriver;
        m_nBaseAddress = FLASH_BASE;
        m_nNumSectors = nNumSectors;
        m_nSectorLength = FLASH_SECTOR_LENGTH;
        m_pBuffer = pBuffer;
    }
    void AddSkip(int nSector) { m_nSectorSkip.Add(nSector); }
    int EntryPointsCleared() const { return erase == nullptr && program == nullptr; }
};

int Search(const char* szPattern)
{
    CTestROM rom;
    CStr sFileName("not emptied");
    int nResult = rom.GetROMKITFileName(szPattern, sFileName);
    printf("%d\n%s\n", nResult, (const char*)sFileName);
    return 0;
}

int NewVersion(const char* szPattern)
{
    CTestROM rom;
    rom.SetFileSpec(szPattern);
    char szVersion[ROM_NEWVERSION_SIZE];
    int nResult = rom.GetNewVersion(szVersion);
    printf("%d\n%s\n%d\n", nResult, szVersion, rom.NeedsUpdate());
    return 0;
}

int Pass(int argc, char** argv)
{
    const char* szDriver = argv[0];
    int32_t nNumSectors = static_cast<int32_t>(atol(argv[1]));
    int32_t nBufferSectors = nNumSectors > 0 ? nNumSectors : 0;
    std::vector<unsigned char> buffer(static_cast<size_t>(nBufferSectors) * FLASH_SECTOR_LENGTH +
                                      1);
    for (int32_t s = 0; s < nBufferSectors; s++)
        for (uint32_t i = 0; i < static_cast<uint32_t>(FLASH_SECTOR_LENGTH); i++)
            buffer[static_cast<size_t>(s) * FLASH_SECTOR_LENGTH + i] = DvkSectorPatternByte(s, i);

    CTestROM rom;
    rom.SetFlash(szDriver, nNumSectors, buffer.data());
    for (int i = 2; i < argc; i++)
        rom.AddSkip(atoi(argv[i]));

    uint32_t nStatus = rom.EraseAndProgram();

    // The pass unloads the library: asking for it without loading finds nothing.
    int bLoaded = 0;
    char szLibrary[300];
    if (snprintf(szLibrary, sizeof(szLibrary), "lib%s.so", szDriver) < (int)sizeof(szLibrary))
    {
        void* hLibrary = dlopen(szLibrary, RTLD_LAZY | RTLD_NOLOAD);
        if (hLibrary != nullptr)
        {
            bLoaded = 1;
            dlclose(hLibrary);
        }
    }
    printf("%u\n%d\n%d\n", nStatus, bLoaded, rom.EntryPointsCleared());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc == 3 && strcmp(argv[1], "search") == 0)
        return Search(argv[2]);
    if (argc == 3 && strcmp(argv[1], "newversion") == 0)
        return NewVersion(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "pass") == 0)
        return Pass(argc - 2, argv + 2);
    fprintf(stderr,
            "usage: rombase_probe search|newversion PATTERN | pass DRIVER SECTORS [SKIP...]\n");
    return 2;
}
