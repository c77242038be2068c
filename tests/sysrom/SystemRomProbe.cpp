// Runs inside the simulated server: CROM_SYSTEM_BASE's Initialize, support
// check, installed version and kernel check on the machine's SMBIOS tables,
// /var/drovik and /dev/mem. Prints key=value lines for the test outside.
//
//   sysrom_probe init      -> initialize, then every configuration field
//   sysrom_probe version   -> the installed version and its length
//   sysrom_probe kernel    -> initialize, checkkernel
//   sysrom_probe support [--new TEXT | --new-fails] [--current-fails]
//                        [--kernel N] [--romname TEXT]
//                          -> initialize, then the support check with a
//                             message buffer and with a null pointer
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "DvkSandbox.h"
#include "RomSystemBase.h"

namespace
{

// Replaces the version operations and the kernel check when a test asks so,
// and shows the configuration fields.
class CTestSystemROM : public CROM_SYSTEM_BASE
{
public:
    int GetNewVersion(char* szVersion) override
    {
        if (m_nNewMode == NEW_REAL)
            return CROM_SYSTEM_BASE::GetNewVersion(szVersion);
        strcpy(szVersion, "Unknown");
        if (m_nNewMode == NEW_FAILS)
            return 0;
        snprintf(szVersion, ROM_NEWVERSION_SIZE, "%s", m_sNewVersion.c_str());
        return 1;
    }
    int GetCurrentVersion(char* szVersion) override
    {
        if (m_bCurrentFails)
        {
            strcpy(szVersion, "Unknown");
            return 0;
        }
        return CROM_SYSTEM_BASE::GetCurrentVersion(szVersion);
    }
    int CheckKernel() override
    {
        return m_nKernel >= 0 ? m_nKernel : CROM_SYSTEM_BASE::CheckKernel();
    }

    void Print()
    {
        printf("name=%s\nromname=%s\nbase=0x%08X\nsectors=%d\nlength=%d\nfilespec=%s\n"
               "flash=%s\nromdriver=%s\nmintarget=%s\nminsource=%s\nskip=",
               (const char*)m_sName, (const char*)m_sROMName, m_nBaseAddress, m_nNumSectors,
               m_nSectorLength, (const char*)m_sROMFileSpec, (const char*)m_sFlashDriver,
               (const char*)m_sROMDriver, (const char*)m_sMinTargetROMVersion,
               (const char*)m_sMinSourceROMVersion);
        for (int i = 0; i < m_nSectorSkip.GetSize(); i++)
            printf("%s%d", i ? "," : "", m_nSectorSkip[i]);
        printf("\n");
    }

    enum
    {
        NEW_REAL,
        NEW_TEXT,
        NEW_FAILS,
    };
    int m_nNewMode = NEW_REAL;
    std::string m_sNewVersion;
    bool m_bCurrentFails = false;
    int m_nKernel = -1; // the real check
    void SetROMName(const char* szName) { m_sROMName = szName; }
    void SetMessage(const char* szMessage) { m_sMessage = szMessage; }
    CStr Message() { return m_sMessage; }
};

int Support(CTestSystemROM& rom, int argc, char** argv)
{
    for (int i = 0; i < argc; i++)
    {
        std::string sArg = argv[i];
        bool bValue = i + 1 < argc;
        if (sArg == "--new" && bValue)
        {
            rom.m_nNewMode = CTestSystemROM::NEW_TEXT;
            rom.m_sNewVersion = argv[++i];
        }
        else if (sArg == "--new-fails")
            rom.m_nNewMode = CTestSystemROM::NEW_FAILS;
        else if (sArg == "--current-fails")
            rom.m_bCurrentFails = true;
        else if (sArg == "--kernel" && bValue)
            rom.m_nKernel = atoi(argv[++i]);
        else if (sArg == "--romname" && bValue)
            rom.SetROMName(argv[++i]);
        else
        {
            fprintf(stderr, "sysrom_probe: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    rom.SetMessage("kept");
    char szMessage[ROM_SUPPORT_MESSAGE_SIZE];
    strcpy(szMessage, "untouched");
    int nWithBuffer = rom.IsSupported(szMessage);
    int nWithNull = rom.IsSupported(nullptr);
    printf("supported=%d\nmessage=%s\nnull=%d\nm_sMessage=%s\n", nWithBuffer, szMessage, nWithNull,
           (const char*)rom.Message());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc < 2)
    {
        fprintf(stderr, "usage: sysrom_probe init|version|kernel|support [options]\n");
        return 2;
    }
    std::string sCommand = argv[1];
    CTestSystemROM rom;
    if (sCommand == "version")
    {
        char szVersion[ROM_CURVERSION_SIZE + 16];
        memset(szVersion, 'x', sizeof(szVersion));
        szVersion[sizeof(szVersion) - 1] = '\0';
        int nResult = rom.GetCurrentVersion(szVersion);
        printf("result=%d\nversion=%s\nlength=%zu\n", nResult, szVersion, strlen(szVersion));
        return 0;
    }
    if (sCommand == "init")
    {
        printf("initialize=%d\n", rom.Initialize());
        rom.Print();
        return 0;
    }
    int nInitialized = rom.Initialize();
    printf("initialize=%d\n", nInitialized);
    if (sCommand == "kernel")
    {
        printf("checkkernel=%d\n", rom.CheckKernel());
        return 0;
    }
    if (sCommand == "support")
        return Support(rom, argc - 2, argv + 2);
    fprintf(stderr, "sysrom_probe: unknown command %s\n", argv[1]);
    return 2;
}
