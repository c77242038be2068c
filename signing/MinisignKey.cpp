// Public key files of minisign.
#include "MinisignKey.h"

#include <string.h>

// Takes a public key file apart into key id and key bytes, which start as zeros until Parse
// succeeds. Parse reads the two lines through CMinisignReader and returns 0 with the reason at the
// first that does not fit.
CMinisignKey::CMinisignKey()
{
    memset(m_keyId, 0, sizeof(m_keyId));
    memset(m_publicKey, 0, sizeof(m_publicKey));
}

int CMinisignKey::Parse(const char* pData, size_t nLength, std::string& sWhy)
{
    CMinisignReader reader(pData, nLength);
    std::string sComment;
    unsigned char blob[MINISIGN_KEY_BLOB_SIZE];
    if (!reader.NextPrefixedLine(MINISIGN_COMMENT_PREFIX, MINISIGN_MAX_COMMENT, sComment, sWhy) ||
        !reader.NextBase64Line(blob, sizeof(blob), sWhy) || !reader.CheckEnd(sWhy))
        return 0;
    if (memcmp(blob, MINISIGN_ALGORITHM_LEGACY, MINISIGN_ALGORITHM_SIZE) != 0)
    {
        sWhy = "line 2: not an Ed25519 key (algorithm 'Ed')";
        return 0;
    }
    // Reached only after every check, so a failed Parse leaves the previous members untouched.
    memcpy(m_keyId, blob + MINISIGN_ALGORITHM_SIZE, MINISIGN_KEY_ID_SIZE);
    memcpy(m_publicKey, blob + MINISIGN_ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE,
           MINISIGN_PUBLIC_KEY_SIZE);
    return 1;
}

std::string CMinisignKey::GetKeyIdText() const
{
    return CMinisignReader::KeyIdText(m_keyId);
}
