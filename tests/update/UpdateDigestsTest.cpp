// The digests a silent update leaves, against an independent SHA-256 (libsodium's portable
// code) over what the simulated server holds: the log names the image file and the image
// written, and the history's line names the image file, the flash before the update, the
// backup file and the flash afterwards. The rows cover a flash that ends as the image, one
// whose skipped sector keeps bytes of its own, a failed update, a flash that held the image
// already, an update of the sectors that differ only, one without a backup and one whose
// backup was already there.
#include <gtest/gtest.h>
#include <sodium.h>

#include <ostream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "SessionWatch.h"
#include "SmallFlashServer.h"
#include "TestFiles.h"

namespace
{

const uint64_t kFlashBase = kSmallFlashBase;
const size_t kSectorLength = kSmallSectorLength;
const size_t kRomSize = kSmallRomSize;

struct DIGESTS_CASE
{
    const char* szName;
    std::vector<int> differing;        // sectors whose flash differs from the image at first
    std::vector<int> skipped;          // the record's skip list
    std::vector<std::string> initArgs; // further dvksim init options: faults, flash driver
    std::vector<std::string> args;     // further dvksetup options
    int nExit;
    bool bImageAfter;        // the flash ends as the image
    bool bBackup = true;     // the update names a backup file
    bool bRunBefore = false; // an update that fails at the unlock runs first (its backup stays)
};

void PrintTo(const DIGESTS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::vector<int> Range(int nFirst, int nEnd)
{
    std::vector<int> sectors;
    for (int n = nFirst; n < nEnd; n++)
        sectors.push_back(n);
    return sectors;
}

// The faulty flash driver's stuck bit passes data polling; every read-back finds it.
const std::vector<std::string> kSilentStuck = {"--cfg-flash-driver", "dvkupdatefaultflash",
                                               "--fault", "update.silent_stuck_bit=0xFFFE9123:4"};

const DIGESTS_CASE kCases[] = {
    {"EverySectorWritten", Range(0, 32), {}, {}, {}, 2, true},
    // Sector 7 is never written: the flash afterwards is not the image.
    {"SkippedSectorKeepsItsBytes", Range(0, 32), {7}, {}, {}, 2, false},
    {"FailedUpdate", Range(0, 32), {}, kSilentStuck, {}, 1, false},
    {"FlashHeldTheImageAlready", {}, {}, {}, {}, 2, true},
    {"OnlyTheSectorsThatDiffer", {3, 20}, {}, {}, {"--only-changed"}, 2, true},
    {"OnlyChangedWithASkippedSector", {3, 20}, {20}, {}, {"--only-changed"}, 2, false},
    // No backup reads the flash: the flash before is hashed on its own.
    {"NoBackup", Range(0, 32), {}, {}, {"--no-backup"}, 2, true, false},
    // The backup of the run before already holds the flash: only its check reads it.
    {"BackupAlreadyHeld",
     Range(0, 32),
     {},
     {"--fault", "rom.unlock_fail_on=1"},
     {},
     2,
     true,
     true,
     true},
};

std::string Sha256(const std::string& sData)
{
    unsigned char abyDigest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(abyDigest, reinterpret_cast<const unsigned char*>(sData.data()),
                       sData.size());
    return DvkSha256Hex(abyDigest);
}

std::string Sha256(const std::vector<unsigned char>& data)
{
    return Sha256(std::string(data.begin(), data.end()));
}

// The text of the history's last "KEY": "TEXT" (the update's own record), "null" when it is
// null, or "<missing>".
std::string LastMember(const std::string& sHistory, const std::string& sKey)
{
    const std::string sLead = "\"" + sKey + "\": ";
    const size_t nAt = sHistory.rfind(sLead);
    if (nAt == std::string::npos)
        return "<missing>";
    const size_t nStart = nAt + sLead.size();
    if (sHistory.compare(nStart, 4, "null") == 0)
        return "null";
    if (sHistory[nStart] != '"')
        return "<not a text>";
    return sHistory.substr(nStart + 1, sHistory.find('"', nStart + 1) - nStart - 1);
}

class UpdateDigestsTest : public ::testing::TestWithParam<DIGESTS_CASE>
{
protected:
    CTempDir m_files{"dvkdigests-"};
};

TEST_P(UpdateDigestsTest, NamesWhatTheServerHolds)
{
    const DIGESTS_CASE& c = GetParam();
    std::vector<unsigned char> image(kRomSize);
    for (size_t i = 0; i < kRomSize; i++)
        image[i] = static_cast<unsigned char>((i / 256) * 13 + (i % 97));
    image[0x9123] = 0x00; // the stuck bit's byte
    std::vector<unsigned char> oldFlash = image;
    for (int nSector : c.differing)
        oldFlash[size_t(nSector) * kSectorLength + (size_t(nSector) * 1237) % kSectorLength] ^=
            0x5A;
    WriteBytes(m_files.Path("new.bin"), image);
    WriteBytes(m_files.Path("old.bin"), oldFlash);

    const std::vector<std::string> initArgs = DvkSmallFlashInitArgs(
        m_files.Path("old.bin"), m_files.Path("new.bin"), c.skipped, c.initArgs);
    CSimMachine machine(initArgs);
    const std::string sImageFile = machine.ReadFile("var/drovik/dvkw19.rom");
    ASSERT_FALSE(sImageFile.empty());

    std::vector<std::string> cmd = {DvkBinDir() + "/dvksetup", "--silent", "--no-reboot"};
    cmd.insert(cmd.end(), c.args.begin(), c.args.end());
    if (c.bRunBefore)
    {
        DVK_RUN_RESULT before = machine.Run(cmd);
        ASSERT_EQ(1, before.nExitCode) << before.sErr;
        ASSERT_EQ(oldFlash, machine.ReadMemory(kFlashBase, kRomSize));
    }
    DVK_RUN_RESULT result = machine.Run(cmd);
    ASSERT_EQ(c.nExit, result.nExitCode) << result.sErr;

    const std::vector<unsigned char> flash = machine.ReadMemory(kFlashBase, kRomSize);
    ASSERT_EQ(kRomSize, flash.size());
    EXPECT_EQ(c.bImageAfter, flash == image);

    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    EXPECT_NE(std::string::npos, sLog.find("Image SHA-256: " + Sha256(sImageFile) + "\n")) << sLog;
    EXPECT_NE(std::string::npos,
              sLog.find("Writing the flash now: image SHA-256 " + Sha256(image) +
                        (c.bBackup ? ", backup " : ", no backup of the flash as it was.")))
        << sLog;

    const std::string sHistory = machine.ReadFile("var/lib/dvksetup/history");
    const std::string sBackup = LastMember(sHistory, "backup");
    EXPECT_EQ(Sha256(sImageFile), LastMember(sHistory, "image_sha256")) << sHistory;
    EXPECT_EQ(Sha256(oldFlash), LastMember(sHistory, "flash_sha256")) << sHistory;
    if (c.bRunBefore)
    {
        EXPECT_NE(std::string::npos,
                  sLog.find("The system firmware is already backed up in " + sBackup + "."))
            << sLog;
    }
    if (c.bBackup)
    {
        ASSERT_EQ(0u, sBackup.rfind("/var/drovik/backup/", 0)) << sHistory;
        EXPECT_EQ(Sha256(machine.ReadFile(sBackup.substr(1))),
                  LastMember(sHistory, "backup_sha256"))
            << sHistory;
    }
    else
    {
        EXPECT_EQ("null", sBackup) << sHistory;
        EXPECT_EQ("null", LastMember(sHistory, "backup_sha256")) << sHistory;
    }
    EXPECT_EQ(Sha256(flash), LastMember(sHistory, "flash_sha256_after")) << sHistory;
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateDigestsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DIGESTS_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
