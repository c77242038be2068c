// Compression engine for the PKWARE Data Compression Library format
// ("implode"/"explode"): a fixed-code LZ77 format with a 1, 2 or 4 KiB
// dictionary and binary or ASCII-coded literals.
//
// The three functions keep the shape of that library's interface: the caller
// supplies a read and a write callback, a work area and an opaque parameter
// that is handed back to every callback. They live in namespace dcl so that
// they never clash with zlib's crc32 or with another implode/explode in the
// same process.
#ifndef DCL_DCL_H
#define DCL_DCL_H

namespace dcl
{

// Read callback: fill up to *size bytes at buf, return the number delivered,
// 0 at the end of the input.
typedef unsigned int (*READ_FN)(char* buf, unsigned int* size, void* param);
// Write callback: take the *size bytes at buf.
typedef void (*WRITE_FN)(char* buf, unsigned int* size, void* param);

// Literal modes: the first byte of every stream.
const unsigned int CMP_BINARY = 0;
const unsigned int CMP_ASCII = 1;

// Results of implode and explode.
const unsigned int CMP_NO_ERROR = 0;
const unsigned int CMP_INVALID_DICTSIZE = 1; // dictionary not 1024/2048/4096 (header byte not 4..6)
const unsigned int CMP_INVALID_MODE = 2;     // literal mode not binary/ASCII
const unsigned int CMP_BAD_DATA = 3;         // fewer than 5 bytes delivered by the first read
const unsigned int CMP_ABORT = 4; // damaged or truncated stream, invalid code or distance

// Parses of the encoder: the cheapest sequence of literals and copies for the
// format's fixed codes (dynamic programming), or lazy matching, several times
// faster and a little larger.
const unsigned int CMP_PARSE_OPTIMAL = 0;
const unsigned int CMP_PARSE_LAZY = 1;

// Sizes of the caller-supplied work areas (any alignment).
extern const unsigned int IMPLODE_WORK_SIZE;
extern const unsigned int EXPLODE_WORK_SIZE;

// Compresses everything the read callback delivers, until it returns 0, into
// one stream handed to the write callback in pieces of about 4 KiB. *type is
// CMP_BINARY or CMP_ASCII, *dsize 1024, 2048 or 4096; nParse CMP_PARSE_OPTIMAL
// or CMP_PARSE_LAZY. Returns CMP_NO_ERROR, or CMP_INVALID_MODE or
// CMP_INVALID_DICTSIZE before reading anything.
unsigned int implode(READ_FN read, WRITE_FN write, char* work, void* param, unsigned int* type,
                     unsigned int* dsize, unsigned int nParse = CMP_PARSE_OPTIMAL);

// Decompresses one stream delivered by the read callback (the first read
// must deliver at least 5 bytes), handing the bytes to the write callback in
// pieces of at most 33 KiB. Stops at the end code; bytes after it are
// ignored. Returns CMP_NO_ERROR or one of the errors above; the bytes written
// before an error are not to be trusted.
unsigned int explode(READ_FN read, WRITE_FN write, char* work, void* param);

// Updates the CRC-32 register *crc over *size bytes and returns the new value
// (reflected polynomial 0xEDB88320; the caller presets 0xFFFFFFFF and
// complements the final value).
unsigned int crc32(const char* buffer, unsigned int* size, unsigned int* crc);

} // namespace dcl

#endif
