// CJsonWriter: writes one JSON document into a string, indented by two blanks
// per level. The caller opens and closes objects and arrays in order; inside
// an object every value is preceded by Key. Texts are escaped as JSON wants
// (quotes, backslashes, control bytes); bytes of 0x80 and above that are not
// valid UTF-8 are written as U+FFFD, so the document always parses.
#ifndef DVK_JSONWRITER_H
#define DVK_JSONWRITER_H

#include <cstdint>
#include <string>
#include <vector>

class CJsonWriter
{
public:
    CJsonWriter();

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(const char* szKey);

    void String(const std::string& sText);
    void Number(int64_t nValue);
    void Bool(bool bValue);
    void Null();

    // Key and value in one call.
    void Member(const char* szKey, const std::string& sText);
    void Member(const char* szKey, const char* szText); // null: JSON null
    // An empty text as JSON null: a fact that is not known.
    void MemberOrNull(const char* szKey, const std::string& sText)
    {
        Member(szKey, sText.empty() ? nullptr : sText.c_str());
    }
    void Member(const char* szKey, int64_t nValue);
    void Member(const char* szKey, int nValue) { Member(szKey, static_cast<int64_t>(nValue)); }
    void Member(const char* szKey, uint32_t nValue) { Member(szKey, static_cast<int64_t>(nValue)); }
    void Member(const char* szKey, bool bValue);

    // The document, ending in a line break once the outermost value is closed.
    const std::string& Text() const { return m_sText; }

private:
    void BeforeValue();
    void NewLine();
    void Quote(const std::string& sText);

    std::string m_sText;
    std::vector<bool> m_first; // per open level: no member or element written yet
    bool m_bAfterKey;
};

#endif
