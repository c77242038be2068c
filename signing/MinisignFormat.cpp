// Lines and base64 of minisign's key and signature files (layout in MinisignFormat.h).
#include "MinisignFormat.h"

#include <sodium.h>
#include <stdio.h>
#include <string.h>

// Cuts a borrowed text into lines and turns its base64 lines into a fixed number of bytes.
// NextPrefixedLine and NextBase64Line both go through NextLine, which alone moves the offset and
// the line number, so calls must follow the order of the lines, with CheckEnd last. The text is
// not copied and must outlive the reader; a null pointer counts as an empty text. A failed read
// returns 0 with the reason, and the line's number, in sWhy.
CMinisignReader::CMinisignReader(const char* pData, size_t nLength)
    : m_pData(pData), m_nLength(pData != nullptr ? nLength : 0), m_nOffset(0), m_nLine(1)
{
}

int CMinisignReader::NextLine(std::string& sLine, size_t nMaxLength, std::string& sWhy)
{
    const std::string sWhere = "line " + std::to_string(m_nLine) + ": ";
    if (m_nOffset >= m_nLength)
    {
        sWhy = sWhere + "missing";
        return 0;
    }
    const char* pStart = m_pData + m_nOffset;
    const size_t nLeft = m_nLength - m_nOffset;
    const char* pFeed = static_cast<const char*>(memchr(pStart, '\n', nLeft));
    size_t nLine = pFeed != nullptr ? size_t(pFeed - pStart) : nLeft;
    // The offset passes the line feed before the line is checked, so a refused line is consumed
    // too. For "ab\r\n" it moves by 4, and the line then shrinks from 3 bytes to 2.
    m_nOffset += pFeed != nullptr ? nLine + 1 : nLine;
    m_nLine++;
    if (pFeed != nullptr && nLine > 0 && pStart[nLine - 1] == '\r')
        nLine--;
    if (nLine > nMaxLength)
    {
        sWhy = sWhere + "longer than " + std::to_string(nMaxLength) + " bytes";
        return 0;
    }
    // Only a carriage return right before a line feed was dropped above; one that ends a last line
    // without a feed is refused here.
    if (memchr(pStart, '\0', nLine) != nullptr || memchr(pStart, '\r', nLine) != nullptr)
    {
        sWhy = sWhere + "holds a NUL or a carriage return";
        return 0;
    }
    sLine.assign(pStart, nLine);
    return 1;
}

int CMinisignReader::NextPrefixedLine(const char* szPrefix, size_t nMaxText, std::string& sText,
                                      std::string& sWhy)
{
    // Taken before NextLine advances the counter, so that the message names the line just read.
    const int nLine = m_nLine;
    const size_t nPrefix = strlen(szPrefix);
    std::string sLine;
    if (!NextLine(sLine, nPrefix + nMaxText, sWhy))
        return 0;
    if (sLine.compare(0, nPrefix, szPrefix) != 0)
    {
        sWhy = "line " + std::to_string(nLine) + ": does not begin with '" + szPrefix + "'";
        return 0;
    }
    sText = sLine.substr(nPrefix);
    return 1;
}

int CMinisignReader::NextBase64Line(unsigned char* pOut, size_t nSize, std::string& sWhy)
{
    const int nLine = m_nLine;
    std::string sLine;
    // The limit is the padded base64 length: 42 bytes give 4 * 14 = 56 characters, 74 bytes give
    // 100.
    if (!NextLine(sLine, 4 * ((nSize + 2) / 3), sWhy))
        return 0;
    if (!DecodeBase64(sLine, pOut, nSize))
    {
        sWhy = "line " + std::to_string(nLine) + ": not the base64 text of " +
               std::to_string(nSize) + " bytes";
        return 0;
    }
    return 1;
}

int CMinisignReader::CheckEnd(std::string& sWhy) const
{
    if (m_nOffset < m_nLength)
    {
        sWhy = "line " + std::to_string(m_nLine) + ": more text after the last line";
        return 0;
    }
    return 1;
}

int CMinisignReader::DecodeBase64(const std::string& sText, unsigned char* pOut, size_t nSize)
{
    // The one text of that length: padded, and (libsodium checks it) no stray bits in the
    // last character.
    if (sText.size() != 4 * ((nSize + 2) / 3))
        return 0;
    size_t nDecoded = 0;
    if (sodium_base642bin(pOut, nSize, sText.data(), sText.size(), nullptr, &nDecoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return 0;
    // The text's length alone does not settle the size: 56 characters with padding can also hold
    // 40 or 41 bytes.
    return nDecoded == nSize ? 1 : 0;
}

std::string CMinisignReader::KeyIdText(const unsigned char* pKeyId)
{
    unsigned long long ullId = 0;
    // Starts at the last byte, the most significant one: 01 02 followed by six zero bytes becomes
    // 0x201, printed as "201".
    for (int i = MINISIGN_KEY_ID_SIZE - 1; i >= 0; i--)
        ullId = (ullId << 8) | pKeyId[i];
    char szText[2 * MINISIGN_KEY_ID_SIZE + 1];
    snprintf(szText, sizeof(szText), "%llX", ullId);
    return szText;
}
