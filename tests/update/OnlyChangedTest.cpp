// dvksetup --silent --only-changed on a simulated server whose flash already holds the new
// image in all but some sectors: the flash driver's erase and program calls in the
// machine's journal are exactly those of the sectors that differ (and, after a failed
// attempt, those that did not read back equal), the log counts them, the flash ends as
// the image, and the dry run and verify foretell the count. The flash is 32 sectors of
// 4 KiB, so that one sector, sixteen and all of them make rows of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "DvkSandbox.h"
#include "SmallFlashServer.h"
#include "TestFiles.h"

namespace
{

const uint64_t kFlashBase = kSmallFlashBase;
const size_t kSectorLength = kSmallSectorLength;
const int kSectors = kSmallSectors;
const size_t kRomSize = kSmallRomSize;

// A byte of sector 9 that the image holds as 0, so that a stuck bit shows there.
const uint64_t kStuckAddress = kFlashBase + 9 * kSectorLength + 0x123;

const char kCountsLead[] = "already held the image.";
const char kRestoreLead[] = "To restore it, run: dvksetup --image ";

struct ONLY_CHANGED_CASE
{
    const char* szName;
    std::vector<int> differing;        // sectors whose flash differs from the image at first
    std::vector<int> skipped;          // the record's skip list
    std::vector<std::string> initArgs; // further dvksim init options: faults, flash driver
    bool bOnlyChanged;                 // --only-changed given
    int nExit;
    std::vector<int> erased;     // the sectors of the journal's erase calls, in their order
    std::vector<int> programmed; // and of its program calls
    const char* szCounts;        // the log's line of the counts, or null for none
    bool bWritten;               // the flash ends as the image (skipped sectors as they were)
};

void PrintTo(const ONLY_CHANGED_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::vector<int> Range(int nFirst, int nEnd, int nStep = 1)
{
    std::vector<int> sectors;
    for (int n = nFirst; n < nEnd; n += nStep)
        sectors.push_back(n);
    return sectors;
}

std::vector<int> Join(std::vector<int> first, const std::vector<int>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const std::vector<std::string> kStuckOnce = {"--fault", "flash.stuck_bit=0xFFFE9123:4", "--fault",
                                             "flash.stuck_bit_times=1"};
// The faulty flash driver's stuck bit passes data polling: only the read-back finds it.
const std::vector<std::string> kSilentStuck = {"--cfg-flash-driver", "dvkupdatefaultflash",
                                               "--fault", "update.silent_stuck_bit=0xFFFE9123:4"};

const ONLY_CHANGED_CASE kCases[] = {
    {"NoSectorDiffers",
     {},
     {},
     {},
     true,
     2,
     {},
     {},
     "0 sectors written, 32 already held the image.",
     true},
    {"OneSectorDiffers",
     {5},
     {},
     {},
     true,
     2,
     {5},
     {5},
     "1 sector written, 31 already held the image.",
     true},
    {"SixteenSectorsDiffer",
     Range(0, 32, 2),
     {},
     {},
     true,
     2,
     Range(0, 32, 2),
     Range(0, 32, 2),
     "16 sectors written, 16 already held the image.",
     true},
    {"EverySectorDiffers",
     Range(0, 32),
     {},
     {},
     true,
     2,
     Range(0, 32),
     Range(0, 32),
     "32 sectors written, 0 already held the image.",
     true},
    // Without the option every sector is erased and programmed, as ever, and the log has
    // no counts.
    {"WithoutTheOptionEverySectorIsWritten",
     {5},
     {},
     {},
     false,
     2,
     Range(0, 32),
     Range(0, 32),
     nullptr,
     true},
    // The stuck bit fails the first attempt's programming of sector 9; the second attempt
    // rewrites sector 9 alone, since sector 3 reads equal by then.
    {"StuckBitOnTheFirstAttemptRewritesThatSectorAlone",
     {3, 9},
     {},
     kStuckOnce,
     true,
     2,
     {3, 9, 9},
     {3, 9, 9},
     "2 sectors written, 30 already held the image.",
     true},
    // Every attempt writes what did not read back equal: all three sectors first, then
    // sector 9 alone, twice; the update fails.
    {"StuckBitFoundByTheReadBackRewritesThatSectorAlone",
     {3, 9, 20},
     {},
     kSilentStuck,
     true,
     1,
     {3, 9, 20, 9, 9},
     {3, 9, 20, 9, 9},
     "3 sectors written, 29 already held the image.",
     false},
    // A skipped sector that differs is still left as it is, and never counted.
    {"SkippedSectorThatDiffersIsLeftAlone",
     {4, 7},
     {7},
     {},
     true,
     2,
     {4},
     {4},
     "1 sector written, 30 already held the image.",
     true},
    {"SkippedSectorsWithoutTheOption",
     {4, 7},
     {7, 30},
     {},
     false,
     2,
     Join(Join(Range(0, 7), Range(8, 30)), {31}),
     Join(Join(Range(0, 7), Range(8, 30)), {31}),
     nullptr,
     true},
};

class OnlyChangedTest : public ::testing::TestWithParam<ONLY_CHANGED_CASE>
{
protected:
    // The new image: a pattern, with the stuck bit's byte 0.
    static std::vector<unsigned char> NewImage()
    {
        std::vector<unsigned char> image(kRomSize);
        for (size_t i = 0; i < kRomSize; i++)
            image[i] = static_cast<unsigned char>((i / 256) * 13 + (i % 97));
        image[kStuckAddress - kFlashBase] = 0x00;
        return image;
    }

    // The image with one byte changed in each sector that differs: its first byte, its
    // last or one in between, so that the comparison has to look at every byte.
    static std::vector<unsigned char> OldFlash(const std::vector<unsigned char>& image,
                                               const std::vector<int>& differing)
    {
        std::vector<unsigned char> flash = image;
        for (int nSector : differing)
        {
            const size_t nOffset = nSector % 3 == 0   ? 0
                                   : nSector % 3 == 1 ? kSectorLength - 1
                                                      : (size_t(nSector) * 1237) % kSectorLength;
            flash[size_t(nSector) * kSectorLength + nOffset] ^= 0x5A;
        }
        return flash;
    }

    // The sectors of the journal's calls of one kind ("erase" or "program"), in order.
    static std::vector<int> Calls(const std::string& sJournal, const std::string& sKind)
    {
        std::vector<int> sectors;
        const std::string sLead = "flash " + sKind + " ";
        for (const std::string& sLine : Lines(sJournal))
        {
            if (sLine.compare(0, sLead.size(), sLead) != 0)
                continue;
            const unsigned long long ullAddress =
                std::stoull(sLine.substr(sLead.size()), nullptr, 0);
            sectors.push_back(static_cast<int>((ullAddress - kFlashBase) / kSectorLength));
        }
        return sectors;
    }

    // The number after "KEY": in a JSON report, or "" when it is not there.
    static std::string JsonNumber(const std::string& sJson, const std::string& sKey)
    {
        const std::string sLead = "\"" + sKey + "\": ";
        const size_t nAt = sJson.find(sLead);
        if (nAt == std::string::npos)
            return "";
        const size_t nStart = nAt + sLead.size();
        return sJson.substr(nStart, sJson.find_first_of(",\n}", nStart) - nStart);
    }

    CTempDir m_files{"dvkonlychanged-"};
};

TEST_P(OnlyChangedTest, WritesTheSectorsThatDiffer)
{
    const ONLY_CHANGED_CASE& c = GetParam();
    const std::vector<unsigned char> image = NewImage();
    const std::vector<unsigned char> oldFlash = OldFlash(image, c.differing);
    WriteBytes(m_files.Path("new.bin"), image);
    WriteBytes(m_files.Path("old.bin"), oldFlash);

    const std::vector<std::string> initArgs = DvkSmallFlashInitArgs(
        m_files.Path("old.bin"), m_files.Path("new.bin"), c.skipped, c.initArgs);
    CSimMachine machine(initArgs);
    const std::string sSetup = DvkBinDir() + "/dvksetup";

    int nChanged = 0;
    for (int nSector : c.differing)
        nChanged += std::count(c.skipped.begin(), c.skipped.end(), nSector) == 0 ? 1 : 0;
    const int nWritable = kSectors - static_cast<int>(c.skipped.size());

    // Verify and the dry run read the flash first and count what would be written.
    DVK_RUN_RESULT verify = machine.Run({sSetup, "--verify", "--json"});
    EXPECT_EQ(std::to_string(nChanged), JsonNumber(verify.sOut, "sectors_to_write")) << verify.sOut;
    DVK_RUN_RESULT verifyText = machine.Run({sSetup, "--verify"});
    EXPECT_NE(std::string::npos,
              verifyText.sOut.find("\nAn update with --only-changed would write " +
                                   std::to_string(nChanged) + " of 32 sectors.\n"))
        << verifyText.sOut;
    std::vector<std::string> dryArgs = {sSetup, "--dry-run", "--json"};
    if (c.bOnlyChanged)
        dryArgs.push_back("--only-changed");
    DVK_RUN_RESULT dry = machine.Run(dryArgs);
    EXPECT_EQ(std::to_string(c.bOnlyChanged ? nChanged : nWritable),
              JsonNumber(dry.sOut, "sectors_to_write"))
        << dry.sOut;
    EXPECT_EQ("", machine.Journal()) << "an administrator command called the flash driver";

    std::vector<std::string> cmd = {sSetup, "--silent"};
    if (c.bOnlyChanged)
        cmd.push_back("--only-changed");
    DVK_RUN_RESULT result = machine.Run(cmd);
    EXPECT_EQ(c.nExit, result.nExitCode) << result.sErr;

    const std::string sJournal = machine.Journal();
    EXPECT_EQ(c.erased, Calls(sJournal, "erase")) << sJournal;
    EXPECT_EQ(c.programmed, Calls(sJournal, "program")) << sJournal;

    const std::string sLog = machine.ReadFile("var/log/dvksetup.log");
    std::vector<std::string> counts;
    std::string sRestore;
    for (const std::string& sLine : Lines(sLog))
    {
        if (sLine.find(kCountsLead) != std::string::npos)
            counts.push_back(sLine);
        if (sLine.compare(0, sizeof(kRestoreLead) - 1, kRestoreLead) == 0)
            sRestore = sLine;
    }
    EXPECT_EQ(c.szCounts != nullptr ? std::vector<std::string>{c.szCounts}
                                    : std::vector<std::string>(),
              counts)
        << sLog;
    // A failed update's restore command writes back only what it changed.
    if (c.nExit == 1)
    {
        EXPECT_EQ(std::string(kRestoreLead) + "/var/drovik/backup/DVKW1901.0AF --force "
                                              "--only-changed",
                  sRestore)
            << sLog;
    }

    std::vector<unsigned char> wanted = image;
    for (int nSector : c.skipped)
        std::copy_n(oldFlash.begin() + nSector * kSectorLength, kSectorLength,
                    wanted.begin() + nSector * kSectorLength);
    const std::vector<unsigned char> flash = machine.ReadMemory(kFlashBase, kRomSize);
    EXPECT_EQ(c.bWritten, flash == wanted);
}

INSTANTIATE_TEST_SUITE_P(Rows, OnlyChangedTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ONLY_CHANGED_CASE>& info)
                         { return std::string(info.param.szName); });

} // namespace
