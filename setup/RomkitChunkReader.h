// Reads a firmware image file chunk by chunk: each 72-byte header with the chunk's stored
// data, the stored data's checksum and the chunk's image bytes. CRomkitFile reads images
// through it, and so do the tools that inspect image files chunk by chunk.
#ifndef DVK_ROMKITCHUNKREADER_H
#define DVK_ROMKITCHUNKREADER_H

#include "RomkitFile.h"
#include "Str.h"
#include "ZipFile.h"

#include <cstddef>

// Outcomes of CRomkitChunkReader::ReadChunk.
#define ROMKIT_CHUNK_READ 1            // a header and its stored data were read
#define ROMKIT_CHUNK_END 0             // the file ended where a header would begin
#define ROMKIT_CHUNK_READ_ERROR (-1)   // the file could not be read
#define ROMKIT_CHUNK_SHORT_HEADER (-2) // the file ended inside a header
#define ROMKIT_CHUNK_TOO_LONG (-3)     // iteration_size exceeds ROMKIT_MAX_CHUNK_SIZE
#define ROMKIT_CHUNK_SHORT_DATA (-4)   // the file ended inside the stored data
#define ROMKIT_CHUNK_NOT_OPEN (-5)     // no file is open

class CRomkitChunkReader
{
public:
    CRomkitChunkReader();
    ~CRomkitChunkReader();
    CRomkitChunkReader(const CRomkitChunkReader&) = delete;
    CRomkitChunkReader& operator=(const CRomkitChunkReader&) = delete;

    // Opens the file for reading and allocates the chunk buffers; 1 on success.
    int Open(const char* szFileName);
    // Like Open, for a file the caller opened (read-only); the reader closes it, also when
    // it is refused (not a regular file, no memory).
    int OpenFile(int nFile);
    // Like Open, for an image file already read whole into memory: nLength bytes at pData,
    // which must stay in place while the reader reads them.
    int OpenMemory(const unsigned char* pData, size_t nLength);
    // Closes the file and releases the buffers; Open may follow again.
    void Close();

    // Reads the next chunk's header and stored data; one of the ROMKIT_CHUNK_ codes.
    int ReadChunk();

    // The last chunk read: its header, the file offset of that header, its stored data.
    const ROM_HEADER& GetHeader() const { return m_header; }
    unsigned long GetOffset() const { return m_ulOffset; }
    const char* GetStoredData() const { return m_pStored; }
    unsigned long GetStoredSize() const { return m_ulStoredSize; }
    // 1 when the CRC-32 of the stored data equals the header's compressed_checksum.
    int IsChecksumValid() const;
    // The chunk's image bytes: for method 2 the stored data decompressed through zip into
    // the reader's chunk buffer (at most ROMKIT_MAX_CHUNK_IMAGE_SIZE bytes), for any other
    // method the stored data itself. The bytes stay valid until the next ReadChunk.
    int DecodeChunk(CZipFile& zip, const char*& pData, unsigned long& ulSize);
    // DecodeChunk of a chunk kept elsewhere (its header and ulStored bytes of stored data
    // at pStored), decompressing into pImage, a buffer of CHUNK_IMAGE_CAPACITY bytes. It
    // keeps no state: chunks read one after the other may be decoded on several threads.
    static int DecodeStored(CZipFile& zip, const ROM_HEADER& header, char* pStored,
                            unsigned long ulStored, char* pImage, const char*& pData,
                            unsigned long& ulSize);
    // The room DecodeStored needs for a chunk's image.
    static const unsigned long CHUNK_IMAGE_CAPACITY;

    // Reads the first 72 bytes of the file as a header; 0 when the file cannot be opened
    // or is shorter.
    static int ReadFirstHeader(const char* szFileName, ROM_HEADER& header);
    // The same of an image file in memory; 0 when it is shorter than a header.
    static int ReadFirstHeader(const unsigned char* pData, size_t nLength, ROM_HEADER& header);
    // The header's text fields: the bytes up to the first nul, or the whole field.
    static void GetProductId(const ROM_HEADER& header, CStr& sText);
    static void GetRevision(const ROM_HEADER& header, CStr& sText);
    // Standard CRC-32 of a buffer.
    static unsigned int Crc32(const char* pData, unsigned long ulSize);

private:
    // Up to nSize bytes from where the file or the memory stands; the count, with nErrno
    // the failed read's errno or 0.
    size_t ReadNext(void* pBuffer, size_t nSize, int& nErrno);

    int m_nFile;
    const unsigned char* m_pMemory; // the image in memory (OpenMemory), else null
    size_t m_nMemoryLength;
    size_t m_nMemoryPos;
    unsigned long m_ulNextOffset;
    unsigned long m_ulOffset;
    ROM_HEADER m_header;
    char* m_pStored;
    unsigned long m_ulStoredSize;
    char* m_pChunkImage;
};

#endif
