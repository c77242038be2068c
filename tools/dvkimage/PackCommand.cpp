// dvkimage pack: an image file of a raw ROM file, one chunk per --chunk bytes.
#include "ImageTool.h"

#include "OutputFile.h"
#include "RomkitFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char* const PACK_USAGE =
    "Usage: dvkimage pack RAW OUT --family F --date MM/DD/YYYY [--revision TEXT]\n"
    "                     [--chunk BYTES]\n"
    "Writes OUT, an image file of the raw ROM contents in RAW, in chunks of BYTES bytes.\n"
    "  -f, --family F       ROM family, at most 4 printable characters without blanks\n"
    "                       or '/'; the product id becomes DVK<F>0\n"
    "  -d, --date DATE      release date, month/day/year with two, two and four digits,\n"
    "                       years 1992 to 2119; also gives the ROM index\n"
    "  -r, --revision TEXT  revision text, the date followed by anything printable, at\n"
    "                       most 39 characters (default: the date alone)\n"
    "  -c, --chunk BYTES    bytes per chunk, at most 102400, dividing the raw size\n"
    "                       (default 65536; decimal or 0x hexadecimal)\n"
    "  -h, --help           this text\n";

const unsigned long DEFAULT_CHUNK = 65536;
const int MAX_FAMILY_LENGTH = 4; // "DVK" + family + "0" fills the 8-byte product id
const int FIRST_INDEX_YEAR = 1992;
const int LAST_INDEX_YEAR = FIRST_INDEX_YEAR + 127; // seven bits of the ROM index

// nMonth must be 1 to 12, as it indexes the table; ParseDate checks that first. 2000 is a leap
// year by the 400 rule, while 2100 is not.
int DaysInMonth(int nMonth, int nYear)
{
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nMonth == 2 && bLeap ? 29 : DAYS[nMonth - 1];
}

// MM/DD/YYYY with a real calendar date in the years a ROM index holds: its ROM index,
// day | month << 5 | (year - 1992) << 9.
int ParseDate(const char* szDate, unsigned int& nIndex)
{
    // The exact length makes every fixed index below valid, and the digit test after it must pass
    // before the characters are turned into numbers.
    if (strlen(szDate) != 10 || szDate[2] != '/' || szDate[5] != '/')
        return 0;
    for (int i = 0; i < 10; i++)
        if (i != 2 && i != 5 && (szDate[i] < '0' || szDate[i] > '9'))
            return 0;
    int nMonth = (szDate[0] - '0') * 10 + (szDate[1] - '0');
    int nDay = (szDate[3] - '0') * 10 + (szDate[4] - '0');
    int nYear = int(strtol(szDate + 6, nullptr, 10));
    if (nMonth < 1 || nMonth > 12 || nYear < FIRST_INDEX_YEAR || nYear > LAST_INDEX_YEAR)
        return 0;
    if (nDay < 1 || nDay > DaysInMonth(nMonth, nYear))
        return 0;
    // Day 15, month 3 and a year 12 past the first give 15 + 96 + 6144 = 6255, or 0x186F. The
    // largest result is 0xFF9F, so the index fits the header's 16-bit field.
    nIndex = static_cast<unsigned int>(nDay | nMonth << 5 | (nYear - FIRST_INDEX_YEAR) << 9);
    return 1;
}

// Bytes of 0x80 and above fail whether char is signed or not: they are either negative or greater
// than 0x7E. An empty text passes. Without bBlankAllowed the slash is refused along with the
// blank.
int IsPrintable(const std::string& sText, bool bBlankAllowed)
{
    for (char ch : sText)
        if (ch < 0x20 || ch > 0x7E || (!bBlankAllowed && (ch == ' ' || ch == '/')))
            return 0;
    return 1;
}

} // namespace

// All options are checked before any file is touched, and the raw data before the output is
// created. From then on each early return leaves it to the destructor of out to remove the
// temporary file.
int RunPack(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {
        {"family", required_argument, nullptr, 'f'},   {"date", required_argument, nullptr, 'd'},
        {"revision", required_argument, nullptr, 'r'}, {"chunk", required_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0}};
    // A null pointer means the option was not given. The values are only collected in the loop and
    // checked after it, so the order of the options does not matter.
    const char* szFamily = nullptr;
    const char* szDate = nullptr;
    const char* szRevision = nullptr;
    const char* szChunk = nullptr;
    optind = 0;
    opterr = 0;
    int nOption;
    while ((nOption = getopt_long(argc, argv, ":f:d:r:c:h", LONG_OPTIONS, nullptr)) != -1)
    {
        switch (nOption)
        {
        case 'f':
            szFamily = optarg;
            break;
        case 'd':
            szDate = optarg;
            break;
        case 'r':
            szRevision = optarg;
            break;
        case 'c':
            szChunk = optarg;
            break;
        case 'h':
            fputs(PACK_USAGE, stdout);
            return TOOL_OK;
        default:
            return BadOption("pack", nOption, argv, PACK_USAGE);
        }
    }
    if (argc - optind != 2)
        return ToolUsage("pack", "expects RAW and OUT", PACK_USAGE);
    std::string sRaw = argv[optind];
    std::string sOut = argv[optind + 1];
    if (szFamily == nullptr || szDate == nullptr)
        return ToolUsage("pack", "--family and --date are required", PACK_USAGE);

    std::string sFamily = szFamily;
    // The length limit also bounds the copy into product_id further down: 3 + 4 + 1 characters
    // make 8 bytes at most.
    if (sFamily.size() > static_cast<size_t>(MAX_FAMILY_LENGTH) || !IsPrintable(sFamily, false))
        return ToolUsage("pack",
                         "bad family " + QuoteText(szFamily) + ": at most " +
                             std::to_string(MAX_FAMILY_LENGTH) +
                             " printable characters without blanks or '/'",
                         PACK_USAGE);
    unsigned int nIndex = 0;
    if (!ParseDate(szDate, nIndex))
        return ToolUsage("pack",
                         "bad date " + QuoteText(szDate) +
                             ": expected MM/DD/YYYY, a real date from 1992 to 2119",
                         PACK_USAGE);
    std::string sRevision = szRevision != nullptr ? szRevision : szDate;
    // ParseDate has made sure that szDate is exactly 10 characters long, so this compares the
    // whole date, and a shorter revision fails. The limit of 39 also bounds the copy into
    // rom_revision.
    if (sRevision.compare(0, 10, szDate) != 0 || sRevision.size() > 39 ||
        !IsPrintable(sRevision, true))
        return ToolUsage("pack",
                         "bad revision " + QuoteText(sRevision.c_str()) +
                             ": it must begin with the date and hold at most 39 printable "
                             "characters",
                         PACK_USAGE);
    unsigned long ulChunk = DEFAULT_CHUNK;
    // Without --chunk the default stays in place. Zero must be refused here because ulChunk is the
    // divisor below.
    if (szChunk != nullptr &&
        (!ParseCount(szChunk, ulChunk) || ulChunk == 0 || ulChunk > ROMKIT_MAX_CHUNK_SIZE))
        return ToolUsage("pack",
                         "bad chunk size " + QuoteText(szChunk) + ": 1 to " +
                             std::to_string(ROMKIT_MAX_CHUNK_SIZE) + " bytes",
                         PACK_USAGE);

    std::vector<char> raw;
    std::string sProblem;
    if (!ReadWholeFile(sRaw, raw, sProblem))
        return ToolFailure("pack", sProblem);
    // Zero is a multiple of every chunk size, so an empty file would pass the next test and give
    // an image without chunks.
    if (raw.empty())
        return ToolFailure("pack", "'" + sRaw + "' is empty");
    // The division below would silently drop a remainder. With the default of 65536, a raw file of
    // 131072 bytes makes 2 chunks, while one of 100000 bytes leaves 34464 over and is refused.
    if (raw.size() % ulChunk != 0)
        return ToolFailure("pack", "the raw size " + std::to_string(raw.size()) +
                                       " is not a multiple of the chunk size " +
                                       std::to_string(ulChunk));
    unsigned long ulChunks = raw.size() / ulChunk;
    // The count goes into the 16-bit num_comp_files, where 65536 would turn into 0.
    if (ulChunks > 0xFFFF)
        return ToolFailure("pack", std::to_string(ulChunks) +
                                       " chunks: an image holds at most 65535; choose a larger "
                                       "--chunk");

    // OUT must be a file this command may replace: an existing device or directory is left
    // alone. The image is written beside it and renamed over it only once it is whole.
    struct stat info;
    // A stat that fails, as it does for a new file, is no obstacle here; Open reports any real
    // trouble with the path.
    if (stat(sOut.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return ToolFailure("pack", "'" + sOut + "' exists and is not a regular file");
    COutputFile out;
    if (!out.Open(sOut, sProblem))
        return ToolFailure("pack", sProblem);

    CRomkitFile romkit;
    // The texts are copied in without a terminating zero, so this clearing is what pads a shorter
    // product id or revision. A family of 4 characters fills product_id completely and leaves no
    // zero at its end.
    std::memset(&romkit.m_header, 0, sizeof(romkit.m_header));
    // These fields are set once, before the loop, because WriteSector is passed only the
    // descriptor and the chunk's data.
    romkit.m_header.image_size = static_cast<uint32_t>(raw.size());
    romkit.m_header.rom_index = static_cast<uint16_t>(nIndex);
    romkit.m_header.header_version = ROMKIT_HEADER_VERSION;
    std::string sProductId = "DVK" + sFamily + "0";
    std::memcpy(romkit.m_header.product_id, sProductId.data(), sProductId.size());
    std::memcpy(romkit.m_header.rom_revision, sRevision.data(), sRevision.size());
    romkit.m_header.num_comp_files = static_cast<uint16_t>(ulChunks);

    for (unsigned long ulIndex = 0; ulIndex < ulChunks; ulIndex++)
    {
        // WriteSector writes straight to the descriptor, which out still owns and closes. Chunk 2
        // at the default size starts at byte 131072, and the multiple-of-chunk test above ensures
        // that the last chunk is a full one.
        if (!romkit.WriteSector(out.GetFile(), raw.data() + ulIndex * ulChunk, ulChunk))
            return ToolFailure("pack",
                               "cannot write the image file '" + sOut + "': " + strerror(errno));
    }
    // OUT changes only here; until this succeeds an earlier file of that name is still in place,
    // and the line reporting success is printed after it.
    if (!out.Commit(sProblem))
        return ToolFailure("pack", sProblem);
    printf("%s: %lu chunks of %lu bytes, product id %s, date %s\n", sOut.c_str(), ulChunks, ulChunk,
           sProductId.c_str(), szDate);
    return TOOL_OK;
}
