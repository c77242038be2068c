// The dvkimage tool run as a program: packing real firmware and reading it back, and the
// refusals of bad command lines and damaged images.
#include "DclBuffer.h"
#include "ImageTestSupport.h"
#include "RomkitFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

// Starts the tool as a child process on a 262144-byte firmware file and judges it by its exit
// status, the text on its two output streams and the files it leaves. The fixture writes the
// firmware into a temporary directory, and most tests first pack it into an image that later runs
// read, check or damage. The expected exit codes are split: 0 for success, 1 when work on the
// files fails, 2 when the command line is refused. Some tests also read the image at fixed offsets
// of its 72-byte chunk header, so a change of that layout has to be followed here.
extern char** environ;

namespace
{

struct TOOL_RESULT
{
    // Stays -1 when the tool could not be started or was ended by a signal. An exit status lies in
    // 0 to 255, so -1 can't be mistaken for one.
    int nExit = -1;
    std::string sOut;
    std::string sErr;
};

// Runs dvkimage with the arguments, its output gathered in files of the directory.
TOOL_RESULT RunTool(const CTempDir& dir, const std::vector<std::string>& args)
{
    // The names are the same for every run and the files are truncated on opening, so a result
    // holds the text of its own run alone.
    std::string sOutPath = dir.Path("tool.out");
    std::string sErrPath = dir.Path("tool.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opens happen in the child, on descriptors 1 and 2, before the tool starts; the test's
    // own streams are untouched. Files, unlike pipes, can't fill up and block the tool while the
    // test waits for it to end.
    posix_spawn_file_actions_addopen(&actions, 1, sOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, sErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> argv = {DVKIMAGE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so argv must not change or go away before the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argp;
    for (std::string& sArg : argv)
        argp.push_back(&sArg[0]);
    argp.push_back(nullptr);

    TOOL_RESULT result;
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno. With null attributes
    // the child inherits resource limits and ignored signals, which the failed-write test depends
    // on.
    int nSpawn = posix_spawn(&pid, DVKIMAGE_PATH, &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0)
    {
        ADD_FAILURE() << "cannot start " << DVKIMAGE_PATH;
        return result;
    }
    int nStatus = 0;
    // A tool killed by a signal has no exit status, so nExit keeps its -1 and any expected code
    // fails to match.
    if (waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus))
        result.nExit = WEXITSTATUS(nStatus);
    // Read only after the wait, when the tool has written all it will write.
    BYTES out = ReadBytes(sOutPath);
    BYTES err = ReadBytes(sErrPath);
    result.sOut.assign(out.begin(), out.end());
    result.sErr.assign(err.begin(), err.end());
    return result;
}

class DvkimageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_firmware = ReadBytes(DVK_TEST_FIRMWARE);
        // The chunk counts in the tests follow from this exact size: 4 chunks of 65536 bytes or 8
        // of 32768. GTEST_SKIP leaves SetUp at once, and the test body is then not run.
        if (m_firmware.size() != 262144)
            GTEST_SKIP() << DVK_TEST_FIRMWARE << " is not available";
        m_sRaw = m_dir.Path("bios.bin");
        m_sImage = m_dir.Path("DVKW1901.0AF");
        WriteBytes(m_sRaw, m_firmware);
    }

    TOOL_RESULT Run(const std::vector<std::string>& args) { return RunTool(m_dir, args); }

    // Makes m_sImage from m_sRaw with a fixed family and date; extra options go after these. It
    // must return void, because a failing ASSERT_EQ returns without a value.
    void Pack(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"pack", m_sRaw,   m_sImage,    "--family",
                                         "W19",  "--date", "05/15/2000"};
        args.insert(args.end(), extra.begin(), extra.end());
        TOOL_RESULT result = Run(args);
        ASSERT_EQ(result.nExit, 0) << result.sErr;
    }

    CTempDir m_dir;
    BYTES m_firmware;
    std::string m_sRaw;
    std::string m_sImage;
};

TEST_F(DvkimageTest, PackThenUnpackGivesTheSameBytes)
{
    Pack();
    // The setup program's own reading of the image agrees with the tool.
    CRomkitFile romkit;
    EXPECT_EQ(romkit.IsCompatible(m_sImage.c_str(), "W19"), 1);
    CStr sDate;
    EXPECT_EQ(romkit.GetDate(m_sImage.c_str(), sDate), 1);
    EXPECT_STREQ(static_cast<const char*>(sDate), "05/15/2000");
    BYTES image = ReadBytes(m_sImage);
    // Guards the fixed offsets read below, the highest of which is 62.
    ASSERT_GE(image.size(), 72u);
    // Two bytes, low one first. The value splits into year since 1992, month and day: 8 << 9 is
    // 0x1000, 5 << 5 is 0xA0 and 15 is 0x0F, together 0x10AF. Seven bits of year reach from 1992
    // to 2119, which is why the refusal cases try 1991 and 2120.
    EXPECT_EQ(image[8] | image[9] << 8, 0x10AF);   // rom_index of 05/15/2000
    EXPECT_EQ(image[10] | image[11] << 8, 0x0101); // header_version
    // Without --chunk the firmware is cut into 65536-byte pieces, and 262144 / 65536 is 4.
    EXPECT_EQ(image[61] | image[62] << 8, 4);      // num_comp_files

    std::string sUnpacked = m_dir.Path("unpacked.bin");
    TOOL_RESULT result = Run({"unpack", m_sImage, sUnpacked});
    ASSERT_EQ(result.nExit, 0) << result.sErr;
    EXPECT_EQ(ReadBytes(sUnpacked), m_firmware);
}

// Packing keeps the engine's smallest parse (the backup uses the faster one): each chunk
// holds the optimal parse of its 64 KiB sector.
TEST_F(DvkimageTest, PackStoresTheOptimalParse)
{
    Pack();
    const BYTES image = ReadBytes(m_sImage);
    // Walks the image chunk by chunk: a 72-byte header, then as many stored bytes as that header
    // gives, then the next header.
    size_t nOffset = 0;
    for (size_t nSector = 0; nSector < 4; nSector++)
    {
        SCOPED_TRACE("chunk " + std::to_string(nSector));
        ASSERT_LE(nOffset + 72, image.size());
        // The length is four bytes, lowest first. The top byte is widened before its shift, since
        // shifting an int by 24 could run into the sign bit.
        const size_t nStored = image[nOffset + 63] | image[nOffset + 64] << 8 |
                               image[nOffset + 65] << 16 | size_t(image[nOffset + 66]) << 24;
        ASSERT_EQ(image[nOffset + 60], 2); // compressed
        // Has to hold before the stored bytes are sliced out below, or the iterators would pass
        // the end of the image.
        ASSERT_LE(nOffset + 72 + nStored, image.size());
        BYTES optimal(2 * 65536);
        // Goes in as the room in the buffer and comes back as the length produced, to which the
        // buffer is then cut for the comparison.
        size_t nOptimal = optimal.size();
        ASSERT_EQ(dcl::implode_buffer(m_firmware.data() + nSector * 65536, 65536, optimal.data(),
                                      &nOptimal, dcl::CMP_BINARY, 4096, dcl::CMP_PARSE_OPTIMAL),
                  dcl::CMP_NO_ERROR);
        optimal.resize(nOptimal);
        // Compared inside EXPECT_TRUE, so a mismatch reports the chunk number from the trace and
        // not the bytes of both buffers.
        EXPECT_TRUE(BYTES(image.begin() + static_cast<long>(nOffset + 72),
                          image.begin() + static_cast<long>(nOffset + 72 + nStored)) == optimal);
        nOffset += 72 + nStored;
    }
    // The four chunks must fill the file exactly, with nothing after the last one.
    EXPECT_EQ(nOffset, image.size());
}

TEST_F(DvkimageTest, InfoListsEveryChunk)
{
    // Half the default chunk size gives 262144 / 32768 = 8 chunks, numbered 0 to 7. The revision
    // starts with the date; the refusal cases show that text ahead of the date is rejected.
    Pack({"--chunk", "32768", "--revision", "05/15/2000 build 7"});
    TOOL_RESULT result = Run({"info", m_sImage});
    ASSERT_EQ(result.nExit, 0) << result.sErr;
    for (const char* szExpected :
         {"chunk 0 at offset 0", "chunk 7 at offset", "family  \"W19\"", "date    05/15/2000",
          "chunks  8", "total   262144 bytes", "rom_revision        \"05/15/2000 build 7\"",
          "num_comp_files      8", "decompressed 32768 bytes", "(matches)"})
        EXPECT_NE(result.sOut.find(szExpected), std::string::npos)
            << "missing: " << szExpected << "\n"
            << result.sOut;
    // The space after the 8 matters: it looks for the heading of a ninth chunk, and the summary
    // line "chunks  8" does not match it.
    EXPECT_EQ(result.sOut.find("chunk 8 "), std::string::npos);
}

TEST_F(DvkimageTest, VerifyChecksFamilyAndSize)
{
    Pack();
    // The size may be decimal or hexadecimal: 0x40000 is 262144. A family has to match in full, so
    // W1 is no match for W19. A mismatch exits with 1, while a size that is no number is a
    // command-line error and exits with 2.
    struct
    {
        std::vector<std::string> args;
        int nExit;
    } cases[] = {
        {{}, 0},
        {{"--family", "W19", "--size", "262144"}, 0},
        {{"--size", "0x40000"}, 0},
        {{"--family", "W20"}, 1},
        {{"--family", "W1"}, 1},
        {{"--size", "262143"}, 1},
        {{"--size", "lots"}, 2},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"verify", m_sImage};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TOOL_RESULT result = Run(args);
        EXPECT_EQ(result.nExit, c.nExit) << testing::PrintToString(c.args) << "\n" << result.sErr;
        // Error text must appear exactly when the exit code is not 0.
        EXPECT_EQ(result.sErr.empty(), c.nExit == 0) << result.sErr;
    }
}

TEST_F(DvkimageTest, DamagedChunkIsReported)
{
    Pack();
    BYTES image = ReadBytes(m_sImage);
    // One bit of the second chunk's stored data.
    size_t nSecond =
        72 + (image[63] | image[64] << 8 | image[65] << 16 | static_cast<size_t>(image[66]) << 24);
    // Offset 100 is past the 72-byte header, at byte 28 of the stored data, so the header itself
    // stays intact.
    ASSERT_LT(nSecond + 100, image.size());
    image[nSecond + 100] ^= 0x04;
    WriteBytes(m_sImage, image);

    std::string sUnpacked = m_dir.Path("unpacked.bin");
    for (std::string sCommand : {"verify", "info", "unpack"})
    {
        std::vector<std::string> args = {sCommand, m_sImage};
        if (sCommand == "unpack")
            args.push_back(sUnpacked);
        TOOL_RESULT result = Run(args);
        EXPECT_EQ(result.nExit, 1) << sCommand;
        // Chunks are counted from 0, so the second one is reported as chunk 1, with the offset of
        // its header and not of the changed byte.
        EXPECT_NE(result.sErr.find("chunk 1 at offset " + std::to_string(nSecond)),
                  std::string::npos)
            << sCommand << ": " << result.sErr;
    }
    EXPECT_NE(access(sUnpacked.c_str(), F_OK), 0) << "unpack wrote a damaged image";
}

// The names in the test's directory.
std::set<std::string> DirectoryNames(const std::string& sDir)
{
    // A set is ordered, so two listings compare equal whatever order readdir returns the names in.
    std::set<std::string> names;
    DIR* pDir = opendir(sDir.c_str());
    if (pDir == nullptr)
        return names;
    for (struct dirent* pEntry = readdir(pDir); pEntry != nullptr; pEntry = readdir(pDir))
    {
        std::string sName = pEntry->d_name;
        if (sName != "." && sName != "..")
            names.insert(sName);
    }
    closedir(pDir);
    return names;
}

// A write that fails halfway (the file-size limit of the tool's process, SIGXFSZ ignored so
// that the write reports EFBIG) leaves an earlier output file as it was and nothing else.
TEST_F(DvkimageTest, FailedWriteLeavesTheEarlierOutputAlone)
{
    Pack();
    const std::string sOut = m_dir.Path("out.bin");
    const BYTES earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    for (std::vector<std::string> args : {std::vector<std::string>{"unpack", m_sImage, sOut},
                                          std::vector<std::string>{"pack", m_sRaw, sOut, "--family",
                                                                   "W19", "--date", "05/15/2000"}})
    {
        // Written anew for each command, so the second round doesn't depend on what the first one
        // left.
        WriteBytes(sOut, earlier);
        // Listed after Pack has run, so tool.out and tool.err already exist and don't show up as
        // new files afterwards.
        const std::set<std::string> before = DirectoryNames(m_dir.Path(""));
        struct rlimit saved;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
        struct sigaction ignore = {};
        struct sigaction previous = {};
        // An ignored signal stays ignored in the started program, whereas a handler would be reset
        // to the default. The default action of SIGXFSZ ends the process, and the result would be
        // -1 instead of a reported error.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays, so the test can raise the soft one
        // again without privileges.
        limited.rlim_cur = 4096; // the tool's own output stays below it
        setrlimit(RLIMIT_FSIZE, &limited);
        TOOL_RESULT result = Run(args);
        // The limit holds for the test process too, so it is lifted before any check can write a
        // report, and before SIGXFSZ gets its earlier action back.
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);

        EXPECT_EQ(1, result.nExit) << args[0] << ": " << result.sErr;
        EXPECT_NE(std::string::npos, result.sErr.find("too large")) << result.sErr;
        EXPECT_EQ(earlier, ReadBytes(sOut)) << args[0];
        std::set<std::string> after = DirectoryNames(m_dir.Path(""));
        // Catches a partly written temporary file under any name, not just a changed output file.
        EXPECT_EQ(before, after) << args[0] << " left a file behind";
    }
}

struct REFUSAL_CASE
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    std::string sName;
    std::vector<std::string> args; // RAW, IMAGE and MISSING stand for files of the test
    int nExit;
    std::string sMessage;
};

// GoogleTest finds this through the parameter's namespace and shows the case's name in place of
// its raw bytes.
void PrintTo(const REFUSAL_CASE& c, std::ostream* pOut)
{
    *pOut << c.sName;
}

// Takes the parameter interface separately because DvkimageTest is a plain fixture. Its SetUp
// still runs, so the raw file exists for each case.
class DvkimageRefusalTest : public DvkimageTest, public ::testing::WithParamInterface<REFUSAL_CASE>
{
};

TEST_P(DvkimageRefusalTest, FailsWithAMessage)
{
    const REFUSAL_CASE& c = GetParam();
    std::string sOut = m_dir.Path("out.img");
    std::vector<std::string> args;
    // The table is built before any fixture exists, so it can't hold paths in the temporary
    // directory. The words RAW, OUT and MISSING are replaced here, and other arguments pass
    // through unchanged. Nothing creates the file "missing".
    for (const std::string& sArg : c.args)
        args.push_back(sArg == "RAW"       ? m_sRaw
                       : sArg == "OUT"     ? sOut
                       : sArg == "MISSING" ? m_dir.Path("missing")
                                           : sArg);
    TOOL_RESULT result = Run(args);
    EXPECT_EQ(result.nExit, c.nExit) << result.sErr;
    EXPECT_NE(result.sErr.find(c.sMessage), std::string::npos) << result.sErr;
    EXPECT_TRUE(result.sOut.empty()) << result.sOut;
    EXPECT_NE(access(sOut.c_str(), F_OK), 0) << "a refused pack left its output";
}

// Returns the placeholder words, not paths; the test body replaces them.
std::vector<std::string> PackArgs(const std::string& sFamily, const std::string& sDate,
                                  const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {"pack", "RAW", "OUT", "--family", sFamily, "--date", sDate};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Each case breaks one rule and keeps the rest valid, so the message shows which check refused it.
// Values that are wrong in themselves exit with 2. A chunk size of 100000 is within the allowed
// range, but 262144 leaves 62144 over after two such chunks; that depends on the raw file, so it
// exits with 1. The long revision has 10 + 30 = 40 characters and starts with a proper date, so
// its length is what is refused.
INSTANTIATE_TEST_SUITE_P(
    Dvkimage, DvkimageRefusalTest,
    ::testing::Values(
        REFUSAL_CASE{"NoCommand", {}, 2, "no command"},
        REFUSAL_CASE{"UnknownCommand", {"explode"}, 2, "unknown command"},
        REFUSAL_CASE{"PackMissingRaw",
                     {"pack", "MISSING", "OUT", "--family", "W19", "--date", "05/15/2000"},
                     1,
                     "cannot open"},
        REFUSAL_CASE{"PackWithoutDate", {"pack", "RAW", "OUT", "--family", "W19"}, 2, "required"},
        REFUSAL_CASE{"PackOneFile",
                     {"pack", "RAW", "--family", "W19", "--date", "05/15/2000"},
                     2,
                     "expects RAW and OUT"},
        REFUSAL_CASE{"MonthThirteen", PackArgs("W19", "13/01/2000"), 2, "bad date"},
        REFUSAL_CASE{"February30", PackArgs("W19", "02/30/2000"), 2, "bad date"},
        REFUSAL_CASE{"February29NotLeap", PackArgs("W19", "02/29/2001"), 2, "bad date"},
        REFUSAL_CASE{"SingleDigits", PackArgs("W19", "5/15/2000"), 2, "bad date"},
        REFUSAL_CASE{"TwoDigitYear", PackArgs("W19", "05/15/00"), 2, "bad date"},
        REFUSAL_CASE{"YearBeforeIndex", PackArgs("W19", "12/31/1991"), 2, "bad date"},
        REFUSAL_CASE{"YearAfterIndex", PackArgs("W19", "01/01/2120"), 2, "bad date"},
        REFUSAL_CASE{"DashedDate", PackArgs("W19", "05-15-2000"), 2, "bad date"},
        REFUSAL_CASE{"FamilyTooLong", PackArgs("W1999", "05/15/2000"), 2, "bad family"},
        REFUSAL_CASE{"FamilyWithSlash", PackArgs("W/9", "05/15/2000"), 2, "bad family"},
        REFUSAL_CASE{"RevisionWithoutDate",
                     PackArgs("W19", "05/15/2000", {"--revision", "release 05/15/2000"}), 2,
                     "bad revision"},
        REFUSAL_CASE{
            "RevisionTooLong",
            PackArgs("W19", "05/15/2000", {"--revision", "05/15/2000" + std::string(30, 'x')}), 2,
            "bad revision"},
        REFUSAL_CASE{"ChunkTooLarge", PackArgs("W19", "05/15/2000", {"--chunk", "102401"}), 2,
                     "bad chunk size"},
        REFUSAL_CASE{"ChunkZero", PackArgs("W19", "05/15/2000", {"--chunk", "0"}), 2,
                     "bad chunk size"},
        REFUSAL_CASE{"ChunkNotDividing", PackArgs("W19", "05/15/2000", {"--chunk", "100000"}), 1,
                     "not a multiple"},
        REFUSAL_CASE{"InfoMissing", {"info", "MISSING"}, 1, "cannot open"},
        REFUSAL_CASE{"InfoOfRawFile", {"info", "RAW"}, 1, "not an image file"},
        REFUSAL_CASE{"VerifyMissing", {"verify", "MISSING"}, 1, "cannot open"},
        REFUSAL_CASE{"UnpackMissing", {"unpack", "MISSING", "OUT"}, 1, "cannot open"},
        REFUSAL_CASE{"UnknownOption", {"info", "--frobnicate", "RAW"}, 2, "unrecognized option"}),
    [](const auto& info) { return info.param.sName; });

// Help that was asked for is a success: it goes to standard output and leaves the error stream
// empty, also after a command that lacks its file arguments.
TEST_F(DvkimageTest, HelpAndVersion)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"--version"},
                                               {"pack", "--help"},
                                               {"info", "--help"},
                                               {"verify", "--help"},
                                               {"unpack", "--help"}})
    {
        TOOL_RESULT result = Run(args);
        EXPECT_EQ(result.nExit, 0) << args.back();
        EXPECT_FALSE(result.sOut.empty()) << args.back();
        EXPECT_TRUE(result.sErr.empty()) << result.sErr;
    }
}

} // namespace
