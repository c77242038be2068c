// The strict readers of minisign's signature and public key files, against files written
// by the minisign program and damaged one way each.
#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "MinisignFixture.h"
#include "MinisignKey.h"
#include "MinisignSignature.h"
#include "TestFiles.h"

namespace
{

// Ends the last line with a line feed too, so an edited file differs from minisign's own only in
// the edited line.
std::string Join(const std::vector<std::string>& lines)
{
    std::string sText;
    for (const std::string& sLine : lines)
        sText += sLine + "\n";
    return sText;
}

// Replaces line n (from 1) with what edit makes of it.
std::function<std::string(const std::string&)>
EditLine(size_t n, std::function<std::string(const std::string&)> edit)
{
    // Both captures are copies, because the returned function is kept in the static table of rows
    // long after this call has ended.
    return [n, edit](const std::string& sText)
    {
        std::vector<std::string> lines = Lines(sText);
        // at() throws when the text has no line n, so a row naming a wrong line fails instead of
        // touching other memory.
        lines.at(n - 1) = edit(lines.at(n - 1));
        return Join(lines);
    };
}

std::string Base64(const std::vector<unsigned char>& bytes)
{
    // The length macro counts the ending NUL, which is what lets the buffer be returned as a C
    // string: 74 bytes give 100 characters and so a buffer of 101.
    std::vector<char> text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return text.data();
}

std::vector<unsigned char> Unbase64(const std::string& sText)
{
    // Four characters hold at most three bytes, so a buffer as long as the text is always enough;
    // it is cut to the decoded length below.
    std::vector<unsigned char> bytes(sText.size());
    size_t nLength = 0;
    // The first null means that no characters are skipped. With the second, the end pointer, null
    // as well, libsodium fails if part of the text is left unread.
    EXPECT_EQ(0, sodium_base642bin(bytes.data(), bytes.size(), sText.data(), sText.size(), nullptr,
                                   &nLength, nullptr, sodium_base64_VARIANT_ORIGINAL));
    bytes.resize(nLength);
    return bytes;
}

// The base64 line with its first two decoded bytes replaced.
std::string WithAlgorithm(const std::string& sLine, const char* szAlgorithm)
{
    // The edit is made on the decoded bytes because two of them spread over the first three
    // characters. The result is valid base64 of the same length, so only the algorithm can be at
    // fault.
    std::vector<unsigned char> bytes = Unbase64(sLine);
    bytes.at(0) = static_cast<unsigned char>(szAlgorithm[0]);
    bytes.at(1) = static_cast<unsigned char>(szAlgorithm[1]);
    return Base64(bytes);
}

// A base64 text of the same bytes but for stray bits in its last character: the character
// before the padding gets its lowest bit set.
std::string WithStrayBits(const std::string& sLine)
{
    static const std::string ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string sText = sLine;
    // Padding means that the character before it has spare low bits: two for 74 bytes, four for
    // 64. In a 64 byte text that character is A, Q, g or w, and A (0) becomes B (1) without
    // changing a decoded byte. A line without padding, such as the key's 42 bytes, has no spare
    // bits, so this would change its data.
    size_t nLast = sText.find_last_not_of('=');
    sText[nLast] = ALPHABET[ALPHABET.find(sText[nLast]) | 1];
    return sText;
}

// Chooses both the file a row damages and the reader that gets the result.
enum FILE_KIND
{
    SIGNATURE,
    KEY,
};

struct PARSE_CASE
{
    const char* szName;
    FILE_KIND nKind;
    // Gets the whole file as minisign wrote it and returns the text to parse.
    std::function<std::string(const std::string&)> damage;
    // Only a part of the reason is needed, so a row may leave out details such as the exact limit.
    const char* szWhy; // null: parses
};

// gtest finds this by the argument's type and uses it to show the row; otherwise it would print
// the struct's raw bytes.
void PrintTo(const PARSE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::string Same(const std::string& sText)
{
    return sText;
}

const PARSE_CASE PARSE_CASES[] = {
    {"SignatureAsWritten", SIGNATURE, Same, nullptr},
    {"SignatureCrLf", SIGNATURE,
     [](const std::string& s)
     {
         // A carriage return is accepted right before a line feed; the row that puts one inside a
         // comment shows that it is refused elsewhere.
         std::string sOut;
         for (char c : s)
             sOut += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return sOut;
     },
     nullptr},
    {"SignatureWithoutLastLineFeed", SIGNATURE,
     [](const std::string& s) { return s.substr(0, s.size() - 1); }, nullptr},
    {"SignatureEmpty", SIGNATURE, [](const std::string&) { return std::string(); },
     "line 1: missing"},
    {"SignatureThreeLines", SIGNATURE,
     [](const std::string& s)
     {
         std::vector<std::string> lines = Lines(s);
         // The three lines left are still whole and ended, so the reader must miss the fourth
         // rather than find a damaged third.
         lines.pop_back();
         return Join(lines);
     },
     "line 4: missing"},
    {"SignatureCutInsideItsSecondLine", SIGNATURE,
     [](const std::string& s) { return s.substr(0, s.find('\n') + 40); },
     "line 2: not the base64 text of 74 bytes"},
    {"SignatureLineAfterTheLast", SIGNATURE, [](const std::string& s) { return s + "x\n"; },
     "line 5: more text"},
    {"SignatureEmptyLineAfterTheLast", SIGNATURE, [](const std::string& s) { return s + "\n"; },
     "line 5: more text"},
    {"SignatureCommentPrefixChanged", SIGNATURE,
     EditLine(1, [](const std::string& l) { return "Untrusted" + l.substr(9); }),
     "line 1: does not begin with 'untrusted comment: '"},
    {"SignatureTrustedPrefixMissing", SIGNATURE,
     EditLine(3, [](const std::string& l) { return l.substr(17); }),
     "line 3: does not begin with 'trusted comment: '"},
    {"SignatureBadBase64Character", SIGNATURE,
     EditLine(2, [](const std::string& l) { return "*" + l.substr(1); }), "line 2: not the base64"},
    {"SignatureBase64WithoutPadding", SIGNATURE,
     EditLine(4, [](const std::string& l) { return l.substr(0, l.find('=')); }),
     "line 4: not the base64 text of 64 bytes"},
    {"SignatureBase64StrayBits", SIGNATURE, EditLine(4, WithStrayBits),
     "line 4: not the base64 text of 64 bytes"},
    {"SignatureBase64Longer", SIGNATURE,
     EditLine(2, [](const std::string& l) { return l + "AAAA"; }), "line 2: longer than 100"},
    {"SignatureUnknownAlgorithm", SIGNATURE,
     EditLine(2, [](const std::string& l) { return WithAlgorithm(l, "EX"); }),
     "line 2: unknown signature algorithm"},
    {"SignatureNulInComment", SIGNATURE,
     EditLine(3, [](const std::string& l) { return l + std::string(1, '\0') + "x"; }),
     "line 3: holds a NUL"},
    {"SignatureCarriageReturnInComment", SIGNATURE,
     EditLine(1, [](const std::string& l) { return l + "\rx"; }), "carriage return"},
    {"SignatureUntrustedCommentTooLong", SIGNATURE,
     EditLine(1, [](const std::string&) { return "untrusted comment: " + std::string(1025, 'x'); }),
     "line 1: longer than"},
    {"SignatureLongestTrustedComment", SIGNATURE,
     EditLine(3, [](const std::string&) { return "trusted comment: " + std::string(8192, 'x'); }),
     nullptr},
    {"SignatureTrustedCommentTooLong", SIGNATURE,
     EditLine(3, [](const std::string&) { return "trusted comment: " + std::string(8193, 'x'); }),
     "line 3: longer than"},
    {"KeyAsWritten", KEY, Same, nullptr},
    {"KeyWithoutLastLineFeed", KEY, [](const std::string& s) { return s.substr(0, s.size() - 1); },
     nullptr},
    {"KeyEmpty", KEY, [](const std::string&) { return std::string(); }, "line 1: missing"},
    {"KeyCommentOnly", KEY, [](const std::string& s) { return s.substr(0, s.find('\n') + 1); },
     "line 2: missing"},
    {"KeyLineAfterTheLast", KEY, [](const std::string& s) { return s + "RWQ=\n"; },
     "line 3: more text"},
    {"KeyCut", KEY, EditLine(2, [](const std::string& l) { return l.substr(0, 52); }),
     "line 2: not the base64 text of 42 bytes"},
    {"KeyPrehashedAlgorithm", KEY,
     EditLine(2, [](const std::string& l) { return WithAlgorithm(l, "ED"); }),
     "line 2: not an Ed25519 key"},
    {"SignatureSecondLineStrayBits", SIGNATURE, EditLine(2, WithStrayBits),
     "line 2: not the base64 text of 74 bytes"},
};

class MinisignParse : public ::testing::TestWithParam<PARSE_CASE>
{
protected:
    // The files are made once for all rows. That is enough because each row damages a copy in
    // memory and leaves the files as they were.
    static void SetUpTestSuite()
    {
        s_pFixture = new CMinisignFixture;
        s_pFixture->MakeKey("signer");
        CMinisignFixture::Write(s_pFixture->Path("data"), "some data\n");
        // The key and the data file must exist by now. With no signature path given, the result is
        // data.minisig, the name the test reads.
        s_pFixture->Sign(s_pFixture->Path("data"), "signer", false, "a trusted comment");
    }
    static void TearDownTestSuite()
    {
        // The temporary folder goes with the fixture, so this must wait until the last row has
        // run.
        delete s_pFixture;
        s_pFixture = nullptr;
    }
    // Static because gtest makes a new test object for each row, while the files are shared by all
    // of them.
    static CMinisignFixture* s_pFixture;
};

CMinisignFixture* MinisignParse::s_pFixture = nullptr;

TEST_P(MinisignParse, Reads)
{
    const PARSE_CASE& c = GetParam();
    const std::string sOriginal = CMinisignFixture::Read(
        s_pFixture->Path(c.nKind == SIGNATURE ? "data.minisig" : "signer.pub"));
    // Stops before the damage is done, so that an empty original is not reported as a fault of the
    // reader.
    ASSERT_FALSE(sOriginal.empty());
    const std::string sText = c.damage(sOriginal);
    std::string sWhy;
    CMinisignSignature signature;
    CMinisignKey key;
    // The size is passed along with the pointer, so the text after a NUL put into a comment
    // reaches the reader too.
    const int bParsed = c.nKind == SIGNATURE ? signature.Parse(sText.data(), sText.size(), sWhy)
                                             : key.Parse(sText.data(), sText.size(), sWhy);
    if (c.szWhy == nullptr)
    {
        EXPECT_EQ(1, bParsed) << sWhy;
        return;
    }
    EXPECT_EQ(0, bParsed);
    // Being refused is not enough: the reason must name the damage made, or a row could pass
    // through some unrelated error.
    EXPECT_NE(sWhy.find(c.szWhy), std::string::npos) << sWhy;
}

// The row names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Signing, MinisignParse, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The fields come out as minisign wrote them: the key id it names in the key file's
// comment, the algorithm it was asked for, the trusted comment's bytes.
TEST(MinisignFields, AsMinisignWroteThem)
{
    CMinisignFixture fixture;
    const std::string sPub = CMinisignFixture::Read(fixture.MakeKey("k"));
    CMinisignFixture::Write(fixture.Path("data"), "x");
    fixture.Sign(fixture.Path("data"), "k", false, "tab\there", fixture.Path("ed.minisig"));
    // Both signatures are of the same file and would share the default name data.minisig, so each
    // gets its own path.
    fixture.Sign(fixture.Path("data"), "k", true, "legacy", fixture.Path("legacy.minisig"));

    CMinisignKey key;
    std::string sWhy;
    ASSERT_EQ(1, key.Parse(sPub.data(), sPub.size(), sWhy)) << sWhy;
    // The space before the id and the line feed after it pin both ends, so an id with digits
    // missing at either end does not match.
    EXPECT_NE(sPub.find("minisign public key " + key.GetKeyIdText() + "\n"), std::string::npos)
        << sPub;

    const struct
    {
        const char* szFile;
        int bPrehashed;
        const char* szComment;
    } files[] = {{"ed.minisig", 1, "tab\there"}, {"legacy.minisig", 0, "legacy"}};
    for (const auto& file : files)
    {
        const std::string sText = CMinisignFixture::Read(fixture.Path(file.szFile));
        CMinisignSignature signature;
        ASSERT_EQ(1, signature.Parse(sText.data(), sText.size(), sWhy)) << file.szFile << sWhy;
        EXPECT_EQ(file.bPrehashed, signature.m_bPrehashed) << file.szFile;
        EXPECT_EQ(file.szComment, signature.m_sTrustedComment) << file.szFile;
        EXPECT_EQ(key.GetKeyIdText(), signature.GetKeyIdText()) << file.szFile;
    }
}

TEST(MinisignFields, KeyIdWithoutLeadingZeros)
{
    // The id is read with its last byte as the highest: reversed, the bytes give 0E5442DE17ABB87C,
    // and the leading zero is dropped.
    const unsigned char id[MINISIGN_KEY_ID_SIZE] = {0x7C, 0xB8, 0xAB, 0x17, 0xDE, 0x42, 0x54, 0x0E};
    EXPECT_EQ("E5442DE17ABB87C", CMinisignReader::KeyIdText(id));
    const unsigned char zero[MINISIGN_KEY_ID_SIZE] = {};
    // Dropping zeros must still leave one digit, not an empty text.
    EXPECT_EQ("0", CMinisignReader::KeyIdText(zero));
}

TEST(MinisignFields, PrintableCommentHidesControlCharacters)
{
    CMinisignSignature signature;
    // The comment is set directly, without parsing. The tab stays; the escape, 0x7F and the line
    // feed each become a question mark; the two bytes of a UTF-8 letter, both above 0x7F, pass
    // unchanged.
    signature.m_sTrustedComment = "a\tb\x1b[2J\x7f\xc3\xa9\n";
    EXPECT_EQ("a\tb?[2J?\xc3\xa9?", signature.GetPrintableComment());
}

} // namespace
