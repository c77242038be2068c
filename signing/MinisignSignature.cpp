// Signature files of minisign.
#include "MinisignSignature.h"

#include <string.h>

// Takes a signature file apart into the fields a verifier needs, without checking any signature
// itself. Parse reads the four lines in order through CMinisignReader into locals and fills the
// members only once the text and its algorithm are accepted, so a failure leaves them as they
// were.
CMinisignSignature::CMinisignSignature() : m_bPrehashed(0)
{
    memset(m_keyId, 0, sizeof(m_keyId));
    memset(m_signature, 0, sizeof(m_signature));
    memset(m_globalSignature, 0, sizeof(m_globalSignature));
}

int CMinisignSignature::Parse(const char* pData, size_t nLength, std::string& sWhy)
{
    CMinisignReader reader(pData, nLength);
    std::string sComment;
    std::string sTrusted;
    unsigned char blob[MINISIGN_SIGNATURE_BLOB_SIZE];
    unsigned char global[MINISIGN_SIGNATURE_SIZE];
    if (!reader.NextPrefixedLine(MINISIGN_COMMENT_PREFIX, MINISIGN_MAX_COMMENT, sComment, sWhy) ||
        !reader.NextBase64Line(blob, sizeof(blob), sWhy) ||
        !reader.NextPrefixedLine(MINISIGN_TRUSTED_COMMENT_PREFIX, MINISIGN_MAX_TRUSTED_COMMENT,
                                 sTrusted, sWhy) ||
        !reader.NextBase64Line(global, sizeof(global), sWhy) || !reader.CheckEnd(sWhy))
        return 0;
    // The two algorithm names differ only in the case of the second letter, so the comparison must
    // stay exact.
    if (memcmp(blob, MINISIGN_ALGORITHM_PREHASHED, MINISIGN_ALGORITHM_SIZE) == 0)
        m_bPrehashed = 1;
    else if (memcmp(blob, MINISIGN_ALGORITHM_LEGACY, MINISIGN_ALGORITHM_SIZE) == 0)
        m_bPrehashed = 0;
    else
    {
        sWhy = "line 2: unknown signature algorithm (neither 'ED' nor 'Ed')";
        return 0;
    }
    memcpy(m_keyId, blob + MINISIGN_ALGORITHM_SIZE, MINISIGN_KEY_ID_SIZE);
    memcpy(m_signature, blob + MINISIGN_ALGORITHM_SIZE + MINISIGN_KEY_ID_SIZE,
           MINISIGN_SIGNATURE_SIZE);
    // Kept byte for byte, because the global signature covers this text; GetPrintableComment
    // changes only a copy.
    m_sTrustedComment = sTrusted;
    memcpy(m_globalSignature, global, sizeof(global));
    return 1;
}

std::string CMinisignSignature::GetKeyIdText() const
{
    return CMinisignReader::KeyIdText(m_keyId);
}

std::string CMinisignSignature::GetPrintableComment() const
{
    std::string sText = m_sTrustedComment;
    for (char& c : sText)
    {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they stay, so UTF-8 text survives.
        const unsigned char by = static_cast<unsigned char>(c);
        if ((by < 0x20 && by != '\t') || by == 0x7F)
            c = '?';
    }
    return sText;
}
