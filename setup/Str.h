// CStr: the text type of the setup program. Every object owns an exact-size,
// nul-terminated copy of its text (length + 1 bytes, no spare capacity); nothing
// is shared or copied lazily. No operation fails: an out-of-range request gives
// a neutral result (the empty string, the character 0 or the index -1).
#ifndef DVK_STR_H
#define DVK_STR_H

class CStr
{
public:
    // A null text (the default) gives the empty string.
    CStr(const char* szString = nullptr);
    CStr(const CStr& sString);
    ~CStr();

    // Assignment. A null text gives the empty string; assigning the string to
    // itself or its own text leaves it unchanged.
    CStr& operator=(const char* szString);
    CStr& operator=(const CStr& sString);
    CStr& operator=(char c);         // the nul character gives the empty string
    CStr& operator=(int nValue);     // "%d"
    CStr& operator=(double dbValue); // "%f"
    void Empty();

    // Access. GetAt and operator[] return 0 outside 0 .. length-1; SetAt ignores
    // such an index and must not be given the nul character.
    int GetLength() const { return m_nLength; }
    int IsEmpty() const { return m_nLength == 0 ? 1 : 0; }
    char GetAt(int nIndex) const;
    char operator[](int nIndex) const { return GetAt(nIndex); }
    void SetAt(int nIndex, char t);
    // Views of the text, valid until the string next changes. The writable view
    // allows changing characters in place, never the length.
    operator const char*() const { return m_pchData; }
    operator char*() { return m_pchData; }

    // Concatenation. Neither operand changes; a null text appends nothing.
    CStr operator+(const char* szString) const;
    CStr operator+(const CStr& sString) const;
    // Adding a character or a number to a string would be pointer arithmetic
    // through the text view; it is refused at compile time.
    CStr operator+(char c) const = delete;
    CStr operator+(int n) const = delete;
    CStr& operator+=(const char* szString);
    CStr& operator+=(const CStr& sString);
    CStr& operator+=(char c); // the nul character appends nothing

    // Comparisons, byte-wise as strcmp, case-sensitive; 1 or 0. A null text
    // compares as the empty text. Compare is an equality test; CompareNoCase
    // compares ASCII upper-case copies.
    int operator==(const char* szString) const;
    int operator==(const CStr& sString) const;
    int operator!=(const char* szString) const;
    int operator!=(const CStr& sString) const;
    int operator<(const char* szString) const;
    int operator<(const CStr& sString) const;
    int operator>(const char* szString) const;
    int operator>(const CStr& sString) const;
    int Compare(const char* szString) const;
    int Compare(const CStr& sString) const;
    int CompareNoCase(const char* szString) const;
    int CompareNoCase(const CStr& sString) const;

    // Case changes in place; only the ASCII letters change (the C locale).
    void MakeUpper();
    void MakeLower();

    // Substrings. Left and Right give the empty string for a count <= 0 or
    // beyond the length. Mid gives the empty string unless the whole window lies
    // inside the text.
    CStr Left(int nIndex) const;
    CStr Right(int nIndex) const;
    CStr Mid(int nIndex, int nNumber) const;
    CStr Mid(int nIndex) const;

    // Remove every leading or trailing occurrence of the one character t.
    void TrimLeft(char t);
    void TrimRight(char t);

    // Searches for a text; -1 when absent. A null text searches as the empty one.
    int Find(const char* szSubString) const;
    int FindNoCase(const char* szSubString) const;
    int ReverseFind(const char* szSubString) const;

    // printf-style formatting into the string. The arguments may point into the
    // string's own text; a null format gives the empty string.
    void Format(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

    // A new, unattached character array of nSize bytes, owned by the caller and
    // released with delete[]. For a text, pass its length + 1.
    char* AllocBuffer(unsigned long nSize);

private:
    // Releases the text and the two conversion buffers (each only if set) and
    // nulls them; the caller stores a new text right afterwards.
    void FreeBuffer();
    // Replaces the text by an exact-size copy of szText (which may point into
    // the current text).
    void AssignText(const char* szText);

    char* m_pchData;        // owned text; never null after construction
    wchar_t* m_pWideString; // wide-character conversion buffer; never filled here
    char* m_pAnsiString;    // narrow-character conversion buffer; never filled here
    int m_nLength;          // characters before the nul
};

#endif
