// Loads a ROM driver library by name, as the setup program does, and makes the calls
// named on the command line with the setup program's presets, printing what each left:
//   sim_rom_probe LIBRARY CALL...   CALL: props, unlock, lock or null (all three with a
//                                   null record)
// Prints "props status S password P", "unlock status S", "lock status S" or
// "null R R R" (the three return values) per call. Runs only inside a simulated server.
#include "DvkSandbox.h"
#include "romdriver.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

int main(int argc, char** argv)
{
    DvkRequireSandbox();
    if (argc < 2)
    {
        fprintf(stderr, "usage: sim_rom_probe LIBRARY CALL...\n");
        return 2;
    }
    void* pLibrary = dlopen(argv[1], RTLD_LAZY);
    if (pLibrary == nullptr)
    {
        fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
        return 3;
    }
    auto pfnGetProperties =
        reinterpret_cast<PFNGETROMPROPERTIESPROC>(dlsym(pLibrary, "GetROMProperties"));
    auto pfnUnlock = reinterpret_cast<PFNLOCKROMPROC>(dlsym(pLibrary, "UnlockROM"));
    auto pfnLock = reinterpret_cast<PFNLOCKROMPROC>(dlsym(pLibrary, "LockROM"));
    if (pfnGetProperties == nullptr || pfnUnlock == nullptr || pfnLock == nullptr)
    {
        fprintf(stderr, "%s lacks an export\n", argv[1]);
        return 3;
    }
    for (int i = 2; i < argc; ++i)
    {
        if (strcmp(argv[i], "props") == 0)
        {
            ROM_PROPERTIES properties = {ROM_PASSWORD_PRESET, ROM_STATUS_PRESET};
            pfnGetProperties(&properties);
            printf("props status %u password %u\n", properties.status, properties.passwordStatus);
        }
        else if (strcmp(argv[i], "unlock") == 0)
        {
            char szPassword[ROM_PASSWORD_BUFFER_SIZE] = "";
            ROM_LOCK_INFO info = {szPassword, ROM_STATUS_PRESET};
            pfnUnlock(&info);
            printf("unlock status %u\n", info.status);
        }
        else if (strcmp(argv[i], "lock") == 0)
        {
            ROM_LOCK_INFO info = {nullptr, ROM_STATUS_PRESET};
            pfnLock(&info);
            printf("lock status %u\n", info.status);
        }
        else if (strcmp(argv[i], "null") == 0)
        {
            // One after the other: the journal shows the order of the calls.
            unsigned long ulProperties = pfnGetProperties(nullptr);
            unsigned long ulUnlock = pfnUnlock(nullptr);
            unsigned long ulLock = pfnLock(nullptr);
            printf("null %lu %lu %lu\n", ulProperties, ulUnlock, ulLock);
        }
        else
        {
            fprintf(stderr, "unknown call %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
