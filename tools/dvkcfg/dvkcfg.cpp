// dvkcfg: makes and inspects the configuration record of a ROM family, the
// file DVKSF<family>.CFG in the data directory.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ConfigOptions.h"
#include "ConfigRecord.h"
#include "FileIo.h"
#include "OptionProblem.h"
#include "flashdriver.h"
#include "rombase.h"

#ifndef DVK_VERSION
// Fallback for a build that does not define the macro. It is printed with %s after --version, so a
// definition from the build must be a quoted string.
#define DVK_VERSION "unknown"
#endif

namespace
{

// The page that the flash driver maps a sector from.
const uint32_t FLASH_PAGE_SIZE = 4096;

// Printed to standard error after a wrong command line and to standard output ahead of the help,
// so it ends with its own newline.
const char* const g_szUsage =
    "Usage:\n"
    "  dvkcfg make OUT --product NAME --family F [--base ADDR] [--sectors N]\n"
    "              [--sector-length BYTES] --filespec PATTERN --flash-driver NAME\n"
    "              --rom-driver NAME [--min-target DATE] [--min-source DATE]\n"
    "              [--skip N,N,...]\n"
    "  dvkcfg show FILE\n"
    "  dvkcfg --help | --version\n";

// ROM_DATA_DIRECTORY is joined in while compiling, so it must stay a string literal. The sizes,
// offsets and limits are written out as plain digits and do not follow the constants: a change of
// the record layout has to be repeated here. Two worked values for the format: byte 2 is XORed
// with (0x5B + 2 * 0x9D) mod 256 = 0x95, and a plain zero byte still adds 0x44564B43 to the
// checksum.
const char* const g_szHelp =
    "Makes and inspects the configuration record of a ROM family. The setup program\n"
    "reads the record of a machine from " ROM_DATA_DIRECTORY "/DVKSF<family>.CFG, where the\n"
    "family is the first three characters of the SMBIOS BIOS version string.\n"
    "\n"
    "make OUT   writes a record to OUT. Options (each takes one value, also as --opt=VALUE):\n"
    "  --product NAME          product name shown to the user (at most 255 characters)\n"
    "  --family F              ROM family the record is for: three printable characters\n"
    "                          without '/', compared case-sensitively with the BIOS version;\n"
    "                          empty for a machine without SMBIOS\n"
    "  --base ADDR             physical address of flash sector 0, on a 4096-byte page\n"
    "                          boundary (default 0xFFF80000)\n"
    "  --sectors N             number of flash sectors (default 8)\n"
    "  --sector-length BYTES   bytes per sector: a multiple of 4096, at most 65536\n"
    "                          (default 65536)\n"
    "  --filespec PATTERN      image file name pattern: '?' fits any character, every other\n"
    "                          character itself, over the common length of pattern and name.\n"
    "                          Names are folded to lower case first, so the pattern must not\n"
    "                          hold upper-case letters\n"
    "  --flash-driver NAME     flash sector driver, loaded as lib<NAME>.so (e.g. dvkabase)\n"
    "  --rom-driver NAME       ROM driver, loaded as lib<NAME>.so (e.g. dvkrom)\n"
    "  --min-target DATE       oldest installed firmware date to update from (month/day/year)\n"
    "  --min-source DATE       oldest image date that may be installed (month/day/year)\n"
    "  --skip N,N,...          sectors (counted from 0, each below --sectors) never erased,\n"
    "                          programmed or probed\n"
    "  Names, drivers, pattern and dates hold at most 31 characters.\n"
    "\n"
    "show FILE  prints every field, the skip list, whether size and checksum are right and\n"
    "           the file name the record must carry. Exit status 0 only for a sound record.\n"
    "\n"
    "Record format, for other producers of records:\n"
    "  A 476-byte record, stored scrambled, immediately followed by the skip list\n"
    "  (dwNumSectorsToSkip 32-bit sector numbers, stored plain). Integers little-endian;\n"
    "  texts 8-bit, NUL-terminated within their field. Offsets in the plain record:\n"
    "    0 dwStructSize (476)   4 byMajorVersion   5 byMinorVersion   6 two unused bytes\n"
    "    8 dwChecksum           12 szProductName[256]   268 szROMName[32]\n"
    "    300 dwBaseAddress      304 dwNumSectors        308 dwSectorLength\n"
    "    312 szFileSpec[32]     344 szFlashDriver[32]   376 szROMDriver[32]\n"
    "    408 szMinTargetROMVersion[32]   440 szMinSourceROMVersion[32]\n"
    "    472 dwNumSectorsToSkip (read as a signed number; zero or less: no list)\n"
    "  Scramble: byte n of the record (n = 0..475, header included) is stored XORed with\n"
    "    key(n) = (0x5B + 0x9D * n) mod 256\n"
    "  Checksum: dwChecksum = sum modulo 2^32 of\n"
    "    (plain byte at offset n) XOR 0x44564B43   for n = 12..475, the byte as a 32-bit value\n"
    "    (skip entry) XOR 0x44564B43               for every skip list entry\n"
    "  The header (offsets 0..11) is not covered.\n"
    "\n"
    "Exit status: 0 success, 1 refused or unsound record, 2 wrong usage.\n"
    "Errors go to standard error.\n";

// Returns the exit status for a wrong command line so that callers can write "return Usage(...)"
// or store it in nExit. Status 2 is kept apart from the 1 of Refuse, which lets a script tell a
// mistyped command from a refused value.
int Usage(const char* szProblem)
{
    fprintf(stderr, "dvkcfg: %s\n%s", szProblem, g_szUsage);
    return 2;
}

// Goes to standard output with status 0, because help that was asked for is a result and not an
// error.
int PrintHelp()
{
    printf("%s\n%s", g_szUsage, g_szHelp);
    return 0;
}

// For a command line that is well formed but whose values or files cannot be used. The usage text
// is left out here, since it would bury the one line that names the problem.
int Refuse(const std::string& sProblem)
{
    fprintf(stderr, "dvkcfg: %s\n", sProblem.c_str());
    return 1;
}

// month/day/year, each one to four digits.
bool IsDate(const std::string& sText)
{
    // The loop runs one step past the last character so that the end of the text closes the last
    // field just as a '/' does. "05/15/2000" closes fields of 2, 2 and 4 digits and passes;
    // "5//2000" fails at the second slash with no digits counted. Just the shape is tested, so
    // "13/45/2000" passes too.
    int nFields = 0;
    size_t nDigits = 0;
    for (size_t i = 0; i <= sText.size(); i++)
    {
        if (i == sText.size() || sText[i] == '/')
        {
            // Catches an empty field, which also covers an empty text: it closes a field of zero
            // digits at once. DateProblem therefore has to let the empty date through before it
            // calls this.
            if (nDigits == 0 || nDigits > 4)
                return false;
            nFields++;
            nDigits = 0;
        }
        else if (isdigit(static_cast<unsigned char>(sText[i])))
            nDigits++;
        else
            return false;
    }
    return nFields == 3;
}

// A text for display: non-printable bytes as \xNN, quotes escaped.
std::string Quote(const char* szText)
{
    // The bytes are read as unsigned char so that those from 0x80 up compare and print as positive
    // numbers: 0xE9 becomes \xE9. A tab between a and b comes out as "a\x09b". Backslashes are
    // doubled, so a text that really holds the characters \x09 can be told from an escaped tab.
    std::string sOut = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szText); *p; p++)
    {
        if (*p < 0x20 || *p > 0x7E)
        {
            // An escape takes four characters and the NUL, which fits because *p is at most 0xFF.
            char szByte[8];
            snprintf(szByte, sizeof(szByte), "\\x%02X", *p);
            sOut += szByte;
        }
        else
        {
            if (*p == '"' || *p == '\\')
                sOut += '\\';
            sOut += char(*p);
        }
    }
    return sOut + "\"";
}

// How make takes an option's value.
enum MAKE_VALUE
{
    VALUE_TEXT,   // a text field of the record
    VALUE_NUMBER, // a 32-bit field of the record; empty keeps the default
    VALUE_SKIP,   // the skip list
};

// The reason a text that fits its field still cannot work, or nullptr when it can.
typedef const char* (*PFNTEXTPROBLEM)(const char* szText);

// One option of make: the record field its value goes to and what the value must be.
struct MAKE_OPTION
{
    // The long option's name without the dashes. getopt_long matches against it and the messages
    // put "--" in front of it.
    const char* szName;
    size_t nOffset; // a text's field in ROM_DEVICE_INFO
    size_t nWidth;  // its bytes, the NUL included
    // nullptr when any text that fits the field will do. FillTexts calls it on the text as stored
    // in the record, after the length has been accepted.
    PFNTEXTPROBLEM pfnProblem;
    // A member pointer is enough for the numbers because they share one type. The text fields are
    // arrays of different sizes, which have different types, so they go by offset and width
    // instead.
    uint32_t ROM_DEVICE_INFO::*pNumber; // a number's field
    MAKE_VALUE nValue;
    uint32_t dwMinimum; // a number's least: 0 for an address, 1 for a count
    bool bRequired;     // a text without a default
};

// The length is tested on top of DvkIsConfigFamily, so make writes a family of exactly three
// characters or none. The empty family is a real choice and not a missing value, which is why
// --family is required yet may be given as "--family=".
const char* FamilyProblem(const char* szFamily)
{
    if (DvkIsConfigFamily(szFamily) && (szFamily[0] == '\0' || strlen(szFamily) == 3))
        return nullptr;
    return "cannot be a ROM family: a family is the first three characters of the SMBIOS BIOS "
           "version (printable, no '/'), or empty for a machine without SMBIOS";
}

// One upper-case letter is enough to refuse the pattern: "Rom?.bin" fails at its first character,
// while "rom?.bin" passes. The cast keeps bytes from 0x80 up from reaching isupper as negative
// values, for which its result is undefined.
const char* FileSpecProblem(const char* szFileSpec)
{
    for (const char* p = szFileSpec; *p; p++)
    {
        if (isupper(static_cast<unsigned char>(*p)))
            return "holds upper-case letters; image file names are folded to lower case before "
                   "they are matched, so it could never match: write it in lower case";
    }
    return nullptr;
}

// An empty date is no limit.
const char* DateProblem(const char* szDate)
{
    // The empty test must come first, because IsDate turns an empty text down.
    if (szDate[0] == '\0' || IsDate(szDate))
        return nullptr;
    return "is not a date of the form month/day/year (digits only, e.g. 05/15/2000)";
}

// Builds a table row for a text and fills the number members with values that are not read for
// VALUE_TEXT. The initializer follows the order of the members in MAKE_OPTION, so reordering those
// means changing this, Number and the skip row together.
constexpr MAKE_OPTION Text(const char* szName, size_t nOffset, size_t nWidth, bool bRequired,
                           PFNTEXTPROBLEM pfnProblem)
{
    return {szName, nOffset, nWidth, pfnProblem, nullptr, VALUE_TEXT, 0, bRequired};
}

// A number is never required: when it is left out, the field keeps what DvkInitConfigRecord put
// there. Offset and width stay 0 because the value is stored through pNumber.
constexpr MAKE_OPTION Number(const char* szName, uint32_t ROM_DEVICE_INFO::*pNumber,
                             uint32_t dwMinimum)
{
    return {szName, 0, 0, nullptr, pNumber, VALUE_NUMBER, dwMinimum, false};
}

// Texts, numbers and the skip list are each checked in this order.
const MAKE_OPTION g_makeOptions[] = {
    Text("product", offsetof(ROM_DEVICE_INFO, szProductName), 256, true, nullptr),
    Text("family", offsetof(ROM_DEVICE_INFO, szROMName), 32, true, FamilyProblem),
    Text("filespec", offsetof(ROM_DEVICE_INFO, szFileSpec), 32, true, FileSpecProblem),
    Text("flash-driver", offsetof(ROM_DEVICE_INFO, szFlashDriver), 32, true, nullptr),
    Text("rom-driver", offsetof(ROM_DEVICE_INFO, szROMDriver), 32, true, nullptr),
    Text("min-target", offsetof(ROM_DEVICE_INFO, szMinTargetROMVersion), 32, false, DateProblem),
    Text("min-source", offsetof(ROM_DEVICE_INFO, szMinSourceROMVersion), 32, false, DateProblem),
    Number("base", &ROM_DEVICE_INFO::dwBaseAddress, 0),
    Number("sectors", &ROM_DEVICE_INFO::dwNumSectors, 1),
    Number("sector-length", &ROM_DEVICE_INFO::dwSectorLength, 1),
    {"skip", 0, 0, nullptr, nullptr, VALUE_SKIP, 0, false},
};
// Also sizes the arrays of MAKE_REQUEST. A row's index ties together its table entry, its value
// and its getopt code, so a new row needs no other bookkeeping.
const size_t MAKE_OPTION_COUNT = sizeof(g_makeOptions) / sizeof(g_makeOptions[0]);

// make's command line: the output file and each option's last value.
struct MAKE_REQUEST
{
    // Points into argv and is not copied. nullptr means that no operand has been seen yet, which
    // TakeOperand uses to tell the first one from a surplus one.
    const char* szOut = nullptr;
    std::string asValue[MAKE_OPTION_COUNT];
    // Tells "--family=" (given, empty) from no --family at all; the value string is empty in both
    // cases.
    bool abGiven[MAKE_OPTION_COUNT] = {};
};

// The options of g_makeOptions in getopt_long's terms: each takes a value, and
// getopt_long returns MAKE_OPTION_BASE + its index.
const int MAKE_OPTION_BASE = 256;

// Codes start at 256 so that they cannot collide with a character, nor with the 1, ':' and '?'
// that getopt_long returns itself. "family" is row 1 and comes back as 257. The all-zero entry at
// the end is what stops getopt_long's search, so it must stay last.
std::vector<struct option> MakeLongOptions()
{
    std::vector<struct option> options;
    for (size_t i = 0; i < MAKE_OPTION_COUNT; i++)
        options.push_back(
            {g_makeOptions[i].szName, required_argument, nullptr, MAKE_OPTION_BASE + int(i)});
    options.push_back({"help", no_argument, nullptr, 'h'});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// Takes an operand of make: OUT first, then none. 0 with nExit for one too many.
int TakeOperand(const char* szOperand, MAKE_REQUEST& request, int& nExit)
{
    // Returns 1 when the operand was taken. It serves both the operands met among the options and
    // those after "--", so the two kinds count together: "make A -- B" is refused at B.
    if (request.szOut == nullptr)
    {
        request.szOut = szOperand;
        return 1;
    }
    nExit = Usage((std::string("unexpected argument \"") + szOperand + "\"").c_str());
    return 0;
}

// Reads make's command line (argv[0] being "make"): 1 to go on, 0 when make is done
// (help printed, or a wrong command line) with nExit its exit status. Operands come
// back in order, so a surplus one is refused where it stands.
int ReadMakeRequest(int argc, char** argv, MAKE_REQUEST& request, int& nExit)
{
    // Must outlive the loop below, which hands its storage to getopt_long on each round.
    const std::vector<struct option> options = MakeLongOptions();
    // main has already run getopt_long over its own arguments. With glibc, 0 and not 1 makes it
    // start afresh and read the ordering prefix of the new option string; scanning then begins
    // after argv[0], the word "make".
    optind = 0;
    int nOption;
    // The '-' hands operands back in place as option code 1. The ':' keeps getopt_long from
    // printing messages of its own and makes a missing value come back as ':', so that
    // DvkOptionProblem can word the error.
    while ((nOption = getopt_long(argc, argv, "-:h", options.data(), nullptr)) != -1)
    {
        if (nOption >= MAKE_OPTION_BASE)
        {
            // A later option of the same name wins.
            request.asValue[nOption - MAKE_OPTION_BASE] = optarg;
            // Set even when the value is empty, so that FillTexts does not report the option as
            // missing.
            request.abGiven[nOption - MAKE_OPTION_BASE] = true;
            continue;
        }
        if (nOption == 1)
        {
            if (!TakeOperand(optarg, request, nExit))
                return 0;
            continue;
        }
        // Whatever reaches this point ends make, be it help or an error. Options and operands
        // further along the line are no longer looked at.
        if (nOption == 'h')
            nExit = PrintHelp();
        else
            nExit = Usage(DvkOptionProblem(nOption, argv).c_str());
        return 0;
    }
    // Operands after "--".
    for (int i = optind; i < argc; i++)
        if (!TakeOperand(argv[i], request, nExit))
            return 0;
    // Tested after the operands behind "--", because OUT may be given there as well.
    if (request.szOut == nullptr)
    {
        nExit = Usage("make needs the output file OUT");
        return 0;
    }
    return 1;
}

// Puts the texts into their fields: 0 with nExit when a required one is missing or one
// does not fit or cannot work.
int FillTexts(const MAKE_REQUEST& request, ROM_DEVICE_INFO& info, int& nExit)
{
    // offsetof counts in bytes, so the record is addressed through a char pointer.
    char* pInfo = reinterpret_cast<char*>(&info);
    for (size_t i = 0; i < MAKE_OPTION_COUNT; i++)
    {
        const MAKE_OPTION& option = g_makeOptions[i];
        if (option.nValue != VALUE_TEXT)
            continue;
        const std::string& sText = request.asValue[i];
        // A missing option is a usage error with status 2, whereas a text that does not fit gives
        // status 1. An optional text that is left out keeps its initial field content.
        if (!request.abGiven[i])
        {
            if (!option.bRequired)
                continue;
            nExit = Usage((std::string("--") + option.szName + " is required").c_str());
            return 0;
        }
        // The field needs room for the NUL: with a width of 32, a text of 31 characters is the
        // longest accepted. A text with a NUL inside is turned away first, because c_str() would
        // end at it and only the front part would be stored.
        if (sText.find('\0') != std::string::npos ||
            !DvkSetConfigText(pInfo + option.nOffset, option.nWidth, sText.c_str()))
        {
            nExit =
                Refuse("--" + std::string(option.szName) + " is " + std::to_string(sText.size()) +
                       " characters long; its field holds at most " +
                       std::to_string(option.nWidth - 1) + " characters and the NUL");
            return 0;
        }
    }
    // A second pass, so that missing and overlong options are reported before the content of any
    // text is judged. It also tests the fields of options that were left out, as
    // DvkInitConfigRecord set them.
    for (const MAKE_OPTION& option : g_makeOptions)
    {
        if (option.nValue != VALUE_TEXT || option.pfnProblem == nullptr)
            continue;
        const char* szText = pInfo + option.nOffset;
        if (const char* szProblem = option.pfnProblem(szText))
        {
            nExit =
                Refuse(std::string("--") + option.szName + " " + Quote(szText) + " " + szProblem);
            return 0;
        }
    }
    return 1;
}

// Puts the numbers that are given into their fields: 0 with the refusal otherwise.
int FillNumbers(const MAKE_REQUEST& request, ROM_DEVICE_INFO& info, std::string& sProblem)
{
    for (size_t i = 0; i < MAKE_OPTION_COUNT; i++)
    {
        const MAKE_OPTION& option = g_makeOptions[i];
        const std::string& sText = request.asValue[i];
        // Skips an option that was left out and one given with an empty value alike: "--sectors="
        // keeps the default.
        if (option.nValue != VALUE_NUMBER || sText.empty())
            continue;
        uint32_t dwValue = 0;
        // The upper limit applies to the counts alone, those with a minimum of 1: they must fit a
        // signed 32-bit number, so 0x7FFFFFFF passes and 0x80000000 does not. An address has a
        // minimum of 0 and may use the full 32 bits, as the default base 0xFFF80000 does.
        if (!DvkParseConfigNumber(sText, dwValue) || dwValue < option.dwMinimum ||
            (option.dwMinimum > 0 && dwValue > 0x7FFFFFFFu))
        {
            sProblem = std::string("--") + option.szName + " \"" + sText +
                       "\" is not a number in range (decimal or 0x hexadecimal" +
                       (option.dwMinimum > 0 ? ", 1 to 2147483647)" : ", below 2^32)");
            return 0;
        }
        // Reads as info.*(option.pNumber): the table row selects which field of this record is
        // set.
        info.*option.pNumber = dwValue;
    }
    return 1;
}

// The refusal of a flash window the driver cannot map, or "".
std::string WindowProblem(const ROM_DEVICE_INFO& info)
{
    // The flash driver maps each sector of at most 64 KiB from a page boundary.
    if (info.dwSectorLength > FLASH_MAX_SECTOR_LENGTH)
        return "--sector-length " + std::to_string(info.dwSectorLength) +
               " is longer than the 65536 bytes the flash driver takes for a sector";
    // 65536 and 4096 pass; 6000 leaves 1904 and is refused. A length of 0 would also leave no
    // remainder, but FillNumbers has already turned that down, so this check has to run after it.
    if (info.dwSectorLength % FLASH_PAGE_SIZE != 0)
        return "--sector-length " + std::to_string(info.dwSectorLength) +
               " is not a multiple of the 4096-byte page: the flash driver maps each sector "
               "from a page boundary";
    // Sectors follow each other without gaps, so an aligned base together with a length in whole
    // pages puts the start of each one on a page boundary.
    if (info.dwBaseAddress % FLASH_PAGE_SIZE != 0)
    {
        char szBase[16];
        snprintf(szBase, sizeof(szBase), "0x%08X", info.dwBaseAddress);
        return std::string("--base ") + szBase +
               " is not on a 4096-byte page boundary: the flash driver maps each sector from a "
               "page boundary";
    }
    // Worked out in 64 bits, since the sum can exceed 32. The defaults end exactly at the limit:
    // 0xFFF80000 + 8 * 65536 = 0x100000000, which is allowed because the end is exclusive. A ninth
    // sector would reach 0x100010000 and is refused.
    unsigned long long ullEnd =
        info.dwBaseAddress + (unsigned long long)info.dwNumSectors * info.dwSectorLength;
    if (ullEnd > 0x100000000ull)
        return "the flash window of " + std::to_string(info.dwNumSectors) + " sectors of " +
               std::to_string(info.dwSectorLength) +
               " bytes from --base would run past the 4 GiB boundary";
    return "";
}

// The skip list of the record's sectors: 0 with the refusal when an entry names none.
int ReadSkipList(const MAKE_REQUEST& request, const ROM_DEVICE_INFO& info,
                 std::vector<uint32_t>& skip, std::string& sProblem)
{
    // The table has one row of this kind, and its index is needed to find the value. If --skip was
    // not given, the parser gets an empty string.
    for (size_t i = 0; i < MAKE_OPTION_COUNT; i++)
    {
        if (g_makeOptions[i].nValue != VALUE_SKIP)
            continue;
        std::string sEntry;
        // The sector count must be final by now, because the parser checks the entries against it.
        // On a refusal, sEntry holds the piece of the list to quote.
        switch (DvkParseSkipList(request.asValue[i], info.dwNumSectors, skip, sEntry))
        {
        case DVK_SKIP_LIST_NOT_A_NUMBER:
            sProblem = "--skip entry \"" + sEntry + "\" is not a sector number";
            return 0;
        case DVK_SKIP_LIST_NO_SECTOR:
            // The subtraction cannot wrap, as --sectors is at least 1. With 8 sectors the message
            // says "0 to 7".
            sProblem = "--skip entry " + sEntry + " names no sector: the sectors are 0 to " +
                       std::to_string(info.dwNumSectors - 1);
            return 0;
        default:
            break;
        }
    }
    // Show sizes its read limit by the same constant, so a record written here can be read back
    // whole.
    if (skip.size() > DVK_CONFIG_MAX_SKIP_ENTRIES)
    {
        sProblem = "--skip lists more than 1048576 sectors";
        return 0;
    }
    return 1;
}

int WriteRecord(const char* szOut, const std::vector<unsigned char>& data)
{
    // An existing file is emptied at this point, which is why Make calls this after all its
    // checks: a refused command line leaves the old record as it was.
    int fd = open(szOut, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Refuse(std::string("cannot create ") + szOut + ": " + strerror(errno));
    if (DvkWriteAll(fd, data.data(), data.size()) <= 0)
    {
        // Saved before close, which may set errno itself and so replace the reason for the failed
        // write.
        int nError = errno;
        close(fd);
        return Refuse(std::string("cannot write ") + szOut + ": " + strerror(nError));
    }
    // Some file systems report a failed write only on close, so the record counts as written only
    // when this succeeds too.
    if (close(fd) != 0)
        return Refuse(std::string("cannot write ") + szOut + ": " + strerror(errno));
    return 0;
}

// The order of the steps matters. The record is initialized first so that options left out keep
// defaults, the numbers go in before the window is judged, and the skip list comes after the
// sector count it is checked against. Each step stops make with a message, and the output file is
// opened last.
int Make(int argc, char** argv)
{
    MAKE_REQUEST request;
    int nExit = 0;
    if (!ReadMakeRequest(argc, argv, request, nExit))
        return nExit;
    ROM_DEVICE_INFO info;
    DvkInitConfigRecord(&info);
    if (!FillTexts(request, info, nExit))
        return nExit;
    std::string sProblem;
    std::vector<uint32_t> skip;
    if (!FillNumbers(request, info, sProblem))
        return Refuse(sProblem);
    sProblem = WindowProblem(info);
    // The skip list is read only when the window is acceptable. Either way sProblem holds the one
    // refusal to print.
    if (!sProblem.empty() || !ReadSkipList(request, info, skip, sProblem))
        return Refuse(sProblem);
    // Must be set before the record is built: the field lies at offset 472, within the bytes that
    // the checksum covers, and it tells a reader how many entries follow.
    info.dwNumSectorsToSkip = uint32_t(skip.size());
    return WriteRecord(request.szOut, DvkBuildConfigRecord(info, skip.data(), skip.size()));
}

// The base name of a path.
std::string BaseName(const std::string& sPath)
{
    // "/tmp/a.CFG" gives "a.CFG", and a name without a slash is returned whole.
    size_t nSlash = sPath.rfind('/');
    return nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
}

int Show(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                                 {nullptr, 0, nullptr, 0}};
    // Restarts getopt_long after main's scan, as in ReadMakeRequest.
    optind = 0;
    // One call is enough: help is the sole option, so any other result but -1 is an error. glibc
    // normally moves operands behind the options, which lets "show FILE --help" print the help as
    // well.
    const int nOption = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr);
    if (nOption == 'h')
        return PrintHelp();
    if (nOption != -1)
        return Usage(DvkOptionProblem(nOption, argv).c_str());
    // Counts what is left after the options, so both no file and a second one are refused.
    if (argc - optind != 1)
        return Usage("show takes one file");
    const char* szFile = argv[optind];
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of waiting for
    // one.
    int fd = open(szFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Refuse(std::string("cannot open ") + szFile + ": " + strerror(errno));
    // Enough for the longest list a record may announce, and one more byte to
    // tell that something follows it.
    const size_t nLimit = DVK_CONFIG_RECORD_SIZE + 4 * size_t(DVK_CONFIG_MAX_SKIP_ENTRIES) + 1;
    std::vector<unsigned char> data;
    unsigned char abyChunk[65536];
    while (data.size() < nLimit)
    {
        // Reads whole chunks and stops at the end of the file or once the limit is reached. The
        // data can therefore overshoot the limit by up to a chunk and is cut back below. The limit
        // also bounds the memory used when the path names something endless, such as a device.
        int nError = 0;
        const size_t nRead = DvkReadAll(fd, abyChunk, sizeof(abyChunk), &nError);
        if (nError != 0)
        {
            close(fd);
            return Refuse(std::string("cannot read ") + szFile + ": " + strerror(nError));
        }
        if (nRead == 0)
            break;
        data.insert(data.end(), abyChunk, abyChunk + nRead);
    }
    close(fd);
    // Once the data is cut, its size is a lower bound and no longer the file's size. The flag
    // makes the size and trailing byte lines say "or more".
    bool bMore = data.size() > nLimit;
    if (bMore)
        data.resize(nLimit);

    DVK_CONFIG_RECORD record;
    int bSound = DvkParseConfigRecord(data.data(), data.size(), &record);
    printf("file:              %s (%zu%s bytes)\n", szFile, data.size(), bMore ? " or more" : "");
    if (record.nStatus == DVK_CONFIG_SHORT_RECORD)
    {
        // Stops here because the fields cannot be shown: the code below copies a full record out
        // of data and relies on that many bytes being there.
        printf("size:              wrong: fewer than %d bytes, not a record\n",
               DVK_CONFIG_RECORD_SIZE);
        printf("status:            unsound: %s\n", DvkConfigStatusText(record.nStatus));
        return 1;
    }

    // The plain bytes tell which texts lack their NUL.
    unsigned char abyPlain[DVK_CONFIG_RECORD_SIZE];
    // Works on a copy, as the scrambling is done in place. It is an XOR with a key that depends
    // only on the position, so applying it again restores the plain bytes.
    memcpy(abyPlain, data.data(), sizeof(abyPlain));
    DvkScrambleConfigRecord(abyPlain);

    const ROM_DEVICE_INFO& info = record.info;
    printf("dwStructSize:      %u (%s)\n", info.header.dwStructSize,
           info.header.dwStructSize == DVK_CONFIG_RECORD_SIZE ? "right" : "wrong: must be 476");
    printf("format version:    %u.%u\n", info.header.byMajorVersion, info.header.byMinorVersion);
    // The checksum is known once the skip list has been read.
    if (record.nStatus == DVK_CONFIG_OK || record.nStatus >= DVK_CONFIG_SHORT_SKIP_LIST)
    {
        // Which statuses get here depends on their numeric order: those from
        // DVK_CONFIG_SHORT_SKIP_LIST up count as found after the list was read. A new status code
        // has to be placed with that in mind.
        bool bRight = record.dwComputedChecksum == info.header.dwChecksum;
        printf("checksum:          0x%08X (%s", info.header.dwChecksum, bRight ? "right" : "wrong");
        if (!bRight)
            printf(": record and skip list give 0x%08X", record.dwComputedChecksum);
        printf(")\n");
    }
    else
        printf("checksum:          0x%08X (not checked)\n", info.header.dwChecksum);

    struct
    {
        // The text comes from the parsed record, while offset and width locate the same field in
        // abyPlain, where the last byte shows whether a NUL was there. Both have to name the same
        // member.
        const char* szLabel;
        const char* szText;
        size_t nOffset;
        size_t nWidth;
        const char* szEmptyNote; // shown for an empty text
        bool bLibrary;           // a driver's base name
    } texts[] = {
        {"product name", info.szProductName, offsetof(ROM_DEVICE_INFO, szProductName), 256, nullptr,
         false},
        {"ROM family", info.szROMName, offsetof(ROM_DEVICE_INFO, szROMName), 32,
         "machines without SMBIOS", false},
        {"image pattern", info.szFileSpec, offsetof(ROM_DEVICE_INFO, szFileSpec), 32,
         "selects every entry", false},
        {"flash driver", info.szFlashDriver, offsetof(ROM_DEVICE_INFO, szFlashDriver), 32, nullptr,
         true},
        {"ROM driver", info.szROMDriver, offsetof(ROM_DEVICE_INFO, szROMDriver), 32, nullptr, true},
        {"min installed", info.szMinTargetROMVersion,
         offsetof(ROM_DEVICE_INFO, szMinTargetROMVersion), 32, "no limit", false},
        {"min image", info.szMinSourceROMVersion, offsetof(ROM_DEVICE_INFO, szMinSourceROMVersion),
         32, "no limit", false},
    };
    for (const auto& text : texts)
    {
        // The colon is part of the padded label, and 19 columns match the labels written out in
        // the other printf calls.
        std::string sLabel = std::string(text.szLabel) + ":";
        printf("%-19s%s", sLabel.c_str(), Quote(text.szText).c_str());
        // Tested first because it concerns the soundness of the field; the notes on empty texts
        // and libraries apply only when the last byte is a NUL.
        if (abyPlain[text.nOffset + text.nWidth - 1] != 0)
            printf(" (no NUL within the field: cut to %zu characters)", text.nWidth - 1);
        else if (text.szText[0] == '\0' && text.szEmptyNote)
            printf(" (%s)", text.szEmptyNote);
        else if (text.bLibrary)
            printf(" (loaded as lib%s.so)", text.szText);
        printf("\n");
    }
    printf("base address:      0x%08X\n", info.dwBaseAddress);
    printf("sectors:           %u\n", info.dwNumSectors);
    printf("sector length:     %u (0x%X)\n", info.dwSectorLength, info.dwSectorLength);

    // Shown as the signed number that readers take it for: a stored 0xFFFFFFFF prints as -1 and
    // means no list. The announced and present counts differ when the file ends early or the list
    // was not read.
    int32_t nAnnounced = int32_t(info.dwNumSectorsToSkip);
    printf("skip entries:      %d announced, %zu present", nAnnounced, record.skip.size());
    for (size_t i = 0; i < record.skip.size(); i++)
        printf("%s%u", i == 0 ? ": " : ", ", record.skip[i]);
    printf("\n");
    if (record.nTrailingBytes > 0 || bMore)
        printf("trailing bytes:    %zu%s after the skip list (not read)\n", record.nTrailingBytes,
               bMore ? " or more" : "");

    // The family becomes part of the file name, so one that fails this test has no name to show.
    // Family "ABC" gives DVKSFABC.CFG. A file that carries another name is pointed out, but this
    // does not change the status or the exit code.
    if (DvkIsConfigFamily(info.szROMName))
    {
        std::string sName = DvkConfigFileName(info.szROMName);
        printf("file name:         %s, installed as %s/%s", sName.c_str(), ROM_DATA_DIRECTORY,
               sName.c_str());
        if (BaseName(szFile) != sName)
            printf(" (this file is named %s)", BaseName(szFile).c_str());
        printf("\n");
    }
    else
        printf("file name:         none: this ROM family cannot name a record file\n");

    if (bSound)
        printf("status:            sound\n");
    else
        printf("status:            unsound: %s\n", DvkConfigStatusText(record.nStatus));
    // The exit status rests on the parser's verdict alone; the remarks printed above do not affect
    // it.
    return bSound ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                                 {"version", no_argument, nullptr, 'V'},
                                                 {nullptr, 0, nullptr, 0}};
    // Options before the command only; the command reads its own.
    int nOption;
    // The '+' ends the scan at the first operand, the command. Without it glibc would go on
    // through the command's options and reject those that it does not know, such as --product.
    while ((nOption = getopt_long(argc, argv, "+:hV", LONG_OPTIONS, nullptr)) != -1)
    {
        switch (nOption)
        {
        case 'h':
            return PrintHelp();
        case 'V':
            printf("dvkcfg %s\n", DVK_VERSION);
            return 0;
        default:
            return Usage(DvkOptionProblem(nOption, argv).c_str());
        }
    }
    if (optind >= argc)
        return Usage("no command given");
    // The command gets the rest of the line with its own name as argv[0], the layout that
    // getopt_long expects, since it starts scanning at argv[1].
    const std::string sCommand = argv[optind];
    if (sCommand == "make")
        return Make(argc - optind, argv + optind);
    if (sCommand == "show")
        return Show(argc - optind, argv + optind);
    return Usage(("unknown command '" + sCommand + "'").c_str());
}
