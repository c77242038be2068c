// SHA-256 through libcrypto's EVP interface. libcrypto initialises itself on first use, as in
// any program of the machine that uses it (a host installer loading libdvkcomp.so may be one).
#include "Sha256.h"

#include <openssl/evp.h>

// A constructor has no result to return, so a failure is kept in m_bFailed; Update then does
// nothing and Finish reports that there is no digest.
CSha256::CSha256() : m_pContext(nullptr), m_bFailed(0)
{
    m_pContext = EVP_MD_CTX_new();
    if (m_pContext == nullptr || EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr) != 1)
        m_bFailed = 1;
}

CSha256::~CSha256()
{
    // After Finish the pointer is null, which EVP_MD_CTX_free accepts.
    EVP_MD_CTX_free(m_pContext);
}

void CSha256::Update(const void* pData, unsigned long ulSize)
{
    if (m_bFailed || m_pContext == nullptr || ulSize == 0)
        return;
    if (EVP_DigestUpdate(m_pContext, pData, ulSize) != 1)
        m_bFailed = 1;
}

int CSha256::Finish(unsigned char abyDigest[DVK_SHA256_BYTES])
{
    unsigned int nLength = 0;
    // The order counts: the context is used only when no step has failed, and nLength is compared
    // only after EVP_DigestFinal_ex has set it.
    const int bDone = !m_bFailed && m_pContext != nullptr &&
                      EVP_DigestFinal_ex(m_pContext, abyDigest, &nLength) == 1 &&
                      nLength == DVK_SHA256_BYTES;
    EVP_MD_CTX_free(m_pContext);
    m_pContext = nullptr;
    // Marks the object as spent: a later Update is ignored and a second Finish returns 0, or the
    // empty text.
    m_bFailed = 1;
    return bDone ? 1 : 0;
}

std::string CSha256::Finish()
{
    unsigned char abyDigest[DVK_SHA256_BYTES];
    return Finish(abyDigest) ? DvkSha256Hex(abyDigest) : std::string();
}

int CSha256::Digest(const void* pData, unsigned long ulSize,
                    unsigned char abyDigest[DVK_SHA256_BYTES])
{
    unsigned int nLength = 0;
    return EVP_Digest(pData, ulSize, abyDigest, &nLength, EVP_sha256(), nullptr) == 1 &&
                   nLength == DVK_SHA256_BYTES
               ? 1
               : 0;
}

int CSha256::IsDigest(const std::string& sText)
{
    if (sText.size() != DVK_SHA256_HEX_LENGTH)
        return 0;
    // Upper-case digits are refused because Finish never writes them; equal digests are thus equal
    // texts.
    for (char c : sText)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return 0;
    return 1;
}

std::string DvkSha256Hex(const unsigned char* pbyDigest)
{
    static const char HEX[] = "0123456789abcdef";
    std::string sHex;
    if (pbyDigest == nullptr)
        return sHex;
    sHex.reserve(DVK_SHA256_HEX_LENGTH);
    for (int i = 0; i < DVK_SHA256_BYTES; i++)
    {
        // The high half comes first, so the byte 0xA7 becomes "a7".
        sHex += HEX[pbyDigest[i] >> 4];
        sHex += HEX[pbyDigest[i] & 0x0F];
    }
    return sHex;
}
