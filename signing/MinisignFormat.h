// The text files of minisign, the signing tool administrators sign firmware images with.
//
// Public key file (minisign -G), two lines:
//     untrusted comment: <text>
//     base64 of: "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes)
// Signature file (minisign -S), four lines:
//     untrusted comment: <text>
//     base64 of: algorithm (2 bytes) | key id (8 bytes) | Ed25519 signature (64 bytes)
//     trusted comment: <text>
//     base64 of: Ed25519 signature of (the 64 signature bytes | the trusted comment's text)
// The algorithm "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed" the file
// itself. Base64 is the standard alphabet with padding. Every line ends with a line feed
// (a carriage return before it is dropped; the last line may end without one).
//
// CMinisignReader walks such a text line by line and decodes its base64 lines; the key
// and signature classes build on it. The checks are strict: exact line count, prefixes
// and decoded lengths, and nothing after the last line.
#ifndef DVK_MINISIGNFORMAT_H
#define DVK_MINISIGNFORMAT_H

#include <stddef.h>

#include <string>

#define MINISIGN_ALGORITHM_SIZE 2
#define MINISIGN_KEY_ID_SIZE 8
#define MINISIGN_PUBLIC_KEY_SIZE 32
#define MINISIGN_SIGNATURE_SIZE 64
#define MINISIGN_KEY_BLOB_SIZE                                                                     \
    (MINISIGN_ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE + MINISIGN_PUBLIC_KEY_SIZE)
#define MINISIGN_SIGNATURE_BLOB_SIZE                                                               \
    (MINISIGN_ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE + MINISIGN_SIGNATURE_SIZE)

#define MINISIGN_ALGORITHM_LEGACY "Ed"    // Ed25519 over the file; also the key's algorithm
#define MINISIGN_ALGORITHM_PREHASHED "ED" // Ed25519 over the file's BLAKE2b-512 hash
#define MINISIGN_PREHASH_SIZE 64

#define MINISIGN_COMMENT_PREFIX "untrusted comment: "
#define MINISIGN_TRUSTED_COMMENT_PREFIX "trusted comment: "
// minisign's own limits on the comments' texts.
#define MINISIGN_MAX_COMMENT 1024
#define MINISIGN_MAX_TRUSTED_COMMENT 8192

// Longest files read: every line at its longest, with room to spare.
#define MINISIGN_MAX_KEY_FILE 4096
#define MINISIGN_MAX_SIGNATURE_FILE 16384

// The signature file of a file: its name with this appended.
#define MINISIGN_SIGNATURE_SUFFIX ".minisig"

class CMinisignReader
{
public:
    CMinisignReader(const char* pData, size_t nLength);

    // The next line without its end. 0 with sWhy when the text has ended, or the line is
    // longer than nMaxLength bytes or holds a NUL or a carriage return of its own.
    int NextLine(std::string& sLine, size_t nMaxLength, std::string& sWhy);
    // The next line, which must begin with szPrefix; sText is the rest of it, at most
    // nMaxText bytes.
    int NextPrefixedLine(const char* szPrefix, size_t nMaxText, std::string& sText,
                         std::string& sWhy);
    // The next line, which must be the base64 text of exactly nSize bytes.
    int NextBase64Line(unsigned char* pOut, size_t nSize, std::string& sWhy);
    // 1 when nothing follows the lines read; else 0 with sWhy.
    int CheckEnd(std::string& sWhy) const;

    // Decodes sText, which must be the canonical base64 text of exactly nSize bytes.
    static int DecodeBase64(const std::string& sText, unsigned char* pOut, size_t nSize);
    // Key id as minisign prints it: the 8 bytes as a little-endian number in upper-case
    // hexadecimal, without leading zeros.
    static std::string KeyIdText(const unsigned char* pKeyId);

private:
    const char* m_pData;
    size_t m_nLength;
    size_t m_nOffset;
    int m_nLine; // number of the line NextLine returns next, from 1
};

#endif
