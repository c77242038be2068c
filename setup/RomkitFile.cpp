/*
 * Identifies, unpacks and writes chunked image files. Identity and date queries look at the first
 * header only, while both unpacking calls open a CRomkitChunkReader on a file or on memory and
 * hand it to one shared loop. Writing runs from CompressFile through CompressToFile, WriteSector
 * and EncodeSector to WriteChunk, one chunk per sector. The instance's m_header is shared by that
 * path: the caller fills it beforehand, and WriteSector overwrites its checksum, method and length
 * for each chunk.
 */
#include "RomkitFile.h"

#include "FileIo.h"
#include "RomkitChunkReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

namespace
{

// Closes a file descriptor when the operation that opened it ends.
class CFileCloser
{
public:
    explicit CFileCloser(int nFile) : m_nFile(nFile) {}
    ~CFileCloser()
    {
        // A negative value means there is no descriptor to close.
        if (m_nFile >= 0)
            close(m_nFile);
    }
    // Two copies would close the same descriptor twice, perhaps after the number had been reused
    // for another file.
    CFileCloser(const CFileCloser&) = delete;
    CFileCloser& operator=(const CFileCloser&) = delete;

private:
    int m_nFile;
};

} // namespace

int CRomkitFile::IsROMKITImageFile(CStr szFileName)
{
    ROM_HEADER header;
    if (!CRomkitChunkReader::ReadFirstHeader(szFileName, header))
        return 0;
    CStr sProductId;
    CRomkitChunkReader::GetProductId(header, sProductId);
    return sProductId.Left(3) == "DVK" ? 1 : 0;
}

int CRomkitFile::IsHeaderCompatible(const ROM_HEADER& header, CStr sROMName)
{
    CStr sProductId;
    CRomkitChunkReader::GetProductId(header, sProductId);
    if (sProductId.Left(3) != "DVK")
        return 0;
    // For the name "ABCD" this gives "DVKABCD0", which fills all eight bytes of product_id. A
    // longer name therefore never matches.
    CStr sExpected = CStr("DVK") + sROMName + "0";
    return sProductId == sExpected ? 1 : 0;
}

int CRomkitFile::IsCompatible(CStr sFileName, CStr sROMName)
{
    ROM_HEADER header;
    if (!CRomkitChunkReader::ReadFirstHeader(sFileName, header))
        return 0;
    return IsHeaderCompatible(header, sROMName);
}

// The date is the first ten characters of the revision text, when it holds a '/'.
int CRomkitFile::GetHeaderDate(const ROM_HEADER& header, CStr& sDate)
{
    sDate.Empty();
    CStr sRevision;
    CRomkitChunkReader::GetRevision(header, sRevision);
    if (sRevision.Find("/") < 0)
        return 0;
    // MM/DD/YYYY takes exactly ten characters (2+1+2+1+4); whatever follows in the revision text
    // is dropped.
    sDate = sRevision.Left(10);
    return 1;
}

int CRomkitFile::GetDate(CStr sFileName, CStr& sDate)
{
    // Emptied before the header is read, so an unreadable file does not leave an earlier date in
    // sDate.
    sDate.Empty();
    ROM_HEADER header;
    if (!CRomkitChunkReader::ReadFirstHeader(sFileName, header))
        return 0;
    return GetHeaderDate(header, sDate);
}

namespace
{

// Every chunk of an open reader decompressed into pOutBuffer, nOutBufferSize its capacity
// on entry and the bytes placed on return.
int UncompressChunks(CRomkitChunkReader& reader, CZipFile& zip, char* pOutBuffer,
                     unsigned long& nOutBufferSize)
{
    // The capacity is set aside because nOutBufferSize now becomes both the running total and the
    // next write position. After a failure it still counts the chunks placed so far, so only the
    // return value tells whether the image is complete.
    unsigned long ulCapacity = nOutBufferSize;
    nOutBufferSize = 0;
    for (;;)
    {
        int nChunk = reader.ReadChunk();
        // The end counts as success only on a chunk boundary, so an empty file yields 1 with zero
        // bytes.
        if (nChunk == ROMKIT_CHUNK_END)
            return 1;
        // The checksum covers the stored bytes, so it is tested before they are decompressed.
        if (nChunk != ROMKIT_CHUNK_READ || !reader.IsChecksumValid())
            return 0;
        const char* pData = nullptr;
        unsigned long ulSize = 0;
        if (!reader.DecodeChunk(zip, pData, ulSize))
            return 0;
        // The image must fit the caller's buffer; a chunk that would run past it fails
        // before any of its bytes is placed.
        if (ulSize > ulCapacity - nOutBufferSize)
            return 0;
        if (ulSize > 0)
        {
            if (pOutBuffer == nullptr)
                return 0;
            // pData points into the reader's own buffers, which the next ReadChunk may overwrite,
            // so the bytes are copied now.
            std::memcpy(pOutBuffer + nOutBufferSize, pData, ulSize);
        }
        // The total never passes ulCapacity, so the subtraction in the check above cannot wrap.
        // With a capacity of 1000 and 900 placed, a chunk of 100 fits and one of 101 fails.
        nOutBufferSize += ulSize;
    }
}

} // namespace

int CRomkitFile::UncompressFile(CStr szFileName, char* pOutBuffer, unsigned long& nOutBufferSize)
{
    CRomkitChunkReader reader;
    if (!reader.Open(szFileName))
    {
        nOutBufferSize = 0;
        return 0;
    }
    // This object serves as the decompressor through its CZipFile base.
    return UncompressChunks(reader, *this, pOutBuffer, nOutBufferSize);
}

int CRomkitFile::UncompressData(const unsigned char* pData, size_t nLength, char* pOutBuffer,
                                unsigned long& nOutBufferSize)
{
    CRomkitChunkReader reader;
    if (!reader.OpenMemory(pData, nLength))
    {
        nOutBufferSize = 0;
        return 0;
    }
    return UncompressChunks(reader, *this, pOutBuffer, nOutBufferSize);
}

int CRomkitFile::CompressFile(CStr sFileName, char* pBuffer, unsigned long nBufferSize,
                              unsigned long ulNumSectors, unsigned long ulSectorSize, PARSE nParse)
{
    // Only ulNumSectors x ulSectorSize bytes are read, and they must lie in the buffer.
    if (ulNumSectors > 0 && ulSectorSize > nBufferSize / ulNumSectors)
        return 0;
    if (pBuffer == nullptr && ulNumSectors > 0 && ulSectorSize > 0)
        return 0;

    // O_TRUNC empties an existing file, so the arguments are checked first and a refused call
    // leaves that file untouched.
    int nFile = open(sFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFile < 0)
        return 0;
    CFileCloser closer(nFile);
    return CompressToFile(nFile, pBuffer, nBufferSize, ulNumSectors, ulSectorSize, nParse);
}

int CRomkitFile::CompressToFile(int nFile, char* pBuffer, unsigned long nBufferSize,
                                unsigned long ulNumSectors, unsigned long ulSectorSize,
                                PARSE nParse)
{
    // Dividing avoids a product that could overflow: with 1003 bytes and 4 sectors the quotient is
    // 250, and a sector size of 251 (1004 bytes) is refused. The test for zero sectors guards the
    // division.
    if (ulNumSectors > 0 && ulSectorSize > nBufferSize / ulNumSectors)
    {
        errno = EINVAL;
        return 0;
    }
    if (pBuffer == nullptr && ulNumSectors > 0 && ulSectorSize > 0)
    {
        errno = EINVAL;
        return 0;
    }
    for (unsigned long ulSector = 0; ulSector < ulNumSectors; ulSector++)
    {
        if (!WriteSector(nFile, pBuffer + ulSector * ulSectorSize, ulSectorSize, nParse))
            return 0;
    }
    return 1;
}

int CRomkitFile::WriteSector(int nFile, char* pSector, unsigned long ulSectorSize, PARSE nParse)
{
    if (pSector == nullptr && ulSectorSize > 0)
    {
        errno = EINVAL;
        return 0;
    }
    std::unique_ptr<char[]> pWork(new (std::nothrow) char[2 * ulSectorSize + 1]);
    if (!pWork)
    {
        errno = ENOMEM;
        return 0;
    }
    unsigned long ulStored = 0;
    // Only three fields of m_header change here; the rest go out as the caller set them. Threads
    // must not share one object for this call, but can use EncodeSector with a header each.
    if (!EncodeSector(pSector, ulSectorSize, pWork.get(), ulStored, m_header, nParse))
        return 0;
    return WriteChunk(nFile, m_header, pWork.get(), ulStored);
}

int CRomkitFile::EncodeSector(char* pSector, unsigned long ulSectorSize, char* pStored,
                              unsigned long& ulStored, ROM_HEADER& header, PARSE nParse)
{
    if ((pSector == nullptr && ulSectorSize > 0) || pStored == nullptr)
    {
        errno = EINVAL;
        return 0;
    }
    // The adapter keeps no state between calls (its work area is the call's own).
    CZipFile zip;
    // Holds the room offered on entry to CompressBuffer and the compressed length afterwards. An
    // empty sector skips the call, leaving 0, and is then marked as stored.
    ulStored = 2 * ulSectorSize;
    if (ulSectorSize > 0 && !zip.CompressBuffer(pSector, ulSectorSize, pStored, ulStored, nParse))
    {
        errno = EINVAL;
        return 0;
    }

    char chMethod = ROMKIT_METHOD_COMPRESSED;
    // A tie counts as no gain: a 4096-byte sector that compresses to 4096 is stored unchanged,
    // while 4095 stays compressed.
    if (ulStored >= ulSectorSize)
    {
        // Compression did not shrink the sector: store it unchanged.
        if (ulSectorSize > 0)
            std::memcpy(pStored, pSector, ulSectorSize);
        ulStored = ulSectorSize;
        chMethod = ROMKIT_METHOD_STORED;
    }
    // Computed after the method is settled, because the copy above may have replaced the contents
    // of pStored and the reader checks the bytes as they lie in the file.
    header.compressed_checksum = CRomkitChunkReader::Crc32(pStored, ulStored);
    header.iteration_size = static_cast<uint32_t>(ulStored);
    header.compression_method = chMethod;
    return 1;
}

int CRomkitFile::WriteChunk(int nFile, const ROM_HEADER& header, const char* pStored,
                            unsigned long ulStored)
{
    // The data is not attempted once the header write fails. Header and data are separate writes,
    // so calls for the same file must not overlap.
    return DvkWriteAll(nFile, &header, sizeof(header)) > 0 &&
           DvkWriteAll(nFile, pStored, ulStored) > 0;
}
