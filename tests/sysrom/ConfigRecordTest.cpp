// The configuration record format: building, reading and every reason a
// record is refused.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ConfigRecord.h"
#include "TestRecord.h"

namespace
{

// Both minimum versions are non-empty, so the round trip has real text to compare in those fields.
ROM_DEVICE_INFO SampleInfo()
{
    return DvkTestRecordInfo("W19", "01/01/2000", "02/03/2004");
}

// Parses data and checks on each call that the return value agrees with the status: 1 for
// DVK_CONFIG_OK, 0 for any other. The check is an EXPECT because a fatal ASSERT cannot be used in
// a function that returns a value.
DVK_CONFIG_RECORD Parse(const std::vector<unsigned char>& data)
{
    DVK_CONFIG_RECORD record;
    int bSound = DvkParseConfigRecord(data.data(), data.size(), &record);
    EXPECT_EQ(bSound, record.nStatus == DVK_CONFIG_OK ? 1 : 0);
    return record;
}

// The record as another producer writes it, from the documented format
// alone: little-endian fields, key (0x5B + 0x9D * n) mod 256, mask 0x44564B43.
std::vector<unsigned char> IndependentRecord(const char* szFamily, uint32_t dwBase,
                                             const std::vector<uint32_t>& skip)
{
    // The zero fill supplies the NULs after the texts copied below and leaves the texts that are
    // not set empty.
    std::vector<unsigned char> plain(476, 0);
    // Stores the lowest byte first, whatever the host's byte order: 476 (0x1DC) becomes DC 01 00
    // 00.
    auto put32 = [&](size_t nOffset, uint32_t dwValue)
    {
        for (int i = 0; i < 4; i++)
            plain[nOffset + i] = uint8_t(dwValue >> (8 * i));
    };
    put32(0, 476);
    plain[4] = 7;
    memcpy(&plain[12], "Other producer", 14);
    memcpy(&plain[268], szFamily, strlen(szFamily));
    put32(300, dwBase);
    put32(304, 4);
    put32(308, 0x20000);
    memcpy(&plain[312], "img?", 4);
    put32(472, uint32_t(skip.size()));
    // The sum wraps modulo 2^32. Each record byte is widened to 32 bits before the XOR, so a zero
    // byte still adds 0x44564B43, while a skip entry goes in as one whole word: entry 2 adds
    // 0x44564B41. Bytes 0 to 11 are left out, which is why the result can be stored at offset 8
    // afterwards.
    uint32_t dwSum = 0;
    for (size_t n = 12; n < 476; n++)
        dwSum += plain[n] ^ 0x44564B43u;
    for (uint32_t dwEntry : skip)
        dwSum += dwEntry ^ 0x44564B43u;
    put32(8, dwSum);
    // Scrambling has to follow the checksum, which is taken over the plain bytes. The key depends
    // only on the position: 0x5B for byte 0, 0xF8 for byte 1, 0x95 for byte 2 (0x195 cut to a
    // byte). The skip list is appended after this loop and so stays plain.
    for (size_t n = 0; n < 476; n++)
        plain[n] ^= uint8_t((0x5B + 0x9D * n) & 0xFF);
    for (uint32_t dwEntry : skip)
        for (int i = 0; i < 4; i++)
            plain.push_back(uint8_t(dwEntry >> (8 * i)));
    return plain;
}

TEST(ConfigRecord, RoundTripKeepsEveryField)
{
    struct CASE
    {
        const char* szName;
        // The four-entry list repeats 1 and holds the largest 32-bit value, so sorting, merging
        // duplicates or narrowing an entry would show.
        std::vector<uint32_t> skip;
        bool bLongestTexts;
    } cases[] = {
        {"no skip list", {}, false},
        {"skip list", {1, 7, 0xFFFFFFFFu, 1}, false},
        {"longest texts", {3}, true},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ROM_DEVICE_INFO info = SampleInfo();
        // 32 sectors of 0x10000 bytes are 0x200000 bytes, so this window ends exactly at 4 GiB.
        info.dwBaseAddress = 0xFFE00000u;
        info.dwNumSectors = 32;
        info.dwSectorLength = 0x10000;
        if (c.bLongestTexts)
        {
            // 255 and 31 characters are the most that fit in the 256- and 32-byte fields, since
            // one byte is kept for the NUL.
            ASSERT_TRUE(DvkSetConfigText(info.szProductName, std::string(255, 'p').c_str()));
            ASSERT_TRUE(DvkSetConfigText(info.szFileSpec, std::string(31, 'f').c_str()));
            ASSERT_TRUE(DvkSetConfigText(info.szROMDriver, std::string(31, 'r').c_str()));
        }
        std::vector<unsigned char> data = DvkTestRecordBytes(info, c.skip);
        ASSERT_EQ(data.size(), 476 + 4 * c.skip.size());
        DVK_CONFIG_RECORD record = Parse(data);
        ASSERT_EQ(record.nStatus, DVK_CONFIG_OK);
        EXPECT_EQ(record.skip, c.skip);
        EXPECT_EQ(record.nTrailingBytes, 0u);
        EXPECT_STREQ(record.info.szProductName, info.szProductName);
        EXPECT_STREQ(record.info.szROMName, "W19");
        EXPECT_STREQ(record.info.szFileSpec, info.szFileSpec);
        EXPECT_STREQ(record.info.szFlashDriver, "dvkabase");
        EXPECT_STREQ(record.info.szROMDriver, info.szROMDriver);
        EXPECT_STREQ(record.info.szMinTargetROMVersion, "01/01/2000");
        EXPECT_STREQ(record.info.szMinSourceROMVersion, "02/03/2004");
        EXPECT_EQ(record.info.dwBaseAddress, 0xFFE00000u);
        EXPECT_EQ(record.info.dwNumSectors, 32u);
        EXPECT_EQ(record.info.dwSectorLength, 0x10000u);
        EXPECT_EQ(record.info.header.byMajorVersion, DVK_CONFIG_MAJOR_VERSION);
        EXPECT_EQ(record.info.dwNumSectorsToSkip, c.skip.size());
    }
}

// A round trip cannot reveal a mistake that the builder and the parser share. This record is put
// together without DvkBuildConfigRecord, so it holds the parser to the written format.
TEST(ConfigRecord, RecordOfAnotherProducerFollowingTheDocumentedFormatIsRead)
{
    DVK_CONFIG_RECORD record = Parse(IndependentRecord("X7a", 0xFFFC0000u, {2, 5}));
    ASSERT_EQ(record.nStatus, DVK_CONFIG_OK);
    EXPECT_STREQ(record.info.szProductName, "Other producer");
    EXPECT_STREQ(record.info.szROMName, "X7a");
    EXPECT_STREQ(record.info.szFileSpec, "img?");
    EXPECT_EQ(record.info.dwBaseAddress, 0xFFFC0000u);
    EXPECT_EQ(record.info.dwSectorLength, 0x20000u);
    EXPECT_EQ(record.skip, (std::vector<uint32_t>{2, 5}));
}

TEST(ConfigRecord, ExactRecordWithoutSkipListIsAccepted)
{
    std::vector<unsigned char> data = DvkTestRecordBytes(SampleInfo(), {});
    ASSERT_EQ(data.size(), 476u);
    EXPECT_EQ(Parse(data).nStatus, DVK_CONFIG_OK);
}

TEST(ConfigRecord, EachFaultGivesItsReason)
{
    ROM_DEVICE_INFO info = SampleInfo();
    std::vector<unsigned char> good = DvkTestRecordBytes(info, {4, 6});

    ROM_DEVICE_INFO threeAnnounced = info;
    threeAnnounced.dwNumSectorsToSkip = 3;
    const uint32_t twoEntries[] = {4, 6};
    // Checksum over the two entries present, so the short list is the only fault.
    std::vector<unsigned char> shortList = DvkBuildConfigRecord(threeAnnounced, twoEntries, 2);
    // Fixes the length at the record plus two entries of four bytes, although the record announces
    // three.
    shortList.resize(476 + 8);
    std::vector<unsigned char> shortListWithTail = shortList;
    shortListWithTail.insert(shortListWithTail.end(), {1, 2, 3});

    ROM_DEVICE_INFO badSize = info;
    badSize.header.dwStructSize = 477;
    // One entry over the limit. The case below supplies no list at all and still expects
    // DVK_CONFIG_TOO_MANY_SKIP, so the count has to be refused before the list is looked for.
    ROM_DEVICE_INFO tooMany = info;
    tooMany.dwNumSectorsToSkip = DVK_CONFIG_MAX_SKIP_ENTRIES + 1;
    // Taken as unsigned this count would be far over the limit, yet the record must be accepted;
    // the reader has to treat it as negative before it applies the limit.
    ROM_DEVICE_INFO negative = info;
    negative.dwNumSectorsToSkip = 0xFFFFFFFFu; // -1: no list
    std::vector<unsigned char> unscrambled = good;
    // Scrambling is an XOR with a key that depends only on the position, so a second pass gives
    // back the plain bytes. The parser then unscrambles what was never scrambled and finds a wrong
    // dwStructSize.
    DvkScrambleConfigRecord(unscrambled.data());
    std::vector<unsigned char> badChecksum = good;
    badChecksum[8] ^= 1; // scrambled bytes flip as the plain ones

    struct CASE
    {
        const char* szName;
        std::vector<unsigned char> data;
        DVK_CONFIG_STATUS nStatus;
        // The whole entries that are present come back even when the status is a fault: a list cut
        // short yields {4, 6}, and the three stray bytes after it do not make a third entry.
        std::vector<uint32_t> skip; // entries read
    } cases[] = {
        {"empty file", {}, DVK_CONFIG_SHORT_RECORD, {}},
        {"475 bytes",
         std::vector<unsigned char>(good.begin(), good.begin() + 475),
         DVK_CONFIG_SHORT_RECORD,
         {}},
        {"dwStructSize 477",
         DvkBuildConfigRecord(badSize, nullptr, 0),
         DVK_CONFIG_BAD_STRUCT_SIZE,
         {}},
        {"not scrambled", unscrambled, DVK_CONFIG_BAD_STRUCT_SIZE, {}},
        {"too many entries announced",
         DvkBuildConfigRecord(tooMany, nullptr, 0),
         DVK_CONFIG_TOO_MANY_SKIP,
         {}},
        {"3 announced, 2 present", shortList, DVK_CONFIG_SHORT_SKIP_LIST, {4, 6}},
        {"3 announced, 2 and a part present",
         shortListWithTail,
         DVK_CONFIG_SHORT_SKIP_LIST,
         {4, 6}},
        {"checksum off by one", badChecksum, DVK_CONFIG_BAD_CHECKSUM, {4, 6}},
        {"negative count reads no list",
         DvkBuildConfigRecord(negative, nullptr, 0),
         DVK_CONFIG_OK,
         {}},
    };
    for (const CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        DVK_CONFIG_RECORD record = Parse(c.data);
        EXPECT_EQ(record.nStatus, c.nStatus) << DvkConfigStatusText(record.nStatus);
        EXPECT_EQ(record.skip, c.skip);
    }
}

TEST(ConfigRecord, EntriesBeyondTheAnnouncedListAreNotRead)
{
    std::vector<unsigned char> data = DvkTestRecordBytes(SampleInfo(), {4});
    // One whole entry (9) and a single byte follow the announced list. They are neither read nor
    // summed, only counted: 4 + 1 = 5 trailing bytes.
    data.insert(data.end(), {9, 0, 0, 0, 1});
    DVK_CONFIG_RECORD record = Parse(data);
    EXPECT_EQ(record.nStatus, DVK_CONFIG_OK);
    EXPECT_EQ(record.skip, (std::vector<uint32_t>{4}));
    EXPECT_EQ(record.nTrailingBytes, 5u);
}

TEST(ConfigRecord, AnyChangedCoveredByteIsRejected)
{
    const std::vector<unsigned char> good = DvkTestRecordBytes(SampleInfo(), {1, 0x80000003u});
    ASSERT_EQ(Parse(good).nStatus, DVK_CONFIG_OK);
    // Record bytes 12..475 and every byte of the skip list, each bit.
    for (size_t n = 12; n < good.size(); n++)
    {
        for (int bit = 0; bit < 8; bit++)
        {
            std::vector<unsigned char> data = good;
            // One flipped bit changes one term of the sum by a power of two below 2^32, which can
            // never cancel out, so each single-bit change has to be noticed.
            data[n] ^= uint8_t(1 << bit);
            DVK_CONFIG_RECORD record = Parse(data);
            ASSERT_NE(record.nStatus, DVK_CONFIG_OK) << "byte " << n << " bit " << bit;
        }
    }
}

TEST(ConfigRecord, HeaderOutsideTheChecksum)
{
    const std::vector<unsigned char> good = DvkTestRecordBytes(SampleInfo(), {2});
    struct CASE
    {
        size_t nOffset;
        bool bAccepted;
    } cases[] = {
        {0, false}, {3, false},  // dwStructSize
        {4, true},  {5, true},   // format version, not interpreted
        {6, true},  {7, true},   // alignment
        {8, false}, {11, false}, // dwChecksum itself
    };
    for (const CASE& c : cases)
    {
        std::vector<unsigned char> data = good;
        // Changing a scrambled byte changes the plain one by the same bits. At offset 0 the low
        // byte of 476, 0xDC, becomes 0x86, so the size is wrong; at offsets 4 to 7 nothing checks
        // the value.
        data[c.nOffset] ^= 0x5A;
        EXPECT_EQ(Parse(data).nStatus == DVK_CONFIG_OK, c.bAccepted) << "byte " << c.nOffset;
    }
}

TEST(ConfigRecord, TextWithoutNulIsCutAtTheFieldsEnd)
{
    ROM_DEVICE_INFO info = SampleInfo();
    // memset goes around DvkSetConfigText, which refuses a text without room for its NUL. Each
    // field is filled to its last byte, and the parser must give up that byte to end the text: 256
    // characters come back as 255, 32 as 31.
    memset(info.szProductName, 'P', sizeof(info.szProductName));
    memset(info.szROMName, 'R', sizeof(info.szROMName));
    memset(info.szFileSpec, 'f', sizeof(info.szFileSpec));
    memset(info.szMinSourceROMVersion, '9', sizeof(info.szMinSourceROMVersion));
    DVK_CONFIG_RECORD record = Parse(DvkTestRecordBytes(info, {}));
    ASSERT_EQ(record.nStatus, DVK_CONFIG_OK);
    EXPECT_EQ(std::string(record.info.szProductName), std::string(255, 'P'));
    EXPECT_EQ(std::string(record.info.szROMName), std::string(31, 'R'));
    EXPECT_EQ(std::string(record.info.szFileSpec), std::string(31, 'f'));
    EXPECT_EQ(std::string(record.info.szMinSourceROMVersion), std::string(31, '9'));
    // The neighbouring field is read from its own offset.
    EXPECT_EQ(record.info.dwBaseAddress, DVK_CONFIG_DEFAULT_BASE);
    EXPECT_STREQ(record.info.szFlashDriver, "dvkabase");
}

// The count is taken from the record alone, so a file that ends after byte 476 still reports the 3
// it announces. Data too short for a record, or with a wrong dwStructSize, gives 0.
TEST(ConfigRecord, SkipCountAsAReaderSeesIt)
{
    ROM_DEVICE_INFO info = SampleInfo();
    ROM_DEVICE_INFO badSize = info;
    badSize.header.dwStructSize = 0;
    std::vector<unsigned char> three = DvkTestRecordBytes(info, {1, 2, 3});
    struct CASE
    {
        const char* szName;
        std::vector<unsigned char> data;
        uint32_t nCount;
    } cases[] = {
        {"three", three, 3},
        {"announced without list", std::vector<unsigned char>(three.begin(), three.begin() + 476),
         3},
        {"short record", std::vector<unsigned char>(100, 0), 0},
        {"wrong size", DvkBuildConfigRecord(badSize, nullptr, 0), 0},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(DvkConfigSkipCount(c.data.data(), c.data.size()), c.nCount) << c.szName;
}

TEST(ConfigRecord, TextsMustFitWithTheirNul)
{
    char szField[8];
    memset(szField, 'x', sizeof(szField));
    // Eight characters need nine bytes with their NUL, so the eight-byte field refuses them and
    // keeps its old contents.
    EXPECT_EQ(DvkSetConfigText(szField, "12345678"), 0);
    EXPECT_EQ(szField[0], 'x'); // left alone
    EXPECT_EQ(DvkSetConfigText(szField, "1234567"), 1);
    EXPECT_STREQ(szField, "1234567");
    EXPECT_EQ(DvkSetConfigText(szField, "ab"), 1);
    // The field held "1234567" before; without the padding, "4567" would remain behind the new
    // text and end up in the record.
    EXPECT_EQ(memcmp(szField, "ab\0\0\0\0\0\0", 8), 0); // NUL-padded
}

TEST(ConfigRecord, FamiliesThatMayNameAFile)
{
    // Printable ASCII without the slash passes, and so does an empty family; control bytes, 0x7F
    // and bytes above it do not. The literal with \x01 is split because a hex escape would
    // otherwise take in the letters "ab" as further digits.
    struct CASE
    {
        const char* szFamily;
        int bAllowed;
    } cases[] = {
        {"W19", 1},
        {"", 1},
        {"w 9", 1},
        {"a/b", 0},
        {"../", 0},
        {"\x01"
         "ab",
         0},
        {"ab\x7F", 0},
        {"\xC3\xA9x", 0},
        {"~!}", 1},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(DvkIsConfigFamily(c.szFamily), c.bAllowed) << c.szFamily;
    EXPECT_EQ(DvkConfigFileName("W19"), "DVKSFW19.CFG");
    EXPECT_EQ(DvkConfigFileName(""), "DVKSF.CFG");
}

} // namespace
