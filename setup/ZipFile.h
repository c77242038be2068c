// CZipFile: compresses and decompresses one memory buffer at a time in the
// image chunks' compressed format (the implode format: literal-mode byte,
// dictionary byte, bit stream), through the dcl engine. The base class of the
// image file class.
#ifndef DVK_ZIPFILE_H
#define DVK_ZIPFILE_H

#include <stdint.h>

class CZipFile
{
public:
    // The largest input either operation takes (100 KiB).
    static const unsigned long MAX_INPUT_SIZE = 102400;

    // How CompressBuffer parses its input: into the smallest stream the format's codes
    // allow (the image files that dvkimage packs), or by lazy matching, several times
    // faster and a little larger, still no larger than StormLib's (the backup).
    enum PARSE
    {
        PARSE_SMALLEST,
        PARSE_FAST
    };

    // Compresses nInBufferSize bytes (binary literals, 4096-byte dictionary).
    // On entry nOutBufferSize is the capacity of pOutBuffer, at least
    // nInBufferSize; on success it is the compressed length. At most
    // nInBufferSize bytes of the compressed form are kept: when it is longer,
    // the reported length is its full length (at least nInBufferSize) while
    // only the pieces that fitted are in pOutBuffer, so a caller that stores
    // such a chunk uncompressed never takes a cut-off form for a whole one.
    // 1 on success, 0 on failure (null buffer, input above 100 KiB, capacity
    // below the input length, no memory).
    int CompressBuffer(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                       unsigned long& nOutBufferSize, PARSE nParse = PARSE_SMALLEST);

    // Decompresses a stream of either literal mode and any dictionary size.
    // On success sets nOutBufferSize to the decompressed length, on failure
    // leaves it unchanged. Output beyond the capacity is dropped in whole
    // pieces of at most 32 KiB, and nothing after a dropped piece is kept, so
    // the result is always a prefix of the stream's bytes. Every byte of the
    // capacity nOutBufferSize that the stream did not fill is zero on return,
    // also after a failure past the argument checks. 1 on success, 0 on
    // failure (null buffer, input above 100 KiB, no memory, damaged stream).
    int UncompressBuffer(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                         unsigned long& nOutBufferSize);
    // UncompressBuffer for a caller that takes only the decompressed length's
    // bytes: the rest of the capacity is left as it was, not zeroed.
    int UncompressPrefix(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                         unsigned long& nOutBufferSize);

private:
    // One per call; its address is the engine's opaque parameter.
    struct PassedParam
    {
        char* pSource;              // input buffer
        char* pDestination;         // output buffer
        uint32_t SourceOffset;      // bytes taken from pSource
        uint32_t DestinationOffset; // bytes placed in pDestination
        uint32_t CompressedSize;    // compressing: compressed bytes produced; else input left
        uint32_t UnCompressedSize;  // compressing: input left; else bytes written
        uint32_t BufferSize;        // capacity of pDestination the writer never exceeds
        uint32_t Crc;               // running CRC-32 register over the uncompressed bytes
        uint32_t OrigCrc;           // finished CRC-32 of the input after compressing
    };

    // Decompresses into pOutBuffer; the bytes placed in DestinationOffset.
    static int Explode(char* pInBuffer, unsigned long nInBufferSize, char* pOutBuffer,
                       unsigned long& nOutBufferSize, uint32_t& nPlaced);

    static unsigned int ReadUnCompressed(char* buff, unsigned int* size, void* param);
    static unsigned int ReadCompressed(char* buff, unsigned int* size, void* param);
    static void WriteCompressed(char* buff, unsigned int* size, void* param);
    static void WriteUnCompressed(char* buff, unsigned int* size, void* param);
};

#endif
