// SHA-256 digests (FIPS 180-4), written as 64 lower-case hexadecimal digits. The history
// names images, flashes and backups by them and tells two flash states apart by them; the
// log and the reports name the image by them. One implementation for the whole program:
// OpenSSL's libcrypto, which uses the processor's SHA instructions where it has them and its
// own portable code where it has not.
#ifndef DVK_SHA256_H
#define DVK_SHA256_H

#include <string>

// Length of a digest in bytes and in hexadecimal digits.
#define DVK_SHA256_BYTES 32
#define DVK_SHA256_HEX_LENGTH 64

struct evp_md_ctx_st;

class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(const void* pData, unsigned long ulSize);
    // The digest of everything updated so far, in hexadecimal; the object is spent. Empty when
    // no digest could be computed (no memory for the hash's state).
    std::string Finish();
    // The same as bytes: 1 with abyDigest, 0 when no digest could be computed.
    int Finish(unsigned char abyDigest[DVK_SHA256_BYTES]);

    // The digest of ulSize bytes at pData in one call: 1, or 0 when it could not be computed.
    static int Digest(const void* pData, unsigned long ulSize,
                      unsigned char abyDigest[DVK_SHA256_BYTES]);
    // 1 when sText is a digest as Finish writes it.
    static int IsDigest(const std::string& sText);

private:
    evp_md_ctx_st* m_pContext; // null once spent, or when it could not be made
    int m_bFailed;             // a step of the hash failed: no digest
};

// The digest of DVK_SHA256_BYTES bytes at pbyDigest in hexadecimal, as CSha256::Finish writes
// it; empty for a null pointer.
std::string DvkSha256Hex(const unsigned char* pbyDigest);

#endif
