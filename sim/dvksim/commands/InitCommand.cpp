// dvksim init: makes (or remakes) a simulated server in a directory.
#include "ConfigRecord.h"
#include "FileIo.h"
#include "ImageSearch.h"
#include "MinisignFormat.h"
#include "MinisignKey.h"
#include "MinisignSignature.h"
#include "PhysmemFile.h"
#include "RomkitChunkReader.h"
#include "RomkitFile.h"
#include "SimCommand.h"
#include "SimConfigRecord.h"
#include "SimFileReader.h"
#include "SimFirmware.h"
#include "SimImageWriter.h"
#include "SimMachineLayout.h"
#include "SimParse.h"
#include "SmbiosPublication.h"
#include "SmbiosWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Longest text taken for an SMBIOS string: keeps the table well below the F segment.
const size_t MAX_SMBIOS_TEXT = 1024;

// The command line as given, filled in by the Take functions. An optional field tells an option
// that was left out from one given with an empty text; it is used where the default comes from
// elsewhere or the presence itself is checked. Fields with a fixed default carry it here.
struct INIT_OPTIONS
{
    std::string sDir;
    std::string sRomName = "W19 v1.0";
    std::string sRomDate = "05/15/2000";
    std::string sProduct = "Server";
    std::string sFlashFile;
    unsigned long long ullFlashBase = CSimMachineLayout::DEFAULT_FLASH_BASE;
    unsigned long long ullFlashSize = CSimMachineLayout::DEFAULT_FLASH_SIZE;
    unsigned long long ullFlashSector = CSimMachineLayout::DEFAULT_FLASH_SECTOR;
    int bSmbios = 1;
    int nSmbiosPublication = SIM_SMBIOS_ENTRY_32;
    // Tells an explicit --smbios-entry 32 from the same default, so that CheckOptionSet can refuse
    // it beside --no-smbios.
    int bSmbiosPublicationGiven = 0;

    // The configuration record; the defaults that follow from other options are filled
    // in by ResolveOptions.
    int bConfig = 0;
    // When unset, ResolveOptions takes the --product text, the ROM family and the file name stem
    // instead.
    std::optional<std::string> sCfgProduct, sCfgFamily, sCfgFileSpec;
    std::string sCfgFlashDriver = "dvksimflash";
    std::string sCfgRomDriver = "dvksimrom";
    std::string sCfgMinTarget, sCfgMinSource, sCfgSkip;
    // Stays text until ResolveOptions parses it; when unset, the record keeps the sector length it
    // starts with.
    std::optional<std::string> sCfgSectorLength;

    // The image file.
    std::string sImageRaw;
    // CheckOptionSet refuses these without --image, and refuses --image without a date. Later code
    // relies on that when it dereferences sImageDate.
    std::optional<std::string> sImageDate, sImageFamily, sImageName, sImageChunk;

    // KEY=VALUE lines in the order given, checked by CheckFault and appended to the faults file
    // near the end of the run.
    std::vector<std::string> faults;

    // Signing: trusted keys for the machine's /etc/dvksetup/trusted.d, and the image's
    // signature file.
    std::vector<std::string> trustedKeys;
    std::optional<std::string> sImageSignature;
    std::vector<std::string> knownImages;
};

// What the options amount to, checked before anything is made.
struct INIT_PLAN
{
    std::string sRomFamily; // the family the setup program will take from SMBIOS
    std::string sConfigName;
    // Empty when no record was asked for; the later steps test this, not bConfig, and sConfigName
    // is set only together with it.
    std::vector<unsigned char> config;
    // Empty when there is no --image, which is how the later steps recognize that case.
    std::string sImageName;
    // Set even without a record, but it matters only for the record and for the search that
    // WarnWhenSearchMisses repeats.
    std::string sFileSpec;
    CSimImageWriter image;
    std::vector<std::pair<std::string, std::string>> trustedKeys; // file name, contents
    std::string sSignature;                // contents of the image's .minisig; empty for none
    std::vector<SIM_FIRMWARE> knownImages; // firmware the machine may get otherwise
};

// The defaults are spelled out in this text, not taken from INIT_OPTIONS or the layout's
// constants, so a changed default has to be changed here too.
void PrintUsage(FILE* pOut)
{
    fprintf(pOut,
            "Usage: dvksim init DIR [OPTIONS]\n"
            "Makes a simulated server in DIR: a sparse 4 GiB physmem with SMBIOS tables and\n"
            "a flash window, var/drovik/, var/log/, the recording stubs sbin/reboot and\n"
            "lib/modules/Drovik/dvkosfwu_insmod, an empty journal and faults. DIR must be\n"
            "missing, empty or a simulated server already (which is then made afresh,\n"
            "keeping its files, journal and faults; the ROM driver's lock state starts\n"
            "locked again and its call counts at 0).\n\n"
            "Options:\n"
            "  --rom-name TEXT    BIOS version string (default \"W19 v1.0\")\n"
            "  --rom-date TEXT    BIOS release date string (default \"05/15/2000\")\n"
            "  --product TEXT     system product name (default \"Server\")\n"
            "  --flash FILE       flash contents (default erased, all 0xFF); the file's size\n"
            "                     must equal the flash size\n"
            "  --flash-base ADDR  physical address of the flash window (default 0xFFF80000)\n"
            "  --flash-size BYTES size of the flash window (default 524288); numbers may be\n"
            "                     decimal or 0x hexadecimal, with an optional K, M or G\n"
            "  --flash-sector BYTES\n"
            "                     size of the flash part's physical sectors, counted from\n"
            "                     --flash-base: a power of two of at least 4096 (default\n"
            "                     65536). A sector erase clears the whole physical sector\n"
            "                     that holds its address, whatever the call's length\n"
            "  --no-smbios        leave physical memory without SMBIOS tables\n"
            "  --smbios-entry 32|64|sysfs\n"
            "                     how the firmware publishes the SMBIOS tables: 32 (the\n"
            "                     default) a 32-bit \"_SM_\" entry point in the F segment, as\n"
            "                     a legacy BIOS; 64 a 64-bit \"_SM3_\" entry point there\n"
            "                     instead (SMBIOS 3.0 only); sysfs nothing in the F segment,\n"
            "                     the kernel's copy of a 64-bit entry point and the table as\n"
            "                     sys/firmware/dmi/tables/{smbios_entry_point,DMI}, bound\n"
            "                     read-only at /sys/firmware/dmi/tables in the sandbox, as\n"
            "                     UEFI firmware. The sandbox never shows the host's /sys\n"
            "\n"
            "Configuration record, written to var/drovik/DVKSF<family>.CFG, where the family\n"
            "is the first three characters of --rom-name (empty with --no-smbios). Given\n"
            "--config or any --cfg- option; the flash window is --flash-base, in sectors of\n"
            "--cfg-sector-length bytes (--flash-size must be a multiple of it):\n"
            "  --config                 write the record with the defaults below\n"
            "  --cfg-product NAME       product name (default: the --product text)\n"
            "  --cfg-family F           family the record is for (default: the ROM family)\n"
            "  --cfg-filespec PATTERN   image file name pattern (default: dvk<family>, the\n"
            "                           family in lower case; dvkrom for an empty family),\n"
            "                           which finds the default --image-name\n"
            "  --cfg-flash-driver NAME  flash driver, lib<NAME>.so (default dvksimflash)\n"
            "  --cfg-rom-driver NAME    ROM driver, lib<NAME>.so (default dvksimrom)\n"
            "  --cfg-min-target DATE    oldest installed date to update from (default none)\n"
            "  --cfg-min-source DATE    oldest image date to install (default none)\n"
            "  --cfg-skip N,N,...       sectors never erased or programmed (default none)\n"
            "  --cfg-sector-length BYTES\n"
            "                           the record's sector length (default 65536); one that\n"
            "                           differs from --flash-sector rehearses a record that\n"
            "                           does not fit the part\n"
            "\n"
            "Image file, written to var/drovik through the setup program's image code:\n"
            "  --image RAW              raw ROM contents (any whole number of chunks: an image\n"
            "                           of another size than the flash is a rehearsal too)\n"
            "  --image-date TEXT        release date MM/DD/YYYY (required with --image); the\n"
            "                           revision text and the ROM index of the header\n"
            "  --image-family F         family of the product id DVK<F>0 (default: the ROM\n"
            "                           family)\n"
            "  --image-name NAME        file name (default: dvk<family>.rom in lower case;\n"
            "                           dvkrom.rom for an empty family)\n"
            "  --image-chunk BYTES      bytes per chunk, at most 102400 (default 65536)\n"
            "  --image-signature FILE   a signature file (minisign -S) placed beside the\n"
            "                           image as <image name>.minisig\n"
            "\n"
            "  --trusted-key PUB        copy the public key file PUB (minisign -G) into the\n"
            "                           machine's etc/dvksetup/trusted.d, which the sandbox\n"
            "                           shows at /etc/dvksetup/trusted.d (repeatable; a name\n"
            "                           not ending in .pub gets .pub appended)\n"
            "  --known-image FILE       an image file the machine may get in another way (a\n"
            "                           rollout copies it): its firmware is known at boot\n"
            "                           (repeatable)\n"
            "\n"
            "Known firmware: the machine boots the installed flash, the --image and each\n"
            "--known-image, each reporting its date and the ROM name of its family (the\n"
            "image's family followed by what follows the family in --rom-name). A reboot\n"
            "inside the machine takes effect when the run ends; a flash that holds none of\n"
            "them bricks the machine (see dvksim run --rescue).\n"
            "\n"
            "  --fault KEY=VALUE        append a line to the faults file (repeatable); the\n"
            "                           simulated flash reads flash.* keys, the simulated\n"
            "                           ROM driver rom.* keys: rom.status_untouched=1|all|\n"
            "                           CALL,... (getproperties, unlock, lock),\n"
            "                           rom.password=N, rom.unlock_fail_on=N[,N...] (counted\n"
            "                           over the machine's life), rom.lock_fail=1\n"
            "  --help                   show this help\n");
}

// Ends a run whose command line was well formed but whose values, files or writes failed. What
// ParseOptions refuses goes through UsageError and its own exit code.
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
    // A directory that cannot be read counts as not empty, so PrepareDirectory accepts it only
    // when the layout recognizes a machine in it.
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
        // The order of the two tests matters: mkdir runs only when stat found nothing, and errno
        // then belongs to whichever call failed last. Only one level is made, so a missing parent
        // directory is an error.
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
    // realpath needs an existing directory, so this follows mkdir. Comparing the resolved path
    // catches a symbolic link or a ".." that leads to the root directory, which the text of DIR
    // would not show.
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

// How an option takes its value into INIT_OPTIONS: 0 with the problem, which follows
// the option's name in the message.
typedef int (*PFNTAKEOPTION)(INIT_OPTIONS& options, const char* szValue, std::string& sProblem);

// The member pointer is a template argument, so each field gets a plain function of the
// PFNTAKEOPTION type that the option table can hold. A repeated option overwrites the earlier
// value.
template <std::string INIT_OPTIONS::*pField>
int TakeText(INIT_OPTIONS& options, const char* szValue, std::string&)
{
    options.*pField = szValue;
    return 1;
}

// The assignment marks the field as given even for an empty text, so value_or later keeps that
// empty text and does not fall back to the default.
template <std::optional<std::string> INIT_OPTIONS::*pField>
int TakeOptionalText(INIT_OPTIONS& options, const char* szValue, std::string&)
{
    options.*pField = szValue;
    return 1;
}

// A repeatable option: every value is kept, in order.
template <std::vector<std::string> INIT_OPTIONS::*pField>
int TakeListEntry(INIT_OPTIONS& options, const char* szValue, std::string&)
{
    (options.*pField).push_back(szValue);
    return 1;
}

template <unsigned long long INIT_OPTIONS::*pField>
int TakeNumber(INIT_OPTIONS& options, const char* szValue, std::string& sProblem)
{
    // A refused text leaves the field as it was, and ParseOptions ends the run on the 0 returned
    // below.
    if (DvkSimParseNumber(szValue, options.*pField))
        return 1;
    sProblem = std::string("not a number: '") + szValue + "'";
    return 0;
}

// An option without a value, which sets a flag.
template <int INIT_OPTIONS::*pField, int nValue>
int TakeFlag(INIT_OPTIONS& options, const char*, std::string&)
{
    options.*pField = nValue;
    return 1;
}

// Needs a function of its own because it sets two fields: the publication, and the flag that it
// was asked for.
int TakeSmbiosEntry(INIT_OPTIONS& options, const char* szValue, std::string& sProblem)
{
    if (!DvkSimParseSmbiosPublication(szValue, options.nSmbiosPublication))
    {
        sProblem = std::string("32, 64 or sysfs, not '") + szValue + "'";
        return 0;
    }
    options.bSmbiosPublicationGiven = 1;
    return 1;
}

// One row ties an option's name to the code that takes its value. InitLongOptions turns the rows
// into the form getopt_long reads, and ParseOptions gets back to the row by its index. A new
// option needs a row in the table and its text in PrintUsage.
struct INIT_OPTION
{
    const char* szName;
    int nArgument;         // required_argument or no_argument, as getopt_long takes it
    int bRecord;           // a part of the configuration record: any part asks for the record
    PFNTAKEOPTION pfnTake; // nullptr for --help
};

// getopt_long names the options that an ambiguous prefix fits in this order.
const INIT_OPTION INIT_OPTION_TABLE[] = {
    {"rom-name", required_argument, 0, TakeText<&INIT_OPTIONS::sRomName>},
    {"rom-date", required_argument, 0, TakeText<&INIT_OPTIONS::sRomDate>},
    {"product", required_argument, 0, TakeText<&INIT_OPTIONS::sProduct>},
    {"flash", required_argument, 0, TakeText<&INIT_OPTIONS::sFlashFile>},
    {"flash-base", required_argument, 0, TakeNumber<&INIT_OPTIONS::ullFlashBase>},
    {"flash-size", required_argument, 0, TakeNumber<&INIT_OPTIONS::ullFlashSize>},
    {"flash-sector", required_argument, 0, TakeNumber<&INIT_OPTIONS::ullFlashSector>},
    {"no-smbios", no_argument, 0, TakeFlag<&INIT_OPTIONS::bSmbios, 0>},
    {"smbios-entry", required_argument, 0, TakeSmbiosEntry},
    {"help", no_argument, 0, nullptr},
    {"config", no_argument, 0, TakeFlag<&INIT_OPTIONS::bConfig, 1>},
    {"cfg-product", required_argument, 1, TakeOptionalText<&INIT_OPTIONS::sCfgProduct>},
    {"cfg-family", required_argument, 1, TakeOptionalText<&INIT_OPTIONS::sCfgFamily>},
    {"cfg-filespec", required_argument, 1, TakeOptionalText<&INIT_OPTIONS::sCfgFileSpec>},
    {"cfg-flash-driver", required_argument, 1, TakeText<&INIT_OPTIONS::sCfgFlashDriver>},
    {"cfg-rom-driver", required_argument, 1, TakeText<&INIT_OPTIONS::sCfgRomDriver>},
    {"cfg-min-target", required_argument, 1, TakeText<&INIT_OPTIONS::sCfgMinTarget>},
    {"cfg-min-source", required_argument, 1, TakeText<&INIT_OPTIONS::sCfgMinSource>},
    {"cfg-skip", required_argument, 1, TakeText<&INIT_OPTIONS::sCfgSkip>},
    {"cfg-sector-length", required_argument, 1, TakeOptionalText<&INIT_OPTIONS::sCfgSectorLength>},
    {"image", required_argument, 0, TakeText<&INIT_OPTIONS::sImageRaw>},
    {"image-date", required_argument, 0, TakeOptionalText<&INIT_OPTIONS::sImageDate>},
    {"image-family", required_argument, 0, TakeOptionalText<&INIT_OPTIONS::sImageFamily>},
    {"image-name", required_argument, 0, TakeOptionalText<&INIT_OPTIONS::sImageName>},
    {"image-chunk", required_argument, 0, TakeOptionalText<&INIT_OPTIONS::sImageChunk>},
    {"fault", required_argument, 0, TakeListEntry<&INIT_OPTIONS::faults>},
    {"trusted-key", required_argument, 0, TakeListEntry<&INIT_OPTIONS::trustedKeys>},
    {"image-signature", required_argument, 0, TakeOptionalText<&INIT_OPTIONS::sImageSignature>},
    {"known-image", required_argument, 0, TakeListEntry<&INIT_OPTIONS::knownImages>},
};

// getopt_long returns INIT_OPTION_BASE + the index of an option in INIT_OPTION_TABLE.
const int INIT_OPTION_BASE = 256;

// Row i returns 256 + i, which is above any character code, so it cannot be mistaken for 'h' or
// for the '?' of an error. For example, rom-date is row 1 and comes back as 257.
std::vector<struct option> InitLongOptions()
{
    std::vector<struct option> longOptions;
    int nIndex = 0;
    for (const INIT_OPTION& option : INIT_OPTION_TABLE)
        longOptions.push_back(
            {option.szName, option.nArgument, nullptr, INIT_OPTION_BASE + nIndex++});
    // getopt_long finds the end of the array by this zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    return longOptions;
}

// The operand and the options that only make sense together. 0 with the problem.
int CheckOptionSet(int argc, char** argv, INIT_OPTIONS& options, std::string& sProblem)
{
    // Valid only after the option loop: by default GNU getopt_long has then moved the operands
    // behind the options, and optind stands at the first of them. The conditions form one chain,
    // so only the first problem found is reported, and sDir is set only when none applies.
    if (optind + 1 != argc)
        sProblem = optind == argc ? "missing DIR" : "only one DIR is taken";
    else if (!options.bSmbios && options.bSmbiosPublicationGiven)
        sProblem = "--smbios-entry describes tables that --no-smbios leaves out";
    else if (options.sImageRaw.empty() &&
             (options.sImageDate || options.sImageFamily || options.sImageName ||
              options.sImageChunk || options.sImageSignature))
        sProblem = "the --image- options describe an --image RAW";
    else if (!options.sImageRaw.empty() && !options.sImageDate)
        sProblem = "--image needs --image-date";
    else
    {
        options.sDir = argv[optind];
        return 1;
    }
    return 0;
}

// Returns 0 when the run is over, with the exit code in nExit: 0 after the help text, the usage
// code after an error. Values are taken in command line order, so the last of a repeated single
// option wins while the list options collect all of theirs.
int ParseOptions(int argc, char** argv, INIT_OPTIONS& options, int& nExit)
{
    // getopt_long reads this array on each call, so it has to live as long as the loop.
    const std::vector<struct option> longOptions = InitLongOptions();
    optind = 0; // a full rescan: dvksim has read its own options already
    int nOption;
    while ((nOption = getopt_long(argc, argv, "h", longOptions.data(), nullptr)) != -1)
    {
        // Negative for 'h' and '?'. It serves as an index only after nOption has been found to be
        // at or above the base.
        const int nIndex = nOption - INIT_OPTION_BASE;
        const INIT_OPTION* pOption =
            nOption >= INIT_OPTION_BASE ? &INIT_OPTION_TABLE[nIndex] : nullptr;
        // The help row has no pfnTake, so it must be caught before the call through that pointer
        // below.
        if (nOption == 'h' || (pOption != nullptr && pOption->pfnTake == nullptr))
        {
            PrintUsage(stdout);
            nExit = 0;
            return 0;
        }
        if (pOption == nullptr) // getopt_long has said what is wrong
        {
            nExit = UsageError("bad option");
            return 0;
        }
        std::string sProblem;
        // optarg is null for an option without a value; those rows use TakeFlag, which ignores it.
        if (!pOption->pfnTake(options, optarg, sProblem))
        {
            nExit = UsageError(std::string("--") + pOption->szName + ": " + sProblem);
            return 0;
        }
        // The OR keeps what an earlier option set: --cfg-skip followed by --product still asks for
        // the record, although the row of --product has 0 here.
        options.bConfig |= pOption->bRecord;
    }
    std::string sProblem;
    if (!CheckOptionSet(argc, argv, options, sProblem))
    {
        nExit = UsageError(sProblem);
        return 0;
    }
    return 1;
}

// Checks the options that can be judged on their own, and only looks at files. It runs before
// ResolveOptions, which uses the flash window as a range already known to be valid, for instance
// to size a buffer in ReadKnownImage.
int CheckOptions(const INIT_OPTIONS& options, std::string& sWhy)
{
    // Pairs each text with its option name so that the message can say which one is too long. The
    // member is a reference, so the texts are not copied.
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
    // The base is tested first, so the subtraction cannot wrap, and comparing the size with the
    // room left avoids the overflow that base + size could have. The default base 0xFFF80000
    // leaves 0x80000 bytes below 4 GiB, exactly the default size of 524288.
    if (options.ullFlashBase > CSimMachineLayout::PHYSMEM_SIZE ||
        options.ullFlashSize > CSimMachineLayout::PHYSMEM_SIZE - options.ullFlashBase)
    {
        sWhy = "the flash window does not fit below 4 GiB";
        return 0;
    }
    // Parts have sectors of a power of two, none smaller than a page.
    const unsigned long long ullSector = options.ullFlashSector;
    // A power of two has a single bit set, so ANDing it with itself minus one gives 0: 65536 &
    // 65535 is 0, but 12288 & 12287 is 8192. The range test comes first and also keeps out 0,
    // which would pass the bit test.
    if (ullSector < 4096 || ullSector >= CSimMachineLayout::PHYSMEM_SIZE ||
        (ullSector & (ullSector - 1)) != 0)
    {
        sWhy = "--flash-sector " + std::to_string(ullSector) +
               " is not a power of two from 4096 to 2147483648";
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
        // st_size tells how many bytes can be read only for a regular file, so this comes before
        // the size comparison.
        if (!S_ISREG(st.st_mode))
        {
            sWhy = "--flash " + options.sFlashFile + " is not a regular file";
            return 0;
        }
        // Refuses a wrong size while nothing has been made yet. WriteFlash still counts what it
        // copies, since the file can change in between.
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

// Takes its own copy and changes only A to Z, whatever the locale, so file names come out the same
// on each host.
std::string LowerCase(std::string sText)
{
    for (char& ch : sText)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return sText;
}

int CheckFault(const std::string& sFault, std::string& sWhy)
{
    size_t nEquals = sFault.find('=');
    // A line break would turn one fault into two lines of the faults file, and an equals sign in
    // front would leave the key empty. An empty value and further equals signs are accepted.
    if (nEquals == std::string::npos || nEquals == 0 ||
        sFault.find_first_of("\n\r") != std::string::npos)
    {
        sWhy = "--fault '" + sFault + "': a KEY=VALUE line is needed";
        return 0;
    }
    return 1;
}

// Reads plan.config and plan.sConfigName, so ResolveOptions must have built the record before it
// calls this.
int CheckImageName(const std::string& sName, const INIT_PLAN& plan, std::string& sWhy)
{
    // The name is appended to the data directory's path, so a slash, "." or ".." would lead
    // elsewhere. 255 bytes is the usual limit for a file name on Linux.
    if (sName.empty() || sName == "." || sName == ".." || sName.size() > 255 ||
        sName.find('/') != std::string::npos || sName.find('\0') != std::string::npos)
    {
        sWhy = "--image-name '" + sName + "' is not a file name";
        return 0;
    }
    // The record's name is reserved only when this run writes a record; the name backup is refused
    // in either case.
    if (sName == "backup" || (!plan.config.empty() && sName == plan.sConfigName))
    {
        sWhy = "--image-name '" + sName + "' is taken by the data directory's " +
               (sName == "backup" ? "backup folder" : "configuration record");
        return 0;
    }
    return 1;
}

// The key files and the signature, read whole; a text that does not parse is still taken
// (a test may want one), with a warning.
int ReadSigningFiles(const INIT_OPTIONS& options, INIT_PLAN& plan, std::string& sWhy)
{
    for (const std::string& sKey : options.trustedKeys)
    {
        std::vector<char> data;
        if (!DvkSimReadWholeFile(sKey, MINISIGN_MAX_KEY_FILE, data, sWhy))
        {
            sWhy = "--trusted-key " + sWhy;
            return 0;
        }
        // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so a bare file name
        // is taken whole.
        std::string sName = sKey.substr(sKey.find_last_of('/') + 1);
        // The length test comes first because size() - 4 would wrap for a shorter name. A file
        // called release becomes release.pub, while release.pub stays as it is.
        if (sName.size() < 4 || sName.compare(sName.size() - 4, 4, ".pub") != 0)
            sName += ".pub";
        // Follows the appending, so the limit covers the suffix, and sName[0] exists even when the
        // path had nothing after its last slash. That case gives ".pub" and is refused for its
        // dot.
        if (sName[0] == '.' || sName.size() > 255)
        {
            sWhy = "--trusted-key " + sKey + ": the name cannot name a key file";
            return 0;
        }
        CMinisignKey key;
        std::string sProblem;
        if (!key.Parse(data.data(), data.size(), sProblem))
            fprintf(stderr, "dvksim init: warning: --trusted-key %s is not a public key: %s\n",
                    sKey.c_str(), sProblem.c_str());
        plan.trustedKeys.emplace_back(sName, std::string(data.begin(), data.end()));
    }
    if (options.sImageSignature)
    {
        std::vector<char> data;
        if (!DvkSimReadWholeFile(*options.sImageSignature, MINISIGN_MAX_SIGNATURE_FILE, data, sWhy))
        {
            sWhy = "--image-signature " + sWhy;
            return 0;
        }
        CMinisignSignature signature;
        std::string sProblem;
        if (!signature.Parse(data.data(), data.size(), sProblem))
            fprintf(stderr, "dvksim init: warning: --image-signature %s is not a signature: %s\n",
                    options.sImageSignature->c_str(), sProblem.c_str());
        // An empty signature file leaves this empty too, so DvkSimInitCommand decides by
        // options.sImageSignature whether to write the file.
        plan.sSignature.assign(data.begin(), data.end());
    }
    return 1;
}

// The ROM name firmware of a family reports: the family, then what follows the family
// in --rom-name.
std::string FirmwareRomName(const INIT_OPTIONS& options, const std::string& sFamily)
{
    // With --rom-name "W19 v1.0" the family W20 gives "W20 v1.0". A ROM name of three characters
    // or fewer leaves the family alone.
    return sFamily + (options.sRomName.size() > 3 ? options.sRomName.substr(3) : std::string());
}

// A --known-image: its family, date and the raw firmware it decompresses to, which must
// fill the flash window.
int ReadKnownImage(const std::string& sPath, const INIT_OPTIONS& options, SIM_FIRMWARE& firmware,
                   std::string& sWhy)
{
    ROM_HEADER header;
    CRomkitFile romkit;
    CStr sDate, sProductId;
    // The header is needed for the product id below, while the date comes from a separate call on
    // the same file; both must succeed.
    if (!CRomkitChunkReader::ReadFirstHeader(sPath.c_str(), header) ||
        !romkit.GetDate(sPath.c_str(), sDate))
    {
        sWhy = "--known-image " + sPath + ": not an image file with a date";
        return 0;
    }
    CRomkitChunkReader::GetProductId(header, sProductId);
    std::string sProduct = static_cast<const char*>(sProductId);
    // Five characters is the shortest id with a family in it: DVK, one character and the final 0.
    // The length test also keeps compare and back within the text.
    if (sProduct.size() < 5 || sProduct.compare(0, 3, "DVK") != 0 || sProduct.back() != '0')
    {
        sWhy = "--known-image " + sPath + ": product id '" + sProduct + "' is not DVK<family>0";
        return 0;
    }
    // The size has to fit the unsigned long handed to UncompressFile, which may be 32 bits wide.
    // The check also comes before the buffer of that size is allocated.
    if (options.ullFlashSize > 0xFFFFFFFFULL)
    {
        sWhy = "--known-image needs a flash window below 4 GiB";
        return 0;
    }
    // One byte more than the flash: an image that fills more shows as too long.
    std::vector<char> raw(static_cast<size_t>(options.ullFlashSize) + 1);
    // Goes in as the room in raw and is compared afterwards as the size that came out, so it must
    // be set before the call and is not the buffer size any more after it.
    unsigned long ulSize = static_cast<unsigned long>(raw.size());
    if (!romkit.UncompressFile(sPath.c_str(), raw.data(), ulSize) || ulSize != options.ullFlashSize)
    {
        sWhy = "--known-image " + sPath + ": does not decompress to the " +
               std::to_string(options.ullFlashSize) + " bytes of the flash window";
        return 0;
    }
    // Drops the spare byte before hashing; otherwise the size and the block hashes would cover one
    // byte more than the flash window.
    raw.resize(ulSize);
    // The substr cuts off DVK in front and the 0 at the end: DVKW190 has 7 characters, so 3 are
    // taken from index 3, which gives W19.
    firmware = {raw.size(), CSimFirmwareList::BlockHashes(raw.data(), raw.size()),
                FirmwareRomName(options, sProduct.substr(3, sProduct.size() - 4)),
                static_cast<const char*>(sDate), "known image " + sPath};
    return 1;
}

// Fills in the defaults that follow from other options, builds the record and reads
// the raw image: everything that can be refused is refused here, before the machine
// is touched.
int ResolveOptions(const INIT_OPTIONS& options, INIT_PLAN& plan, std::string& sWhy)
{
    // Without SMBIOS tables there is no ROM name to read, so the family is empty. A ROM name
    // shorter than three characters is taken whole.
    plan.sRomFamily = options.bSmbios ? options.sRomName.substr(0, 3) : std::string();
    // W19 gives dvkw19. The same stem is the default search pattern and, with .rom appended, the
    // default image name, which is why the two defaults fit each other.
    const std::string sStem =
        plan.sRomFamily.empty() ? "dvkrom" : "dvk" + LowerCase(plan.sRomFamily);
    plan.sFileSpec = options.sCfgFileSpec.value_or(sStem);
    // The family is checked only when a record or an image is to be made; a machine with neither
    // takes any ROM name.
    if ((options.bConfig || !options.sImageRaw.empty()) &&
        !DvkIsConfigFamily(plan.sRomFamily.c_str()))
    {
        sWhy = "the ROM family '" + plan.sRomFamily +
               "' (the start of --rom-name) cannot name a record file";
        return 0;
    }
    if (options.bConfig)
    {
        CSimConfigRecord record;
        record.m_sProduct = options.sCfgProduct.value_or(options.sProduct);
        record.m_sFamily = options.sCfgFamily.value_or(plan.sRomFamily);
        record.m_sFileSpec = plan.sFileSpec;
        record.m_sFlashDriver = options.sCfgFlashDriver;
        record.m_sRomDriver = options.sCfgRomDriver;
        record.m_sMinTarget = options.sCfgMinTarget;
        record.m_sMinSource = options.sCfgMinSource;
        // Parsed straight into the record. When the option is missing the first operand is false,
        // and the record's own sector length remains.
        if (options.sCfgSectorLength &&
            !DvkSimParseNumber(options.sCfgSectorLength->c_str(), record.m_ullSectorLength))
        {
            sWhy = "--cfg-sector-length: not a number: '" + *options.sCfgSectorLength + "'";
            return 0;
        }
        // Concerns only a name taken over from --product, which may have up to 1024 bytes. The
        // comparison is >= because the field also has to hold the closing NUL. A --cfg-product is
        // not tested here and goes on to Build as given.
        if (!options.sCfgProduct &&
            record.m_sProduct.size() >= sizeof(ROM_DEVICE_INFO::szProductName))
        {
            sWhy = "--product is too long for the record's product name; give --cfg-product";
            return 0;
        }
        // The skip list goes in before Build, which makes plan.config from the record and the
        // flash window.
        if (!record.ParseSkipList(options.sCfgSkip, sWhy) ||
            !record.Build(options.ullFlashBase, options.ullFlashSize, plan.config, sWhy))
            return 0;
        // Named after the ROM family, not after --cfg-family. Giving another --cfg-family
        // therefore makes a record whose contents and file name disagree.
        plan.sConfigName = DvkConfigFileName(plan.sRomFamily.c_str());
    }
    if (!options.sImageRaw.empty())
    {
        unsigned long long ullChunk = CSimImageWriter::DEFAULT_CHUNK;
        // A chunk size above 32 bits gets the same message, because the cast to unsigned long
        // further down could cut it.
        if (options.sImageChunk && (!DvkSimParseNumber(options.sImageChunk->c_str(), ullChunk) ||
                                    ullChunk > 0xFFFFFFFFULL))
        {
            sWhy = "--image-chunk: not a number: '" + *options.sImageChunk + "'";
            return 0;
        }
        // The default follows the stem even when --cfg-filespec gives another pattern;
        // WarnWhenSearchMisses then tells when the two do not meet.
        plan.sImageName = options.sImageName.value_or(sStem + ".rom");
        // The name is checked first, so a bad one is reported before the raw file is looked at.
        // sImageDate can be dereferenced because CheckOptionSet does not let an image through
        // without it.
        if (!CheckImageName(plan.sImageName, plan, sWhy) ||
            !plan.image.Prepare(options.sImageRaw, options.sImageFamily.value_or(plan.sRomFamily),
                                *options.sImageDate, static_cast<unsigned long>(ullChunk), sWhy))
            return 0;
    }
    for (const std::string& sFault : options.faults)
        if (!CheckFault(sFault, sWhy))
            return 0;
    for (const std::string& sPath : options.knownImages)
    {
        SIM_FIRMWARE firmware;
        if (!ReadKnownImage(sPath, options, firmware, sWhy))
            return 0;
        // Kept in the plan because the firmware list is written only after the flash, with the
        // installed firmware as its first entry.
        plan.knownImages.push_back(firmware);
    }
    // Comes last, so its warnings about keys and signatures appear only when the other checks have
    // passed.
    return ReadSigningFiles(options, plan, sWhy);
}

// The setup program takes the first name, in byte order, of the data directory that
// fits the pattern. A warning when that is not the image just written.
void WarnWhenSearchMisses(const CSimMachineLayout& layout, const INIT_PLAN& plan)
{
    CStr sFound;
    // An unreadable directory says nothing about the pattern, so it gives no warning.
    if (DvkFindImage(layout.VarDrovikPath().c_str(), plan.sFileSpec.c_str(), sFound) ==
        DVK_IMAGE_UNREADABLE)
        return;
    const std::string sFirst = static_cast<const char*>(sFound);
    if (sFirst != plan.sImageName)
        fprintf(stderr,
                "dvksim init: warning: the image search with the pattern '%s' finds %s, not "
                "the image %s\n",
                plan.sFileSpec.c_str(), sFirst.empty() ? "nothing" : ("'" + sFirst + "'").c_str(),
                plan.sImageName.c_str());
}

// Fills the whole window in either case: with 0xFF, as erased flash reads, or with the file, whose
// size CheckOptions has compared with the window.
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
    // Copies in blocks of 64 KiB, so the default window of 524288 bytes takes 8 rounds.
    while (ullDone < options.ullFlashSize)
    {
        int nErrno = 0;
        const size_t nRead = DvkReadAll(nFd, block.data(), block.size(), &nErrno);
        // A read error, an early end of the file and a block larger than the rest of the window
        // all leave the loop with ullDone short. The comparison after the loop reports them, and a
        // failed write, in one place. The subtraction cannot wrap, since ullDone is below the size
        // here.
        if (nErrno != 0 || nRead == 0 || nRead > options.ullFlashSize - ullDone)
            break;
        if (!physmem.Write(options.ullFlashBase + ullDone, block.data(), nRead))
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

// Works in two stages. Parsing, CheckOptions and ResolveOptions turn the command line into a plan
// and refuse what they can before DIR is touched. From PrepareDirectory on the steps change the
// disk, and the first that fails ends the run with 1 and leaves the earlier ones in place. A new
// check belongs in the first stage.
int DvkSimInitCommand(int argc, char** argv)
{
    INIT_OPTIONS options;
    int nExit = 0;
    // Also the way out after --help, where nExit is 0.
    if (!ParseOptions(argc, argv, options, nExit))
        return nExit;
    std::string sWhy;
    INIT_PLAN plan;
    if (!CheckOptions(options, sWhy) || !ResolveOptions(options, plan, sWhy))
        return Fail(sWhy);

    std::string sRoot;
    if (!PrepareDirectory(options.sDir, sRoot, sWhy))
        return Fail(sWhy);
    // Built on the resolved path from PrepareDirectory, so the paths derived from it do not depend
    // on the current directory.
    CSimMachineLayout layout(sRoot);
    // The machine file comes first, so a run that stops half-way can be repeated.
    // The F segment holds an entry point unless there are no tables or the kernel has them.
    const int bSmbiosEntry = options.bSmbios && options.nSmbiosPublication != SIM_SMBIOS_SYSFS;
    // The chain stops at the first failure, and its order counts: the machine's basic facts are
    // written before the publication is appended as a further one. With --no-smbios that fact
    // reads "none", whatever nSmbiosPublication holds.
    if (!layout.WriteMachineInfo(options.ullFlashBase, options.ullFlashSize, options.ullFlashSector,
                                 CSmbiosWriter::DEFAULT_ENTRY_ADDRESS, bSmbiosEntry, sWhy) ||
        !layout.AppendMachineFact(std::string("smbios_publication=") +
                                      (options.bSmbios
                                           ? DvkSimSmbiosPublicationName(options.nSmbiosPublication)
                                           : "none"),
                                  sWhy) ||
        !layout.CreateSkeleton(sWhy))
        return Fail(sWhy);

    CPhysmemFile physmem;
    if (!physmem.Open(layout.PhysmemPath(), 1, sWhy))
        return Fail(sWhy);
    if (options.bSmbios)
    {
        if (!DvkSimWriteFirmwareTables(layout, physmem, options.nSmbiosPublication,
                                       options.sRomName, options.sRomDate, options.sProduct, sWhy))
            return Fail(sWhy);
    }
    else if (!layout.RemoveSysfsTables(sWhy))
    {
        // Files from an earlier sysfs run would otherwise go on showing tables in a machine remade
        // with --no-smbios.
        return Fail(sWhy);
    }
    if (!WriteFlash(physmem, options, sWhy))
        return Fail(sWhy);
    // Done with before HashFlash, which gets at the flash through the layout and not through this
    // object.
    physmem.Close();

    // What the machine boots: the firmware installed now, and the images it may get.
    CSimFirmwareList firmware;
    firmware.SetProduct(options.sProduct);
    unsigned long long ullSize = 0;
    std::vector<unsigned long long> blocks;
    // The hashes come from the flash just written, not from the --flash file, so this must follow
    // WriteFlash. An erased flash is listed as installed firmware too.
    if (!CSimFirmwareList::HashFlash(layout, ullSize, blocks, sWhy))
        return Fail(sWhy);
    firmware.Add({ullSize, blocks, options.sRomName, options.sRomDate, "installed"});
    // The image may be for another family than the installed ROM, so its ROM name is put together
    // from --image-family when that was given.
    if (!plan.sImageName.empty())
        firmware.Add(plan.image.Raw(),
                     FirmwareRomName(options, options.sImageFamily.value_or(plan.sRomFamily)),
                     *options.sImageDate, "image " + plan.sImageName);
    for (const SIM_FIRMWARE& known : plan.knownImages)
        firmware.Add(known);
    if (!firmware.Write(layout, sWhy))
        return Fail(sWhy);

    // The string is built from the whole range, so zero bytes in the binary record do not cut it
    // short.
    if (!plan.config.empty() &&
        !layout.WriteTextFile(layout.VarDrovikPath() + "/" + plan.sConfigName,
                              std::string(plan.config.begin(), plan.config.end()), 0644, sWhy))
        return Fail(sWhy);
    if (!plan.sImageName.empty() &&
        !plan.image.Write(layout.VarDrovikPath() + "/" + plan.sImageName, sWhy))
        return Fail(sWhy);
    // Tests the option, not the text, so an empty signature file is placed as well. The image name
    // is set here because CheckOptionSet refuses a signature without an image.
    if (options.sImageSignature &&
        !layout.WriteTextFile(layout.VarDrovikPath() + "/" + plan.sImageName +
                                  MINISIGN_SIGNATURE_SUFFIX,
                              plan.sSignature, 0644, sWhy))
        return Fail(sWhy);
    // key.first is a bare file name: ReadSigningFiles has cut off the directory, so the file lands
    // directly in the trusted keys folder.
    for (const auto& key : plan.trustedKeys)
        if (!layout.WriteTextFile(layout.TrustedKeysPath() + "/" + key.first, key.second, 0644,
                                  sWhy))
            return Fail(sWhy);
    // Appending keeps the faults an earlier init left in the machine.
    if (!layout.AppendFaults(options.faults, sWhy))
        return Fail(sWhy);
    // Has to be last: the search looks in the data directory, where the image must already lie.
    // Without a record there is no pattern the setup program would use, and without an image
    // nothing to find.
    if (!plan.config.empty() && !plan.sImageName.empty())
        WarnWhenSearchMisses(layout, plan);
    return 0;
}
