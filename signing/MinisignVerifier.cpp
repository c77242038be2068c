// minisign signatures checked with libsodium.
#include "MinisignVerifier.h"

#include <sodium.h>
#include <string.h>

#include <vector>

#include "FileIo.h"

// Proves a file or a buffer against a parsed key and signature. VerifyData and VerifyFile both
// begin with VerifySigner, which initialises libsodium and checks the key id and global signature
// before any content is hashed or read. They then hand VerifyMessage either the 64-byte hash or,
// for a legacy signature, the content itself. The first failure ends the check with 0 and its
// reason in sWhy.
static_assert(MINISIGN_PUBLIC_KEY_SIZE == crypto_sign_PUBLICKEYBYTES, "Ed25519 public key");
// libsodium takes keys and signatures as bare pointers without a length, so a differing size has
// to stop the build.
static_assert(MINISIGN_SIGNATURE_SIZE == crypto_sign_BYTES, "Ed25519 signature");
static_assert(MINISIGN_PREHASH_SIZE <= crypto_generichash_BYTES_MAX, "BLAKE2b-512");

namespace
{

const size_t READ_BLOCK = 65536;

const char MSG_BAD_SIGNATURE[] = "the signature does not match the file";

} // namespace

int CMinisignVerifier::VerifySigner(const CMinisignKey& key, const CMinisignSignature& signature,
                                    std::string& sWhy)
{
    // Repeated calls are fine: sodium_init returns 1 when the library is already set up, and only
    // a negative value is a failure.
    if (sodium_init() < 0)
    {
        sWhy = "libsodium could not be initialised";
        return 0;
    }
    if (memcmp(key.m_keyId, signature.m_keyId, MINISIGN_KEY_ID_SIZE) != 0)
    {
        sWhy = "signed by key " + signature.GetKeyIdText() + ", not by key " + key.GetKeyIdText();
        return 0;
    }
    // The order must be the signer's: the 64 signature bytes, then the comment's text without its
    // prefix or line end. A 10-byte comment gives 74 bytes.
    std::vector<unsigned char> covered(signature.m_signature,
                                       signature.m_signature + MINISIGN_SIGNATURE_SIZE);
    covered.insert(covered.end(), signature.m_sTrustedComment.begin(),
                   signature.m_sTrustedComment.end());
    if (crypto_sign_verify_detached(signature.m_globalSignature, covered.data(), covered.size(),
                                    key.m_publicKey) != 0)
    {
        sWhy = "the global signature does not match the signature and its trusted comment";
        return 0;
    }
    return 1;
}

int CMinisignVerifier::VerifyMessage(const CMinisignKey& key, const CMinisignSignature& signature,
                                     const unsigned char* pMessage, size_t nLength,
                                     std::string& sWhy)
{
    if (crypto_sign_verify_detached(signature.m_signature, pMessage, nLength, key.m_publicKey) != 0)
    {
        sWhy = MSG_BAD_SIGNATURE;
        return 0;
    }
    return 1;
}

int CMinisignVerifier::VerifyData(const CMinisignKey& key, const CMinisignSignature& signature,
                                  const unsigned char* pData, size_t nLength, std::string& sWhy)
{
    if (!VerifySigner(key, signature, sWhy))
        return 0;
    static const unsigned char EMPTY = 0;
    // A null pData stands for empty content and goes with nLength 0; libsodium still gets a valid
    // pointer.
    if (pData == nullptr)
        pData = &EMPTY;
    if (!signature.m_bPrehashed)
        return VerifyMessage(key, signature, pData, nLength, sWhy);
    unsigned char hash[MINISIGN_PREHASH_SIZE];
    crypto_generichash(hash, sizeof(hash), pData, nLength, nullptr, 0);
    return VerifyMessage(key, signature, hash, sizeof(hash), sWhy);
}

int CMinisignVerifier::VerifyFile(const CMinisignKey& key, const CMinisignSignature& signature,
                                  int nFd, std::string& sWhy)
{
    if (!VerifySigner(key, signature, sWhy))
        return 0;
    crypto_generichash_state state;
    // The state is set up, updated and finished only for a prehashed signature; the legacy path
    // never touches it.
    if (signature.m_bPrehashed)
        crypto_generichash_init(&state, nullptr, 0, MINISIGN_PREHASH_SIZE);
    std::vector<unsigned char> file; // the whole file, for a legacy signature
    std::vector<unsigned char> block(READ_BLOCK);
    for (;;)
    {
        int nErrno = 0;
        const size_t nRead = DvkReadAll(nFd, block.data(), block.size(), &nErrno);
        // Looked at before the count, so that a failed read is not taken for the end of the file.
        if (nErrno != 0)
        {
            sWhy = std::string("the file cannot be read: ") + strerror(nErrno);
            return 0;
        }
        if (nRead == 0)
            break;
        if (signature.m_bPrehashed)
        {
            crypto_generichash_update(&state, block.data(), nRead);
            continue;
        }
        // Subtracting avoids an overflowing sum, and cannot wrap because the vector never grows
        // past the limit. A file of exactly 67108864 bytes passes; one byte more is refused.
        if (nRead > MINISIGN_MAX_LEGACY_FILE - file.size())
        {
            sWhy = "the file is longer than " + std::to_string(MINISIGN_MAX_LEGACY_FILE) +
                   " bytes, too long for a legacy signature";
            return 0;
        }
        file.insert(file.end(), block.data(), block.data() + nRead);
    }
    if (!signature.m_bPrehashed)
    {
        static const unsigned char EMPTY = 0;
        // The data pointer of an empty vector may be null, so an empty file is passed as a valid
        // pointer with length 0.
        return VerifyMessage(key, signature, file.empty() ? &EMPTY : file.data(), file.size(),
                             sWhy);
    }
    unsigned char hash[MINISIGN_PREHASH_SIZE];
    // The length must equal the one given to crypto_generichash_init, since BLAKE2b mixes the
    // output length into the hash.
    crypto_generichash_final(&state, hash, sizeof(hash));
    return VerifyMessage(key, signature, hash, sizeof(hash), sWhy);
}
