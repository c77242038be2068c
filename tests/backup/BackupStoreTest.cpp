// The backup store on the host, over a temporary directory and a flash in memory: the
// retention rule, moving an unsound file aside, the checks of the directory, and a failed
// write that leaves no partial file. Each row sets up the directory, asks for the plan
// (which must change nothing), writes the backup and compares the outcome with the plan;
// every backup file that ends up there must decode, through the tests' own reader, to the
// flash contents it was made of.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BackupStore.h"
#include "DclBuffer.h"
#include "StormImageReader.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace
{

const unsigned long kSectors = 4;
const unsigned long kSectorLength = 0x4000;
const char kName[] = "DVKW1901.0AF";

typedef std::vector<unsigned char> BYTES;

// Firmware-like contents: runs that compress and noise that does not.
BYTES Firmware(uint32_t nSeed)
{
    BYTES data(kSectors * kSectorLength);
    for (size_t i = 0; i < data.size(); i++)
    {
        nSeed = nSeed * 1103515245u + 12345u;
        data[i] = (i / 512) % 3 == 0 ? static_cast<unsigned char>(i / 512)
                                     : static_cast<unsigned char>(nSeed >> 16);
    }
    return data;
}

// The flash in memory; sector nFailAt (if any) cannot be read.
class CMemoryFlash : public CFlashSectorSource
{
public:
    explicit CMemoryFlash(const BYTES& data, long nFailAt = -1)
        : CFlashSectorSource(kSectors, kSectorLength), m_data(data), m_nFailAt(nFailAt)
    {
    }
    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override
    {
        m_nReads++;
        if (ulSector + 1 == kSectors && m_onLastSector)
            m_onLastSector();
        if (static_cast<long>(ulSector) == m_nFailAt || ulSector >= kSectors)
            return 0;
        memcpy(pBuffer, m_data.data() + ulSector * kSectorLength, kSectorLength);
        return 1;
    }
    int m_nReads = 0;
    // Called as the last sector is read: after the backup's name was chosen, before the
    // file gets it.
    std::function<void()> m_onLastSector;

private:
    BYTES m_data;
    long m_nFailAt;
};

ROM_HEADER Header()
{
    ROM_HEADER header;
    memset(&header, 0, sizeof(header));
    header.image_size = kSectors * kSectorLength;
    header.rom_index = 0x10AF;
    header.header_version = ROMKIT_HEADER_VERSION;
    memcpy(header.product_id, "DVKW190", 7);
    memcpy(header.rom_revision, "05/15/2000", 10);
    header.num_comp_files = kSectors;
    return header;
}

// A backup image of data, written by the store itself into a scratch directory.
std::string ImageOf(const BYTES& data, const std::string& sScratch)
{
    fs::remove_all(sScratch);
    CBackupStore store(sScratch.c_str(), getuid());
    CMemoryFlash flash(data);
    BACKUP_PLAN plan;
    EXPECT_EQ(BACKUP_WRITTEN, store.Write(kName, Header(), flash, plan)) << plan.sReason;
    std::string sImage = ReadWholeFile(sScratch + "/" + kName);
    fs::remove_all(sScratch);
    return sImage;
}

// What lies in the directory before the backup, by name. The contents are stand-ins:
enum ENTRY_KIND
{
    ENTRY_SAME,      // an image of the flash as it is
    ENTRY_OTHER,     // an image of other firmware
    ENTRY_GARBAGE,   // bytes that are not an image
    ENTRY_HALF,      // a sound image of half the flash's size
    ENTRY_CUT,       // an image of the flash cut off in its last chunk
    ENTRY_LINK,      // a symbolic link to a file outside
    ENTRY_DIRECTORY, // a directory
};

struct ENTRY
{
    std::string sName; // NAME in it stands for the backup name
    ENTRY_KIND nKind;
};

enum DIRECTORY_KIND
{
    DIR_MISSING,
    DIR_PRESENT,
    DIR_LINK,       // a link to a real directory elsewhere
    DIR_FILE,       // a plain file at the directory's place
    DIR_LOOSE_MODE, // mode 0777
    DIR_GROUP_MODE, // mode 0770
};

struct STORE_CASE
{
    const char* szName;
    DIRECTORY_KIND nDirectory;
    std::vector<ENTRY> entries;
    long nFailAt; // flash sector that cannot be read, or -1
    int nResult;
    std::string sFile;    // the backup file of the outcome (NAME replaced), or "" when failed
    std::string sMovedTo; // where the unsound NAME went, or ""
    const char* szReason; // failure reason, or null
};

const STORE_CASE kStoreCases[] = {
    {"NoDirectoryMadeAndWritten", DIR_MISSING, {}, -1, BACKUP_WRITTEN, "NAME", "", nullptr},
    {"EmptyDirectory", DIR_PRESENT, {}, -1, BACKUP_WRITTEN, "NAME", "", nullptr},
    {"SameContentsWriteNothing",
     DIR_PRESENT,
     {{"NAME", ENTRY_SAME}},
     -1,
     BACKUP_SAVED,
     "NAME",
     "",
     nullptr},
    {"OtherContentsKeptNewBeside",
     DIR_PRESENT,
     {{"NAME", ENTRY_OTHER}},
     -1,
     BACKUP_WRITTEN,
     "NAME.1",
     "",
     nullptr},
    {"FirstFreeNumber",
     DIR_PRESENT,
     {{"NAME", ENTRY_OTHER}, {"NAME.1", ENTRY_OTHER}, {"NAME.3", ENTRY_OTHER}},
     -1,
     BACKUP_WRITTEN,
     "NAME.2",
     "",
     nullptr},
    {"SavedUnderANumber",
     DIR_PRESENT,
     {{"NAME", ENTRY_OTHER}, {"NAME.1", ENTRY_OTHER}, {"NAME.2", ENTRY_SAME}},
     -1,
     BACKUP_SAVED,
     "NAME.2",
     "",
     nullptr},
    {"OtherNamesDoNotCount",
     DIR_PRESENT,
     {{"NAME", ENTRY_OTHER},
      {"NAME.01", ENTRY_SAME},
      {"NAME.1x", ENTRY_SAME},
      {"NAME.damaged", ENTRY_SAME}},
     -1,
     BACKUP_WRITTEN,
     "NAME.1",
     "",
     nullptr},
    {"GarbageMovedAside",
     DIR_PRESENT,
     {{"NAME", ENTRY_GARBAGE}},
     -1,
     BACKUP_WRITTEN,
     "NAME",
     "NAME.damaged",
     nullptr},
    {"HalfSizeMovedAside",
     DIR_PRESENT,
     {{"NAME", ENTRY_HALF}},
     -1,
     BACKUP_WRITTEN,
     "NAME",
     "NAME.damaged",
     nullptr},
    {"CutShortMovedAside",
     DIR_PRESENT,
     {{"NAME", ENTRY_CUT}},
     -1,
     BACKUP_WRITTEN,
     "NAME",
     "NAME.damaged",
     nullptr},
    {"EarlierDamagedKept",
     DIR_PRESENT,
     {{"NAME", ENTRY_GARBAGE}, {"NAME.damaged", ENTRY_GARBAGE}},
     -1,
     BACKUP_WRITTEN,
     "NAME",
     "NAME.damaged.1",
     nullptr},
    {"LinkAtTheNameMovedNotFollowed",
     DIR_PRESENT,
     {{"NAME", ENTRY_LINK}},
     -1,
     BACKUP_WRITTEN,
     "NAME",
     "NAME.damaged",
     nullptr},
    {"DirectoryAtTheNameMoved",
     DIR_PRESENT,
     {{"NAME", ENTRY_DIRECTORY}},
     -1,
     BACKUP_WRITTEN,
     "NAME",
     "NAME.damaged",
     nullptr},
    {"UnsoundNumberedFileSkipped",
     DIR_PRESENT,
     {{"NAME", ENTRY_OTHER}, {"NAME.1", ENTRY_GARBAGE}},
     -1,
     BACKUP_WRITTEN,
     "NAME.2",
     "",
     nullptr},
    {"LeftoverTemporaryRemoved",
     DIR_PRESENT,
     {{".dvkbackup-NAME-99999-0", ENTRY_HALF}},
     -1,
     BACKUP_WRITTEN,
     "NAME",
     "",
     nullptr},
    {"DirectoryIsALink", DIR_LINK, {}, -1, BACKUP_FAILED, "", "", "Is a symbolic link"},
    {"DirectoryIsAFile", DIR_FILE, {}, -1, BACKUP_FAILED, "", "", "Not a directory"},
    {"DirectoryWritableByOthers",
     DIR_LOOSE_MODE,
     {},
     -1,
     BACKUP_FAILED,
     "",
     "",
     "Writable by group or others"},
    {"DirectoryWritableByGroup",
     DIR_GROUP_MODE,
     {},
     -1,
     BACKUP_FAILED,
     "",
     "",
     "Writable by group or others"},
    {"FlashUnreadableHalfway",
     DIR_PRESENT,
     {},
     2,
     BACKUP_FAILED,
     "",
     "",
     "The flash could not be read"},
    {"FlashUnreadableOverAnEarlierBackup",
     DIR_PRESENT,
     {{"NAME", ENTRY_OTHER}},
     3,
     BACKUP_FAILED,
     "",
     "",
     "The flash could not be read"},
};

void PrintTo(const STORE_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::string Expand(const std::string& sPattern)
{
    std::string sOut = sPattern;
    const size_t nAt = sOut.find("NAME");
    if (nAt != std::string::npos)
        sOut.replace(nAt, 4, kName);
    return sOut;
}

// Everything under a directory: name -> kind and contents (links by their target).
std::map<std::string, std::string> Snapshot(const std::string& sDir)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(sDir)))
        return files;
    for (auto it = fs::recursive_directory_iterator(sDir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
    {
        const fs::path& path = it->path();
        std::string sKey = path.lexically_relative(sDir).string();
        if (fs::is_symlink(fs::symlink_status(path)))
            files[sKey] = "link:" + fs::read_symlink(path).string();
        else if (fs::is_directory(path))
            files[sKey] = "dir";
        else
            files[sKey] = ReadWholeFile(path.string());
    }
    return files;
}

class BackupStoreTest : public ::testing::TestWithParam<STORE_CASE>
{
protected:
    void SetUp() override
    {
        m_sRoot = DvkMakeTempDir("dvk-backupstore-");
        m_sDir = m_sRoot + "/backup";
        m_sOutside = m_sRoot + "/outside";
        ASSERT_TRUE(fs::create_directory(m_sOutside));
        m_flash = Firmware(1);
        m_other = Firmware(2);
        m_sSameImage = ImageOf(m_flash, m_sRoot + "/scratch");
        m_sOtherImage = ImageOf(m_other, m_sRoot + "/scratch");
    }
    void TearDown() override { fs::remove_all(m_sRoot); }

    void Put(const ENTRY& entry)
    {
        const std::string sPath = m_sDir + "/" + Expand(entry.sName);
        std::string sData;
        switch (entry.nKind)
        {
        case ENTRY_SAME:
            sData = m_sSameImage;
            break;
        case ENTRY_OTHER:
            sData = m_sOtherImage;
            break;
        case ENTRY_GARBAGE:
            sData = "not an image at all";
            break;
        case ENTRY_HALF:
            sData = HalfImage();
            break;
        case ENTRY_CUT:
            sData = m_sSameImage.substr(0, m_sSameImage.size() - 10);
            break;
        case ENTRY_LINK:
        {
            const std::string sTarget = m_sOutside + "/target";
            std::ofstream(sTarget) << "outside\n";
            ASSERT_EQ(0, symlink(sTarget.c_str(), sPath.c_str()));
            return;
        }
        case ENTRY_DIRECTORY:
            ASSERT_TRUE(fs::create_directory(sPath));
            return;
        }
        std::ofstream out(sPath, std::ios::binary);
        out << sData;
    }

    // A sound image whose chunks cover only the first half of the flash.
    std::string HalfImage() const
    {
        std::string sImage;
        size_t nAt = 0;
        for (unsigned long n = 0; n < kSectors / 2; n++)
        {
            uint32_t nStored = 0;
            memcpy(&nStored, m_sSameImage.data() + nAt + 63, 4);
            nAt += 72 + nStored;
        }
        return m_sSameImage.substr(0, nAt);
    }

    void MakeDirectory(DIRECTORY_KIND nKind)
    {
        switch (nKind)
        {
        case DIR_MISSING:
            break;
        case DIR_PRESENT:
            ASSERT_EQ(0, mkdir(m_sDir.c_str(), 0700));
            break;
        case DIR_LINK:
            ASSERT_EQ(0, symlink(m_sOutside.c_str(), m_sDir.c_str()));
            break;
        case DIR_FILE:
            std::ofstream(m_sDir) << "a file\n";
            break;
        case DIR_LOOSE_MODE:
        case DIR_GROUP_MODE:
            ASSERT_EQ(0, mkdir(m_sDir.c_str(), 0700));
            ASSERT_EQ(0, chmod(m_sDir.c_str(), nKind == DIR_LOOSE_MODE ? 0777 : 0770));
            break;
        }
    }

    std::string m_sRoot;
    std::string m_sDir;
    std::string m_sOutside;
    BYTES m_flash;
    BYTES m_other;
    std::string m_sSameImage;
    std::string m_sOtherImage;
};

TEST_P(BackupStoreTest, KeepsEveryGoodBackup)
{
    const STORE_CASE& c = GetParam();
    MakeDirectory(c.nDirectory);
    for (const ENTRY& entry : c.entries)
        Put(entry);
    const auto before = Snapshot(m_sRoot);

    // The plan changes nothing and foretells the outcome.
    CMemoryFlash planFlash(m_flash, c.nFailAt);
    BACKUP_PLAN plan;
    {
        CBackupStore store(m_sDir.c_str(), getuid());
        store.Plan(kName, planFlash, plan);
    }
    EXPECT_TRUE(before == Snapshot(m_sRoot)) << "the plan changed the directory";

    CMemoryFlash flash(m_flash, c.nFailAt);
    BACKUP_PLAN done;
    CBackupStore store(m_sDir.c_str(), getuid());
    EXPECT_EQ(c.nResult, store.Write(kName, Header(), flash, done)) << done.sReason;
    EXPECT_EQ(c.nResult, done.nResult);
    // (A flash that cannot be read shows only once it is read: when a file is compared.)
    if (c.nResult != BACKUP_FAILED || c.nFailAt < 0)
    {
        EXPECT_EQ(done.nResult, plan.nResult);
        EXPECT_STREQ(done.sPath, plan.sPath);
        EXPECT_STREQ(done.sMovedTo, plan.sMovedTo);
    }
    if (c.szReason != nullptr)
    {
        EXPECT_STREQ(c.szReason, done.sReason);
        EXPECT_TRUE(before == Snapshot(m_sRoot)) << "a failed backup changed something";
        return;
    }
    EXPECT_STREQ((m_sDir + "/" + Expand(c.sFile)).c_str(), done.sPath);
    EXPECT_STREQ(c.sMovedTo.empty() ? "" : (m_sDir + "/" + Expand(c.sMovedTo)).c_str(),
                 done.sMovedTo);
    EXPECT_STREQ("", done.sMoveProblem);

    // Every file that was there is there still, with the same contents, apart from the one
    // moved aside (same contents, new name) and a leftover temporary file.
    auto after = Snapshot(m_sRoot);
    for (const auto& [sName, sContents] : before)
    {
        std::string sNow = sName;
        if (!c.sMovedTo.empty() && sName == "backup/" + Expand("NAME"))
            sNow = "backup/" + Expand(c.sMovedTo);
        if (sName.rfind("backup/.dvkbackup-", 0) == 0)
        {
            EXPECT_EQ(0u, after.count(sName)) << "leftover temporary file kept";
            continue;
        }
        ASSERT_EQ(1u, after.count(sNow)) << sName << " is gone";
        EXPECT_TRUE(after[sNow] == sContents) << sName << " changed";
    }
    const size_t nNew = c.nResult == BACKUP_WRITTEN ? 1 : 0;
    size_t nLeftover = 0;
    for (const ENTRY& entry : c.entries)
        nLeftover += entry.sName.rfind(".dvkbackup-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(before.size() + nNew + (c.nDirectory == DIR_MISSING ? 1 : 0) - nLeftover,
              after.size());

    // The backup of the outcome holds the flash, for the tests' own reader too.
    BYTES image;
    EXPECT_EQ("", StormDecodeImage(done.sPath.operator const char*(), image));
    EXPECT_TRUE(image == m_flash) << "the backup is not the flash";
    struct stat st;
    ASSERT_EQ(0, stat(m_sDir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    if (c.nResult == BACKUP_WRITTEN)
    {
        ASSERT_EQ(0, lstat(done.sPath, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
    if (c.nResult == BACKUP_SAVED && c.entries.size() == 1)
    {
        EXPECT_EQ(int(kSectors), flash.m_nReads) << "the flash is read once, sector by sector";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupStoreTest, ::testing::ValuesIn(kStoreCases),
                         [](const ::testing::TestParamInfo<STORE_CASE>& info)
                         { return std::string(info.param.szName); });

// Runs twice: the first backup of a date stays; a third run with the same contents as the
// second writes nothing more.
TEST_F(BackupStoreTest, RunsInARowKeepTheFirstBackup)
{
    const std::vector<std::pair<const BYTES*, std::string>> runs = {
        {&m_flash, "NAME"}, {&m_other, "NAME.1"}, {&m_other, "NAME.1"}, {&m_flash, "NAME"}};
    for (const auto& [pContents, sExpected] : runs)
    {
        CMemoryFlash flash(*pContents);
        BACKUP_PLAN plan;
        CBackupStore store(m_sDir.c_str(), getuid());
        store.Write(kName, Header(), flash, plan);
        EXPECT_STREQ((m_sDir + "/" + Expand(sExpected)).c_str(), plan.sPath);
    }
    EXPECT_EQ(2u, Snapshot(m_sDir).size());
}

// A directory made now is 0700 whatever the umask, and its files 0600.
TEST_F(BackupStoreTest, ModesWhateverTheUmask)
{
    for (mode_t nUmask : {mode_t(0000), mode_t(0777)})
    {
        fs::remove_all(m_sDir);
        const mode_t nOld = umask(nUmask);
        CMemoryFlash flash(m_flash);
        BACKUP_PLAN plan;
        CBackupStore store(m_sDir.c_str(), getuid());
        const int nResult = store.Write(kName, Header(), flash, plan);
        umask(nOld);
        ASSERT_EQ(BACKUP_WRITTEN, nResult) << plan.sReason;
        struct stat st;
        ASSERT_EQ(0, stat(m_sDir.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777) << "umask " << nUmask;
        ASSERT_EQ(0, stat(plan.sPath, &st));
        EXPECT_EQ(0600u, st.st_mode & 07777) << "umask " << nUmask;
    }
}

// A directory of another owner is refused (the program checks for root; here the owner
// asked for is one the directory does not have).
TEST_F(BackupStoreTest, DirectoryOfAnotherOwnerRefused)
{
    ASSERT_EQ(0, mkdir(m_sDir.c_str(), 0700));
    CMemoryFlash flash(m_flash);
    BACKUP_PLAN plan;
    CBackupStore store(m_sDir.c_str(), getuid() + 1);
    EXPECT_EQ(BACKUP_FAILED, store.Write(kName, Header(), flash, plan));
    EXPECT_STREQ(getuid() + 1 == 0 ? "Not owned by root"
                                   : "Not owned by the user running the update",
                 plan.sReason);
    EXPECT_TRUE(fs::is_empty(m_sDir));
}

// A write that fails halfway (here the file-size limit; on a server a full file system)
// leaves no file behind and the earlier backup as it was.
TEST_F(BackupStoreTest, FailedWriteLeavesNothing)
{
    ASSERT_EQ(0, mkdir(m_sDir.c_str(), 0700));
    Put({"NAME", ENTRY_OTHER});
    const auto before = Snapshot(m_sRoot);
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limited = saved;
    limited.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &limited);
    CMemoryFlash flash(m_flash);
    BACKUP_PLAN plan;
    int nResult;
    {
        CBackupStore store(m_sDir.c_str(), getuid());
        nResult = store.Write(kName, Header(), flash, plan);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(BACKUP_FAILED, nResult);
    EXPECT_STREQ(strerror(EFBIG), plan.sReason);
    EXPECT_STREQ((m_sDir + "/" + kName + ".1").c_str(), plan.sPath);
    EXPECT_TRUE(before == Snapshot(m_sRoot)) << "a partial file was left";
}

// A file that takes the backup's name after the name was chosen, while the flash is read,
// is never replaced: the backup fails rather than move its file over it, and leaves no
// temporary file.
TEST_F(BackupStoreTest, NameTakenWhileTheFlashIsReadSurvives)
{
    ASSERT_EQ(0, mkdir(m_sDir.c_str(), 0700));
    const std::string sName = m_sDir + "/" + kName;
    CMemoryFlash flash(m_flash);
    flash.m_onLastSector = [&sName] { std::ofstream(sName) << "appeared meanwhile\n"; };
    BACKUP_PLAN plan;
    CBackupStore store(m_sDir.c_str(), getuid());
    EXPECT_EQ(BACKUP_FAILED, store.Write(kName, Header(), flash, plan));
    EXPECT_STREQ(strerror(EEXIST), plan.sReason);
    EXPECT_EQ("appeared meanwhile\n", ReadWholeFile(sName));
    size_t nEntries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_sDir))
    {
        EXPECT_EQ(kName, entry.path().filename().string()) << "left behind";
        nEntries++;
    }
    EXPECT_EQ(1u, nEntries);
}

// The backup is made with the engine's faster parse (image files that dvkimage packs keep
// the smallest): each compressed chunk is the lazy parse of its sector, one chunk a sector.
TEST_F(BackupStoreTest, ChunksAreTheFasterParseOfEachSector)
{
    CMemoryFlash flash(m_flash);
    BACKUP_PLAN plan;
    CBackupStore store(m_sDir.c_str(), getuid());
    ASSERT_EQ(BACKUP_WRITTEN, store.Write(kName, Header(), flash, plan)) << plan.sReason;
    const std::string sImage = ReadWholeFile(static_cast<const char*>(plan.sPath));
    size_t nAt = 0;
    for (unsigned long ulSector = 0; ulSector < kSectors; ulSector++)
    {
        SCOPED_TRACE("chunk " + std::to_string(ulSector));
        ASSERT_LE(nAt + 72, sImage.size());
        uint32_t nStored = 0;
        memcpy(&nStored, sImage.data() + nAt + 63, 4);
        ASSERT_LE(nAt + 72 + nStored, sImage.size());
        const std::string sStored = sImage.substr(nAt + 72, nStored);
        const unsigned char* pSector = m_flash.data() + ulSector * kSectorLength;
        if (sImage[nAt + 60] == ROMKIT_METHOD_COMPRESSED)
        {
            BYTES lazy(2 * kSectorLength);
            size_t nLazy = lazy.size();
            ASSERT_EQ(dcl::CMP_NO_ERROR,
                      dcl::implode_buffer(pSector, kSectorLength, lazy.data(), &nLazy,
                                          dcl::CMP_BINARY, 4096, dcl::CMP_PARSE_LAZY));
            EXPECT_TRUE(sStored == std::string(lazy.begin(), lazy.begin() + long(nLazy)));
        }
        else
        {
            EXPECT_TRUE(sStored == std::string(pSector, pSector + kSectorLength));
        }
        nAt += 72 + nStored;
    }
    EXPECT_EQ(sImage.size(), nAt);
}

// The backup that a failed update names for restoring: the first sound one of the name, the
// name itself before any number and the numbers in their order, found without changing
// anything, and none in a directory that a backup would refuse.
TEST_F(BackupStoreTest, FirstSoundBackup)
{
    const struct
    {
        const char* szName;
        DIRECTORY_KIND nDirectory;
        std::vector<ENTRY> entries;
        std::string sFound; // NAME replaced, or "" for none
    } cases[] = {
        {"NameItself", DIR_PRESENT, {{"NAME", ENTRY_OTHER}, {"NAME.1", ENTRY_SAME}}, "NAME"},
        {"NumbersInTheirOrder",
         DIR_PRESENT,
         {{"NAME", ENTRY_GARBAGE},
          {"NAME.1", ENTRY_HALF},
          {"NAME.2", ENTRY_CUT},
          {"NAME.10", ENTRY_SAME},
          {"NAME.9", ENTRY_OTHER}},
         "NAME.9"},
        {"LinkAtTheNameNotFollowed",
         DIR_PRESENT,
         {{"NAME", ENTRY_LINK}, {"NAME.3", ENTRY_OTHER}},
         "NAME.3"},
        {"DirectoryAtTheName",
         DIR_PRESENT,
         {{"NAME", ENTRY_DIRECTORY}, {"NAME.1", ENTRY_SAME}},
         "NAME.1"},
        {"OtherNamesDoNotCount",
         DIR_PRESENT,
         {{"NAME.01", ENTRY_SAME}, {"NAME.1x", ENTRY_SAME}, {"NAME.damaged", ENTRY_SAME}},
         ""},
        {"NoDirectory", DIR_MISSING, {}, ""},
        {"DirectoryIsAFile", DIR_FILE, {}, ""},
        {"DirectoryIsALink", DIR_LINK, {{"NAME", ENTRY_SAME}}, ""},
        {"DirectoryWritableByOthers", DIR_LOOSE_MODE, {{"NAME", ENTRY_SAME}}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        fs::remove_all(m_sDir);
        fs::remove_all(m_sOutside);
        ASSERT_TRUE(fs::create_directory(m_sOutside));
        MakeDirectory(c.nDirectory);
        for (const ENTRY& entry : c.entries)
            Put(entry);
        const auto before = Snapshot(m_sRoot);
        CBackupStore store(m_sDir.c_str(), getuid());
        const CStr sFound = store.FindFirstSound(kName, kSectors * kSectorLength);
        EXPECT_STREQ(c.sFound.empty() ? "" : (m_sDir + "/" + Expand(c.sFound)).c_str(), sFound);
        EXPECT_TRUE(before == Snapshot(m_sRoot)) << "the search changed the directory";
    }
}

// The backup name of a firmware date, the ROM index in hexadecimal.
TEST(BackupName, FromFamilyAndIndex)
{
    const struct
    {
        const char* szFamily;
        int nIndex;
        const char* szName;
    } cases[] = {
        {"W19", 0x10AF, "DVKW1901.0AF"},  {"X27", 0xFFFF, "DVKX270F.FFF"},
        {"W19", 0x21, "DVKW1902."},       {"W19", 0, "DVKW1900."},
        {"W19", 0xABCDE, "DVKW190A.CDE"}, {"W19", -1, "DVKW190F.FFF"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.szName, CBackupStore::GetBaseName(c.szFamily, c.nIndex)) << c.nIndex;

    unsigned long ulNumber = 99;
    EXPECT_EQ(1, CBackupStore::IsBackupName(kName, kName, ulNumber));
    EXPECT_EQ(0u, ulNumber);
    EXPECT_EQ(1, CBackupStore::IsBackupName(kName, "DVKW1901.0AF.17", ulNumber));
    EXPECT_EQ(17u, ulNumber);
    for (const char* szOther :
         {"DVKW1901.0AF.0", "DVKW1901.0AF.07", "DVKW1901.0AF.", "DVKW1901.0AF.1a",
          "DVKW1901.0AF.damaged", "DVKW1901.0A", "DVKW1901.0AF.1234567890"})
        EXPECT_EQ(0, CBackupStore::IsBackupName(kName, szOther, ulNumber)) << szOther;
}

} // namespace
