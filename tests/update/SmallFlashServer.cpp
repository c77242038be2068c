/*
 * Builds one flat list of option words from the small flash's constants and the caller's files,
 * skip list and extra options, each value right behind its option.
 */
#include "SmallFlashServer.h"

std::vector<std::string> DvkSmallFlashInitArgs(const std::string& sOldFlash,
                                               const std::string& sNewImage,
                                               const std::vector<int>& skipped,
                                               const std::vector<std::string>& extra)
{
    const std::string sSector = std::to_string(kSmallSectorLength);
    // The base is written out as text and must stay equal to kSmallFlashBase, which the digest
    // test reads the flash at.
    std::vector<std::string> args = {"--rom-name",     "W19 v1.0",
                                     "--rom-date",     "05/15/2000",
                                     "--flash",        sOldFlash,
                                     "--flash-base",   "0xFFFE0000",
                                     "--flash-size",   std::to_string(kSmallRomSize),
                                     "--flash-sector", sSector,
                                     "--config",       "--cfg-sector-length",
                                     sSector,          "--image",
                                     sNewImage,        "--image-date",
                                     "06/01/2001"};
    std::string sSkip;
    // A comma precedes each number but the first, so {3, 20} becomes "3,20".
    for (int nSector : skipped)
        sSkip += (sSkip.empty() ? "" : ",") + std::to_string(nSector);
    // With nothing to skip, the option is left out instead of getting an empty value.
    if (!sSkip.empty())
        args.insert(args.end(), {"--cfg-skip", sSkip});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}
