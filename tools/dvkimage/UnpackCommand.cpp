// dvkimage unpack: the decompressed image of an image file.
#include "ImageTool.h"

#include <cstdio>
#include <getopt.h>

namespace
{

const char* const UNPACK_USAGE = "Usage: dvkimage unpack FILE OUT\n"
                                 "Writes the decompressed image of the image file FILE to OUT.\n"
                                 "  -h, --help  this text\n";

} // namespace

int RunUnpack(int argc, char** argv)
{
    int nStatus = TOOL_OK;
    if (!ParseHelpOption("unpack", argc, argv, UNPACK_USAGE, nStatus))
        return nStatus;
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
    std::unique_ptr<char[]> pImage;
    std::string sProblem;
    if (!ReadImage(sPath, scan.ulImageSize, pImage, sProblem))
        return ToolFailure("unpack", sProblem);
    if (!WriteWholeFile(sOut, pImage.get(), scan.ulImageSize, sProblem))
        return ToolFailure("unpack", sProblem);
    printf("%s: %lu bytes\n", sOut.c_str(), scan.ulImageSize);
    return TOOL_OK;
}
