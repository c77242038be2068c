// The image checked is the image flashed: a silent dvksetup on a simulated server while
// the test changes the image file at an exact point of the update. A fanotify permission
// watch holds the update's nth open of the image file (or of its signature file, or of
// the backup folder, after the image was taken) until the test has rewritten the file in
// place, renamed another over it, put a link in its place, cut it short or made it
// longer. Whatever the change, the flash ends up holding the old firmware or exactly the
// bytes that were checked, and the exit status and the log say which.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "MinisignFixture.h"
#include "OpenHold.h"

namespace
{

const uint64_t kFlashBase = 0xFFF80000u;
const size_t kRomSize = 8 * 0x10000;
const char kImage[] = "var/drovik/dvkw19.rom";
const char kComment[] = "W19 release 06/20/2001";
const char kRefused[] = "The firmware image signature could not be verified.";
const char kCorrupt[] = "The firmware image is corrupt or could not be decompressed successfully.";
const char kNotSupported[] = "The software is not supported for installation on this system.";
const char kVerified[] = "Firmware image signature of /var/drovik/dvkw19.rom verified with key ";

// Where the update is held.
enum HOLD_AT
{
    AT_IMAGE_OPEN,     // the update's first open of the image file
    AT_LATER_OPEN,     // a later open of the image file (RACE_CASE::nOpen), had it one
    AT_SIGNATURE_OPEN, // the open of the image's signature file (signed images)
    AT_BACKUP_FOLDER,  // the open of the backup folder: the image is taken by then
};

// What the test does to the image file while the update waits.
enum CHANGE
{
    REWRITE,     // the other image's bytes written into the same file
    RENAME_OVER, // the other image renamed over the name
    LINK,        // the name made a symbolic link to the other image
    TRUNCATE,    // the file cut to half its length
    GROW,        // the file made longer than twice the ROM and 1 MiB
};

// What the flash holds at the end.
enum FLASHED
{
    FLASHED_FIRST, // the image the update began with
    FLASHED_OTHER, // the image the test put in its place
    FLASHED_NONE,  // the old firmware: the update refused
};

struct RACE_CASE
{
    const char* szName;
    bool bSigned;
    bool bOlderOther; // the other image is dated before the record's oldest image date
    HOLD_AT nAt;
    CHANGE nChange;
    FLASHED nFlashed;
    int nExit;
    const char* szLogHas; // a line the log must hold, or null
    int nOpen = 1;        // AT_LATER_OPEN: which open of the image file is held
};

void PrintTo(const RACE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// clang-format off
const RACE_CASE FIXED_CASES[] = {
    // name                             signed older  held at             change
    //   flashed        exit  log line
    {"UnsignedRewrittenAtOpen",         false, false, AT_IMAGE_OPEN,     REWRITE,
     FLASHED_OTHER, 2, "New Version:\t01/10/2002"},
    {"UnsignedRenamedOverAtOpen",       false, false, AT_IMAGE_OPEN,     RENAME_OVER,
     FLASHED_FIRST, 2, "New Version:\t06/20/2001"},
    {"UnsignedLinkedAtOpen",            false, false, AT_IMAGE_OPEN,     LINK,
     FLASHED_FIRST, 2, "New Version:\t06/20/2001"},
    {"UnsignedTruncatedAtOpen",         false, false, AT_IMAGE_OPEN,     TRUNCATE,
     FLASHED_NONE,  1, kCorrupt},
    {"UnsignedGrownAtOpen",             false, false, AT_IMAGE_OPEN,     GROW,
     FLASHED_NONE,  1, kCorrupt},
    {"UnsignedRewrittenBeforeBackup",   false, false, AT_BACKUP_FOLDER,  REWRITE,
     FLASHED_FIRST, 2, "New Version:\t06/20/2001"},
    {"UnsignedRenamedOverBeforeBackup", false, false, AT_BACKUP_FOLDER,  RENAME_OVER,
     FLASHED_FIRST, 2, nullptr},
    {"UnsignedLinkedBeforeBackup",      false, false, AT_BACKUP_FOLDER,  LINK,
     FLASHED_FIRST, 2, nullptr},
    {"UnsignedTruncatedBeforeBackup",   false, false, AT_BACKUP_FOLDER,  TRUNCATE,
     FLASHED_FIRST, 2, nullptr},
    {"UnsignedGrownBeforeBackup",       false, false, AT_BACKUP_FOLDER,  GROW,
     FLASHED_FIRST, 2, nullptr},

    {"SignedRewrittenAtOpen",           true,  false, AT_IMAGE_OPEN,     REWRITE,
     FLASHED_NONE,  1, kRefused},
    {"SignedRenamedOverAtOpen",         true,  false, AT_IMAGE_OPEN,     RENAME_OVER,
     FLASHED_FIRST, 2, kVerified},
    {"SignedLinkedAtOpen",              true,  false, AT_IMAGE_OPEN,     LINK,
     FLASHED_FIRST, 2, kVerified},
    {"SignedTruncatedAtOpen",           true,  false, AT_IMAGE_OPEN,     TRUNCATE,
     FLASHED_NONE,  1, kRefused},
    {"SignedGrownAtOpen",               true,  false, AT_IMAGE_OPEN,     GROW,
     FLASHED_NONE,  1, kCorrupt},
    {"SignedRewrittenAtSignatureOpen",  true,  false, AT_SIGNATURE_OPEN, REWRITE,
     FLASHED_FIRST, 2, kVerified},
    {"SignedRenamedOverAtSignatureOpen",true,  false, AT_SIGNATURE_OPEN, RENAME_OVER,
     FLASHED_FIRST, 2, kVerified},
    {"SignedTruncatedAtSignatureOpen",  true,  false, AT_SIGNATURE_OPEN, TRUNCATE,
     FLASHED_FIRST, 2, kVerified},
    {"SignedRewrittenBeforeBackup",     true,  false, AT_BACKUP_FOLDER,  REWRITE,
     FLASHED_FIRST, 2, kVerified},
    {"SignedLinkedBeforeBackup",        true,  false, AT_BACKUP_FOLDER,  LINK,
     FLASHED_FIRST, 2, kVerified},
    {"SignedGrownBeforeBackup",         true,  false, AT_BACKUP_FOLDER,  GROW,
     FLASHED_FIRST, 2, kVerified},

    // The record allows no image before 06/01/2001; the other image is of 01/01/1999.
    {"OlderRewrittenAtOpen",            false, true,  AT_IMAGE_OPEN,     REWRITE,
     FLASHED_NONE,  0, kNotSupported},
    {"OlderRenamedOverBeforeBackup",    false, true,  AT_BACKUP_FOLDER,  RENAME_OVER,
     FLASHED_FIRST, 2, "New Version:\t06/20/2001"},
    {"OlderRewrittenBeforeBackup",      false, true,  AT_BACKUP_FOLDER,  REWRITE,
     FLASHED_FIRST, 2, "New Version:\t06/20/2001"},
};
// clang-format on

// Every change at each later open of the image file an update could make (an update
// that opened it once per check opened it up to eight times): none comes, so none
// changes what is flashed.
std::vector<RACE_CASE> AllCases()
{
    std::vector<RACE_CASE> cases(std::begin(FIXED_CASES), std::end(FIXED_CASES));
    static std::vector<std::string> names;
    names.reserve(2 * 7 * 3);
    const CHANGE changes[] = {REWRITE, RENAME_OVER, TRUNCATE};
    const char* const szChanges[] = {"Rewritten", "RenamedOver", "Truncated"};
    for (int bSigned = 0; bSigned < 2; bSigned++)
        for (int nChange = 0; nChange < 3; nChange++)
            for (int nOpen = 2; nOpen <= 8; nOpen++)
            {
                names.push_back(std::string(bSigned ? "Signed" : "Unsigned") + szChanges[nChange] +
                                "AtOpen" + std::to_string(nOpen));
                RACE_CASE c = {names.back().c_str(),
                               bSigned != 0,
                               false,
                               AT_LATER_OPEN,
                               changes[nChange],
                               FLASHED_FIRST,
                               2,
                               bSigned ? kVerified : "New Version:\t06/20/2001",
                               nOpen};
                cases.push_back(c);
            }
    return cases;
}

class ImageRace : public ::testing::TestWithParam<RACE_CASE>
{
protected:
    // Three firmware contents (the installed one, the first image's, the other image's)
    // and the image files dvksim init makes of them; the first one signed.
    static void SetUpTestSuite()
    {
        s_pFiles = new CMinisignFixture;
        s_old.resize(kRomSize);
        s_first.resize(kRomSize);
        s_other.resize(kRomSize);
        for (size_t i = 0; i < kRomSize; i++)
        {
            s_old[i] = static_cast<char>(i * 31 + (i >> 9));
            s_first[i] = static_cast<char>((i / 256) * 13 + (i % 97));
            s_other[i] = static_cast<char>((i / 128) * 7 + (i % 89));
        }
        CMinisignFixture::Write(Path("old.bin"), s_old);
        CMinisignFixture::Write(Path("first.bin"), s_first);
        CMinisignFixture::Write(Path("other.bin"), s_other);
        MakeImage("first.bin", "06/20/2001", "first.rom");
        MakeImage("other.bin", "01/10/2002", "other.rom");
        MakeImage("other.bin", "01/01/1999", "older.rom");
        s_pFiles->MakeKey("trusted");
        s_pFiles->Sign(Path("first.rom"), "trusted", false, kComment, Path("first.minisig"));
    }
    static void TearDownTestSuite()
    {
        delete s_pFiles;
        s_pFiles = nullptr;
    }

    static void MakeImage(const std::string& sRaw, const std::string& sDate,
                          const std::string& sImage)
    {
        CSimMachine scratch({"--rom-name", "W19 v1.0", "--rom-date", "05/15/2000", "--config",
                             "--image", Path(sRaw), "--image-date", sDate});
        CMinisignFixture::Write(Path(sImage), scratch.ReadFile(kImage));
    }

    static std::string Path(const std::string& sName) { return s_pFiles->Path(sName); }

    static std::vector<std::string> InitArgs(const RACE_CASE& c)
    {
        std::vector<std::string> args = {"--rom-name",   "W19 v1.0",  "--rom-date",
                                         "05/15/2000",   "--flash",   Path("old.bin"),
                                         "--config",     "--image",   Path("first.bin"),
                                         "--image-date", "06/20/2001"};
        if (c.bOlderOther)
            args.insert(args.end(), {"--cfg-min-source", "06/01/2001"});
        if (c.bSigned)
            args.insert(args.end(), {"--image-signature", Path("first.minisig"), "--trusted-key",
                                     Path("trusted.pub")});
        return args;
    }

    static CMinisignFixture* s_pFiles;
    static std::string s_old;
    static std::string s_first;
    static std::string s_other;
};

CMinisignFixture* ImageRace::s_pFiles = nullptr;
std::string ImageRace::s_old;
std::string ImageRace::s_first;
std::string ImageRace::s_other;

// Makes the change to the image file sPath; nFile is the held open of that file (when
// the hold is on it), through which the bytes change without an event of their own.
void Change(CHANGE nChange, const std::string& sPath, int nFile, bool bHeldOnImage,
            const std::string& sOther)
{
    int nWrite = nFile;
    if (!bHeldOnImage || nWrite < 0)
        nWrite = open(sPath.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nWrite, 0) << sPath;
    struct stat st;
    ASSERT_EQ(0, fstat(nWrite, &st));
    switch (nChange)
    {
    case REWRITE:
        ASSERT_EQ(static_cast<ssize_t>(sOther.size()),
                  pwrite(nWrite, sOther.data(), sOther.size(), 0));
        ASSERT_EQ(0, ftruncate(nWrite, static_cast<off_t>(sOther.size())));
        break;
    case RENAME_OVER:
    {
        const std::string sNew = sPath + ".new";
        CMinisignFixture::Write(sNew, sOther);
        ASSERT_EQ(0, rename(sNew.c_str(), sPath.c_str()));
        break;
    }
    case LINK:
    {
        const std::string sTarget = sPath + ".target";
        CMinisignFixture::Write(sTarget, sOther);
        ASSERT_EQ(0, unlink(sPath.c_str()));
        ASSERT_EQ(0, symlink(sTarget.c_str(), sPath.c_str()));
        break;
    }
    case TRUNCATE:
        ASSERT_EQ(0, ftruncate(nWrite, st.st_size / 2));
        break;
    case GROW:
    {
        const std::string sMore(2 * kRomSize + 1024 * 1024, 'x');
        ASSERT_EQ(static_cast<ssize_t>(sMore.size()),
                  pwrite(nWrite, sMore.data(), sMore.size(), st.st_size));
        break;
    }
    }
    if (nWrite != nFile)
        close(nWrite);
}

TEST_P(ImageRace, FlashesWhatItChecked)
{
    const RACE_CASE& c = GetParam();
    std::string sWhy;
    if (!COpenHold::IsAvailable(sWhy))
        GTEST_SKIP() << "no fanotify permission watch here: " << sWhy;
    CSimMachine machine(InitArgs(c));
    const std::string sImage = machine.Root() + "/" + kImage;
    ASSERT_EQ(CMinisignFixture::Read(Path("first.rom")), machine.ReadFile(kImage));
    const std::string sOther =
        CMinisignFixture::Read(Path(c.bOlderOther ? "older.rom" : "other.rom"));
    // The backup folder is there beforehand, so that its open can be held.
    const std::string sBackup = machine.Root() + "/var/drovik/backup";
    ASSERT_EQ(0, mkdir(sBackup.c_str(), 0700));

    std::string sHeld = sImage;
    int nOpen = 1;
    if (c.nAt == AT_LATER_OPEN)
        nOpen = c.nOpen;
    else if (c.nAt == AT_SIGNATURE_OPEN)
        sHeld = sImage + ".minisig";
    else if (c.nAt == AT_BACKUP_FOLDER)
        sHeld = sBackup;
    const bool bHeldOnImage = sHeld == sImage;
    std::unique_ptr<COpenHold> pImageOpens;
    if (!bHeldOnImage)
        pImageOpens.reset(new COpenHold(sImage, 0, nullptr)); // counts the image's opens
    COpenHold hold(sHeld, nOpen,
                   [&](int nFile) { Change(c.nChange, sImage, nFile, bHeldOnImage, sOther); });
    ASSERT_TRUE(hold.IsWatching()) << hold.GetProblem();

    DVK_RUN_RESULT result = machine.Run({DvkBinDir() + "/dvksetup", "--silent"});
    const int nImageOpens = bHeldOnImage ? hold.GetOpens() : pImageOpens->GetOpens();
    const bool bActed = hold.HasActed();
    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");

    // The update opens the image file once, whatever it does after.
    EXPECT_EQ(1, nImageOpens) << sLog;
    EXPECT_EQ(c.nAt != AT_LATER_OPEN, bActed);
    EXPECT_EQ(c.nExit, result.nExitCode) << result.sOut << result.sErr << sLog;
    const std::vector<unsigned char> flash = machine.ReadMemory(kFlashBase, kRomSize);
    const std::string sFlash(flash.begin(), flash.end());
    const std::string& sExpected =
        c.nFlashed == FLASHED_FIRST ? s_first : (c.nFlashed == FLASHED_OTHER ? s_other : s_old);
    EXPECT_TRUE(sFlash == sExpected) << "the flash holds "
                                     << (sFlash == s_first   ? "the first image"
                                         : sFlash == s_other ? "the other image"
                                         : sFlash == s_old   ? "the old firmware"
                                                             : "a mix");
    if (c.szLogHas != nullptr)
    {
        EXPECT_NE(std::string::npos, sLog.find(c.szLogHas)) << sLog;
    }
    // A verified signature is only ever logged of the bytes written.
    if (c.nFlashed != FLASHED_FIRST)
    {
        EXPECT_EQ(std::string::npos, sLog.find(kVerified)) << sLog;
    }
    if (c.nFlashed == FLASHED_NONE)
    {
        EXPECT_EQ(std::string::npos, sLog.find("Installation was completed successfully.")) << sLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, ImageRace, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return std::string(info.param.szName); });

// A host installer asks for the new version, then installs: the image Install takes is
// the one it was shown, or Install refuses. The image is rewritten at the query's open
// (the host is shown the other image, and that one is installed) or at Install's open
// (the host was shown the first image: refused, nothing written).
struct HOST_RACE_CASE
{
    const char* szName;
    int nOpen; // the open of the image file that is held: 1 the query's, 2 Install's
    FLASHED nFlashed;
    const char* szOut; // what dvkhost prints
};

void PrintTo(const HOST_RACE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const HOST_RACE_CASE HOST_RACE_CASES[] = {
    {"RewrittenBeforeTheQuery", 1, FLASHED_OTHER,
     "property 4 [1]: buffer written\n"
     "log: The system firmware was backed up to /var/drovik/backup/DVKW1901.0AF.\n"
     "install silent [2]\n"},
    {"RewrittenBetweenQueryAndInstall", 2, FLASHED_NONE,
     "property 4 [1]: buffer written\n"
     "log: The firmware image changed while the update was being prepared.\n"
     "install silent [0]\n"},
};

class HostRace : public ::testing::TestWithParam<HOST_RACE_CASE>
{
};

TEST_P(HostRace, InstallsTheImageItWasShown)
{
    const HOST_RACE_CASE& c = GetParam();
    std::string sWhy;
    if (!COpenHold::IsAvailable(sWhy))
        GTEST_SKIP() << "no fanotify permission watch here: " << sWhy;
    CMinisignFixture files;
    std::string sOld(kRomSize, '\0'), sFirst(kRomSize, '\0'), sOther(kRomSize, '\0');
    for (size_t i = 0; i < kRomSize; i++)
    {
        sOld[i] = static_cast<char>(i * 31 + (i >> 9));
        sFirst[i] = static_cast<char>((i / 256) * 13 + (i % 97));
        sOther[i] = static_cast<char>((i / 128) * 7 + (i % 89));
    }
    CMinisignFixture::Write(files.Path("old.bin"), sOld);
    CMinisignFixture::Write(files.Path("other.bin"), sOther);
    CMinisignFixture::Write(files.Path("first.bin"), sFirst);
    std::string sOtherImage;
    {
        CSimMachine scratch({"--rom-name", "W19 v1.0", "--rom-date", "05/15/2000", "--config",
                             "--image", files.Path("other.bin"), "--image-date", "01/10/2002"});
        sOtherImage = scratch.ReadFile(kImage);
    }
    CSimMachine machine({"--rom-name", "W19 v1.0", "--rom-date", "05/15/2000", "--flash",
                         files.Path("old.bin"), "--config", "--image", files.Path("first.bin"),
                         "--image-date", "06/20/2001"});
    const std::string sImage = machine.Root() + "/" + kImage;
    COpenHold hold(sImage, c.nOpen,
                   [&](int nFile) { Change(REWRITE, sImage, nFile, true, sOtherImage); });
    ASSERT_TRUE(hold.IsWatching()) << hold.GetProblem();

    DVK_RUN_RESULT result = machine.Run(
        {DvkBinDir() + "/dvkhost", "--property", "4", "--install-silent", "libdvkcomp.so"});
    EXPECT_TRUE(hold.HasActed());
    EXPECT_EQ(2, hold.GetOpens()) << "the query and Install each open the image once";
    EXPECT_EQ(c.szOut, result.sOut) << result.sErr;
    const std::vector<unsigned char> flash = machine.ReadMemory(kFlashBase, kRomSize);
    const std::string sFlash(flash.begin(), flash.end());
    EXPECT_TRUE(sFlash == (c.nFlashed == FLASHED_OTHER ? sOther : sOld))
        << (sFlash == sFirst ? "the first image was written" : "the flash is not as expected");
}

INSTANTIATE_TEST_SUITE_P(Changes, HostRace, ::testing::ValuesIn(HOST_RACE_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
