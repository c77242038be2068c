/*
 * Builds raw firmware files once per test program and turns them into command lines for simulated
 * servers. The accessors and ServerArgs reach one shared FILES object, so the first call writes
 * the files and later calls reuse them. A test passes ServerArgs to a CSimMachine, runs dvksetup
 * in it with RunSetup, then compares ReadFlash or Snapshot with what it expects.
 */
#include "AdminMachine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace dvkadmin
{

namespace
{

// The raw files, made once per test program in a temporary folder.
struct FILES
{
    std::string sDir;
    std::vector<unsigned char> oldFlash;
    std::vector<unsigned char> newImage;

    FILES() : sDir(DvkMakeTempDir("dvkadmin-"))
    {
        oldFlash.resize(kRomSize);
        // The fixed seed gives the same old flash in every run, so a failure can be repeated.
        uint32_t nSeed = 4711;
        for (unsigned char& by : oldFlash)
        {
            nSeed = nSeed * 1103515245u + 12345u;
            by = static_cast<unsigned char>(nSeed >> 16);
        }
        newImage.resize(kRomSize);
        // Byte 300, for example, is 1 * 7 + 300 % 89 = 40; larger sums keep their low eight bits.
        for (size_t i = 0; i < kRomSize; i++)
            newImage[i] = static_cast<unsigned char>((i / 256) * 7 + (i % 89));
        // The offset is 0x21234, that is 0x1234 bytes into sector 2.
        newImage[0xFFFA1234u - kFlashBase] = 0x00;
        WriteBytes(sDir + "/old.bin", oldFlash);
        WriteBytes(sDir + "/new.bin", newImage);
        WriteBytes(sDir + "/short.bin",
                   std::vector<unsigned char>(newImage.begin(), newImage.begin() + kRomSize / 2));
    }
    ~FILES() { fs::remove_all(sDir); }
};

const FILES& Files()
{
    // Built on first use and destroyed at program exit, which removes the folder; the paths handed
    // out hold until then.
    static const FILES files;
    return files;
}

} // namespace

const std::vector<unsigned char>& OldFlash()
{
    return Files().oldFlash;
}

const std::vector<unsigned char>& NewImage()
{
    return Files().newImage;
}

std::string OldFlashPath()
{
    return Files().sDir + "/old.bin";
}

std::string NewImagePath()
{
    return Files().sDir + "/new.bin";
}

std::string ShortImagePath()
{
    return Files().sDir + "/short.bin";
}

std::vector<std::string> ServerArgs(const char* szImageDate, const std::vector<std::string>& more)
{
    std::vector<std::string> args = {"--rom-name", "W19 v1.0",     "--rom-date", kInstalledDate,
                                     "--flash",    OldFlashPath(), "--config"};
    // A null date drops the image together with its date, so neither option appears alone.
    if (szImageDate != nullptr)
        args.insert(args.end(), {"--image", NewImagePath(), "--image-date", szImageDate});
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

DVK_RUN_RESULT RunSetup(const CSimMachine& machine, const std::vector<std::string>& args,
                        const std::vector<std::string>& runOpts, const std::string& sStdin)
{
    std::vector<std::string> cmd = {DvkBinDir() + "/dvksetup"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return machine.Run(cmd, runOpts, sStdin);
}

std::vector<unsigned char> ReadFlash(const CSimMachine& machine)
{
    // The window is 0x80000 bytes and ends exactly at 4 GiB.
    return machine.ReadMemory(kFlashBase, kRomSize);
}

std::map<std::string, std::string> Snapshot(const CSimMachine& machine)
{
    std::map<std::string, std::string> files;
    const fs::path root(machine.Root());
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    {
        const std::string sRel = fs::relative(entry.path(), root).string();
        // The lock file is made by the first run that takes the lock, empty;
        // only the flash, the files and the journal count.
        if (sRel == "physmem" || sRel == "run/dvksetup.lock")
            continue;
        // The trailing slash keeps a folder distinct from an empty file of the same name.
        if (entry.is_directory())
            files[sRel + "/"] = "";
        else
            files[sRel] = machine.ReadFile(sRel);
    }
    const std::vector<unsigned char> flash = ReadFlash(machine);
    // The walk skipped physmem as a whole, so this entry is what reveals a changed flash.
    files["physmem (flash window)"] = std::string(flash.begin(), flash.end());
    return files;
}

DVK_RUN_RESULT Python(const std::string& sScript, const std::string& sInput)
{
    return DvkRunProgram({"python3", "-c", sScript}, sInput);
}

} // namespace dvkadmin
