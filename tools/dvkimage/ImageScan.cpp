// One pass over an image file's chunks through the same chunk reader that the setup
// program's image class reads with, and the whole image read back through that class.
#include "ImageTool.h"

#include "RomkitChunkReader.h"
#include "RomkitFile.h"
#include "ZipFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{

// The default text is built from errno, so it describes the failed read only while no later call
// has changed errno.
std::string ReadProblem(int nResult)
{
    switch (nResult)
    {
    case ROMKIT_CHUNK_SHORT_HEADER:
        return "the file ends inside the chunk's 72-byte header";
    case ROMKIT_CHUNK_TOO_LONG:
        return "the chunk's stored data is longer than " + std::to_string(ROMKIT_MAX_CHUNK_SIZE) +
               " bytes";
    case ROMKIT_CHUNK_SHORT_DATA:
        return "the file ends inside the chunk's stored data";
    default:
        return std::string("the file cannot be read: ") + strerror(errno);
    }
}

// nCrc is the checksum the caller computed over the stored bytes, so a mismatch shows beside the
// header's own value even when the chunk is then rejected.
void PrintHeader(const ROM_HEADER& header, unsigned int nCrc)
{
    CStr sProductId;
    CStr sRevision;
    CRomkitChunkReader::GetProductId(header, sProductId);
    CRomkitChunkReader::GetRevision(header, sRevision);
    // The cast keeps a method byte of 0x80 or more from printing as a huge number where char is
    // signed. Every value other than ROMKIT_METHOD_COMPRESSED is labelled stored.
    unsigned char chMethod = static_cast<unsigned char>(header.compression_method);
    printf("  image_size          %u\n", header.image_size);
    printf("  compressed_checksum 0x%08X (%s)\n", header.compressed_checksum,
           nCrc == header.compressed_checksum ? "matches" : "does not match");
    printf("  rom_index           0x%04X\n", header.rom_index);
    printf("  header_version      0x%04X\n", header.header_version);
    printf("  product_id          %s\n", QuoteText(sProductId).c_str());
    printf("  rom_revision        %s\n", QuoteText(sRevision).c_str());
    printf("  compression_method  %u (%s)\n", chMethod,
           chMethod == ROMKIT_METHOD_COMPRESSED ? "compressed" : "stored");
    printf("  num_comp_files      %u\n", header.num_comp_files);
    printf("  iteration_size      %u\n", header.iteration_size);
    printf("  reserved            %02X %02X %02X %02X %02X\n", header.reserved[0],
           header.reserved[1], header.reserved[2], header.reserved[3], header.reserved[4]);
}

} // namespace

// Returns 0 only when the file cannot be opened. A faulty chunk still returns 1, with bSound left
// false and sProblem set, so callers must test both. The walk stops at the first fault.
int ScanImage(const std::string& sPath, bool bPrint, IMAGE_SCAN& scan)
{
    // RunInfo passes the same struct twice; without this reset the second pass would add to the
    // first one's counts.
    scan = IMAGE_SCAN();
    CRomkitChunkReader reader;
    if (!reader.Open(sPath.c_str()))
    {
        scan.sProblem = "cannot open '" + sPath + "': " + strerror(errno);
        return 0;
    }
    CZipFile zip;
    // If the first read already reports the end, the result is sound with 0 chunks and 0 bytes.
    // The callers' CheckIdentity then refuses a file shorter than one header.
    for (unsigned long ulChunk = 0;; ulChunk++)
    {
        int nResult = reader.ReadChunk();
        if (nResult == ROMKIT_CHUNK_END)
            break;
        std::string sWhere =
            "chunk " + std::to_string(ulChunk) + " at offset " + std::to_string(reader.GetOffset());
        if (nResult != ROMKIT_CHUNK_READ)
        {
            scan.sProblem = sWhere + ": " + ReadProblem(nResult);
            if (bPrint)
                printf("%s\n  %s\n", sWhere.c_str(), ReadProblem(nResult).c_str());
            return 1;
        }
        // Counted before the checksum and decoding checks: a bad checksum in the third chunk
        // leaves ulChunks at 3, while ulImageSize holds the first two chunks only.
        scan.ulChunks++;

        unsigned int nCrc =
            CRomkitChunkReader::Crc32(reader.GetStoredData(), reader.GetStoredSize());
        if (bPrint)
        {
            printf("%s\n", sWhere.c_str());
            PrintHeader(reader.GetHeader(), nCrc);
        }
        // The checksum comes first so that data known to be damaged is not handed to the
        // decompressor.
        if (!reader.IsChecksumValid())
        {
            char szProblem[128];
            snprintf(szProblem, sizeof(szProblem),
                     ": the stored data's CRC-32 is 0x%08X, the header says 0x%08X", nCrc,
                     reader.GetHeader().compressed_checksum);
            scan.sProblem = sWhere + szProblem;
            if (bPrint)
                printf("  stored %lu bytes, checksum does not match: not decompressed\n",
                       reader.GetStoredSize());
            return 1;
        }
        const char* pData = nullptr;
        unsigned long ulSize = 0;
        if (!reader.DecodeChunk(zip, pData, ulSize))
        {
            scan.sProblem = sWhere + ": the stored data does not decompress to at most " +
                            std::to_string(ROMKIT_MAX_CHUNK_IMAGE_SIZE) + " bytes";
            if (bPrint)
                printf("  stored %lu bytes, does not decompress\n", reader.GetStoredSize());
            return 1;
        }
        if (bPrint)
            printf("  stored %lu bytes, decompressed %lu bytes\n", reader.GetStoredSize(), ulSize);
        // Subtracting from the limit avoids a sum that could wrap, and ulImageSize never passes
        // the limit, so the difference cannot wrap either. With 0x3FFFFFF0 bytes counted, 16 more
        // are accepted and 17 are refused.
        if (ulSize > TOOL_MAX_IMAGE_SIZE - scan.ulImageSize)
        {
            scan.sProblem =
                "the image is larger than " + std::to_string(TOOL_MAX_IMAGE_SIZE) + " bytes";
            return 1;
        }
        scan.ulImageSize += ulSize;
    }
    scan.bSound = true;
    return 1;
}

int ReadImage(const std::string& sPath, unsigned long ulImageSize, std::unique_ptr<char[]>& pImage,
              std::string& sProblem)
{
    // The nothrow form turns a failed allocation into a null pointer, and so into a problem text
    // instead of an exception. The buffer is one byte longer than the length given to
    // UncompressFile.
    pImage.reset(new (std::nothrow) char[ulImageSize + 1]);
    if (!pImage)
    {
        sProblem = "not enough memory for the image";
        return 0;
    }
    // Holds the expected length going in. A call that succeeds but leaves another length here
    // counts as a failure too.
    unsigned long ulSize = ulImageSize;
    CRomkitFile romkit;
    if (!romkit.UncompressFile(sPath.c_str(), pImage.get(), ulSize) || ulSize != ulImageSize)
    {
        sProblem = "the image does not decompress as a whole";
        return 0;
    }
    return 1;
}
