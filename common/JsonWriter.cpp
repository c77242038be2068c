/*
 * Builds the document by appending to one string, with a stack that holds one flag per open object
 * or array. Keys and values alike pass through BeforeValue, which settles comma, line break and
 * indentation; a key then sets m_bAfterKey, so that its value stays on the same line. An End call
 * needs an open level, since it reads and pops the top of the stack.
 */
#include "JsonWriter.h"

#include <cstdio>

namespace
{

// Length of the UTF-8 sequence at p (of nLeft bytes), 0 when it is not valid.
size_t Utf8Length(const unsigned char* p, size_t nLeft)
{
    size_t nLength = 0;
    uint32_t nCode = 0;
    // The lead bytes 0xC0 and 0xC1 could begin only overlong forms, and those from 0xF5 on only
    // codes past U+10FFFF, so they fall through to the final else.
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
    {
        nLength = 2;
        nCode = p[0] & 0x1Fu;
    }
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
    {
        nLength = 3;
        nCode = p[0] & 0x0Fu;
    }
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
    {
        nLength = 4;
        nCode = p[0] & 0x07u;
    }
    else
        return 0;
    // Tested before the loop, which would otherwise read past the end of a text cut off inside a
    // sequence.
    if (nLength > nLeft)
        return 0;
    for (size_t i = 1; i < nLength; i++)
    {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        nCode = (nCode << 6) | (p[i] & 0x3Fu);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((nLength == 3 && nCode < 0x800) || (nLength == 4 && nCode < 0x10000) ||
        (nCode >= 0xD800 && nCode <= 0xDFFF) || nCode > 0x10FFFF)
        return 0;
    return nLength;
}

} // namespace

CJsonWriter::CJsonWriter() : m_bAfterKey(false) {}

void CJsonWriter::NewLine()
{
    m_sText += '\n';
    // The indentation follows the depth of the stack, so a level must be pushed or popped before
    // the line break that belongs to it.
    m_sText.append(2 * m_first.size(), ' ');
}

void CJsonWriter::BeforeValue()
{
    // Key has already written the comma and line break for this member, so its value only uses up
    // the flag.
    if (m_bAfterKey)
    {
        m_bAfterKey = false;
        return;
    }
    if (m_first.empty())
        return;
    if (!m_first.back())
        m_sText += ',';
    m_first.back() = false;
    NewLine();
}

void CJsonWriter::BeginObject()
{
    BeforeValue();
    m_sText += '{';
    m_first.push_back(true);
}

void CJsonWriter::EndObject()
{
    // The flag is read before the pop destroys it, and the pop comes before NewLine so that the
    // closing brace lines up with the line that opened it. An empty object stays "{}".
    bool bEmpty = m_first.back();
    m_first.pop_back();
    if (!bEmpty)
        NewLine();
    m_sText += '}';
    if (m_first.empty())
        m_sText += '\n';
}

void CJsonWriter::BeginArray()
{
    BeforeValue();
    m_sText += '[';
    m_first.push_back(true);
}

void CJsonWriter::EndArray()
{
    bool bEmpty = m_first.back();
    m_first.pop_back();
    if (!bEmpty)
        NewLine();
    m_sText += ']';
    if (m_first.empty())
        m_sText += '\n';
}

void CJsonWriter::Key(const char* szKey)
{
    BeforeValue();
    Quote(szKey);
    m_sText += ": ";
    // Set only after BeforeValue has run for the key itself, which would otherwise use the flag
    // up.
    m_bAfterKey = true;
}

void CJsonWriter::Quote(const std::string& sText)
{
    m_sText += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sText.data());
    const size_t nSize = sText.size();
    for (size_t i = 0; i < nSize;)
    {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\')
        {
            m_sText += '\\';
            m_sText += static_cast<char>(c);
        }
        else if (c == '\n')
            m_sText += "\\n";
        else if (c == '\t')
            m_sText += "\\t";
        else if (c == '\r')
            m_sText += "\\r";
        else if (c < 0x20 || c == 0x7F)
        {
            char szEscape[8];
            snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
            m_sText += szEscape;
        }
        else if (c >= 0x80)
        {
            size_t nLength = Utf8Length(p + i, nSize - i);
            if (nLength == 0)
            {
                m_sText += "\\ufffd";
                i++;
                continue;
            }
            m_sText.append(sText, i, nLength);
            i += nLength;
            continue;
        }
        else
            m_sText += static_cast<char>(c);
        i++;
    }
    m_sText += '"';
}

void CJsonWriter::String(const std::string& sText)
{
    BeforeValue();
    Quote(sText);
}

void CJsonWriter::Number(int64_t nValue)
{
    BeforeValue();
    m_sText += std::to_string(nValue);
}

void CJsonWriter::Bool(bool bValue)
{
    BeforeValue();
    m_sText += bValue ? "true" : "false";
}

void CJsonWriter::Null()
{
    BeforeValue();
    m_sText += "null";
}

void CJsonWriter::Member(const char* szKey, const std::string& sText)
{
    Key(szKey);
    String(sText);
}

void CJsonWriter::Member(const char* szKey, const char* szText)
{
    Key(szKey);
    // Tested here because a std::string must not be built from a null pointer.
    if (szText == nullptr)
        Null();
    else
        String(szText);
}

void CJsonWriter::Member(const char* szKey, int64_t nValue)
{
    Key(szKey);
    Number(nValue);
}

void CJsonWriter::Member(const char* szKey, bool bValue)
{
    Key(szKey);
    Bool(bValue);
}
