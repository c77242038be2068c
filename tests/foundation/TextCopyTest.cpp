// Texts copied into fixed buffers: cut so that the NUL fits, and what follows the text,
// its NUL alone or NULs to the end of a record's field.
#include "TextCopy.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct TEXT_COPY_CASE
{
    const char* szName;
    const char* szText;
    size_t nSize;
    DVK_TEXT_FILL nFill;
    const char* szExpected; // the buffer of nSize bytes, '~' where nothing was written
};

// The buffer is seven bytes of '~'; nSize of them are given to the copy.
const TEXT_COPY_CASE g_aTextCopyCases[] = {
    {"Shorter", "abc", 6, DVK_TEXT_NUL_ENDED, "abc\0~~"},
    {"Fits", "abcde", 6, DVK_TEXT_NUL_ENDED, "abcde\0"},
    {"OneTooLong", "abcdef", 6, DVK_TEXT_NUL_ENDED, "abcde\0"},
    {"Longer", "abcdefgh", 6, DVK_TEXT_NUL_ENDED, "abcde\0"},
    {"Empty", "", 6, DVK_TEXT_NUL_ENDED, "\0~~~~~"},
    {"RoomForTheNulOnly", "abc", 1, DVK_TEXT_NUL_ENDED, "\0"},
    {"ShorterPadded", "abc", 6, DVK_TEXT_NUL_PADDED, "abc\0\0\0"},
    {"LongerPadded", "abcdefgh", 6, DVK_TEXT_NUL_PADDED, "abcde\0"},
    {"EmptyPadded", "", 3, DVK_TEXT_NUL_PADDED, "\0\0\0"},
    {"NoRoom", "abc", 0, DVK_TEXT_NUL_PADDED, ""},
};

class TextCopy : public ::testing::TestWithParam<TEXT_COPY_CASE>
{
};

TEST_P(TextCopy, CutsAndEnds)
{
    const TEXT_COPY_CASE& test = GetParam();
    char abyBuffer[7];
    std::string(sizeof(abyBuffer), '~').copy(abyBuffer, sizeof(abyBuffer));
    DvkCopyText(abyBuffer, test.nSize, test.szText, test.nFill);
    EXPECT_EQ(std::string(test.szExpected, test.nSize), std::string(abyBuffer, test.nSize));
    EXPECT_EQ('~', abyBuffer[test.nSize]) << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Cases, TextCopy, ::testing::ValuesIn(g_aTextCopyCases),
                         [](const ::testing::TestParamInfo<TEXT_COPY_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
