// dvkimage info and verify: what an image file holds, and whether the setup program would
// take it.
#include "ImageTool.h"

#include "RomkitChunkReader.h"
#include "RomkitFile.h"

#include <cstdio>
#include <getopt.h>

namespace
{

const char* const INFO_USAGE = "Usage: dvkimage info FILE\n"
                               "Prints every chunk's header fields, its stored and decompressed\n"
                               "sizes, its compression method and whether its CRC-32 matches;\n"
                               "then the image's family, date and total size. Exit status 0 only\n"
                               "when every chunk is sound.\n";

const char* const VERIFY_USAGE =
    "Usage: dvkimage verify FILE [--family F] [--size BYTES]\n"
    "Exit status 0 only when FILE is an image file whose every chunk matches its CRC-32 and\n"
    "decompresses, and, when given, whose product id is the one of ROM family F and whose\n"
    "decompressed image is BYTES long (decimal or 0x hexadecimal).\n"
    "  -f, --family F    ROM family the image must belong to, e.g. W19\n"
    "  -s, --size BYTES  length the decompressed image must have\n"
    "  -h, --help        this text\n";

// The family within a product id "DVK" + family + "0"; 0 when the id has another form.
int FamilyOf(const CStr& sProductId, std::string& sFamily)
{
    int nLength = sProductId.GetLength();
    if (nLength < 4 || sProductId.Left(3) != "DVK" || sProductId.GetAt(nLength - 1) != '0')
        return 0;
    sFamily = static_cast<const char*>(sProductId.Left(nLength - 1).Mid(3));
    return 1;
}

// The first header's identification: "not an image" leaves a problem text.
int CheckIdentity(const std::string& sPath, std::string& sProblem)
{
    ROM_HEADER header;
    if (!CRomkitChunkReader::ReadFirstHeader(sPath.c_str(), header))
    {
        sProblem = "'" + sPath + "' is not an image file: shorter than one chunk header";
        return 0;
    }
    CRomkitFile romkit;
    if (!romkit.IsROMKITImageFile(sPath.c_str()))
    {
        sProblem = "'" + sPath + "' is not an image file: its product id does not begin with DVK";
        return 0;
    }
    return 1;
}

} // namespace

int RunInfo(int argc, char** argv)
{
    int nStatus = TOOL_OK;
    if (!ParseHelpOption("info", argc, argv, INFO_USAGE, nStatus))
        return nStatus;
    if (argc - optind != 1)
        return ToolUsage("info", "expects one FILE", INFO_USAGE);
    std::string sPath = argv[optind];

    IMAGE_SCAN scan;
    std::string sProblem;
    if (!ScanImage(sPath, false, scan))
        return ToolFailure("info", scan.sProblem);
    if (!CheckIdentity(sPath, sProblem))
        return ToolFailure("info", sProblem);

    ROM_HEADER header;
    CRomkitChunkReader::ReadFirstHeader(sPath.c_str(), header);
    CStr sProductId;
    CRomkitChunkReader::GetProductId(header, sProductId);
    CRomkitFile romkit;
    CStr sDate;
    int nDate = romkit.GetDate(sPath.c_str(), sDate);

    printf("file    %s\n", sPath.c_str());
    ScanImage(sPath, true, scan);
    std::string sFamily;
    printf("family  %s (product id %s)\n",
           FamilyOf(sProductId, sFamily) ? QuoteText(sFamily.c_str()).c_str() : "unknown",
           QuoteText(sProductId).c_str());
    printf("date    %s\n", nDate && !sDate.IsEmpty() ? static_cast<const char*>(sDate) : "none");
    printf("chunks  %lu\n", scan.ulChunks);
    if (!scan.bSound)
    {
        printf("total   unknown: %s\n", scan.sProblem.c_str());
        return ToolFailure("info", scan.sProblem);
    }
    printf("total   %lu bytes\n", scan.ulImageSize);
    if (header.image_size != scan.ulImageSize)
        printf("note    the first header's image_size is %u\n", header.image_size);
    return TOOL_OK;
}

int RunVerify(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {{"family", required_argument, nullptr, 'f'},
                                                 {"size", required_argument, nullptr, 's'},
                                                 {"help", no_argument, nullptr, 'h'},
                                                 {nullptr, 0, nullptr, 0}};
    bool bFamily = false;
    std::string sFamily;
    bool bSize = false;
    unsigned long ulSize = 0;
    optind = 0;
    opterr = 0;
    int nOption;
    while ((nOption = getopt_long(argc, argv, ":f:s:h", LONG_OPTIONS, nullptr)) != -1)
    {
        switch (nOption)
        {
        case 'f':
            bFamily = true;
            sFamily = optarg;
            break;
        case 's':
            bSize = true;
            if (!ParseCount(optarg, ulSize))
                return ToolUsage("verify", std::string("bad --size ") + QuoteText(optarg),
                                 VERIFY_USAGE);
            break;
        case 'h':
            fputs(VERIFY_USAGE, stdout);
            return TOOL_OK;
        default:
            return BadOption("verify", nOption, argv, VERIFY_USAGE);
        }
    }
    if (argc - optind != 1)
        return ToolUsage("verify", "expects one FILE", VERIFY_USAGE);
    std::string sPath = argv[optind];

    IMAGE_SCAN scan;
    std::string sProblem;
    if (!ScanImage(sPath, false, scan))
        return ToolFailure("verify", scan.sProblem);
    if (!CheckIdentity(sPath, sProblem))
        return ToolFailure("verify", sProblem);
    if (!scan.bSound)
        return ToolFailure("verify", scan.sProblem);
    std::unique_ptr<char[]> pImage;
    if (!ReadImage(sPath, scan.ulImageSize, pImage, sProblem))
        return ToolFailure("verify", sProblem);

    CRomkitFile romkit;
    if (bFamily && !romkit.IsCompatible(sPath.c_str(), sFamily.c_str()))
        return ToolFailure("verify",
                           "the image does not belong to ROM family " + QuoteText(sFamily.c_str()));
    if (bSize && scan.ulImageSize != ulSize)
        return ToolFailure("verify", "the image is " + std::to_string(scan.ulImageSize) +
                                         " bytes long, not " + std::to_string(ulSize));
    printf("%s: sound, %lu chunks, %lu bytes\n", sPath.c_str(), scan.ulChunks, scan.ulImageSize);
    return TOOL_OK;
}
