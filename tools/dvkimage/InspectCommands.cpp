// dvkimage info and verify: what an image file holds, and whether the setup program would
// take it.
#include "ImageTool.h"

#include "BoundedFile.h"
#include "ImageSignature.h"
#include "RomkitChunkReader.h"
#include "RomkitFile.h"

#include <cstdio>
#include <getopt.h>
#include <unistd.h>

namespace
{

const char* const INFO_USAGE = "Usage: dvkimage info FILE\n"
                               "Prints every chunk's header fields, its stored and decompressed\n"
                               "sizes, its compression method and whether its CRC-32 matches;\n"
                               "then the image's family, date and total size. Exit status 0 only\n"
                               "when every chunk is sound.\n";

const char* const VERIFY_USAGE =
    "Usage: dvkimage verify FILE [--family F] [--size BYTES] [--key PUB [--signature SIG]]\n"
    "Exit status 0 only when FILE is an image file whose every chunk matches its CRC-32 and\n"
    "decompresses, and, when given, whose product id is the one of ROM family F, whose\n"
    "decompressed image is BYTES long (decimal or 0x hexadecimal), and whose minisign\n"
    "signature is good by the public key PUB, checked as dvksetup checks it.\n"
    "  -f, --family F    ROM family the image must belong to, e.g. W19\n"
    "  -s, --size BYTES  length the decompressed image must have\n"
    "  -k, --key PUB     minisign public key file (minisign -G) the image must be signed by\n"
    "  -x, --signature SIG\n"
    "                    the signature file (default FILE.minisig)\n"
    "  -h, --help        this text\n";

// Reads a public key file; 0 with sProblem.
int ReadKeyFile(const std::string& sPath, CMinisignKey& key, std::string& sProblem)
{
    struct stat st;
    int nErrno = 0;
    std::string sWhy;
    int nFd = DvkOpenRegularFile(sPath.c_str(), st, nErrno, sWhy);
    if (nFd < 0)
    {
        sProblem = "key '" + sPath + "': " + sWhy;
        return 0;
    }
    std::string sText;
    // The descriptor is closed before the result is looked at, so success and failure share one
    // close. Parse runs only on text that was read completely, and either step leaves its reason
    // in sWhy.
    int bRead = DvkReadToEnd(nFd, MINISIGN_MAX_KEY_FILE, sText, sWhy);
    close(nFd);
    if (!bRead || !key.Parse(sText.data(), sText.size(), sWhy))
    {
        sProblem = "key '" + sPath + "' is not a minisign public key: " + sWhy;
        return 0;
    }
    return 1;
}

// The family within a product id "DVK" + family + "0"; 0 when the id has another form.
int FamilyOf(const CStr& sProductId, std::string& sFamily)
{
    int nLength = sProductId.GetLength();
    // The length test comes first so that GetAt has a valid index. "DVKW190" has 7 characters:
    // Left(6) gives "DVKW19" and Mid(3) then gives "W19". "DVK0" is accepted with an empty family.
    if (nLength < 4 || sProductId.Left(3) != "DVK" || sProductId.GetAt(nLength - 1) != '0')
        return 0;
    sFamily = static_cast<const char*>(sProductId.Left(nLength - 1).Mid(3));
    return 1;
}

// The first header's identification: "not an image" leaves a problem text.
int CheckIdentity(const std::string& sPath, std::string& sProblem)
{
    // The length is tested before the product id, so a file too short to hold a header gets its
    // own message.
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

// A silent scan and the identity check come first, so a file that cannot be opened or is no image
// fails before anything is printed. The second scan does the printing, and the summary lines
// follow it.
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
    // Only a file that cannot be opened stops here. A damaged chunk does not, so the headers of a
    // damaged image can still be listed.
    if (!ScanImage(sPath, false, scan))
        return ToolFailure("info", scan.sProblem);
    if (!CheckIdentity(sPath, sProblem))
        return ToolFailure("info", sProblem);

    ROM_HEADER header;
    // CheckIdentity has just read this same header successfully; it is read again here because
    // that function keeps its copy to itself.
    CRomkitChunkReader::ReadFirstHeader(sPath.c_str(), header);
    CStr sProductId;
    CRomkitChunkReader::GetProductId(header, sProductId);
    CRomkitFile romkit;
    CStr sDate;
    int nDate = romkit.GetDate(sPath.c_str(), sDate);

    printf("file    %s\n", sPath.c_str());
    // This pass resets scan and fills it again, so the totals below belong to the chunks just
    // printed.
    ScanImage(sPath, true, scan);
    std::string sFamily;
    // FamilyOf fills sFamily before the chosen branch reads it, and the temporary strings from
    // QuoteText live until printf returns.
    printf("family  %s (product id %s)\n",
           FamilyOf(sProductId, sFamily) ? QuoteText(sFamily.c_str()).c_str() : "unknown",
           QuoteText(sProductId).c_str());
    printf("date    %s\n", nDate && !sDate.IsEmpty() ? static_cast<const char*>(sDate) : "none");
    printf("chunks  %lu\n", scan.ulChunks);
    // The family, date and chunk count are already out by now; for a damaged image only the total
    // is withheld, and the exit status reports the failure.
    if (!scan.bSound)
    {
        printf("total   unknown: %s\n", scan.sProblem.c_str());
        return ToolFailure("info", scan.sProblem);
    }
    printf("total   %lu bytes\n", scan.ulImageSize);
    // A differing image_size is only noted and does not change the exit status, since the scan's
    // own count is what the total reports.
    if (header.image_size != scan.ulImageSize)
        printf("note    the first header's image_size is %u\n", header.image_size);
    return TOOL_OK;
}

// The checks run in a fixed order and the first failure ends the command: options, key file,
// opening and identity, chunk soundness, the whole image, family, size, signature. The result
// lines on stdout come after the checks they report.
int RunVerify(int argc, char** argv)
{
    static const struct option LONG_OPTIONS[] = {
        {"family", required_argument, nullptr, 'f'}, {"size", required_argument, nullptr, 's'},
        {"key", required_argument, nullptr, 'k'},    {"signature", required_argument, nullptr, 'x'},
        {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};
    // A separate flag records that the option was given, because the value cannot tell: --size 0
    // is a real demand for an empty image, and differs from no --size at all.
    bool bFamily = false;
    std::string sFamily;
    bool bSize = false;
    unsigned long ulSize = 0;
    std::string sKeyFile;
    std::string sSignatureFile;
    // Zero makes getopt_long start afresh on this argument vector instead of continuing from an
    // earlier scan.
    optind = 0;
    opterr = 0;
    int nOption;
    while ((nOption = getopt_long(argc, argv, ":f:s:k:x:h", LONG_OPTIONS, nullptr)) != -1)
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
        case 'k':
            sKeyFile = optarg;
            break;
        case 'x':
            sSignatureFile = optarg;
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
    // Without a key the signature would go unchecked, so the combination is refused rather than
    // ignored.
    if (sKeyFile.empty() && !sSignatureFile.empty())
        return ToolUsage("verify", "--signature goes with --key", VERIFY_USAGE);
    std::string sPath = argv[optind];

    IMAGE_SCAN scan;
    std::string sProblem;
    // CheckWith takes a list of keys; this one has a single entry, so no key but the one from
    // --key can make the signature valid.
    std::vector<CTrustedKeys::TRUSTED_KEY> keys(1);
    if (!sKeyFile.empty())
    {
        keys[0].sFile = sKeyFile;
        // The key is read before the image is scanned, so an unusable key file fails at once and
        // not after a long decompression.
        if (!ReadKeyFile(sKeyFile, keys[0].key, sProblem))
            return ToolFailure("verify", sProblem);
        if (sSignatureFile.empty())
            sSignatureFile = sPath + MINISIGN_SIGNATURE_SUFFIX;
    }
    if (!ScanImage(sPath, false, scan))
        return ToolFailure("verify", scan.sProblem);
    // Identity is tested before bSound so that a file of some other kind is reported as not an
    // image, rather than by whatever chunk fault the scan ran into.
    if (!CheckIdentity(sPath, sProblem))
        return ToolFailure("verify", sProblem);
    if (!scan.bSound)
        return ToolFailure("verify", scan.sProblem);
    std::unique_ptr<char[]> pImage;
    // The scan decodes chunk by chunk; this reads the image in one go through CRomkitFile and must
    // give the same length. The bytes themselves are not looked at afterwards.
    if (!ReadImage(sPath, scan.ulImageSize, pImage, sProblem))
        return ToolFailure("verify", sProblem);

    CRomkitFile romkit;
    if (bFamily && !romkit.IsCompatible(sPath.c_str(), sFamily.c_str()))
        return ToolFailure("verify",
                           "the image does not belong to ROM family " + QuoteText(sFamily.c_str()));
    // The length compared is the one the scan counted from decoded chunks, not the header's
    // image_size field.
    if (bSize && scan.ulImageSize != ulSize)
        return ToolFailure("verify", "the image is " + std::to_string(scan.ulImageSize) +
                                         " bytes long, not " + std::to_string(ulSize));
    if (!sKeyFile.empty())
    {
        CImageSignature signature;
        // Any state but IMAGE_SIGNATURE_VALID fails the command, a missing or unreadable signature
        // included; the state's name and m_sWhy make up the message.
        if (signature.CheckWith(sPath.c_str(), sSignatureFile.c_str(), keys) !=
            IMAGE_SIGNATURE_VALID)
            return ToolFailure("verify", std::string("signature ") +
                                             CImageSignature::StateName(signature.m_nState) + ": " +
                                             signature.m_sWhy);
        printf("%s: signature valid, key %s, trusted comment: %s\n", sPath.c_str(),
               signature.m_sKeyId.c_str(), signature.m_sTrustedComment.c_str());
    }
    printf("%s: sound, %lu chunks, %lu bytes\n", sPath.c_str(), scan.ulChunks, scan.ulImageSize);
    return TOOL_OK;
}
