/*
 * Implements an owned, nul-terminated string whose new texts all pass through AssignText, which
 * keeps the buffer and the stored length in step. Operations that build a longer or shorter text
 * make it in a separate array first and then assign it, while case changes and SetAt work in
 * place. Searches and trims are built on Mid and Left, so they rely on the range checks there.
 * Overloads taking a CStr mostly forward to the ones taking a plain text.
 */
#include "Str.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// A null text counts as the empty text.
const char* TextOrEmpty(const char* szString)
{
    return szString != nullptr ? szString : "";
}

// Upper case of the C locale: only the ASCII letters change.
char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

CStr::CStr(const char* szString)
    : m_pchData(nullptr), m_pWideString(nullptr), m_pAnsiString(nullptr), m_nLength(0)
{
    // The members start as null because AssignText frees the old buffers, and delete[] on null
    // does nothing.
    AssignText(TextOrEmpty(szString));
}

CStr::CStr(const CStr& sString)
    : m_pchData(nullptr), m_pWideString(nullptr), m_pAnsiString(nullptr), m_nLength(0)
{
    AssignText(sString.m_pchData);
}

CStr::~CStr()
{
    FreeBuffer();
}

char* CStr::AllocBuffer(unsigned long nSize)
{
    return new char[nSize];
}

void CStr::FreeBuffer()
{
    delete[] m_pchData;
    m_pchData = nullptr;
    delete[] m_pWideString;
    m_pWideString = nullptr;
    delete[] m_pAnsiString;
    m_pAnsiString = nullptr;
}

void CStr::AssignText(const char* szText)
{
    // Copy first: szText may point into the buffer about to be released.
    size_t nLength = strlen(szText);
    // If this allocation throws, the old text and length are still intact.
    char* pchNew = AllocBuffer(nLength + 1);
    memcpy(pchNew, szText, nLength + 1);
    FreeBuffer();
    m_pchData = pchNew;
    m_nLength = static_cast<int>(nLength);
}

CStr& CStr::operator=(const char* szString)
{
    AssignText(TextOrEmpty(szString));
    return *this;
}

CStr& CStr::operator=(const CStr& sString)
{
    // Spares a needless copy; AssignText would cope with its own text anyway.
    if (&sString != this)
        AssignText(sString.m_pchData);
    return *this;
}

CStr& CStr::operator=(char c)
{
    char achText[2] = {c, '\0'};
    AssignText(achText);
    return *this;
}

CStr& CStr::operator=(int nValue)
{
    Format("%d", nValue);
    return *this;
}

CStr& CStr::operator=(double dbValue)
{
    Format("%f", dbValue);
    return *this;
}

void CStr::Empty()
{
    AssignText("");
}

char CStr::GetAt(int nIndex) const
{
    if (m_nLength == 0 || nIndex < 0 || nIndex > m_nLength - 1)
        return 0;
    return m_pchData[nIndex];
}

void CStr::SetAt(int nIndex, char t)
{
    if (nIndex >= 0 && nIndex <= m_nLength - 1)
        m_pchData[nIndex] = t;
}

CStr CStr::operator+(const char* szString) const
{
    const char* szTail = TextOrEmpty(szString);
    size_t nTail = strlen(szTail);
    char* pchWork = new char[static_cast<size_t>(m_nLength) + nTail + 1];
    memcpy(pchWork, m_pchData, static_cast<size_t>(m_nLength));
    // The extra byte brings the tail's nul along: "ab" + "cde" allocates 6 bytes and copies 2,
    // then 4.
    memcpy(pchWork + m_nLength, szTail, nTail + 1);
    CStr sResult(pchWork);
    delete[] pchWork;
    return sResult;
}

CStr CStr::operator+(const CStr& sString) const
{
    return operator+(sString.m_pchData);
}

CStr& CStr::operator+=(const char* szString)
{
    CStr sResult = operator+(szString);
    AssignText(sResult.m_pchData);
    return *this;
}

CStr& CStr::operator+=(const CStr& sString)
{
    // operator+ copies before anything is released, so s += s doubles s.
    return operator+=(sString.m_pchData);
}

CStr& CStr::operator+=(char c)
{
    // Appending a nul would leave the visible text as it was, so the copy is skipped.
    if (c == '\0')
        return *this;
    char* pchWork = new char[static_cast<size_t>(m_nLength) + 2];
    memcpy(pchWork, m_pchData, static_cast<size_t>(m_nLength));
    pchWork[m_nLength] = c;
    pchWork[m_nLength + 1] = '\0';
    AssignText(pchWork);
    delete[] pchWork;
    return *this;
}

int CStr::operator==(const char* szString) const
{
    return strcmp(m_pchData, TextOrEmpty(szString)) == 0 ? 1 : 0;
}

int CStr::operator==(const CStr& sString) const
{
    return operator==(sString.m_pchData);
}

int CStr::operator!=(const char* szString) const
{
    return operator==(szString) ? 0 : 1;
}

int CStr::operator!=(const CStr& sString) const
{
    return operator!=(sString.m_pchData);
}

int CStr::operator<(const char* szString) const
{
    // strcmp orders by unsigned byte value, not by number or locale: "10" is less than "9", and
    // "Z" is less than "a".
    return strcmp(m_pchData, TextOrEmpty(szString)) < 0 ? 1 : 0;
}

int CStr::operator<(const CStr& sString) const
{
    return operator<(sString.m_pchData);
}

int CStr::operator>(const char* szString) const
{
    return strcmp(m_pchData, TextOrEmpty(szString)) > 0 ? 1 : 0;
}

int CStr::operator>(const CStr& sString) const
{
    return operator>(sString.m_pchData);
}

int CStr::Compare(const char* szString) const
{
    // Gives 1 for equal texts, the reverse of strcmp's 0, so callers must not test the result as
    // they would strcmp's.
    return operator==(szString);
}

int CStr::Compare(const CStr& sString) const
{
    return operator==(sString.m_pchData);
}

int CStr::CompareNoCase(const char* szString) const
{
    // Works on copies because MakeUpper changes its object in place; a null text becomes an empty
    // copy.
    CStr sLeft(*this);
    CStr sRight(szString);
    sLeft.MakeUpper();
    sRight.MakeUpper();
    return sLeft == sRight;
}

int CStr::CompareNoCase(const CStr& sString) const
{
    return CompareNoCase(sString.m_pchData);
}

void CStr::MakeUpper()
{
    for (int i = 0; i < m_nLength; i++)
        m_pchData[i] = AsciiUpper(m_pchData[i]);
}

void CStr::MakeLower()
{
    for (int i = 0; i < m_nLength; i++)
        m_pchData[i] = AsciiLower(m_pchData[i]);
}

CStr CStr::Left(int nIndex) const
{
    // A count equal to the length passes and gives the whole text; a larger one is not cut down to
    // fit.
    if (nIndex <= 0 || nIndex > m_nLength)
        return CStr();
    char* pchWork = new char[static_cast<size_t>(nIndex) + 1];
    for (int i = 0; i < nIndex; i++)
        pchWork[i] = GetAt(i);
    pchWork[nIndex] = '\0';
    CStr sResult(pchWork);
    delete[] pchWork;
    return sResult;
}

CStr CStr::Right(int nIndex) const
{
    if (nIndex <= 0 || nIndex > m_nLength)
        return CStr();
    // The tail already ends in the text's own nul, so no working array is needed: Right(4) of
    // "firmware" copies from offset 4, giving "ware".
    return CStr(m_pchData + (m_nLength - nIndex));
}

CStr CStr::Mid(int nIndex, int nNumber) const
{
    // The window must lie wholly inside the text; it is never shortened.
    if (nIndex < 0 || nIndex > m_nLength - 1 || nNumber <= 0 || nNumber > m_nLength - nIndex)
        return CStr();
    CStr sTail(m_pchData + nIndex);
    return sTail.Left(nNumber);
}

CStr CStr::Mid(int nIndex) const
{
    if (nIndex < 0 || nIndex >= m_nLength)
        return CStr();
    return Mid(nIndex, m_nLength - nIndex);
}

void CStr::TrimLeft(char t)
{
    // The nul character is never part of the text, so trimming it removes nothing.
    if (m_nLength == 0 || t == '\0')
        return;
    CStr sCopy(*this);
    // Each pass drops one character, so "xxab" trimmed of 'x' goes to "xab", then "ab". For a text
    // of nothing but t, Mid(1) of the last character is empty, which ends the loop.
    while (!sCopy.IsEmpty() && sCopy.GetAt(0) == t)
        sCopy = sCopy.Mid(1);
    *this = sCopy;
}

void CStr::TrimRight(char t)
{
    if (m_nLength == 0 || t == '\0')
        return;
    CStr sCopy(*this);
    // Left(0) gives the empty string, so a text made up only of t ends empty here as well.
    while (!sCopy.IsEmpty() && sCopy.GetAt(sCopy.GetLength() - 1) == t)
        sCopy = sCopy.Left(sCopy.GetLength() - 1);
    *this = sCopy;
}

int CStr::Find(const char* szSubString) const
{
    const char* szFind = TextOrEmpty(szSubString);
    size_t nFind = strlen(szFind);
    // Returning early keeps the loop bound below from going negative.
    if (nFind > static_cast<size_t>(m_nLength))
        return -1;
    int k = static_cast<int>(nFind);
    // The last start that leaves room for k characters is included: "bc" in "abcabc" tries 0 to 4
    // at most and is found at 1. An empty search text matches at 0, even in an empty string,
    // because Mid(0, 0) is empty too.
    for (int i = 0; i <= m_nLength - k; i++)
    {
        if (Mid(i, k) == szFind)
            return i;
    }
    return -1;
}

int CStr::FindNoCase(const char* szSubString) const
{
    CStr sText(*this);
    CStr sFind(szSubString);
    sText.MakeUpper();
    sFind.MakeUpper();
    // The position also holds for the original text, since changing case never alters the length.
    return sText.Find(sFind);
}

int CStr::ReverseFind(const char* szSubString) const
{
    const char* szFind = TextOrEmpty(szSubString);
    size_t nFind = strlen(szFind);
    if (nFind > static_cast<size_t>(m_nLength))
        return -1;
    int k = static_cast<int>(nFind);
    // Starts at the last possible place and moves down, so "bc" in "abcabc" is found at 4. An
    // empty search text gives the length of the string.
    for (int i = m_nLength - k; i >= 0; i--)
    {
        if (Mid(i, k) == szFind)
            return i;
    }
    return -1;
}

void CStr::Format(const char* szFormat, ...)
{
    if (szFormat == nullptr)
    {
        Empty();
        return;
    }
    // The working array grows in steps of 1024 bytes until the text fits. The
    // old text stays in place until then: the arguments may point into it.
    size_t nSize = 1024;
    char* pchWork = nullptr;
    for (;;)
    {
        pchWork = new char[nSize];
        va_list args;
        // The argument list is started afresh on each pass, because vsnprintf uses it up.
        va_start(args, szFormat);
        int nWritten = vsnprintf(pchWork, nSize, szFormat, args);
        va_end(args);
        if (nWritten < 0)
        {
            // A conversion the C library cannot express: no text.
            pchWork[0] = '\0';
            break;
        }
        // vsnprintf returns the full length without the nul, so a result equal to nSize was cut
        // short. A text of 1500 characters fails at 1024 bytes and fits at 2048.
        if (static_cast<size_t>(nWritten) < nSize)
            break;
        delete[] pchWork;
        nSize += 1024;
    }
    AssignText(pchWork);
    delete[] pchWork;
}
