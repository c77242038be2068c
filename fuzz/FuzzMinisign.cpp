// Fuzz target: the text of a minisign signature file and of a public key file, read the
// way the update reads IMAGE.minisig and the files of /etc/dvksetup/trusted.d. What parses
// must come out the same when written back in minisign's own layout and read again, and a
// signature that parses is checked over a fixed file with a fixed key, and the input's key
// (when it parses) over that file with a fixed signature: every path of the verifier runs on
// fields of the fuzzer's making.
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "MinisignKey.h"
#include "MinisignSignature.h"
#include "MinisignVerifier.h"

namespace
{

std::string Base64(const unsigned char* pData, size_t nLength)
{
    std::string sText(sodium_base64_ENCODED_LEN(nLength, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(&sText[0], sText.size(), pData, nLength, sodium_base64_VARIANT_ORIGINAL);
    sText.resize(sText.size() - 1); // the NUL
    return sText;
}

std::string Blob(const char* szAlgorithm, const unsigned char* pKeyId, const unsigned char* pRest,
                 size_t nRest)
{
    std::string sBlob(szAlgorithm, MINISIGN_ALGORITHM_SIZE);
    sBlob.append(reinterpret_cast<const char*>(pKeyId), MINISIGN_KEY_ID_SIZE);
    sBlob.append(reinterpret_cast<const char*>(pRest), nRest);
    return Base64(reinterpret_cast<const unsigned char*>(sBlob.data()), sBlob.size());
}

// A key pair and a signature of the fixed file, made once with libsodium.
struct FIXED
{
    CMinisignKey key;
    CMinisignSignature signature;
    std::string sFile = "fixed file";
    FIXED()
    {
        DVK_FUZZ_CHECK(sodium_init() >= 0);
        unsigned char secret[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(key.m_publicKey, secret);
        memcpy(key.m_keyId, "fuzzkey!", MINISIGN_KEY_ID_SIZE);
        signature.m_bPrehashed = 0;
        memcpy(signature.m_keyId, key.m_keyId, MINISIGN_KEY_ID_SIZE);
        crypto_sign_detached(signature.m_signature, nullptr,
                             reinterpret_cast<const unsigned char*>(sFile.data()), sFile.size(),
                             secret);
        signature.m_sTrustedComment = "fixed";
        std::string sCovered(reinterpret_cast<const char*>(signature.m_signature),
                             MINISIGN_SIGNATURE_SIZE);
        sCovered += signature.m_sTrustedComment;
        crypto_sign_detached(signature.m_globalSignature, nullptr,
                             reinterpret_cast<const unsigned char*>(sCovered.data()),
                             sCovered.size(), secret);
    }
};

const unsigned char* Bytes(const std::string& sText)
{
    return reinterpret_cast<const unsigned char*>(sText.data());
}

void CheckSignature(const CMinisignSignature& signature, const FIXED& fixed)
{
    DVK_FUZZ_CHECK(signature.m_sTrustedComment.size() <= MINISIGN_MAX_TRUSTED_COMMENT);
    DVK_FUZZ_CHECK(signature.m_sTrustedComment.find_first_of(std::string("\n\r\0", 3)) ==
                   std::string::npos);
    DVK_FUZZ_CHECK(signature.GetPrintableComment().size() == signature.m_sTrustedComment.size());
    const std::string sKeyId = signature.GetKeyIdText();
    DVK_FUZZ_CHECK(!sKeyId.empty() && sKeyId.size() <= 2 * MINISIGN_KEY_ID_SIZE);
    DVK_FUZZ_CHECK(strtoull(sKeyId.c_str(), nullptr, 16) ==
                   [&signature]
                   {
                       unsigned long long ullId = 0;
                       for (int i = MINISIGN_KEY_ID_SIZE - 1; i >= 0; i--)
                           ullId = (ullId << 8) | signature.m_keyId[i];
                       return ullId;
                   }());

    const std::string sAgain =
        std::string(MINISIGN_COMMENT_PREFIX) + "x\n" +
        Blob(signature.m_bPrehashed ? MINISIGN_ALGORITHM_PREHASHED : MINISIGN_ALGORITHM_LEGACY,
             signature.m_keyId, signature.m_signature, MINISIGN_SIGNATURE_SIZE) +
        "\n" MINISIGN_TRUSTED_COMMENT_PREFIX + signature.m_sTrustedComment + "\n" +
        Base64(signature.m_globalSignature, MINISIGN_SIGNATURE_SIZE) + "\n";
    CMinisignSignature again;
    std::string sWhy;
    DVK_FUZZ_CHECK(again.Parse(sAgain.data(), sAgain.size(), sWhy));
    DVK_FUZZ_CHECK(again.m_bPrehashed == signature.m_bPrehashed);
    DVK_FUZZ_CHECK(memcmp(again.m_keyId, signature.m_keyId, MINISIGN_KEY_ID_SIZE) == 0);
    DVK_FUZZ_CHECK(memcmp(again.m_signature, signature.m_signature, MINISIGN_SIGNATURE_SIZE) == 0);
    DVK_FUZZ_CHECK(again.m_sTrustedComment == signature.m_sTrustedComment);
    DVK_FUZZ_CHECK(
        memcmp(again.m_globalSignature, signature.m_globalSignature, MINISIGN_SIGNATURE_SIZE) == 0);

    // No one but the fixed key's holder can sign for it.
    DVK_FUZZ_CHECK(!CMinisignVerifier::VerifyData(fixed.key, signature, Bytes(fixed.sFile),
                                                  fixed.sFile.size(), sWhy));
}

void CheckKey(const CMinisignKey& key, const FIXED& fixed)
{
    const std::string sAgain =
        std::string(MINISIGN_COMMENT_PREFIX) + "x\n" +
        Blob(MINISIGN_ALGORITHM_LEGACY, key.m_keyId, key.m_publicKey, MINISIGN_PUBLIC_KEY_SIZE) +
        "\n";
    CMinisignKey again;
    std::string sWhy;
    DVK_FUZZ_CHECK(again.Parse(sAgain.data(), sAgain.size(), sWhy));
    DVK_FUZZ_CHECK(memcmp(again.m_keyId, key.m_keyId, MINISIGN_KEY_ID_SIZE) == 0);
    DVK_FUZZ_CHECK(memcmp(again.m_publicKey, key.m_publicKey, MINISIGN_PUBLIC_KEY_SIZE) == 0);
    const int bGood = CMinisignVerifier::VerifyData(key, fixed.signature, Bytes(fixed.sFile),
                                                    fixed.sFile.size(), sWhy);
    DVK_FUZZ_CHECK(!bGood ||
                   memcmp(key.m_publicKey, fixed.key.m_publicKey, MINISIGN_PUBLIC_KEY_SIZE) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const FIXED fixed;
    const char* pText = reinterpret_cast<const char*>(pData);
    std::string sWhy;
    CMinisignSignature signature;
    if (signature.Parse(pText, nSize, sWhy))
        CheckSignature(signature, fixed);
    else
        DVK_FUZZ_CHECK(!sWhy.empty());
    CMinisignKey key;
    sWhy.clear();
    if (key.Parse(pText, nSize, sWhy))
        CheckKey(key, fixed);
    else
        DVK_FUZZ_CHECK(!sWhy.empty());
    return 0;
}
