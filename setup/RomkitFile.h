// Firmware image files: a sequence of chunks, each a 72-byte ROM_HEADER followed by the
// chunk's stored data (compressed with method 2, unchanged otherwise). The image is the
// concatenation of every chunk's data after decompression.
#ifndef DVK_ROMKITFILE_H
#define DVK_ROMKITFILE_H

#include "Str.h"
#include "ZipFile.h"

#include <cstddef>
#include <cstdint>

// The header is read and written as it lies in memory: its integers are little-endian in
// the file, as on the hosts this program runs on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "image headers are little-endian");

#pragma pack(push, 1)
struct ROM_HEADER
{
    uint32_t image_size;          // length of the whole uncompressed image
    uint32_t compressed_checksum; // CRC-32 of this chunk's stored data
    uint16_t rom_index;           // release date packed as a ROM index
    uint16_t header_version;      // 0x0101
    char product_id[8];           // "DVK" + ROM family + "0", nul-padded
    char rom_revision[40];        // begins with the release date MM/DD/YYYY, nul-padded
    char compression_method;      // 2: compressed; anything else: stored unchanged
    uint16_t num_comp_files;      // number of chunks in the file
    uint32_t iteration_size;      // length of this chunk's stored data
    unsigned char reserved[5];    // zero
};
#pragma pack(pop)

static_assert(offsetof(ROM_HEADER, image_size) == 0, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, compressed_checksum) == 4, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, rom_index) == 8, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, header_version) == 10, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, product_id) == 12, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, rom_revision) == 20, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, compression_method) == 60, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, num_comp_files) == 61, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, iteration_size) == 63, "ROM_HEADER layout");
static_assert(offsetof(ROM_HEADER, reserved) == 67, "ROM_HEADER layout");
static_assert(sizeof(ROM_HEADER) == 72, "ROM_HEADER is 72 bytes");

// Limits of a chunk: its stored data, and what a compressed chunk decompresses to (the fuzz
// targets' build sets a smaller one).
#define ROMKIT_MAX_CHUNK_SIZE 102400UL
#ifndef ROMKIT_MAX_CHUNK_IMAGE_SIZE
#define ROMKIT_MAX_CHUNK_IMAGE_SIZE 0x80000UL
#endif
// Compression methods the writer uses.
#define ROMKIT_METHOD_STORED 1
#define ROMKIT_METHOD_COMPRESSED 2
#define ROMKIT_HEADER_VERSION 0x0101

class CRomkitFile : public CZipFile
{
public:
    // Header template for CompressFile: the caller fills every field except
    // compressed_checksum, compression_method and iteration_size, which CompressFile sets
    // per chunk. No other operation reads or changes it.
    ROM_HEADER m_header;

    // 1 when the file's first header can be read and its product id begins with "DVK".
    int IsROMKITImageFile(CStr szFileName);
    // 1 when the first header's product id is exactly "DVK" + sROMName + "0".
    int IsCompatible(CStr sFileName, CStr sROMName);
    // The first ten characters of the first header's revision text, when it has a "/".
    int GetDate(CStr sFileName, CStr& sDate);
    // Decompresses the whole image into pOutBuffer; nOutBufferSize is the capacity on entry
    // and the number of bytes placed on return.
    int UncompressFile(CStr szFileName, char* pOutBuffer, unsigned long& nOutBufferSize);
    // The same three of an image file already read whole into memory (nLength bytes at
    // pData): the checks and the decompression of an update work on the bytes it took.
    static int IsHeaderCompatible(const ROM_HEADER& header, CStr sROMName);
    static int GetHeaderDate(const ROM_HEADER& header, CStr& sDate);
    int UncompressData(const unsigned char* pData, size_t nLength, char* pOutBuffer,
                       unsigned long& nOutBufferSize);
    // Writes ulNumSectors sectors of ulSectorSize bytes from pBuffer, one chunk per sector,
    // compressed with the parse nParse.
    int CompressFile(CStr sFileName, char* pBuffer, unsigned long nBufferSize,
                     unsigned long ulNumSectors, unsigned long ulSectorSize,
                     PARSE nParse = PARSE_SMALLEST);
    // The same to the open file nFile, from its current offset; 0 with errno on failure.
    int CompressToFile(int nFile, char* pBuffer, unsigned long nBufferSize,
                       unsigned long ulNumSectors, unsigned long ulSectorSize,
                       PARSE nParse = PARSE_SMALLEST);
    // Writes one chunk to the open file nFile: the ulSectorSize bytes at pSector,
    // compressed with the parse nParse when that makes them shorter, after a copy of
    // m_header with the chunk's checksum, method and length. 1 on success; 0 when the
    // sector cannot be compressed (errno EINVAL or ENOMEM) or the write fails or is cut
    // short (errno tells why).
    int WriteSector(int nFile, char* pSector, unsigned long ulSectorSize,
                    PARSE nParse = PARSE_SMALLEST);
    // WriteSector in two steps, for chunks made on several threads and written in their
    // order. EncodeSector makes the chunk of the ulSectorSize bytes at pSector: its stored
    // data into pStored (room for 2 x ulSectorSize + 1 bytes), ulStored bytes long, and
    // header's checksum, method and length; 0 when the sector cannot be compressed (errno
    // EINVAL). It keeps no state: calls may run at once. WriteChunk writes header and the
    // stored data; 0 when the write fails or is cut short (errno tells why).
    static int EncodeSector(char* pSector, unsigned long ulSectorSize, char* pStored,
                            unsigned long& ulStored, ROM_HEADER& header, PARSE nParse);
    static int WriteChunk(int nFile, const ROM_HEADER& header, const char* pStored,
                          unsigned long ulStored);
};

#endif
