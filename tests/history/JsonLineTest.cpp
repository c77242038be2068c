// The history's line parser: every line either gives its members as written or is refused
// whole with a reason; nothing in a line makes it crash, overread or loop.
#include <gtest/gtest.h>

#include <string>

#include "JsonLine.h"
#include "TestCaseName.h"

namespace
{

// One row: a line and what the parser must make of it. When nParsed is 0 the test stops after the
// refusal, so the key, kind and value of such a row are not looked at.
struct LINE_CASE
{
    const char* szWhat;
    std::string sLine;
    int nParsed;
    const char* szKey; // a member to look at, or null
    CJsonLine::KIND nKind;
    std::string sValue; // its text (strings), or its integer in decimal
};

// Forty arrays inside the row's object make 41 levels, which must be refused; the row with thirty
// arrays makes 31 and must pass. The table leaves open where between the two the limit lies.
const std::string kDeep = std::string(40, '[') + std::string(40, ']');

// Raw literals hand the backslashes to the parser, while ordinary ones put the bytes themselves in
// the line. A number that is valid JSON but no 64-bit integer is kept as KIND_OTHER, so
// 9223372036854775808 does not cost the whole line. The pair d83d de00 is 0x10000 + 0x3d * 0x400 +
// 0x200 = 0x1f600, in UTF-8 f0 9f 98 80. The nul row gives its length, 9, because a string built
// from the literal alone would end at the nul.
const LINE_CASE kLineCases[] = {
    {"a string", R"({"id": "ab12"})", 1, "id", CJsonLine::KIND_STRING, "ab12"},
    {"blanks around and inside", " \t{ \"a\" :\t1 , \"b\":2 }\r", 1, "b", CJsonLine::KIND_INTEGER,
     "2"},
    {"a negative integer", R"({"n": -42})", 1, "n", CJsonLine::KIND_INTEGER, "-42"},
    {"the largest integer", R"({"n": 9223372036854775807})", 1, "n", CJsonLine::KIND_INTEGER,
     "9223372036854775807"},
    {"an integer past 64 bits", R"({"n": 9223372036854775808})", 1, "n", CJsonLine::KIND_OTHER, ""},
    {"a fraction", R"({"n": 1.5})", 1, "n", CJsonLine::KIND_OTHER, ""},
    {"an exponent", R"({"n": 1e3})", 1, "n", CJsonLine::KIND_OTHER, ""},
    {"true", R"({"v": true})", 1, "v", CJsonLine::KIND_BOOL, "1"},
    {"null", R"({"v": null})", 1, "v", CJsonLine::KIND_NULL, ""},
    {"a missing member", R"({"v": null})", 1, "w", CJsonLine::KIND_MISSING, ""},
    {"escapes", R"({"s": "a\"b\\c\/d\n\t"})", 1, "s", CJsonLine::KIND_STRING, "a\"b\\c/d\n\t"},
    {"a BMP escape", R"({"s": "caf\u00e9 \u20ac"})", 1, "s", CJsonLine::KIND_STRING,
     "caf\xc3\xa9 \xe2\x82\xac"},
    {"a surrogate pair", R"({"s": "\ud83d\ude00"})", 1, "s", CJsonLine::KIND_STRING,
     "\xf0\x9f\x98\x80"},
    {"raw UTF-8 kept", "{\"s\": \"\xc3\xa9\"}", 1, "s", CJsonLine::KIND_STRING, "\xc3\xa9"},
    {"nested values are kept as present", R"({"o": {"a": [1, 2, {"b": null}]}, "after": "x"})", 1,
     "o", CJsonLine::KIND_OTHER, ""},
    {"a member after nested values", R"({"o": {"a": [1, 2, {"b": null}]}, "after": "x"})", 1,
     "after", CJsonLine::KIND_STRING, "x"},
    {"an empty object", "{}", 1, "a", CJsonLine::KIND_MISSING, ""},
    {"an empty line", "", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"an array", "[1]", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a second object", R"({"a": 1} {"b": 2})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a key given twice", R"({"a": 1, "a": 2})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"cut in a string", R"({"a": "abc)", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"cut after a key", R"({"a")", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"cut after a colon", R"({"a":)", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"cut after a comma", R"({"a": 1,)", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"cut in a nested array", R"({"a": [1, 2)", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a trailing comma", R"({"a": 1,})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a bare word", R"({"a": yes})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a cut literal", R"({"a": tru})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a leading zero", R"({"a": 01})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a point without digits", R"({"a": 1.})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a lone minus", R"({"a": -})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a control byte in a string", "{\"a\": \"x\x01y\"}", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"an unknown escape", R"({"a": "\q"})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a short \\u escape", R"({"a": "\u12"})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a lone high surrogate", R"({"a": "\ud83d"})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"a lone low surrogate", R"({"a": "\ude00"})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"an unquoted key", R"({a: 1})", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"nesting too deep", "{\"a\": " + kDeep + "}", 0, nullptr, CJsonLine::KIND_MISSING, ""},
    {"nesting of 31 levels", "{\"a\": " + std::string(30, '[') + std::string(30, ']') + "}", 1, "a",
     CJsonLine::KIND_OTHER, ""},
    {"a nul byte", std::string("{\"a\": 1}\0", 9), 0, nullptr, CJsonLine::KIND_MISSING, ""},
};

class CJsonLineParse : public ::testing::TestWithParam<LINE_CASE>
{
};

// Checks a row in two stages: first whether the line parses, then the kind of the one member named
// and what all three getters say of it.
TEST_P(CJsonLineParse, MembersOrRefusal)
{
    const LINE_CASE& c = GetParam();
    CJsonLine line;
    std::string sWhy;
    // A copy that ends exactly where the text does: an overread shows under the sanitizers.
    const std::string sCopy = c.sLine;
    ASSERT_EQ(c.nParsed, line.Parse(sCopy.data(), sCopy.size(), sWhy)) << sWhy;
    // A refusal must come with a reason. The return matters: szKey is null in the refused rows and
    // must not reach the lookups below.
    if (!c.nParsed)
    {
        EXPECT_FALSE(sWhy.empty());
        return;
    }
    EXPECT_EQ(c.nKind, line.Kind(c.szKey));
    std::string sText;
    int64_t nValue = 0;
    bool bValue = false;
    // The getters must agree with the kind: the one that fits gives 1 and the others 0. For
    // KIND_OTHER, KIND_NULL and KIND_MISSING all three must give 0, so an integer too large for 64
    // bits is not handed out cut down.
    if (c.nKind == CJsonLine::KIND_STRING)
    {
        ASSERT_EQ(1, line.GetString(c.szKey, sText));
        EXPECT_EQ(c.sValue, sText);
    }
    else
        EXPECT_EQ(0, line.GetString(c.szKey, sText));
    // The number is compared as decimal text, so that one string field serves every kind, the
    // largest 64-bit value included.
    if (c.nKind == CJsonLine::KIND_INTEGER)
    {
        ASSERT_EQ(1, line.GetInteger(c.szKey, nValue));
        EXPECT_EQ(c.sValue, std::to_string(nValue));
    }
    else
        EXPECT_EQ(0, line.GetInteger(c.szKey, nValue));
    if (c.nKind == CJsonLine::KIND_BOOL)
    {
        // The table writes true as "1"; the comparison turns that back into a bool.
        ASSERT_EQ(1, line.GetBool(c.szKey, bValue));
        EXPECT_EQ(c.sValue == "1", bValue);
    }
    else
        EXPECT_EQ(0, line.GetBool(c.szKey, bValue));
}

INSTANTIATE_TEST_SUITE_P(Lines, CJsonLineParse, ::testing::ValuesIn(kLineCases),
                         CaseName<LINE_CASE>);

// A refused line leaves nothing of an earlier one behind.
TEST(JsonLine, RefusalEmptiesTheObject)
{
    // One object parses both lines on purpose; a new one for the second could not show leftovers.
    CJsonLine line;
    std::string sWhy;
    const std::string sGood = R"({"a": "x"})";
    // The member a is complete before the line breaks off after the comma. So neither the old
    // value x nor the newly read y may remain once the line is refused.
    const std::string sBad = R"({"a": "y",)";
    ASSERT_EQ(1, line.Parse(sGood.data(), sGood.size(), sWhy));
    ASSERT_EQ(0, line.Parse(sBad.data(), sBad.size(), sWhy));
    EXPECT_EQ(CJsonLine::KIND_MISSING, line.Kind("a"));
}

} // namespace
