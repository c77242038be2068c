// CJsonLine: a JSON object of one line, parsed by recursive descent with a depth bound.
#include "JsonLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

// Parses one line of text as a JSON object and keeps its top-level members for lookup by name and
// kind. Parse hands the text to a CParser, whose Top reads the members and calls Value for each;
// Value and Nested call each other for inner objects and arrays, which are checked and dropped.
// The parser's methods share the cursor m_p, move it past what they accept, and return false at
// the first fault, whose text reaches the caller through sWhy. This bound on the recursion keeps
// deep nesting from running the stack out.
const int MAX_DEPTH = 32;

// Writes one to four bytes by the size of nCode. 0x20AC takes the three-byte branch and gives E2
// 82 AC. Surrogates are not checked here; String refuses or joins them first.
void AppendUtf8(std::string& sOut, uint32_t nCode)
{
    if (nCode < 0x80)
        sOut += static_cast<char>(nCode);
    else if (nCode < 0x800)
    {
        sOut += static_cast<char>(0xC0 | (nCode >> 6));
        sOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
    else if (nCode < 0x10000)
    {
        sOut += static_cast<char>(0xE0 | (nCode >> 12));
        sOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        sOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
    else
    {
        sOut += static_cast<char>(0xF0 | (nCode >> 18));
        sOut += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
        sOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        sOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

} // namespace

// Works directly on the caller's text, which must outlive the parser and needs no terminating
// null, since reads are checked against m_pEnd.
class CJsonLine::CParser
{
public:
    CParser(const char* pText, size_t nLength) : m_p(pText), m_pEnd(pText + nLength) {}

    std::string m_sWhy;

    // Keeps the first message only and returns false, so that a caller can report and leave in one
    // statement.
    bool Fail(const char* szWhy)
    {
        if (m_sWhy.empty())
            m_sWhy = szWhy;
        return false;
    }

    void SkipBlanks()
    {
        while (m_p < m_pEnd && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            m_p++;
    }
    bool AtEnd() const { return m_p >= m_pEnd; }

    bool Literal(const char* szWord)
    {
        const size_t n = strlen(szWord);
        // The length is compared first so that memcmp stays inside the text. What follows the word
        // is not looked at: "truex" passes here and fails in the caller, which wants a comma or a
        // closing bracket.
        if (static_cast<size_t>(m_pEnd - m_p) < n || memcmp(m_p, szWord, n) != 0)
            return Fail("not a JSON value");
        m_p += n;
        return true;
    }

    bool Hex4(uint32_t& nValue)
    {
        if (m_pEnd - m_p < 4)
            return Fail("a \\u escape cut short");
        nValue = 0;
        for (int i = 0; i < 4; i++)
        {
            const char c = *m_p++;
            // Each digit shifts the earlier ones up by four bits: "20ac" goes through 0x2, 0x20
            // and 0x20A to 0x20AC.
            nValue <<= 4;
            if (c >= '0' && c <= '9')
                nValue |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                nValue |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                nValue |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail("a \\u escape with a digit that is not hexadecimal");
        }
        return true;
    }

    // At the opening quote.
    bool String(std::string& sOut)
    {
        // The caller has already seen the quote. Text is appended to sOut without clearing it, so
        // callers pass an empty string.
        m_p++;
        for (;;)
        {
            if (AtEnd())
                return Fail("a string without its closing quote");
            // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be
            // negative and fail the control byte test. Such bytes are copied without checking that
            // they form valid UTF-8.
            const unsigned char c = static_cast<unsigned char>(*m_p++);
            if (c == '"')
                return true;
            if (c < 0x20)
                return Fail("a control byte inside a string");
            if (c != '\\')
            {
                sOut += static_cast<char>(c);
                continue;
            }
            if (AtEnd())
                return Fail("a string without its closing quote");
            const char e = *m_p++;
            switch (e)
            {
            case '"':
            case '\\':
            case '/':
                sOut += e;
                break;
            case 'b':
                sOut += '\b';
                break;
            case 'f':
                sOut += '\f';
                break;
            case 'n':
                sOut += '\n';
                break;
            case 'r':
                sOut += '\r';
                break;
            case 't':
                sOut += '\t';
                break;
            case 'u':
            {
                uint32_t nCode = 0;
                if (!Hex4(nCode))
                    return false;
                // A high surrogate makes a pair with the low one that must follow it.
                if (nCode >= 0xD800 && nCode <= 0xDBFF)
                {
                    uint32_t nLow = 0;
                    // The length test guards the two reads after it; a pair may be cut off by the
                    // end of the text.
                    if (m_pEnd - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return Fail("a lone surrogate in a \\u escape");
                    m_p += 2;
                    if (!Hex4(nLow))
                        return false;
                    if (nLow < 0xDC00 || nLow > 0xDFFF)
                        return Fail("a lone surrogate in a \\u escape");
                    // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
                }
                else if (nCode >= 0xDC00 && nCode <= 0xDFFF)
                    return Fail("a lone surrogate in a \\u escape");
                // An escaped code of zero adds a null byte, so a string's size can exceed what
                // strlen would report.
                AppendUtf8(sOut, nCode);
                break;
            }
            default:
                return Fail("an unknown escape in a string");
            }
        }
    }

    // A number as JSON writes it; an integer that fits 64 bits is kept as one.
    bool Number(VALUE& value)
    {
        const char* pStart = m_p;
        if (m_p < m_pEnd && *m_p == '-')
            m_p++;
        if (AtEnd() || *m_p < '0' || *m_p > '9')
            return Fail("not a JSON value");
        // A leading zero stands alone, as JSON demands: in "012" the number ends after the 0 and
        // the caller fails on the 1.
        if (*m_p == '0')
            m_p++;
        else
            while (m_p < m_pEnd && *m_p >= '0' && *m_p <= '9')
                m_p++;
        bool bInteger = true;
        if (m_p < m_pEnd && *m_p == '.')
        {
            bInteger = false;
            m_p++;
            if (AtEnd() || *m_p < '0' || *m_p > '9')
                return Fail("a number without digits after its point");
            while (m_p < m_pEnd && *m_p >= '0' && *m_p <= '9')
                m_p++;
        }
        if (m_p < m_pEnd && (*m_p == 'e' || *m_p == 'E'))
        {
            bInteger = false;
            m_p++;
            if (m_p < m_pEnd && (*m_p == '+' || *m_p == '-'))
                m_p++;
            if (AtEnd() || *m_p < '0' || *m_p > '9')
                return Fail("a number without digits in its exponent");
            while (m_p < m_pEnd && *m_p >= '0' && *m_p <= '9')
                m_p++;
        }
        // The default for fractions, exponents and integers too large for 64 bits: the line stays
        // valid, but GetInteger refuses the member.
        value.nKind = KIND_OTHER;
        // A signed 64-bit integer has at most 20 characters with its sign, so the bound excludes
        // none that fit. The copy gives strtoll the terminating null that the text may lack.
        if (bInteger && m_p - pStart < 24)
        {
            const std::string sDigits(pStart, m_p);
            // strtoll sets errno on overflow but does not reset it on success, so an old error
            // would spoil the test below. 9223372036854775808 is one too large and stays
            // KIND_OTHER.
            errno = 0;
            char* pStop = nullptr;
            const long long nValue = strtoll(sDigits.c_str(), &pStop, 10);
            if (errno == 0 && *pStop == '\0')
            {
                value.nKind = KIND_INTEGER;
                value.nInteger = nValue;
            }
        }
        return true;
    }

    // The first byte after the blanks decides the kind, which is set before the rest is checked;
    // value is therefore meaningful only when this returns true.
    bool Value(VALUE& value, int nDepth)
    {
        SkipBlanks();
        if (AtEnd())
            return Fail("a value is missing");
        switch (*m_p)
        {
        case '"':
            value.nKind = KIND_STRING;
            return String(value.sText);
        case 't':
            value.nKind = KIND_BOOL;
            value.bValue = true;
            return Literal("true");
        case 'f':
            value.nKind = KIND_BOOL;
            value.bValue = false;
            return Literal("false");
        case 'n':
            value.nKind = KIND_NULL;
            return Literal("null");
        case '{':
        case '[':
            value.nKind = KIND_OTHER;
            return Nested(nDepth + 1);
        default:
            return Number(value);
        }
    }

    // An object or array below the top level: checked, not kept.
    bool Nested(int nDepth)
    {
        // The top object is level 1, so an array directly in a member is level 2: 31 arrays inside
        // each other pass, a 32nd fails.
        if (nDepth > MAX_DEPTH)
            return Fail("nested deeper than 32 levels");
        const bool bObject = *m_p == '{';
        const char cClose = bObject ? '}' : ']';
        m_p++;
        SkipBlanks();
        // An empty object or array is accepted only here. In the loop a value must follow each
        // comma, so "[1,]" fails.
        if (!AtEnd() && *m_p == cClose)
        {
            m_p++;
            return true;
        }
        for (;;)
        {
            if (bObject)
            {
                SkipBlanks();
                // Names at this depth are dropped once read, so a repeated one goes unnoticed,
                // unlike in Top.
                std::string sKey;
                if (AtEnd() || *m_p != '"')
                    return Fail("a member without a quoted name");
                if (!String(sKey))
                    return false;
                SkipBlanks();
                if (AtEnd() || *m_p != ':')
                    return Fail("a member name without its colon");
                m_p++;
            }
            VALUE value;
            if (!Value(value, nDepth))
                return false;
            SkipBlanks();
            if (AtEnd())
                return Fail("an object or array without its end");
            if (*m_p == cClose)
            {
                m_p++;
                return true;
            }
            if (*m_p != ',')
                return Fail("values not separated by a comma");
            m_p++;
        }
    }

    bool Top(std::map<std::string, VALUE>& members)
    {
        SkipBlanks();
        if (AtEnd() || *m_p != '{')
            return Fail("not a JSON object");
        m_p++;
        SkipBlanks();
        if (!AtEnd() && *m_p == '}')
            m_p++;
        else
            for (;;)
            {
                SkipBlanks();
                std::string sKey;
                if (AtEnd() || *m_p != '"')
                    return Fail("a member without a quoted name");
                if (!String(sKey))
                    return false;
                SkipBlanks();
                if (AtEnd() || *m_p != ':')
                    return Fail("a member name without its colon");
                m_p++;
                VALUE value;
                if (!Value(value, 1))
                    return false;
                if (!members.emplace(sKey, value).second)
                    return Fail("a member given twice");
                SkipBlanks();
                if (AtEnd())
                    return Fail("an object without its end");
                if (*m_p == '}')
                {
                    m_p++;
                    break;
                }
                if (*m_p != ',')
                    return Fail("members not separated by a comma");
                m_p++;
            }
        SkipBlanks();
        if (!AtEnd())
            return Fail("text after the object");
        return true;
    }

private:
    const char* m_p;
    const char* m_pEnd;
};

int CJsonLine::Parse(const char* szText, size_t nLength, std::string& sWhy)
{
    m_members.clear();
    CParser parser(szText, nLength);
    if (!parser.Top(m_members))
    {
        // Top fills the map as it goes; without this, the members read before the fault would
        // still be found by the getters.
        m_members.clear();
        sWhy = parser.m_sWhy;
        return 0;
    }
    return 1;
}

// Lets a caller tell an absent member from one that is null, which the getters answer alike with
// 0.
CJsonLine::KIND CJsonLine::Kind(const char* szKey) const
{
    auto it = m_members.find(szKey);
    return it == m_members.end() ? KIND_MISSING : it->second.nKind;
}

// Absent and of another kind both give null. The pointer leads into m_members and ends with the
// next Parse.
const CJsonLine::VALUE* CJsonLine::Find(const char* szKey, KIND nKind) const
{
    auto it = m_members.find(szKey);
    return it == m_members.end() || it->second.nKind != nKind ? nullptr : &it->second;
}

// Like the other getters, leaves the output untouched when it returns 0, so a default set by the
// caller survives.
int CJsonLine::GetString(const char* szKey, std::string& sValue) const
{
    const VALUE* pValue = Find(szKey, KIND_STRING);
    if (pValue == nullptr)
        return 0;
    sValue = pValue->sText;
    return 1;
}

// Goes by how the number is written: 1 is an integer, while 1.0 and 1e0 are KIND_OTHER and return
// 0.
int CJsonLine::GetInteger(const char* szKey, int64_t& nValue) const
{
    const VALUE* pValue = Find(szKey, KIND_INTEGER);
    if (pValue == nullptr)
        return 0;
    nValue = pValue->nInteger;
    return 1;
}

// Takes the words true and false only; a number or a quoted "true" is of another kind and returns
// 0.
int CJsonLine::GetBool(const char* szKey, bool& bValue) const
{
    const VALUE* pValue = Find(szKey, KIND_BOOL);
    if (pValue == nullptr)
        return 0;
    bValue = pValue->bValue;
    return 1;
}
