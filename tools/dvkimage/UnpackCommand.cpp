// dvkimage unpack: the decompressed image of an image file.
#include "ImageTool.h"

#include "RomkitFile.h"

#include <cstdio>
#include <getopt.h>
#include <memory>
#include <new>

namespace
{

const char* const UNPACK_USAGE = "Usage: dvkimage unpack FILE OUT\n"
                                 "Writes the decompressed image of the image file FILE to OUT.\n"
                                 "  -h, --help  this text\n";

} // namespace

int RunUnpack(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                                 {nullptr, 0, nullptr, 0}};
    optind = 0;
    opterr = 0;
    int nOption;
    while ((nOption = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1)
    {
        if (nOption == 'h')
        {
            fputs(UNPACK_USAGE, stdout);
            return TOOL_OK;
        }
        return BadOption("unpack", nOption, argv, UNPACK_USAGE);
    }
    if (argc - optind != 2)
        return ToolUsage("unpack", "expects FILE and OUT", UNPACK_USAGE);
    std::string sPath = argv[optind];
    std::string sOut = argv[optind + 1];

    // The scan finds the image's length and names the first fault; the image itself is
    // read the way the setup program reads it.
    IMAGE_SCAN scan;
    if (!ScanImage(sPath, false, scan))
        return ToolFailure("unpack", scan.sProblem);
    if (!scan.bSound)
        return ToolFailure("unpack", scan.sProblem);
    std::unique_ptr<char[]> pImage(new (std::nothrow) char[scan.ulImageSize + 1]);
    if (!pImage)
        return ToolFailure("unpack", "not enough memory for the image");
    unsigned long ulSize = scan.ulImageSize;
    CRomkitFile romkit;
    if (!romkit.UncompressFile(sPath.c_str(), pImage.get(), ulSize) || ulSize != scan.ulImageSize)
        return ToolFailure("unpack", "the image does not decompress as a whole");

    std::string sProblem;
    if (!WriteWholeFile(sOut, pImage.get(), ulSize, sProblem))
        return ToolFailure("unpack", sProblem);
    printf("%s: %lu bytes\n", sOut.c_str(), ulSize);
    return TOOL_OK;
}
