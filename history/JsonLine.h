// CJsonLine: one line of a JSON Lines file read back as a flat object. The line must be
// exactly one JSON object (RFC 8259) with blanks around it at most; its top-level members
// that are strings, integers, true, false or null are kept by name, members of any other
// kind (fractions, objects, arrays) are checked and then only marked as present. Anything
// else (a second value, a key given twice, a control byte in a string, nesting deeper than
// 32 levels) refuses the whole line.
#ifndef DVK_JSONLINE_H
#define DVK_JSONLINE_H

#include <cstdint>
#include <map>
#include <string>

class CJsonLine
{
public:
    enum KIND
    {
        KIND_MISSING,
        KIND_NULL,
        KIND_BOOL,
        KIND_INTEGER,
        KIND_STRING,
        KIND_OTHER, // a fraction, an integer out of range, an object or an array
    };

    // Parses szText of nLength bytes; 1 when it is one object, else 0 with sWhy (the object
    // is then empty).
    int Parse(const char* szText, size_t nLength, std::string& sWhy);

    KIND Kind(const char* szKey) const;
    // The member's value when it is of that kind; 0 (and the value untouched) otherwise.
    int GetString(const char* szKey, std::string& sValue) const;
    int GetInteger(const char* szKey, int64_t& nValue) const;
    int GetBool(const char* szKey, bool& bValue) const;

private:
    struct VALUE
    {
        KIND nKind = KIND_MISSING;
        std::string sText;
        int64_t nInteger = 0;
        bool bValue = false;
    };
    class CParser;

    // The member szKey when it is of kind nKind, else null.
    const VALUE* Find(const char* szKey, KIND nKind) const;

    std::map<std::string, VALUE> m_members;
};

#endif
