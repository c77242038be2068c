// Checks a minisign signature of a file with a public key, through libsodium: the key ids
// agree, the global signature covers the signature and the trusted comment, and the
// signature covers the file (algorithm "ED": its BLAKE2b-512 hash; legacy "Ed": the file
// itself).
#ifndef DVK_MINISIGNVERIFIER_H
#define DVK_MINISIGNVERIFIER_H

#include <stddef.h>

#include <string>

#include "MinisignKey.h"
#include "MinisignSignature.h"

// The longest file a legacy signature is checked over: Ed25519 takes the whole message at
// once, so the file is read into memory.
#define MINISIGN_MAX_LEGACY_FILE (64UL * 1024 * 1024)

class CMinisignVerifier
{
public:
    // The file is read from nFd, from where it stands to its end. 1 when the signature is
    // good; 0 with sWhy otherwise.
    static int VerifyFile(const CMinisignKey& key, const CMinisignSignature& signature, int nFd,
                          std::string& sWhy);
    // The same over bytes in memory.
    static int VerifyData(const CMinisignKey& key, const CMinisignSignature& signature,
                          const unsigned char* pData, size_t nLength, std::string& sWhy);

private:
    // Library, key id and global signature: everything but the file.
    static int VerifySigner(const CMinisignKey& key, const CMinisignSignature& signature,
                            std::string& sWhy);
    static int VerifyMessage(const CMinisignKey& key, const CMinisignSignature& signature,
                             const unsigned char* pMessage, size_t nLength, std::string& sWhy);
};

#endif
