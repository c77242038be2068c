// dvksim show: what a rehearsal left in a simulated server: the journal, the ROM
// driver's lock state and call counts, the backup image files with their first header,
// and whether the flash window equals a given raw ROM file.
#include "PhysmemFile.h"
#include "RomkitChunkReader.h"
#include "RomkitFile.h"
#include "SimCommand.h"
#include "SimFileReader.h"
#include "SimFirmware.h"
#include "SimMachineLayout.h"
#include "SimRomFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// Exit status when the flash differs from the given raw file.
const int EXIT_DIFFERS = 1;
// A backup image larger than this is reported as not decompressing.
const unsigned long long MAX_BACKUP_IMAGE = 1ULL << 30;

void PrintUsage(FILE* pOut)
{
    fprintf(pOut,
            "Usage: dvksim show DIR [--image RAW]\n"
            "Prints what the simulated server DIR holds after a run: the journal (stub calls,\n"
            "flash driver calls per sector, ROM driver calls), the ROM driver's lock state\n"
            "and call counts, the firmware the flash holds and whether the machine boots,\n"
            "and every file in var/drovik/backup (numbered backups beside the first one of\n"
            "a date in number order, files moved aside) with its first header (product id,\n"
            "rom_index, revision, chunk count) and decompressed size.\n\n"
            "Options:\n"
            "  --image RAW  compare the flash window with the raw ROM file RAW: prints\n"
            "               \"flash verified\", or \"flash differs at 0xADDRESS (N bytes\n"
            "               differ)\" with the physical address of the first difference\n"
            "  --help       show this help\n\n"
            "Exit status: 0, or 1 when the flash differs from RAW or DIR cannot be read;\n"
            "2 for a wrong command line.\n");
}

// Returns the exit status, so a caller can end with "return Fail(...)". The value 1 is also
// EXIT_DIFFERS; what tells the two apart is that this message goes to stderr and the difference
// report to stdout.
int Fail(const std::string& sWhy)
{
    fprintf(stderr, "dvksim show: %s\n", sWhy.c_str());
    return 1;
}

// For a bad option getopt_long has by then printed a message of its own, so the text here stays
// general.
int UsageError(const std::string& sWhy)
{
    fprintf(stderr, "dvksim show: %s\nTry 'dvksim show --help'.\n", sWhy.c_str());
    return DVKSIM_EXIT_USAGE;
}

// Collects the lines before printing, because their count stands in the heading. A journal that
// cannot be opened shows as 0 lines.
void PrintJournal(const CSimMachineLayout& layout)
{
    std::ifstream in(layout.JournalPath());
    std::vector<std::string> lines;
    std::string sLine;
    while (std::getline(in, sLine))
        lines.push_back(sLine);
    printf("journal (%zu lines):\n", lines.size());
    for (const std::string& sEntry : lines)
        printf("  %s\n", sEntry.c_str());
}

void PrintRomState(const CSimMachineLayout& layout)
{
    std::ifstream lock(layout.RomLockPath());
    std::string sState;
    // Fails for a missing file and for an empty one alike; both are shown as locked.
    if (!std::getline(lock, sState))
        sState = SIM_ROM_LOCKED_TEXT " (no lock state kept)";
    printf("rom lock: %s\n", sState.c_str());

    static const char* const CALL_NAMES[SIM_ROM_CALL_COUNT] = SIM_ROM_CALL_NAMES;
    // Zeroed, so a call without a line in the file, or a missing file, prints as 0.
    unsigned long aulCounts[SIM_ROM_CALL_COUNT] = {};
    std::ifstream calls(layout.RomCallsPath());
    std::string sLine;
    while (std::getline(calls, sLine))
    {
        // The '=' is part of the comparison, so a name that begins another name does not match the
        // longer one's line. If a name occurs on several lines, the last one counts.
        for (int i = 0; i < SIM_ROM_CALL_COUNT; ++i)
            if (sLine.compare(0, strlen(CALL_NAMES[i]) + 1, std::string(CALL_NAMES[i]) + "=") == 0)
                aulCounts[i] = strtoul(sLine.c_str() + strlen(CALL_NAMES[i]) + 1, nullptr, 10);
    }
    printf("rom driver calls:");
    for (int i = 0; i < SIM_ROM_CALL_COUNT; ++i)
        printf("%s %s %lu", i == 0 ? "" : ",", CALL_NAMES[i], aulCounts[i]);
    printf("\n");
}

// A header text field: its bytes up to the first NUL, in quotes, odd bytes as \xNN.
std::string Quoted(const CStr& sText)
{
    std::string sOut = "\"";
    for (const char* p = sText; *p != '\0'; ++p)
    {
        // Without the cast a byte from 0x80 up would be negative where char is signed, and "%02X"
        // would print it sign-extended; 0xE9 has to come out as \xE9.
        unsigned char by = static_cast<unsigned char>(*p);
        char szByte[8];
        // The quote and the backslash are escaped too, so that a quote inside the field cannot be
        // taken for its end: it prints as \x22.
        if (by < 0x20 || by > 0x7E || by == '"' || by == '\\')
            snprintf(szByte, sizeof(szByte), "\\x%02X", by);
        else
            snprintf(szByte, sizeof(szByte), "%c", by);
        sOut += szByte;
    }
    return sOut + "\"";
}

// Which known firmware the flash holds, and whether the machine boots.
void PrintFirmware(const CSimMachineLayout& layout)
{
    CSimFirmwareList list;
    int bPresent = 0;
    std::string sWhy;
    const SIM_FIRMWARE* pFirmware = nullptr;
    // The order of the tests matters: when Read fails, FindInFlash is not called and sWhy still
    // holds Read's reason. pFirmware may be used only after both have succeeded, and null then
    // means that nothing on the list matched.
    if (!list.Read(layout, bPresent, sWhy) || !list.FindInFlash(layout, pFirmware, sWhy))
        printf("firmware in flash: cannot tell (%s)\n", sWhy.c_str());
    else if (!bPresent)
        printf("firmware in flash: cannot tell (the machine keeps no list of its firmware)\n");
    else if (pFirmware != nullptr)
        printf("firmware in flash: %s %s (%s)\n", Quoted(pFirmware->sRomName.c_str()).c_str(),
               Quoted(pFirmware->sRomDate.c_str()).c_str(), pFirmware->sOrigin.c_str());
    else
        printf("firmware in flash: none known (%zu known firmware)\n", list.Known().size());

    // The boot state is printed whatever the firmware lookup gave, and a requested reboot adds a
    // second line to either state.
    CSimBoot boot(layout);
    if (boot.IsBricked())
        printf("boot: bricked, the last reboot found no known firmware in the flash "
               "(only dvksim run --rescue runs)\n");
    else
        printf("boot: boots\n");
    if (boot.RebootRequested())
        printf("boot: a reboot was requested and takes effect before the next run\n");
}

// The bytes the image file szPath decompresses to, counted chunk by chunk, so that no room
// for the whole image is taken; 0 when a chunk cannot be read, its checksum is wrong, its
// data does not decompress, or the image would pass ullLimit bytes.
int DecompressedSize(const std::string& sPath, unsigned long long ullLimit,
                     unsigned long long& ullSize)
{
    // On failure this keeps the sum of the chunks counted so far, so a caller may use it only when
    // the result is 1.
    ullSize = 0;
    CRomkitChunkReader reader;
    if (!reader.Open(sPath.c_str()))
        return 0;
    CRomkitFile romkit;
    for (;;)
    {
        // Reaching the end marker is the one way to succeed; each other result that is not a chunk
        // read ends the count with 0.
        const int nChunk = reader.ReadChunk();
        if (nChunk == ROMKIT_CHUNK_END)
            return 1;
        if (nChunk != ROMKIT_CHUNK_READ || !reader.IsChecksumValid())
            return 0;
        const char* pData = nullptr;
        // Compares with the room left instead of adding first, so the sum cannot wrap; ullSize
        // never passes ullLimit, so the subtraction cannot either. With a limit of 1073741824 and
        // 1073741000 bytes counted, a chunk of 824 bytes still fits and one of 825 fails.
        unsigned long ulChunk = 0;
        if (!reader.DecodeChunk(romkit, pData, ulChunk) || ulChunk > ullLimit - ullSize)
            return 0;
        ullSize += ulChunk;
    }
}

// Builds one output line in two steps: the header fields first, without a newline, then the size
// or the failure. An image with damaged chunks therefore still shows what its first header says.
void PrintBackup(const std::string& sPath, const std::string& sName)
{
    ROM_HEADER header;
    if (!CRomkitChunkReader::ReadFirstHeader(sPath.c_str(), header))
    {
        printf("  %s: no image header (shorter than %zu bytes)\n", sName.c_str(), sizeof(header));
        return;
    }
    CStr sProductId, sRevision;
    CRomkitChunkReader::GetProductId(header, sProductId);
    CRomkitChunkReader::GetRevision(header, sRevision);
    printf("  %s: product id %s, rom_index 0x%X, revision %s, %u chunks, ", sName.c_str(),
           Quoted(sProductId).c_str(), header.rom_index, Quoted(sRevision).c_str(),
           header.num_comp_files);

    unsigned long long ullSize = 0;
    if (DecompressedSize(sPath, MAX_BACKUP_IMAGE, ullSize))
        printf("%llu bytes decompressed\n", ullSize);
    else
        printf("does not decompress\n");
}

void PrintBackups(const CSimMachineLayout& layout)
{
    struct dirent** ppEntries = nullptr;
    // The filter drops "." and "..", so nEntries counts real entries. versionsort compares digit
    // runs as numbers; plain alphabetical order would put NAME.10 before NAME.2. The lambda must
    // stay without captures to convert to the function pointer that scandir takes.
    int nEntries = scandir(
        layout.BackupPath().c_str(), &ppEntries,
        [](const struct dirent* pEntry)
        { return strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0 ? 1 : 0; },
        versionsort); // NAME, NAME.1, NAME.2, ... NAME.10, NAME.damaged
    if (nEntries < 0)
    {
        printf("backups: none (no var/drovik/backup)\n");
        return;
    }
    printf("backups in var/drovik/backup (%d):\n", nEntries);
    for (int i = 0; i < nEntries; ++i)
    {
        // scandir allocates each entry and the array separately, and the caller frees both. The
        // name is copied before its entry is freed.
        std::string sName = ppEntries[i]->d_name;
        free(ppEntries[i]);
        std::string sPath = layout.BackupPath() + "/" + sName;
        struct stat st;
        // lstat does not follow links, so a symbolic link is reported as not regular even if it
        // leads to an image, and PrintBackup gets regular files only.
        if (lstat(sPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            printf("  %s: not a regular file\n", sName.c_str());
        else
            PrintBackup(sPath, sName);
    }
    free(ppEntries);
}

// 1 when the flash window equals the raw file, 0 when it differs; -1 with sWhy when
// either cannot be read.
int CompareFlash(const CSimMachineLayout& layout, const std::string& sRawPath, std::string& sWhy)
{
    unsigned long long ullBase = 0, ullSize = 0;
    if (!layout.ReadFlashWindow(ullBase, ullSize, sWhy))
        return -1;
    std::vector<char> raw;
    if (!DvkSimReadWholeFile(sRawPath, CSimMachineLayout::PHYSMEM_SIZE, raw, sWhy))
    {
        // Names the option, so the message tells a bad RAW argument from trouble with the
        // simulated server.
        sWhy = "--image " + sWhy;
        return -1;
    }
    // Must come before the loop, which indexes raw by offsets of the flash window. Different sizes
    // count as a difference, without an address.
    if (raw.size() != ullSize)
    {
        printf("flash differs: %s is %zu bytes, the flash window %llu bytes\n", sRawPath.c_str(),
               raw.size(), ullSize);
        return 0;
    }
    CPhysmemFile physmem;
    if (!physmem.Open(layout.PhysmemPath(), 0, sWhy))
        return -1;
    // The flash is read in 64 KiB blocks, while the raw file is in memory as a whole.
    std::vector<char> block(65536);
    unsigned long long ullDiffering = 0, ullFirst = 0;
    for (unsigned long long ullAt = 0; ullAt < ullSize; ullAt += block.size())
    {
        // The last block may be shorter: a window of 0x18000 bytes is read as 0x10000 and then
        // 0x8000. The template argument is spelled out because the two operands can differ in
        // type.
        size_t nPart =
            static_cast<size_t>(std::min<unsigned long long>(block.size(), ullSize - ullAt));
        if (!physmem.Read(ullBase + ullAt, block.data(), nPart))
        {
            sWhy = "cannot read the flash window from " + layout.PhysmemPath();
            return -1;
        }
        for (size_t i = 0; i < nPart; ++i)
        {
            if (block[i] != raw[ullAt + i])
            {
                // The increment yields the old count, so the address is kept for the first
                // difference only. With a base of 0xFFF80000, ullAt 0x10000 and i 5, it is
                // 0xFFF90005.
                if (ullDiffering++ == 0)
                    ullFirst = ullBase + ullAt + i;
            }
        }
    }
    if (ullDiffering == 0)
    {
        printf("flash verified\n");
        return 1;
    }
    printf("flash differs at 0x%llX (%llu bytes differ)\n", ullFirst, ullDiffering);
    return 0;
}

} // namespace

// Reads the options, checks DIR, prints the four reports and compares the flash last, since only
// the comparison can change the exit status once DIR has passed its check.
int DvkSimShowCommand(int argc, char** argv)
{
    enum
    {
        // Starts above every character code, so the long options cannot collide with 'h' or with
        // the '?' that getopt_long returns for an error.
        OPT_IMAGE = 256,
        OPT_HELP,
    };
    static const struct option LONG_OPTIONS[] = {
        {"image", required_argument, nullptr, OPT_IMAGE},
        {"help", no_argument, nullptr, OPT_HELP},
        {nullptr, 0, nullptr, 0},
    };
    std::string sRawPath;
    optind = 0; // a full rescan: dvksim has read its own options already
    int nOption;
    // Without a leading '+', glibc moves operands behind the options, so "show DIR --image RAW"
    // works as well as "show --image RAW DIR".
    while ((nOption = getopt_long(argc, argv, "h", LONG_OPTIONS, nullptr)) != -1)
    {
        switch (nOption)
        {
        case OPT_IMAGE:
            sRawPath = optarg;
            break;
        case 'h':
        case OPT_HELP:
            PrintUsage(stdout);
            return 0;
        default:
            return UsageError("bad option");
        }
    }
    // Exactly one operand must be left, and optind is its index.
    if (optind + 1 != argc)
        return UsageError(optind == argc ? "missing DIR" : "only one DIR is taken");

    CSimMachineLayout layout(argv[optind]);
    std::string sWhy;
    // Checked before the first printf, so an unusable DIR leaves stdout empty.
    if (!layout.Check(sWhy))
        return Fail(sWhy);
    printf("machine %s\n", layout.Root().c_str());
    PrintJournal(layout);
    PrintRomState(layout);
    PrintFirmware(layout);
    PrintBackups(layout);
    if (sRawPath.empty())
        return 0;
    // Redirected output is buffered; flushing here puts the reports ahead of an error message that
    // Fail may write to stderr.
    fflush(stdout);
    int nCompare = CompareFlash(layout, sRawPath, sWhy);
    if (nCompare < 0)
        return Fail(sWhy);
    // CompareFlash's 1 for equal becomes exit status 0, the reverse of its own convention.
    return nCompare == 1 ? 0 : EXIT_DIFFERS;
}
