// The driver libraries' file names: "lib" + name + ".so" within 255 characters, no
// directory part; a longer name is refused rather than cut.
#include "DriverLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct DRIVER_NAME_CASE
{
    const char* szCase;
    std::string sName;
    int bLoadable;
};

const DRIVER_NAME_CASE g_aDriverNameCases[] = {
    {"Plain", "dvkabase", 1},
    {"Empty", "", 1},
    {"LongestFileName", std::string(249, 'a'), 1}, // "lib" + 249 + ".so": 255 characters
    {"FileNameTooLong", std::string(250, 'a'), 0},
    {"ParentDirectory", "../dvkabase", 0},
    {"AbsolutePath", "/usr/lib/dvkabase", 0},
    {"Subdirectory", "sub/dvkabase", 0},
};

class DriverLibraryName : public ::testing::TestWithParam<DRIVER_NAME_CASE>
{
};

TEST_P(DriverLibraryName, IsLoadedByItsFileName)
{
    const DRIVER_NAME_CASE& test = GetParam();
    EXPECT_EQ("lib" + test.sName + ".so", DvkDriverLibraryFile(test.sName.c_str()));
    EXPECT_EQ(test.bLoadable, DvkIsDriverLibraryName(test.sName.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverLibraryName, ::testing::ValuesIn(g_aDriverNameCases),
                         [](const ::testing::TestParamInfo<DRIVER_NAME_CASE>& info)
                         { return std::string(info.param.szCase); });

} // namespace
