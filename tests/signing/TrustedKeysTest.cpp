// The trusted keys folder: which key files count, which are ignored and why, and when a
// signature is required at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "MinisignFixture.h"
#include "TrustedKeys.h"

namespace
{

// Builds key folders on disk, has CTrustedKeys::Load read them and compares what it reports:
// whether a signature is required, which key files count, which are ignored and why, and the log
// lines. The rows of a table drive most of this. A row's setup function receives a KEYS_SETUP and
// fills, alters or replaces the fresh, empty folder it names, and only then is the folder loaded
// with the test's own user as the expected owner. Two further tests load paths where no folder can
// be listed or even examined, and expect a signature to be required all the same.
struct KEYS_SETUP
{
    const CMinisignFixture& fixture;
    std::string sFolder;
    // Returns the whole text of a public key file the fixture has made. The test makes the keys
    // "a" and "b" before it runs a setup, so those are the two names to use here.
    std::string Key(const std::string& sName) const
    {
        return CMinisignFixture::Read(fixture.Path(sName + ".pub"));
    }
    void Put(const std::string& sName, const std::string& sText, mode_t nMode = 0644) const
    {
        const std::string sPath = sFolder + "/" + sName;
        CMinisignFixture::Write(sPath, sText);
        // The mode is set after writing because the umask can clear bits when a file is created:
        // under umask 022 a file asked for as 0664 would come out as 0644, and the group-writable
        // case would test nothing.
        EXPECT_EQ(0, chmod(sPath.c_str(), nMode)) << sPath;
    }
};

struct KEYS_CASE
{
    const char* szName;
    std::function<void(const KEYS_SETUP&)> setup; // null: no folder at all
    // True also where no key counts: a folder whose one key file is ignored still expects a
    // signature to be required, with an empty list of keys.
    bool bConfigured;
    std::vector<std::string> keys;    // file names of the keys that count, in order
    std::vector<std::string> ignored; // "file name: part of the reason", in order
    // Null means the folder itself is accepted, and the test then expects GetFolderProblem() to be
    // empty.
    const char* szRefused = nullptr;  // part of the reason the whole folder is refused
};

// The folder's place taken by something else.
void Replace(const KEYS_SETUP& s, const std::function<void(const std::string&)>& make)
{
    // rmdir removes only an empty folder, so a setup must call Replace before it puts anything
    // into the folder. The path is free again when make receives it.
    EXPECT_EQ(0, rmdir(s.sFolder.c_str()));
    make(s.sFolder);
}

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of KEYS_CASE.
// Without it a failure would print the raw bytes of the case.
void PrintTo(const KEYS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// A row that leaves out the last value expects no refusal. The names become test names, so they
// must be unique and made of letters and digits, and two of them are also compared in the test
// body to skip cases.
const KEYS_CASE KEYS_CASES[] = {
    {"NoFolder", nullptr, false, {}, {}},
    {"EmptyFolder", [](const KEYS_SETUP&) {}, false, {}, {}},
    {"NoKeyFileNames",
     [](const KEYS_SETUP& s)
     {
         // Each file holds a good key, so the name alone rules it out: another ending, a leading
         // dot, ".pub" not at the end, and nothing before ".pub". Such files are not even listed
         // as ignored, and the folder counts as holding no keys.
         s.Put("a.txt", s.Key("a"));
         s.Put(".hidden.pub", s.Key("a"));
         s.Put("a.pub.old", s.Key("a"));
         s.Put(".pub", s.Key("a"));
     },
     false,
     {},
     {}},
    {"OneKey", [](const KEYS_SETUP& s) { s.Put("a.pub", s.Key("a")); }, true, {"a.pub"}, {}},
    {"KeysInByteOrder",
     [](const KEYS_SETUP& s)
     {
         // Written in another order than expected back. By byte value 'B' (0x42) comes before 'a'
         // (0x61) and 'b' (0x62). B.pub and a.pub hold the same key and both count, so equal keys
         // are not merged.
         s.Put("b.pub", s.Key("b"));
         s.Put("B.pub", s.Key("a"));
         s.Put("a.pub", s.Key("a"));
     },
     true,
     {"B.pub", "a.pub", "b.pub"},
     {}},
    {"WritableByOthersIgnored",
     [](const KEYS_SETUP& s) { s.Put("a.pub", s.Key("a"), 0646); },
     true,
     {},
     {"a.pub: it is writable by group or others"}},
    {"WritableByGroupIgnored",
     [](const KEYS_SETUP& s)
     {
         // 0664 has the group's write bit (0020) and 0600 has no bits for group or others. The
         // ignored file does not keep its neighbour from counting.
         s.Put("a.pub", s.Key("a"), 0664);
         s.Put("b.pub", s.Key("b"), 0600);
     },
     true,
     {"b.pub"},
     {"a.pub: it is writable by group or others"}},
    {"NotOwnedByTheOwnerIgnored",
     [](const KEYS_SETUP& s)
     {
         s.Put("a.pub", s.Key("a"));
         // The file must belong to someone other than the getuid() that Load is given. As root
         // this makes the owner user 1.
         EXPECT_EQ(0, chown((s.sFolder + "/a.pub").c_str(), getuid() + 1, getgid()));
     },
     true,
     {},
     {"a.pub: it is not owned by"}},
    {"UnparsableIgnored",
     [](const KEYS_SETUP& s)
     {
         // The second line is what fails here, and the reason names it by number, counting from 1.
         // The good key beside it still counts.
         s.Put("a.pub", "untrusted comment: x\nnot base64\n");
         s.Put("b.pub", s.Key("b"));
     },
     true,
     {"b.pub"},
     {"a.pub: line 2: not the base64 text of 42 bytes"}},
    {"EmptyFileIgnored",
     [](const KEYS_SETUP& s) { s.Put("a.pub", ""); },
     true,
     {},
     {"a.pub: line 1: missing"}},
    {"TooLongIgnored",
     [](const KEYS_SETUP& s) { s.Put("a.pub", s.Key("a") + std::string(5000, '\n')); },
     true,
     {},
     {"a.pub: longer than 4096 bytes"}},
    {"FolderNamedPubIgnored",
     [](const KEYS_SETUP& s) { EXPECT_EQ(0, mkdir((s.sFolder + "/a.pub").c_str(), 0755)); },
     true,
     {},
     {"a.pub: not a regular file"}},
    {"FifoNamedPubIgnored",
     [](const KEYS_SETUP& s) { EXPECT_EQ(0, mkfifo((s.sFolder + "/a.pub").c_str(), 0644)); },
     true,
     {},
     {"a.pub: not a regular file"}},
    {"SymlinkToAKeyCounts",
     [](const KEYS_SETUP& s)
     { EXPECT_EQ(0, symlink(s.fixture.Path("a.pub").c_str(), (s.sFolder + "/a.pub").c_str())); },
     true,
     {"a.pub"},
     {}},
    {"DanglingSymlinkIgnored",
     [](const KEYS_SETUP& s)
     { EXPECT_EQ(0, symlink("/nonexistent/a.pub", (s.sFolder + "/a.pub").c_str())); },
     true,
     {},
     {"a.pub: No such file or directory"}},
    {"FolderWritableByOthersRefusesAll",
     [](const KEYS_SETUP& s)
     {
         s.Put("a.pub", s.Key("a"));
         // 0757 adds the write bit for others (0002) to the folder. The key inside is sound, yet
         // it must not count, nor is it listed as ignored.
         EXPECT_EQ(0, chmod(s.sFolder.c_str(), 0757));
     },
     true,
     {},
     {},
     "it is writable by group or others"},
    // Whatever stands at the folder's place and is not a sound folder refuses every
    // image, with or without a key file: no one can turn signing off by planting it.
    {"FolderWritableByGroupWithNoKeyRefused",
     [](const KEYS_SETUP& s) { EXPECT_EQ(0, chmod(s.sFolder.c_str(), 0775)); },
     true,
     {},
     {},
     "it is writable by group or others"},
    {"FolderOfAnotherOwnerWithNoKeyRefused",
     [](const KEYS_SETUP& s) { EXPECT_EQ(0, chown(s.sFolder.c_str(), getuid() + 1, getgid())); },
     true,
     {},
     {},
     "it is not owned by"},
    {"FolderItsOwnerCannotReadRefused",
     [](const KEYS_SETUP& s)
     {
         s.Put("a.pub", s.Key("a"));
         // 0300 leaves the owner write and search but not read. Root can normally list such a
         // folder anyway, so for this case to hold under root too, the refusal has to come from
         // the mode bits and not from a failed open.
         EXPECT_EQ(0, chmod(s.sFolder.c_str(), 0300));
     },
     true,
     {},
     {},
     "its mode does not let its owner read it"},
    {"DanglingSymlinkAtTheFolderRefused",
     [](const KEYS_SETUP& s)
     {
         Replace(s, [](const std::string& sPath)
                 { EXPECT_EQ(0, symlink("/nonexistent/trusted.d", sPath.c_str())); });
     },
     true,
     {},
     {},
     "it is a symbolic link, not a folder"},
    {"SymlinkToASoundFolderRefused",
     [](const KEYS_SETUP& s)
     {
         // The real folder stands beside sFolder, not in it, so that the rmdir in Replace finds
         // sFolder empty. Its mode and owner are acceptable, which leaves the link itself as the
         // reason for refusal.
         const std::string sReal = s.sFolder + ".real";
         EXPECT_EQ(0, mkdir(sReal.c_str(), 0755));
         // Capturing sReal by reference works because Replace calls the function before it
         // returns.
         Replace(s, [&sReal](const std::string& sPath)
                 { EXPECT_EQ(0, symlink(sReal.c_str(), sPath.c_str())); });
     },
     true,
     {},
     {},
     "it is a symbolic link, not a folder"},
    {"PlainFileAtTheFolderRefused",
     [](const KEYS_SETUP& s)
     { Replace(s, [](const std::string& sPath) { CMinisignFixture::Write(sPath, ""); }); },
     true,
     {},
     {},
     "Not a directory"},
};

class TrustedKeysLoad : public ::testing::TestWithParam<KEYS_CASE>
{
};

TEST_P(TrustedKeysLoad, Sorts)
{
    const KEYS_CASE& c = GetParam();
    // Only root may give a file to another user, so these two cases cannot be set up otherwise.
    // They are picked by name: renaming one in the table means renaming it here.
    if (getuid() != 0 && (std::string(c.szName) == "NotOwnedByTheOwnerIgnored" ||
                          std::string(c.szName) == "FolderOfAnotherOwnerWithNoKeyRefused"))
        GTEST_SKIP() << "chown needs root";
    CMinisignFixture fixture;
    fixture.MakeKey("a");
    fixture.MakeKey("b");
    const std::string sFolder = fixture.Path("trusted.d");
    // Without a setup the path stays absent, which is the one state in the table, besides a folder
    // with no key file names, that requires no signature.
    if (c.setup)
    {
        ASSERT_EQ(0, mkdir(sFolder.c_str(), 0755));
        c.setup(KEYS_SETUP{fixture, sFolder});
    }

    CTrustedKeys keys;
    // The files a setup makes belong to the user running the test, so passing getuid() as the
    // owner lets them count unless the setup changes that.
    keys.Load(sFolder.c_str(), getuid());
    EXPECT_EQ(c.bConfigured ? 1 : 0, keys.IsConfigured());
    std::vector<std::string> names;
    // The reported name is the full path. Cutting the folder and one slash turns
    // ".../trusted.d/a.pub" into "a.pub".
    for (const CTrustedKeys::TRUSTED_KEY& key : keys.GetKeys())
        names.push_back(key.sFile.substr(sFolder.size() + 1));
    EXPECT_EQ(c.keys, names);
    // Stops the test on a mismatch because the loop below uses one index for both lists.
    ASSERT_EQ(c.ignored.size(), keys.GetIgnored().size());
    for (size_t i = 0; i < c.ignored.size(); i++)
    {
        const CTrustedKeys::IGNORED_KEY& ignored = keys.GetIgnored()[i];
        const std::string sSeen = ignored.sFile.substr(sFolder.size() + 1) + ": " + ignored.sWhy;
        EXPECT_NE(sSeen.find(c.ignored[i]), std::string::npos) << sSeen;
        // Log line i must belong to ignored file i, so the two lists have to keep the same order.
        EXPECT_EQ("Trusted key file " + ignored.sFile + " ignored: " + ignored.sWhy,
                  keys.GetLogLines()[i]);
    }
    if (c.szRefused != nullptr)
    {
        EXPECT_TRUE(keys.GetKeys().empty());
        ASSERT_EQ(1u, keys.GetLogLines().size());
        const std::string sLine = keys.GetLogLines()[0];
        // Position 0 means the line begins with this text. More may follow the reason, as after
        // "it is not owned by".
        EXPECT_EQ(0u, sLine.find("The trusted keys folder is refused, so is every image: " +
                                 sFolder + ": " + c.szRefused))
            << sLine;
    }
    else
    {
        EXPECT_EQ("", keys.GetFolderProblem());
    }
}

INSTANTIATE_TEST_SUITE_P(Signing, TrustedKeysLoad, ::testing::ValuesIn(KEYS_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// A folder that exists but cannot be listed requires a signature that nothing can give.
TEST(TrustedKeysFolder, UnreadableFolderStillRequiresASignature)
{
    CMinisignFixture fixture;
    // A plain file can be examined but not listed, so the path exists and yet yields no keys.
    const std::string sFile = fixture.Path("not-a-folder");
    CMinisignFixture::Write(sFile, "");
    CTrustedKeys keys;
    keys.Load(sFile.c_str(), getuid());
    EXPECT_EQ(1, keys.IsConfigured());
    EXPECT_TRUE(keys.GetKeys().empty());
    ASSERT_EQ(1u, keys.GetLogLines().size());
    EXPECT_NE(keys.GetLogLines()[0].find("Not a directory"), std::string::npos)
        << keys.GetLogLines()[0];
}

// A folder that cannot even be examined, for any reason but its absence, requires a
// signature as well.
TEST(TrustedKeysFolder, FolderThatCannotBeExaminedRequiresASignature)
{
    CMinisignFixture fixture;
    const std::string sFile = fixture.Path("plain");
    CMinisignFixture::Write(sFile, "");
    // Both paths fail for a reason other than absence: the first goes through a plain file as if
    // it were a folder, the second has a name of 300 bytes where common file systems allow 255.
    // Treating either like a missing folder would drop the need for a signature.
    const struct
    {
        std::string sPath;
        const char* szReason;
    } cases[] = {
        {sFile + "/trusted.d", "Not a directory"},
        {fixture.Path(std::string(300, 'x')), "File name too long"},
    };
    for (const auto& c : cases)
    {
        CTrustedKeys keys;
        keys.Load(c.sPath.c_str(), getuid());
        EXPECT_EQ(1, keys.IsConfigured()) << c.sPath;
        EXPECT_TRUE(keys.GetKeys().empty());
        ASSERT_EQ(1u, keys.GetLogLines().size());
        // The whole line is compared here, and its wording differs from that for a refused folder.
        EXPECT_EQ("The trusted keys cannot be read: " + c.sPath + ": " + c.szReason,
                  keys.GetLogLines()[0]);
    }
}

} // namespace
