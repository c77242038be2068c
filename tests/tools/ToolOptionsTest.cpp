// What dvkcfg, dvkimage and dvksim make of the same command line: -h and -V, long options
// shortened to an unambiguous prefix, and options they do not know, before a command and
// after one. A case names no file that exists; none gets as far as writing one.
#include "DvkSandbox.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

struct TOOL_CASE
{
    const char* szName;
    const char* szTool;
    std::vector<std::string> args;
    int nExitCode;
    const char* szOutStart; // what standard output begins with; "" for nothing at all
    const char* szErrPart;  // part of standard error; "" for nothing at all
};

// Test names and failure messages show the case by its name.
void PrintTo(const TOOL_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const char* const OUT = "/nonexistent/out";

const TOOL_CASE TOOL_CASES[] = {
    {"CfgShortVersion", "dvkcfg", {"-V"}, 0, "dvkcfg " DVK_VERSION "\n", ""},
    {"ImageShortVersion", "dvkimage", {"-V"}, 0, "dvkimage " DVK_VERSION "\n", ""},
    {"SimShortVersion", "dvksim", {"-V"}, 0, "dvksim " DVK_VERSION "\n", ""},
    {"CfgShortenedVersion", "dvkcfg", {"--vers"}, 0, "dvkcfg " DVK_VERSION "\n", ""},
    {"ImageShortenedVersion", "dvkimage", {"--vers"}, 0, "dvkimage " DVK_VERSION "\n", ""},
    {"SimShortenedVersion", "dvksim", {"--vers"}, 0, "dvksim " DVK_VERSION "\n", ""},
    {"CfgShortHelp", "dvkcfg", {"-h"}, 0, "Usage:", ""},
    {"ImageShortHelp", "dvkimage", {"-h"}, 0, "Usage:", ""},
    {"SimShortHelp", "dvksim", {"-h"}, 0, "Usage:", ""},
    {"CfgShortenedHelp", "dvkcfg", {"--he"}, 0, "Usage:", ""},
    {"ImageShortenedHelp", "dvkimage", {"--he"}, 0, "Usage:", ""},
    {"SimShortenedHelp", "dvksim", {"--he"}, 0, "Usage:", ""},
    {"CfgUnknownOption", "dvkcfg", {"--colour"}, 2, "", "dvkcfg: unrecognized option '--colour'\n"},
    {"ImageUnknownOption",
     "dvkimage",
     {"--colour"},
     2,
     "",
     "dvkimage: unrecognized option '--colour'\n"},
    {"SimUnknownOption", "dvksim", {"--colour"}, 2, "", "dvksim: unrecognized option '--colour'\n"},
    {"CfgUnknownShortOption", "dvkcfg", {"-q"}, 2, "", "dvkcfg: unrecognized option '-q'\n"},
    {"ImageUnknownShortOption", "dvkimage", {"-q"}, 2, "", "dvkimage: unrecognized option '-q'\n"},
    {"SimUnknownShortOption", "dvksim", {"-q"}, 2, "", "dvksim: unrecognized option '-q'\n"},
    // After a command: the command's own options.
    {"CfgCommandShortenedHelp", "dvkcfg", {"make", "--he"}, 0, "Usage:", ""},
    {"ImageCommandShortenedHelp", "dvkimage", {"pack", "--he"}, 0, "Usage: dvkimage pack", ""},
    {"SimCommandShortenedHelp", "dvksim", {"init", "--he"}, 0, "Usage: dvksim init", ""},
    {"CfgCommandUnknownOption",
     "dvkcfg",
     {"make", OUT, "--colour"},
     2,
     "",
     "unrecognized option '--colour'\n"},
    {"ImageCommandUnknownOption",
     "dvkimage",
     {"pack", "--colour", OUT, OUT},
     2,
     "",
     "unrecognized option '--colour'\n"},
    {"SimCommandUnknownOption",
     "dvksim",
     {"init", "--colour", OUT},
     2,
     "",
     "unrecognized option '--colour'\n"},
    // A command's options shortened: refused for what follows, not for the options.
    {"CfgCommandShortenedOptions",
     "dvkcfg",
     {"make", OUT, "--prod", "p", "--fam", "W19", "--files", "dvk", "--flash", "a", "--rom", "b"},
     1,
     "",
     "dvkcfg: cannot create /nonexistent/out"},
    {"ImageCommandShortenedOptions",
     "dvkimage",
     {"pack", "/nonexistent/raw", OUT, "--fam", "W19", "--da", "05/15/2000"},
     1,
     "",
     "/nonexistent/raw"},
    {"SimCommandShortenedOptions",
     "dvksim",
     {"init", "/nonexistent/dir", "--rom-n", "W19 v1.0", "--no-s"},
     1,
     "",
     "cannot create /nonexistent/dir"},
    // A prefix of two options is no option.
    {"CfgCommandAmbiguousOption", "dvkcfg", {"make", OUT, "--min", "x"}, 2, "", "'--min'"},
    {"ImageCommandAmbiguousOption", "dvkimage", {"verify", "--s", "x", OUT}, 2, "", "'--s'"},
    {"SimCommandAmbiguousOption", "dvksim", {"init", "--cfg", "x", OUT}, 2, "", "'--cfg'"},
};

class ToolOptionsTest : public ::testing::TestWithParam<TOOL_CASE>
{
};

TEST_P(ToolOptionsTest, ReadsTheCommandLineAsTheOthersDo)
{
    const TOOL_CASE& c = GetParam();
    std::vector<std::string> argv = {DvkBinDir() + "/" + c.szTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const DVK_RUN_RESULT result = DvkRunProgram(argv);
    EXPECT_EQ(c.nExitCode, result.nExitCode) << result.sErr;
    if (*c.szOutStart == '\0')
        EXPECT_EQ("", result.sOut);
    else
        EXPECT_EQ(0u, result.sOut.rfind(c.szOutStart, 0)) << result.sOut;
    if (*c.szErrPart == '\0')
        EXPECT_EQ("", result.sErr);
    else
        EXPECT_NE(std::string::npos, result.sErr.find(c.szErrPart)) << result.sErr;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolOptionsTest, ::testing::ValuesIn(TOOL_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
