// CAtomicFile in a temporary folder, nameless (O_TMPFILE) and under a temporary name (as
// where O_TMPFILE is refused): the file appears whole at its name or not at all, never in
// place of a file or link that appeared meanwhile, and leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "AtomicFile.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace
{

// What the test does to the folder between Create and Commit. The switch in the test body acts on
// each value, so a new one needs a branch there, with the names it leaves added to the expected
// set.
enum MEANWHILE
{
    MEANWHILE_NOTHING,
    MEANWHILE_FILE_AT_NAME,    // another file gets the name between Create and Commit
    MEANWHILE_LINK_AT_NAME,    // a dangling symlink gets it
    MEANWHILE_TEMP_SWAPPED,    // the temporary name is given to another file
    MEANWHILE_NEVER_COMMITTED, // the object goes without Commit
};

struct ATOMIC_CASE
{
    const char* szName;
    int bNameless;
    MEANWHILE nMeanwhile;
    // What Commit must return. With MEANWHILE_NEVER_COMMITTED there is no call to compare it with,
    // and 0 only skips the checks of the finished file.
    int bCommits;
};

// A swap is paired only with bNameless 0: its branch takes the first entry of the folder, and a
// nameless file leaves the folder empty.
const ATOMIC_CASE kCases[] = {
    {"NamelessWritten", 1, MEANWHILE_NOTHING, 1},
    {"TemporaryNameWritten", 0, MEANWHILE_NOTHING, 1},
    {"NamelessNeverReplacesAFile", 1, MEANWHILE_FILE_AT_NAME, 0},
    {"TemporaryNameNeverReplacesAFile", 0, MEANWHILE_FILE_AT_NAME, 0},
    {"NamelessNeverFollowsALink", 1, MEANWHILE_LINK_AT_NAME, 0},
    {"TemporaryNameNeverFollowsALink", 0, MEANWHILE_LINK_AT_NAME, 0},
    {"SwappedTemporaryNameRefused", 0, MEANWHILE_TEMP_SWAPPED, 0},
    {"NamelessNeverCommittedLeavesNothing", 1, MEANWHILE_NEVER_COMMITTED, 0},
    {"TemporaryNameNeverCommittedLeavesNothing", 0, MEANWHILE_NEVER_COMMITTED, 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ATOMIC_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// Links are listed by their own names and not followed, so a dangling one still counts as an
// entry.
std::set<std::string> Entries(const std::string& sDir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(sDir))
        names.insert(entry.path().filename().string());
    return names;
}

// A file that cannot be opened gives an empty string, which fails the comparisons below rather
// than throwing.
std::string Contents(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class AtomicFileTest : public ::testing::TestWithParam<ATOMIC_CASE>
{
protected:
    void SetUp() override { m_sDir = DvkMakeTempDir("dvkatomic-"); }
    void TearDown() override { fs::remove_all(m_sDir); }
    std::string m_sDir;
};

TEST_P(AtomicFileTest, AppearsWholeOrNotAtAll)
{
    const ATOMIC_CASE& c = GetParam();
    const std::string sPath = m_sDir + "/saved.img";
    const std::string sData = "the flash\n";
    std::set<std::string> expected;
    {
        // The inner block ends this object's life before the folder is checked, so whatever its
        // destructor cleans up is already gone by then.
        CAtomicFile file(sPath.c_str(), c.bNameless);
        std::string sWhy;
        ASSERT_EQ(1, file.Create(0600, sWhy)) << sWhy;
        EXPECT_EQ(c.bNameless ? 0 : 1, file.HasTemporaryName());
        ASSERT_EQ(static_cast<ssize_t>(sData.size()),
                  write(file.GetDescriptor(), sData.data(), sData.size()));
        // Nothing at the name before the commit; a nameless file has no name at all.
        EXPECT_FALSE(fs::exists(fs::symlink_status(sPath)));
        EXPECT_EQ(c.bNameless ? 0u : 1u, Entries(m_sDir).size());
        switch (c.nMeanwhile)
        {
        case MEANWHILE_NOTHING:
        case MEANWHILE_NEVER_COMMITTED:
            break;
        case MEANWHILE_FILE_AT_NAME:
            std::ofstream(sPath) << "theirs\n";
            expected.insert("saved.img");
            break;
        case MEANWHILE_LINK_AT_NAME:
            // The target is never created here, so if it exists at the end, something wrote
            // through the link.
            ASSERT_EQ(0, symlink((m_sDir + "/target").c_str(), sPath.c_str()));
            expected.insert("saved.img");
            break;
        case MEANWHILE_TEMP_SWAPPED:
        {
            // The temporary file is the only entry at this point, so the first name is its name.
            const std::string sTemp = m_sDir + "/" + *Entries(m_sDir).begin();
            ASSERT_EQ(0, rename(sTemp.c_str(), (m_sDir + "/moved").c_str()));
            std::ofstream(sTemp) << "theirs\n";
            // The temporary name must be gone and saved.img present, even though Commit has to
            // return 0.
            expected = {"moved", "saved.img"};
            break;
        }
        }
        if (c.nMeanwhile != MEANWHILE_NEVER_COMMITTED)
        {
            EXPECT_EQ(c.bCommits, file.Commit(sWhy)) << sWhy;
            if (!c.bCommits)
            {
                // Position 0 means that the message starts with this text; the reason after the
                // colon is left open.
                EXPECT_EQ(0u, sWhy.find("cannot create " + sPath + ": ")) << sWhy;
            }
        }
    }
    if (c.bCommits)
    {
        EXPECT_EQ(sData, Contents(sPath));
        struct stat st;
        // lstat looks at the name itself, so a symlink to a regular file would not pass.
        ASSERT_EQ(0, lstat(sPath.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A second link would mean that the data is still reachable under another name.
        EXPECT_EQ(1u, st.st_nlink);
        EXPECT_EQ(0600u, st.st_mode & 07777);
        expected.insert("saved.img");
    }
    EXPECT_EQ(expected, Entries(m_sDir)) << "a temporary file was left, or a name lost";
    if (c.nMeanwhile == MEANWHILE_FILE_AT_NAME)
    {
        EXPECT_EQ("theirs\n", Contents(sPath));
    }
    EXPECT_FALSE(fs::exists(m_sDir + "/target")) << "a link was followed";
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ATOMIC_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
