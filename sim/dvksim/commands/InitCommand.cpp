// dvksim init: makes (or remakes) a simulated server in a directory.
#include "PhysmemFile.h"
#include "SimCommand.h"
#include "SimMachineLayout.h"
#include "SimParse.h"
#include "SmbiosWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Longest text taken for an SMBIOS string: keeps the table well below the F segment.
const size_t MAX_SMBIOS_TEXT = 1024;

struct INIT_OPTIONS
{
    std::string sDir;
    std::string sRomName = "W19 v1.0";
    std::string sRomDate = "05/15/2000";
    std::string sProduct = "Server";
    std::string sFlashFile;
    unsigned long long ullFlashBase = CSimMachineLayout::DEFAULT_FLASH_BASE;
    unsigned long long ullFlashSize = CSimMachineLayout::DEFAULT_FLASH_SIZE;
    int bSmbios = 1;
};

void PrintUsage(FILE* pOut)
{
    fprintf(pOut,
            "Usage: dvksim init DIR [OPTIONS]\n"
            "Makes a simulated server in DIR: a sparse 4 GiB physmem with SMBIOS tables and\n"
            "a flash window, var/drovik/, var/log/, the recording stubs sbin/reboot and\n"
            "lib/modules/Drovik/dvkosfwu_insmod, an empty journal and faults. DIR must be\n"
            "missing, empty or a simulated server already (which is then made afresh,\n"
            "keeping its files, journal and faults).\n\n"
            "Options:\n"
            "  --rom-name TEXT    BIOS version string (default \"W19 v1.0\")\n"
            "  --rom-date TEXT    BIOS release date string (default \"05/15/2000\")\n"
            "  --product TEXT     system product name (default \"Server\")\n"
            "  --flash FILE       flash contents (default erased, all 0xFF); the file's size\n"
            "                     must equal the flash size\n"
            "  --flash-base ADDR  physical address of the flash window (default 0xFFF80000)\n"
            "  --flash-size BYTES size of the flash window (default 524288); numbers may be\n"
            "                     decimal or 0x hexadecimal, with an optional K, M or G\n"
            "  --no-smbios        leave physical memory without SMBIOS tables\n"
            "  --help             show this help\n");
}

int Fail(const std::string& sWhy)
{
    fprintf(stderr, "dvksim init: %s\n", sWhy.c_str());
    return 1;
}

int UsageError(const std::string& sWhy)
{
    fprintf(stderr, "dvksim init: %s\nTry 'dvksim init --help'.\n", sWhy.c_str());
    return DVKSIM_EXIT_USAGE;
}

// 1 for an empty directory, 0 otherwise (also when it cannot be read).
int IsEmptyDirectory(const std::string& sDir)
{
    DIR* pDir = opendir(sDir.c_str());
    if (pDir == nullptr)
        return 0;
    int bEmpty = 1;
    while (struct dirent* pEntry = readdir(pDir))
    {
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
        {
            bEmpty = 0;
            break;
        }
    }
    closedir(pDir);
    return bEmpty;
}

// Makes DIR when missing; refuses one that holds anything but a simulated server.
int PrepareDirectory(const std::string& sDir, std::string& sRoot, std::string& sWhy)
{
    struct stat st;
    if (stat(sDir.c_str(), &st) != 0)
    {
        if (errno != ENOENT || mkdir(sDir.c_str(), 0755) != 0)
        {
            sWhy = "cannot create " + sDir + ": " + strerror(errno);
            return 0;
        }
    }
    else if (!S_ISDIR(st.st_mode))
    {
        sWhy = sDir + " exists and is not a directory";
        return 0;
    }
    char szReal[PATH_MAX];
    if (realpath(sDir.c_str(), szReal) == nullptr)
    {
        sWhy = "cannot resolve " + sDir + ": " + strerror(errno);
        return 0;
    }
    sRoot = szReal;
    if (sRoot == "/")
    {
        sWhy = "refusing to make the root directory a simulated server";
        return 0;
    }
    if (!IsEmptyDirectory(sRoot) && !CSimMachineLayout(sRoot).IsMachine())
    {
        sWhy = sDir + " is not empty and is not a simulated server";
        return 0;
    }
    return 1;
}

int ParseOptions(int argc, char** argv, INIT_OPTIONS& options, int& nExit)
{
    enum
    {
        OPT_ROM_NAME = 256,
        OPT_ROM_DATE,
        OPT_PRODUCT,
        OPT_FLASH,
        OPT_FLASH_BASE,
        OPT_FLASH_SIZE,
        OPT_NO_SMBIOS,
        OPT_HELP,
    };
    static const struct option LONG_OPTIONS[] = {
        {"rom-name", required_argument, nullptr, OPT_ROM_NAME},
        {"rom-date", required_argument, nullptr, OPT_ROM_DATE},
        {"product", required_argument, nullptr, OPT_PRODUCT},
        {"flash", required_argument, nullptr, OPT_FLASH},
        {"flash-base", required_argument, nullptr, OPT_FLASH_BASE},
        {"flash-size", required_argument, nullptr, OPT_FLASH_SIZE},
        {"no-smbios", no_argument, nullptr, OPT_NO_SMBIOS},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    optind = 1;
    int nOption;
    while ((nOption = getopt_long(argc, argv, "h", LONG_OPTIONS, nullptr)) != -1)
    {
        switch (nOption)
        {
        case OPT_ROM_NAME:
            options.sRomName = optarg;
            break;
        case OPT_ROM_DATE:
            options.sRomDate = optarg;
            break;
        case OPT_PRODUCT:
            options.sProduct = optarg;
            break;
        case OPT_FLASH:
            options.sFlashFile = optarg;
            break;
        case OPT_FLASH_BASE:
            if (!DvkSimParseNumber(optarg, options.ullFlashBase))
            {
                nExit = UsageError(std::string("--flash-base: not a number: '") + optarg + "'");
                return 0;
            }
            break;
        case OPT_FLASH_SIZE:
            if (!DvkSimParseNumber(optarg, options.ullFlashSize))
            {
                nExit = UsageError(std::string("--flash-size: not a number: '") + optarg + "'");
                return 0;
            }
            break;
        case OPT_NO_SMBIOS:
            options.bSmbios = 0;
            break;
        case 'h':
        case OPT_HELP:
            PrintUsage(stdout);
            nExit = 0;
            return 0;
        default: // getopt_long has said what is wrong
            nExit = UsageError("bad option");
            return 0;
        }
    }
    if (optind + 1 != argc)
    {
        nExit = UsageError(optind == argc ? "missing DIR" : "only one DIR is taken");
        return 0;
    }
    options.sDir = argv[optind];
    return 1;
}

int CheckOptions(const INIT_OPTIONS& options, std::string& sWhy)
{
    const struct
    {
        const char* szOption;
        const std::string& sText;
    } texts[] = {{"--rom-name", options.sRomName},
                 {"--rom-date", options.sRomDate},
                 {"--product", options.sProduct}};
    for (const auto& text : texts)
    {
        if (text.sText.size() > MAX_SMBIOS_TEXT)
        {
            sWhy = std::string(text.szOption) + " is longer than " +
                   std::to_string(MAX_SMBIOS_TEXT) + " bytes";
            return 0;
        }
    }
    if (options.ullFlashSize == 0)
    {
        sWhy = "--flash-size must not be 0";
        return 0;
    }
    if (options.ullFlashBase < CSimMachineLayout::LOW_MEMORY_END)
    {
        sWhy = "the flash window must lie above the first 1 MiB, where the SMBIOS tables are";
        return 0;
    }
    if (options.ullFlashBase > CSimMachineLayout::PHYSMEM_SIZE ||
        options.ullFlashSize > CSimMachineLayout::PHYSMEM_SIZE - options.ullFlashBase)
    {
        sWhy = "the flash window does not fit below 4 GiB";
        return 0;
    }
    if (!options.sFlashFile.empty())
    {
        struct stat st;
        if (stat(options.sFlashFile.c_str(), &st) != 0)
        {
            sWhy = "--flash " + options.sFlashFile + ": " + strerror(errno);
            return 0;
        }
        if (!S_ISREG(st.st_mode))
        {
            sWhy = "--flash " + options.sFlashFile + " is not a regular file";
            return 0;
        }
        if (static_cast<unsigned long long>(st.st_size) != options.ullFlashSize)
        {
            sWhy = "--flash " + options.sFlashFile + " is " + std::to_string(st.st_size) +
                   " bytes, but the flash window is " + std::to_string(options.ullFlashSize) +
                   " bytes";
            return 0;
        }
    }
    return 1;
}

int WriteFlash(CPhysmemFile& physmem, const INIT_OPTIONS& options, std::string& sWhy)
{
    if (options.sFlashFile.empty())
    {
        if (!physmem.Fill(options.ullFlashBase, 0xFF, options.ullFlashSize))
        {
            sWhy = "cannot write the erased flash window";
            return 0;
        }
        return 1;
    }
    int nFd = open(options.sFlashFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
    {
        sWhy = "--flash " + options.sFlashFile + ": " + strerror(errno);
        return 0;
    }
    std::vector<unsigned char> block(65536);
    unsigned long long ullDone = 0;
    while (ullDone < options.ullFlashSize)
    {
        ssize_t nRead = read(nFd, block.data(), block.size());
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0 || static_cast<unsigned long long>(nRead) > options.ullFlashSize - ullDone)
            break;
        if (!physmem.Write(options.ullFlashBase + ullDone, block.data(),
                           static_cast<size_t>(nRead)))
            break;
        ullDone += static_cast<unsigned long long>(nRead);
    }
    close(nFd);
    if (ullDone != options.ullFlashSize)
    {
        sWhy = "cannot copy " + options.sFlashFile + " into the flash window";
        return 0;
    }
    return 1;
}

} // namespace

int DvkSimInitCommand(int argc, char** argv)
{
    INIT_OPTIONS options;
    int nExit = 0;
    if (!ParseOptions(argc, argv, options, nExit))
        return nExit;
    std::string sWhy;
    if (!CheckOptions(options, sWhy))
        return Fail(sWhy);

    std::string sRoot;
    if (!PrepareDirectory(options.sDir, sRoot, sWhy))
        return Fail(sWhy);
    CSimMachineLayout layout(sRoot);
    // The machine file comes first, so a run that stops half-way can be repeated.
    if (!layout.WriteMachineInfo(options.ullFlashBase, options.ullFlashSize,
                                 CSmbiosWriter::DEFAULT_ENTRY_ADDRESS, options.bSmbios, sWhy) ||
        !layout.CreateSkeleton(sWhy))
        return Fail(sWhy);

    CPhysmemFile physmem;
    if (!physmem.Open(layout.PhysmemPath(), 1, sWhy))
        return Fail(sWhy);
    if (options.bSmbios)
    {
        CSmbiosWriter smbios;
        smbios.AddBiosInformation("Drovik", options.sRomName, options.sRomDate);
        smbios.AddSystemInformation("Drovik", options.sProduct);
        smbios.AddEndOfTable();
        if (!smbios.WriteToPhysmem(physmem))
            return Fail("cannot write the SMBIOS tables into " + layout.PhysmemPath());
    }
    if (!WriteFlash(physmem, options, sWhy))
        return Fail(sWhy);
    return 0;
}
