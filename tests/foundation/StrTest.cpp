// CStr: bounds of the substring, search and access operations, comparisons,
// assignment forms and formatting, including operands that alias the string.
#include "Str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Checks CStr in two ways: tables of cases run through parameterised tests, and plain tests for
// behaviour that needs several steps on one string. A table row holds the text, the operation or
// operand and the expected result; the test body builds a fresh CStr from the row, runs the
// operation and compares. Texts are compared through the string's conversion to const char*, often
// with GetLength beside it. The plain tests carry one string through successive steps, so their
// later expectations depend on the earlier lines.
enum SUBSTRING_OP
{
    OP_LEFT,
    OP_RIGHT,
    OP_MID1,
    OP_MID2
};

struct SUBSTRING_CASE
{
    const char* szText;
    SUBSTRING_OP nOp;
    // A count of characters for OP_LEFT and OP_RIGHT, but the zero-based start for both Mid forms.
    int nIndex;
    // The count for OP_MID2; the other operations ignore it and their rows hold 0.
    int nNumber;
    const char* szExpected;
};

// A window that does not fit whole gives an empty string, not a shortened one. Mid(2, 4) of
// "abcdef" ends at 2 + 4 = 6, the length, and gives "cdef"; Mid(2, 5) would end at 7 and gives "".
const SUBSTRING_CASE g_aSubstringCases[] = {
    {"abcdef", OP_LEFT, 6, 0, "abcdef"},
    {"abcdef", OP_LEFT, 7, 0, ""},
    {"abcdef", OP_LEFT, 0, 0, ""},
    {"abcdef", OP_LEFT, -1, 0, ""},
    {"abcdef", OP_LEFT, 3, 0, "abc"},
    {"ab", OP_LEFT, 3, 0, ""}, // a ROM name too short for a family
    {"abcdef", OP_RIGHT, 6, 0, "abcdef"},
    {"abcdef", OP_RIGHT, 7, 0, ""},
    {"abcdef", OP_RIGHT, 0, 0, ""},
    {"abcdef", OP_RIGHT, -1, 0, ""},
    {"abcdef", OP_RIGHT, 2, 0, "ef"},
    {"abcdef", OP_MID2, 2, 4, "cdef"},
    {"abcdef", OP_MID2, 2, 5, ""},
    {"abcdef", OP_MID2, 1, 2, "bc"},
    {"abcdef", OP_MID2, -1, 2, ""},
    {"abcdef", OP_MID2, 2, 0, ""},
    {"abcdef", OP_MID2, 2, -1, ""},
    {"abcdef", OP_MID2, 6, 0, ""},
    {"abcdef", OP_MID2, 5, 0x7fffffff, ""}, // no overflow of index + count
    {"abcdef", OP_MID1, 6, 0, ""},
    {"abcdef", OP_MID1, 0, 0, "abcdef"},
    {"abcdef", OP_MID1, 5, 0, "f"},
    {"abcdef", OP_MID1, -1, 0, ""},
    {"", OP_MID1, 0, 0, ""},
    {"", OP_LEFT, 0, 0, ""},
};

class StrSubstring : public ::testing::TestWithParam<SUBSTRING_CASE>
{
};

TEST_P(StrSubstring, GivesWindowOrEmpty)
{
    const SUBSTRING_CASE& c = GetParam();
    const CStr sText(c.szText);
    CStr sResult;
    switch (c.nOp)
    {
    case OP_LEFT:
        sResult = sText.Left(c.nIndex);
        break;
    case OP_RIGHT:
        sResult = sText.Right(c.nIndex);
        break;
    case OP_MID1:
        sResult = sText.Mid(c.nIndex);
        break;
    case OP_MID2:
        sResult = sText.Mid(c.nIndex, c.nNumber);
        break;
    }
    EXPECT_STREQ(c.szExpected, sResult);
    // The text comparison stops at the first NUL, so a stored length that disagrees with the text
    // shows only here.
    EXPECT_EQ(static_cast<int>(strlen(c.szExpected)), sResult.GetLength());
    EXPECT_STREQ(c.szText, sText); // the source never changes
}

// With no name generator, gtest names the cases by their index in the table, so a row inserted in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, StrSubstring, ::testing::ValuesIn(g_aSubstringCases));

enum SEARCH_OP
{
    OP_FIND,
    OP_REVERSEFIND,
    OP_FINDNOCASE
};

struct SEARCH_CASE
{
    const char* szText;
    SEARCH_OP nOp;
    const char* szSubString;
    // Zero-based start of the match, or -1 when there is none.
    int nExpected;
};

// An empty or null substring matches at the near end of the search: 0 for Find, the length for
// ReverseFind. Matches may overlap: in "aaa" the last "aa" starts at 1, because 1 + 2 = 3 still
// fits the length.
const SEARCH_CASE g_aSearchCases[] = {
    {"abcb", OP_FIND, "b", 1},
    {"abcb", OP_REVERSEFIND, "b", 3},
    {"abcb", OP_FIND, "", 0},
    {"abcb", OP_REVERSEFIND, "", 4},
    {"abcb", OP_FIND, nullptr, 0},
    {"abcb", OP_REVERSEFIND, nullptr, 4},
    {"abcb", OP_FIND, "abcbx", -1},
    {"abcb", OP_REVERSEFIND, "abcbx", -1},
    {"abcb", OP_FIND, "abcb", 0},
    {"abcb", OP_REVERSEFIND, "abcb", 0},
    {"abcb", OP_FIND, "cb", 2},
    {"abcb", OP_FIND, "x", -1},
    {"abcb", OP_REVERSEFIND, "x", -1},
    {"abcb", OP_FIND, "B", -1},
    {"abcb", OP_FINDNOCASE, "B", 1},
    {"W19 Rom", OP_FINDNOCASE, "rOm", 4},
    {"aaa", OP_FIND, "aa", 0},
    {"aaa", OP_REVERSEFIND, "aa", 1},
    {"", OP_FIND, "", 0},
    {"", OP_REVERSEFIND, "", 0},
    {"", OP_FIND, "a", -1},
};

class StrSearch : public ::testing::TestWithParam<SEARCH_CASE>
{
};

TEST_P(StrSearch, GivesIndex)
{
    const SEARCH_CASE& c = GetParam();
    const CStr sText(c.szText);
    int nIndex = 0;
    switch (c.nOp)
    {
    case OP_FIND:
        nIndex = sText.Find(c.szSubString);
        break;
    case OP_REVERSEFIND:
        nIndex = sText.ReverseFind(c.szSubString);
        break;
    case OP_FINDNOCASE:
        nIndex = sText.FindNoCase(c.szSubString);
        break;
    }
    EXPECT_EQ(c.nExpected, nIndex);
    EXPECT_STREQ(c.szText, sText);
}

INSTANTIATE_TEST_SUITE_P(Table, StrSearch, ::testing::ValuesIn(g_aSearchCases));

struct COMPARE_CASE
{
    const char* szLeft;
    const char* szRight;
    int bEqual;
    // Order is case-sensitive even where bEqualNoCase is 1: "W19-1" sorts before "w19-1" because
    // 'W' is 0x57 and 'w' is 0x77.
    int bLess;
    int bGreater;
    int bEqualNoCase;
};

// A null right side acts as empty text. The "\x80" row fails if bytes are compared as signed char,
// since 0x80 would then be negative and sort before 'a'.
const COMPARE_CASE g_aCompareCases[] = {
    {"abc", "abc", 1, 0, 0, 1},     {"abc", "abd", 0, 1, 0, 0},
    {"abd", "abc", 0, 0, 1, 0},     {"abc", "ABC", 0, 0, 1, 1},
    {"ab", "abc", 0, 1, 0, 0},      {"", "", 1, 0, 0, 1},
    {"", nullptr, 1, 0, 0, 1},      {"a", nullptr, 0, 0, 1, 0},
    {"\xe4", "\xc4", 0, 0, 1, 0}, // only ASCII letters fold
    {"\x80", "a", 0, 0, 1, 0},    // byte-wise: high bytes sort last
    {"W19-1", "w19-1", 0, 1, 0, 1},
};

class StrCompare : public ::testing::TestWithParam<COMPARE_CASE>
{
};

TEST_P(StrCompare, AgreesForTextAndString)
{
    const COMPARE_CASE& c = GetParam();
    const CStr sLeft(c.szLeft);
    const CStr sRight(c.szRight);
    // Each relation is tried against raw text and against a CStr, so the two overloads cannot
    // drift apart.
    EXPECT_EQ(c.bEqual, sLeft == c.szRight);
    EXPECT_EQ(c.bEqual, sLeft == sRight);
    EXPECT_EQ(1 - c.bEqual, sLeft != c.szRight);
    EXPECT_EQ(1 - c.bEqual, sLeft != sRight);
    EXPECT_EQ(c.bLess, sLeft < c.szRight);
    EXPECT_EQ(c.bLess, sLeft < sRight);
    EXPECT_EQ(c.bGreater, sLeft > c.szRight);
    EXPECT_EQ(c.bGreater, sLeft > sRight);
    // Compare and CompareNoCase answer 1 for equal and 0 for different, unlike strcmp, where 0
    // means equal.
    EXPECT_EQ(c.bEqual, sLeft.Compare(c.szRight));
    EXPECT_EQ(c.bEqual, sLeft.Compare(sRight));
    EXPECT_EQ(c.bEqualNoCase, sLeft.CompareNoCase(c.szRight));
    EXPECT_EQ(c.bEqualNoCase, sLeft.CompareNoCase(sRight));
    EXPECT_STREQ(c.szLeft, sLeft); // CompareNoCase changes neither operand
    EXPECT_STREQ(c.szRight != nullptr ? c.szRight : "", sRight);
}

INSTANTIATE_TEST_SUITE_P(Table, StrCompare, ::testing::ValuesIn(g_aCompareCases));

struct TRIM_CASE
{
    const char* szText;
    int bLeft;
    char t;
    const char* szExpected;
};

// Trimming stops at the first other character: the tab in " \tx " shields what follows, and
// "00120" loses zeros at one end only. Trimming '\0' removes nothing.
const TRIM_CASE g_aTrimCases[] = {
    {" \tx ", 1, ' ', "\tx "}, {" \tx ", 0, ' ', " \tx"}, {"   ", 1, ' ', ""},
    {"   ", 0, ' ', ""},       {"", 1, ' ', ""},          {"", 0, ' ', ""},
    {"00120", 1, '0', "120"},  {"00120", 0, '0', "0012"}, {"abc", 1, '\0', "abc"},
    {"abc", 0, '\0', "abc"},   {"x", 0, 'y', "x"},
};

class StrTrim : public ::testing::TestWithParam<TRIM_CASE>
{
};

TEST_P(StrTrim, RemovesOnlyTheCharacter)
{
    const TRIM_CASE& c = GetParam();
    CStr sText(c.szText);
    if (c.bLeft)
        sText.TrimLeft(c.t);
    else
        sText.TrimRight(c.t);
    EXPECT_STREQ(c.szExpected, sText);
    EXPECT_EQ(static_cast<int>(strlen(c.szExpected)), sText.GetLength());
}

INSTANTIATE_TEST_SUITE_P(Table, StrTrim, ::testing::ValuesIn(g_aTrimCases));

TEST(Str, NullTextIsEmptyString)
{
    // The typed variable makes the calls below pick the const char* overloads while the value is
    // null.
    const char* szNull = nullptr;
    CStr sFromNull(szNull);
    EXPECT_EQ(0, sFromNull.GetLength());
    EXPECT_EQ(1, sFromNull.IsEmpty());
    // Even an empty string must convert to a real pointer, because callers hand the result to C
    // functions.
    ASSERT_NE(nullptr, static_cast<const char*>(sFromNull));
    EXPECT_STREQ("", sFromNull);

    CStr sText("abc");
    // The string holds text first, so an assignment that ignored null would show.
    sText = szNull;
    EXPECT_EQ(1, sText.IsEmpty());
    CStr sSum = CStr("abc") + szNull;
    EXPECT_STREQ("abc", sSum);
    sSum += szNull;
    EXPECT_STREQ("abc", sSum);
    // Through a pointer: the compiler's format check would refuse a null format.
    void (CStr::*pfnFormat)(const char*, ...) = &CStr::Format;
    (sSum.*pfnFormat)(szNull);
    EXPECT_EQ(1, sSum.IsEmpty());
}

TEST(Str, AccessOutsideTheTextGivesNulAndChangesNothing)
{
    const CStr sEmpty;
    EXPECT_EQ(0, sEmpty.GetAt(-1));
    EXPECT_EQ(0, sEmpty.GetAt(0));
    EXPECT_EQ(0, sEmpty[0]);

    CStr sText("abc");
    EXPECT_EQ('a', sText.GetAt(0));
    EXPECT_EQ('c', sText[2]);
    EXPECT_EQ(0, sText.GetAt(3));
    EXPECT_EQ(0, sText[-1]);
    // Index 3 is where the terminating NUL stands; a write there would leave the text without its
    // end.
    sText.SetAt(3, 'x');
    sText.SetAt(-1, 'x');
    EXPECT_STREQ("abc", sText);
    EXPECT_EQ(3, sText.GetLength());
    sText.SetAt(2, 'x');
    EXPECT_STREQ("abx", sText);
    // The non-const conversion gives the string's own characters, so a write through it changes
    // the string itself.
    char* pchWritable = sText;
    pchWritable[0] = 'z';
    EXPECT_STREQ("zbx", sText);
}

TEST(Str, AssignmentForms)
{
    CStr sText;
    sText = 'q';
    EXPECT_STREQ("q", sText);
    EXPECT_EQ(1, sText.GetLength());
    // A NUL character gives an empty string, not a string of length 1.
    sText = '\0';
    EXPECT_EQ(1, sText.IsEmpty());
    sText = -5;
    EXPECT_STREQ("-5", sText);
    // The number is written with six decimals, hence the length of 8 checked below.
    sText = 1.5;
    EXPECT_STREQ("1.500000", sText);
    EXPECT_EQ(8, sText.GetLength());
    sText.Empty();
    EXPECT_EQ(1, sText.IsEmpty());
    EXPECT_STREQ("", sText);
}

TEST(Str, ConcatenationLeavesOperandsAlone)
{
    CStr sLeft("abc");
    const CStr sRight("de");
    CStr sSum = sLeft + sRight;
    EXPECT_STREQ("abcde", sSum);
    EXPECT_EQ(5, sSum.GetLength());
    EXPECT_STREQ("abc", sLeft);
    EXPECT_EQ(3, sLeft.GetLength());
    EXPECT_STREQ("de", sRight);
    // The temporary sum lives to the end of the full expression, so its text is still valid while
    // it is compared.
    EXPECT_STREQ("abcxy", sLeft + "xy");
    EXPECT_STREQ("abc", sLeft + CStr());
    EXPECT_STREQ("dabc", CStr("d") + sLeft);

    // Appending a NUL must not count towards the length, or later appends would land behind it and
    // be invisible.
    sLeft += '\0';
    EXPECT_STREQ("abc", sLeft);
    EXPECT_EQ(3, sLeft.GetLength());
    sLeft += 'd';
    sLeft += "e";
    sLeft += sRight;
    EXPECT_STREQ("abcdede", sLeft);
    EXPECT_EQ(7, sLeft.GetLength());
}

TEST(Str, AliasedOperandsActAsDistinctOnes)
{
    CStr sText("abc");
    const CStr& sSame = sText;
    sText = sSame;
    EXPECT_STREQ("abc", sText);
    // The source is the string's own text, so it must not be released or overwritten before it has
    // been copied.
    sText = static_cast<const char*>(sText);
    EXPECT_STREQ("abc", sText);
    sText = static_cast<const char*>(sText) + 1; // a tail of its own text
    EXPECT_STREQ("bc", sText);
    // The length doubles with each self-append, here from 2 to 4 and below from 4 to 8; the source
    // must be read at its old length.
    sText += sText;
    EXPECT_STREQ("bcbc", sText);
    EXPECT_EQ(4, sText.GetLength());
    sText += static_cast<const char*>(sText);
    EXPECT_STREQ("bcbcbcbc", sText);
    // Both arguments point into the text being replaced, so the result of 8 + 1 + 8 characters has
    // to be complete before the old text goes.
    sText.Format("%s-%s", static_cast<const char*>(sText), static_cast<const char*>(sText));
    EXPECT_STREQ("bcbcbcbc-bcbcbcbc", sText);
}

TEST(Str, FormatGrowsPastEachStep)
{
    // Results just below, at and above the 1024-byte steps of the working array.
    const int anLengths[] = {0, 1, 1023, 1024, 1025, 2047, 2048, 5000};
    for (int nLength : anLengths)
    {
        const std::string sExpected(static_cast<size_t>(nLength), 'x');
        // Old text makes the zero-length result meaningful: Format must clear it.
        CStr sText("old");
        sText.Format("%s", sExpected.c_str());
        EXPECT_STREQ(sExpected.c_str(), sText) << nLength;
        EXPECT_EQ(nLength, sText.GetLength());
    }

    // A long argument taken from the string itself survives the growth.
    CStr sText;
    sText.Format("%s", std::string(1500, 'y').c_str());
    // The result is 1 + 1500 + 1 characters, so the last 'y' is at index 1500 and the '>' at 1501.
    sText.Format("<%s>", static_cast<const char*>(sText));
    EXPECT_EQ(1502, sText.GetLength());
    EXPECT_EQ('<', sText[0]);
    EXPECT_EQ('y', sText[1500]);
    EXPECT_EQ('>', sText[1501]);

    sText.Format("%d/%02d/%s", 7, 4, "2003");
    EXPECT_STREQ("7/04/2003", sText);
}

TEST(Str, CaseChangesOnlyAsciiLetters)
{
    // The two high bytes differ by 0x20, just as 'a' and 'A' do, so a conversion that flipped that
    // bit without checking for a letter would change them.
    CStr sText("aZ9_\xe4\xc4");
    sText.MakeUpper();
    EXPECT_STREQ("AZ9_\xe4\xc4", sText);
    sText.MakeLower();
    EXPECT_STREQ("az9_\xe4\xc4", sText);
    CStr sEmpty;
    sEmpty.MakeUpper();
    EXPECT_EQ(1, sEmpty.IsEmpty());
}

TEST(Str, AllocBufferIsUnattached)
{
    CStr sText("abc");
    char* pchBuffer = sText.AllocBuffer(4);
    ASSERT_NE(nullptr, pchBuffer);
    // This compares addresses, not text: the buffer must be separate from the string's own
    // storage.
    EXPECT_NE(static_cast<const char*>(sText), pchBuffer);
    // Four bytes are the three letters and their NUL, which fill the requested size exactly.
    memcpy(pchBuffer, "xyz", 4);
    EXPECT_STREQ("abc", sText);
    // The caller owns the buffer and releases it with delete[].
    delete[] pchBuffer;
}

} // namespace
