// The yes/no question: only the first character of an answer line counts, other
// lines get the reminder and the prompt again, and end of input means no.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "session.h"

namespace
{

// A table of answer texts is run through getyn, one row per test. The input goes into a temporary
// file, and the output is caught in a memory stream. Each row then checks three results: the
// returned answer, the exact console text with its repeated prompts, and the input left over for
// whoever reads next.
const std::string kPrompt = "Proceed? ";
// Built from kPrompt, so it must stay below it: constants in one file are initialized in the order
// they are written.
const std::string kAgain = "You must respond with y or n!\n" + kPrompt;

struct GETYN_CASE
{
    const char* szName;
    std::string sInput;
    int nAnswer;
    std::string sConsole;
    std::string sUnread; // what the next reader finds
};

const GETYN_CASE kGetynCases[] = {
    {"LowerY", "y\nnext", 1, kPrompt, "next"},
    {"UpperY", "Y\n", 1, kPrompt, ""},
    {"WordYes", "yes please\nnext", 1, kPrompt, "next"},
    {"LowerN", "n\nnext", 0, kPrompt, "next"},
    {"UpperN", "N\n", 0, kPrompt, ""},
    {"WordNo", "nope\ny\n", 0, kPrompt, "y\n"},
    {"EmptyLineAsksAgain", "\ny\n", 1, kPrompt + kAgain, ""},
    {"BlankBeforeYAsksAgain", " y\nn\n", 0, kPrompt + kAgain, ""},
    {"OtherWordsAskAgain", "maybe\n\nY\nnext", 1, kPrompt + kAgain + kAgain, "next"},
    {"LastLineWithoutBreak", "y", 1, kPrompt, ""},
    {"EndOfInput", "", 0, kPrompt, ""},
    {"EndOfInputInsideLine", "maybe", 0, kPrompt, ""},
    {"EndOfInputAfterReminder", "\n", 0, kPrompt + kAgain, ""},
};

// Names a case in test listings.
void PrintTo(const GETYN_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class GetynTest : public ::testing::TestWithParam<GETYN_CASE>
{
};

TEST_P(GetynTest, Answers)
{
    const GETYN_CASE& c = GetParam();
    // closed however the test ends
    std::unique_ptr<FILE, int (*)(FILE*)> in(tmpfile(), fclose);
    ASSERT_NE(in, nullptr);
    FILE* pIn = in.get();
    fwrite(c.sInput.data(), 1, c.sInput.size(), pIn);
    // Takes the stream back to its start; the switch from writing to reading needs a reposition in
    // between.
    rewind(pIn);
    char* pConsole = nullptr;
    size_t ulConsole = 0;
    FILE* pOut = open_memstream(&pConsole, &ulConsole);
    ASSERT_NE(pOut, nullptr);

    EXPECT_EQ(getyn(pIn, pOut, kPrompt.c_str()), c.nAnswer);

    // The buffer and its length are settled by closing the stream, so this comes before pConsole
    // is read. The buffer still has to be freed afterwards.
    fclose(pOut);
    EXPECT_EQ(std::string(pConsole, ulConsole), c.sConsole);
    free(pConsole);
    std::string sUnread;
    int ch;
    // Reads on through the same FILE, so bytes it has already buffered count as unread. "yes
    // please\nnext" must leave "next": the rest of the answer line is consumed.
    while ((ch = fgetc(pIn)) != EOF)
        sUnread += static_cast<char>(ch);
    EXPECT_EQ(sUnread, c.sUnread);
}

INSTANTIATE_TEST_SUITE_P(Lines, GetynTest, ::testing::ValuesIn(kGetynCases),
                         [](const ::testing::TestParamInfo<GETYN_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
