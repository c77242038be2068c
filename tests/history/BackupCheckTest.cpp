// The sound-backup check and the backup folder's candidates, on the host over temporary
// files and a flash in memory. A backup counts as sound only when it decodes whole to
// exactly the flash as it is now; one flipped, missing or extra byte, another firmware, a
// link or a file of another kind must each be told apart from it, never read as a copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BackupCandidates.h"
#include "BackupCheck.h"
#include "ContentSha256.h"
#include "RomkitFile.h"
#include "TestCaseName.h"
#include "TestFiles.h"

namespace
{

// Builds backup images from a repeatable flash pattern, spoils them in one way per case, and
// checks what the sound-backup check, the digest functions and the candidate listing make of them.
// A case's make function puts something at the backup path; the check then compares it with a
// CMemoryFlash holding kFlash, and the digests are compared as a second, independent view. The
// listing test fills a folder with the same helpers and then changes the folder's own mode,
// expected owner and path. Files live in a CTempDir made by the test that uses them.
const unsigned long kSectors = 4;
const unsigned long kSectorLength = 0x4000;
// This is 65536, a number the expected reasons spell out ("not 65536", "longer than 65536").
// "Chunk 4" and "in sector 3" likewise rest on four sectors, so a change of geometry must change
// those texts too.
const unsigned long kSize = kSectors * kSectorLength;

typedef std::vector<unsigned char> BYTES;

// Firmware-like contents: runs that compress and noise that does not.
BYTES Firmware(uint32_t nSeed)
{
    BYTES data(kSize);
    for (size_t i = 0; i < data.size(); i++)
    {
        // The seed advances for every byte, also inside the runs, so the noise at a position
        // depends only on the starting seed and the position.
        nSeed = nSeed * 1103515245u + 12345u;
        // Each third block of 512 bytes repeats its own block number, which stays below 128; the
        // two blocks after it are noise. Different seeds share the runs and differ in the noise,
        // which already begins at byte 512 of sector 0.
        data[i] = (i / 512) % 3 == 0 ? static_cast<unsigned char>(i / 512)
                                     : static_cast<unsigned char>(nSeed >> 16);
    }
    return data;
}

// A flash of fixed contents that can be told to fail at one sector. It keeps its own copy of the
// data, so it does not depend on the vector it was made from.
class CMemoryFlash : public CFlashSectorSource
{
public:
    // The data must hold at least kSize bytes, since ReadSector checks only the sector number. The
    // default of -1 makes no sector fail.
    explicit CMemoryFlash(const BYTES& data, long nFailAt = -1)
        : CFlashSectorSource(kSectors, kSectorLength), m_data(data), m_nFailAt(nFailAt)
    {
    }
    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override
    {
        // The refusal comes before the copy, so a sector past the end never reads beyond m_data.
        if (static_cast<long>(ulSector) == m_nFailAt || ulSector >= kSectors)
            return 0;
        memcpy(pBuffer, m_data.data() + ulSector * kSectorLength, kSectorLength);
        return 1;
    }

private:
    BYTES m_data;
    long m_nFailAt;
};

// An image file of data in chunks of ulChunk bytes, as the backup writer makes one.
void WriteImage(const std::string& sPath, BYTES data, unsigned long ulChunk)
{
    CRomkitFile writer;
    memset(&writer.m_header, 0, sizeof(writer.m_header));
    // The header states the length of the data given, not the flash's. The case with its last
    // chunk missing is therefore a consistent image of 49152 bytes that is merely too small.
    writer.m_header.image_size = static_cast<uint32_t>(data.size());
    writer.m_header.rom_index = 0x10AF;
    writer.m_header.header_version = ROMKIT_HEADER_VERSION;
    memcpy(writer.m_header.product_id, "DVKW190", 7);
    memcpy(writer.m_header.rom_revision, "05/15/2000", 10);
    // Rounds up so that a short last chunk counts: 65536 bytes in chunks of 0x3000 (12288) make 5
    // full ones and one of 4096, and (65536 + 12287) / 12288 gives 6.
    writer.m_header.num_comp_files = static_cast<uint16_t>((data.size() + ulChunk - 1) / ulChunk);
    const int nFile = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The ASSERT macros return without a value, so a helper that uses them has to return void.
    ASSERT_GE(nFile, 0) << sPath;
    for (size_t ulAt = 0; ulAt < data.size(); ulAt += ulChunk)
    {
        const unsigned long ulPiece = std::min<unsigned long>(ulChunk, data.size() - ulAt);
        // WriteSector is handed a writable pointer, which the by-value parameter allows: it points
        // into this function's copy, and kFlash stays as it is. The header fields must be set
        // before the first call, because these calls alone put bytes into the file.
        ASSERT_EQ(1,
                  writer.WriteSector(nFile, reinterpret_cast<char*>(data.data() + ulAt), ulPiece));
    }
    close(nFile);
}

// What a file decodes to.
enum
{
    DECODES_NOT,   // no whole image of the flash's size
    DECODES_FLASH, // the flash's contents
    DECODES_OTHER, // other contents of the flash's size
};

// What lies at the backup's path.
struct CHECK_CASE
{
    const char* szWhat;
    // Called with the temporary folder and the backup's path before the check runs. The folder is
    // there for cases that need a second file; a case may also create nothing.
    std::function<void(const CTempDir&, const std::string&)> make;
    long nFlashFailAt;    // flash sector that cannot be read, or -1
    int nSound;           // DvkIsSoundBackupOf
    int nDecodes;         // DECODES_*: what it decodes to, whatever the flash reads
    const char* szReason; // a piece of the reason when not sound, or null
};

// Both sides of the comparison come from this one pattern: the images are written from it and the
// flash in memory returns it.
const BYTES kFlash = Firmware(1);

// Inverts one bit, so the byte is sure to change. at() throws for an offset outside the file, so a
// wrong offset cannot pass as a case that damaged nothing.
void Flip(const std::string& sPath, size_t nAt)
{
    std::vector<unsigned char> bytes = ReadBytes(sPath);
    bytes.at(nAt) ^= 0x01;
    WriteBytes(sPath, bytes);
}

// truncate would also lengthen a file, so the length given must be below the present one.
void CutTo(const std::string& sPath, size_t nLength)
{
    ASSERT_EQ(0, truncate(sPath.c_str(), static_cast<off_t>(nLength)));
}

// nSound and nDecodes are separate answers: the last row's image decodes to the flash's contents,
// yet it is not sound because the flash fails at sector 2. The FIFO has no writer, so code that
// simply opened it for reading would block instead of failing.
const CHECK_CASE kCheckCases[] = {
    {"the flash itself, a chunk per sector",
     [](const CTempDir&, const std::string& s) { WriteImage(s, kFlash, kSectorLength); }, -1, 1,
     DECODES_FLASH, nullptr},
    {"the flash in chunks of half a sector",
     [](const CTempDir&, const std::string& s) { WriteImage(s, kFlash, kSectorLength / 2); }, -1, 1,
     DECODES_FLASH, nullptr},
    {"the flash in chunks that straddle sectors",
     [](const CTempDir&, const std::string& s) { WriteImage(s, kFlash, 0x3000); }, -1, 1,
     DECODES_FLASH, nullptr},
    {"another firmware",
     [](const CTempDir&, const std::string& s) { WriteImage(s, Firmware(2), kSectorLength); }, -1,
     0, DECODES_OTHER, "differs from the flash in sector 0"},
    {"the flash with one byte changed in the last sector",
     [](const CTempDir&, const std::string& s)
     {
         BYTES data = kFlash;
         // Byte 65535 lies in sector 65535 / 16384 = 3. The image itself is intact, so only the
         // comparison with the flash can find the change, after three sectors that match.
         data[kSize - 1] ^= 0x80;
         WriteImage(s, data, kSectorLength);
     },
     -1, 0, DECODES_OTHER, "in sector 3"},
    {"one flipped byte in a chunk's stored data",
     [](const CTempDir&, const std::string& s)
     {
         WriteImage(s, kFlash, kSectorLength);
         Flip(s, sizeof(ROM_HEADER) + 10);
     },
     -1, 0, DECODES_NOT, "checksum"},
    {"one flipped byte in the last chunk",
     [](const CTempDir&, const std::string& s)
     {
         WriteImage(s, kFlash, kSectorLength);
         // The file's last byte belongs to the fourth chunk. Reasons number chunks from 1 but
         // sectors from 0, hence "Chunk 4" here and "sector 3" above.
         Flip(s, ReadBytes(s).size() - 1);
     },
     -1, 0, DECODES_NOT, "Chunk 4"},
    {"cut short in its last chunk",
     [](const CTempDir&, const std::string& s)
     {
         WriteImage(s, kFlash, kSectorLength);
         CutTo(s, ReadBytes(s).size() - 5);
     },
     -1, 0, DECODES_NOT, "cut short"},
    {"the last chunk missing",
     [](const CTempDir&, const std::string& s)
     { WriteImage(s, BYTES(kFlash.begin(), kFlash.end() - kSectorLength), kSectorLength); },
     -1, 0, DECODES_NOT, "not 65536"},
    {"a chunk too many",
     [](const CTempDir&, const std::string& s)
     {
         BYTES data = kFlash;
         // The first 65536 bytes match the flash completely, so only the extra sector tells this
         // image apart; a check that stopped at the flash's size would accept it.
         data.insert(data.end(), kFlash.begin(), kFlash.begin() + kSectorLength);
         WriteImage(s, data, kSectorLength);
     },
     -1, 0, DECODES_NOT, "longer than 65536"},
    {"an empty file", [](const CTempDir&, const std::string& s) { WriteText(s, ""); }, -1, 0,
     DECODES_NOT, "0 bytes long"},
    {"a header cut short", [](const CTempDir&, const std::string& s) { WriteText(s, "DVK"); }, -1,
     0, DECODES_NOT, "cut short"},
    {"a symbolic link to a sound copy",
     [](const CTempDir& dir, const std::string& s)
     {
         // The target is a good copy, so the refusal can only come from the link.
         WriteImage(dir.Path("elsewhere"), kFlash, kSectorLength);
         ASSERT_EQ(0, symlink(dir.Path("elsewhere").c_str(), s.c_str()));
     },
     -1, 0, DECODES_NOT, "symbolic link"},
    {"a FIFO", [](const CTempDir&, const std::string& s) { ASSERT_EQ(0, mkfifo(s.c_str(), 0600)); },
     -1, 0, DECODES_NOT, "regular"},
    {"a folder",
     [](const CTempDir&, const std::string& s) { ASSERT_EQ(0, mkdir(s.c_str(), 0700)); }, -1, 0,
     DECODES_NOT, "regular"},
    {"no file", [](const CTempDir&, const std::string&) {}, -1, 0, DECODES_NOT, "No such file"},
    {"a sound copy while the flash cannot be read",
     [](const CTempDir&, const std::string& s) { WriteImage(s, kFlash, kSectorLength); }, 2, 0,
     DECODES_FLASH, "flash could not be read"},
};

class CBackupCheck : public ::testing::TestWithParam<CHECK_CASE>
{
};

TEST_P(CBackupCheck, SoundOnlyWhenItDecodesToTheFlash)
{
    const CHECK_CASE& c = GetParam();
    CTempDir dir("dvk-backupcheck-");
    const std::string sBackup = dir.Path("DVKW1901.0AF");
    c.make(dir, sBackup);
    CMemoryFlash flash(kFlash, c.nFlashFailAt);
    CStr sWhy;
    EXPECT_EQ(c.nSound, DvkIsSoundBackupOf(sBackup.c_str(), flash, sWhy));
    if (c.szReason != nullptr)
    {
        // Only a piece of the reason is compared, so the wording around it may change; the whole
        // reason is printed on failure.
        EXPECT_NE(nullptr, strstr(sWhy, c.szReason)) << static_cast<const char*>(sWhy);
    }

    // The digest of what it decodes to is the flash's digest exactly when it copies the flash.
    std::string sDigest, sFlash;
    CStr sFault;
    EXPECT_EQ(c.nDecodes != DECODES_NOT,
              DvkSha256OfBackup(sBackup.c_str(), kSize, sDigest, sFault) == 1)
        << static_cast<const char*>(sFault);
    // The flash's digest needs every sector, so it is taken from a second flash that never fails,
    // not from the one that may refuse a sector.
    CMemoryFlash whole(kFlash);
    ASSERT_EQ(1, DvkSha256OfFlash(whole, sFlash));
    // For an image that does not decode, this also requires that the digest string does not end up
    // holding the flash's digest.
    EXPECT_EQ(c.nDecodes == DECODES_FLASH, sDigest == sFlash);
}

INSTANTIATE_TEST_SUITE_P(Files, CBackupCheck, ::testing::ValuesIn(kCheckCases),
                         CaseName<CHECK_CASE>);

// Known digests (FIPS 180-2): a digit out of order or a lost block would show here.
TEST(Sha256, KnownDigests)
{
    CSha256 empty;
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", empty.Finish());
    CSha256 abc;
    abc.Update("abc", 3);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", abc.Finish());
    CSha256 parts;
    // The message is cut into 30 + 26 = 56 bytes. With one padding byte and the 8-byte length that
    // makes 65, so the padding runs into a second block.
    parts.Update("abcdbcdecdefdefgefghfghighijhi", 30);
    parts.Update("jkijkljklmklmnlmnomnopnopq", 26);
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", parts.Finish());

    CTempDir dir("dvk-sha-");
    WriteText(dir.Path("abc"), "abc");
    std::string sDigest;
    CStr sWhy;
    ASSERT_EQ(1, DvkSha256OfFile(dir.Path("abc").c_str(), sDigest, sWhy));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sDigest);
    // The link leads to the file just hashed, so the link itself is the reason for the 0.
    ASSERT_EQ(0, symlink(dir.Path("abc").c_str(), dir.Path("link").c_str()));
    EXPECT_EQ(0, DvkSha256OfFile(dir.Path("link").c_str(), sDigest, sWhy));
    // The digits are right but in capitals. Digests are compared as strings, so just one spelling
    // may count as a digest.
    EXPECT_EQ(
        0, CSha256::IsDigest("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
}

// The folder's candidates: only its own sound images, each with the digest of its flash.
TEST(BackupCandidates, SoundImagesOfTheOwnerOnly)
{
    CTempDir dir("dvk-candidates-");
    const std::string sFolder = dir.Path("backup");
    ASSERT_EQ(0, mkdir(sFolder.c_str(), 0700));
    WriteImage(sFolder + "/DVKW1901.0AF", kFlash, kSectorLength);
    // An image of other contents is still a candidate: the listing is given only the flash's size,
    // never a flash to compare with.
    WriteImage(sFolder + "/DVKW1901.0AF.1", Firmware(2), kSectorLength);
    WriteImage(sFolder + "/DVKW1901.0AF.damaged", kFlash, kSectorLength);
    Flip(sFolder + "/DVKW1901.0AF.damaged", sizeof(ROM_HEADER) + 3);
    // A whole image, but under a name with a leading dot; it must not turn up among the
    // candidates.
    WriteImage(sFolder + "/.dvkbackup-DVKW1901.0AF-1-0", kFlash, kSectorLength);
    WriteImage(dir.Path("outside"), kFlash, kSectorLength);
    ASSERT_EQ(0, symlink(dir.Path("outside").c_str(), (sFolder + "/DVKW1901.0AF.2").c_str()));
    ASSERT_EQ(0, mkdir((sFolder + "/DVKW1901.0AF.3").c_str(), 0700));

    std::vector<DVK_BACKUP_CANDIDATE> candidates;
    std::vector<DVK_BACKUP_REFUSAL> refused;
    std::string sWhy;
    ASSERT_EQ(1,
              DvkListBackupCandidates(sFolder.c_str(), getuid(), kSize, candidates, refused, sWhy))
        << sWhy;
    std::string sFlash, sOther;
    CMemoryFlash flash(kFlash);
    CMemoryFlash other(Firmware(2));
    ASSERT_EQ(1, DvkSha256OfFlash(flash, sFlash));
    ASSERT_EQ(1, DvkSha256OfFlash(other, sOther));
    // This has to be an ASSERT, because the lines below index both entries. They also fix the
    // order: the plain name comes before the one ending in ".1".
    ASSERT_EQ(2u, candidates.size());
    EXPECT_EQ(sFolder + "/DVKW1901.0AF", candidates[0].sPath);
    EXPECT_EQ(sFlash, candidates[0].sSha256);
    EXPECT_EQ(sFolder + "/DVKW1901.0AF.1", candidates[1].sPath);
    EXPECT_EQ(sOther, candidates[1].sSha256);
    std::vector<std::string> refusedNames;
    for (const DVK_BACKUP_REFUSAL& r : refused)
        refusedNames.push_back(r.sPath.substr(sFolder.size() + 1) + ": " + r.sWhy);
    // Six entries were made in the folder, so two candidates and three refusals leave one entry in
    // neither list.
    EXPECT_EQ(3u, refused.size()) << ::testing::PrintToString(refusedNames);

    // A folder that is not one to trust gives no candidates at all.
    ASSERT_EQ(0, chmod(sFolder.c_str(), 0770));
    EXPECT_EQ(0,
              DvkListBackupCandidates(sFolder.c_str(), getuid(), kSize, candidates, refused, sWhy));
    EXPECT_EQ("Writable by group or others", sWhy);
    // The mode is put back so that the next call differs from the first, successful one in the
    // expected owner alone.
    ASSERT_EQ(0, chmod(sFolder.c_str(), 0700));
    EXPECT_EQ(0, DvkListBackupCandidates(sFolder.c_str(), getuid() + 1, kSize, candidates, refused,
                                         sWhy));
    // The vector is reused and held two entries after the first call, so being empty shows that
    // old results do not survive a refusal.
    EXPECT_TRUE(candidates.empty());
    // The folder behind the link has its accepted mode and owner again, so only the link can cause
    // the refusal.
    ASSERT_EQ(0, symlink(sFolder.c_str(), dir.Path("linked").c_str()));
    EXPECT_EQ(0, DvkListBackupCandidates(dir.Path("linked").c_str(), getuid(), kSize, candidates,
                                         refused, sWhy));
    EXPECT_EQ("Is a symbolic link", sWhy);
    // A missing folder holds none.
    EXPECT_EQ(1, DvkListBackupCandidates(dir.Path("none").c_str(), getuid(), kSize, candidates,
                                         refused, sWhy));
    // The return value of 1 with an empty list keeps "no backups yet" apart from the 0 of a
    // refused folder.
    EXPECT_TRUE(candidates.empty());
}

} // namespace
