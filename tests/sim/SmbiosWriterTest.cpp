// CSmbiosWriter: the odd tables other tests build with it come out byte for byte as asked.
#include "SmbiosWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using BYTES = std::vector<unsigned char>;

// Checks the bytes CSmbiosWriter produces, reading them back at fixed offsets instead of through a
// parser. A test adds structures, sets addresses and overrides, and then asks for the table, the
// entry point or a copy of both in a memory buffer. Overrides go in before the entry point is
// built, since they change what is written into it. ByteSum supplies the checksum rule used for
// both kinds of entry point: a range is valid when its bytes add up to 0 modulo 256.
unsigned int ByteSum(const BYTES& bytes, size_t nStart, size_t nEnd)
{
    unsigned int nSum = 0;
    for (size_t i = nStart; i < nEnd; ++i)
        nSum += bytes[i];
    return nSum & 0xFF;
}

TEST(SimSmbiosWriter, StructuresAndStringSets)
{
    CSmbiosWriter writer;
    // The return value is the number of the structure, counted from 0. It is also written as the
    // handle in bytes 2 and 3 of a structure that is not raw.
    EXPECT_EQ(writer.AddStructure(0x80, {0xAA, 0xBB}, {}), 0);
    EXPECT_EQ(writer.AddStructure(0x81, {}, {"ab", "c"}), 1);
    EXPECT_EQ(writer.AddRawStructure({0, 0, 9, 9}), 2);
    EXPECT_EQ(writer.AddBiosInformation("", "W19 v1.0", "05/15/2000"), 3);
    EXPECT_TRUE(writer.SetStructureLength(1, 0));
    // Only numbers 0 to 3 have been handed out, so 9 is refused.
    EXPECT_FALSE(writer.SetStructureLength(9, 0));

    // The length byte counts the 4-byte header and the data but not the strings: 4 + 2 gives 6.
    // Patching it to 0 leaves the strings in place, and the raw structure is copied as given, with
    // no terminator added.
    BYTES expected = {0x80, 6, 0, 0, 0xAA, 0xBB, 0, 0,         // no strings: two NULs
                      0x81, 0, 1, 0, 'a',  'b',  0, 'c', 0, 0, // byLength patched to 0
                      0,    0, 9, 9};
    BYTES table = writer.BuildTable();
    // This has to stop the test on failure, because the lines below read the table past
    // expected.size().
    ASSERT_GT(table.size(), expected.size());
    EXPECT_EQ(BYTES(table.begin(), table.begin() + expected.size()), expected);
    // Type 0: an empty vendor gets string number 0, the others follow in order.
    const unsigned char* pBios = &table[expected.size()];
    EXPECT_EQ(pBios[0], 0);
    EXPECT_EQ(pBios[1], 0x18);
    EXPECT_EQ(pBios[4], 0);
    EXPECT_EQ(pBios[5], 1);
    EXPECT_EQ(pBios[8], 2);
    // The strings start right after the 0x18 bytes of the formatted part. The empty vendor takes
    // no room there, so the version is the first one.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pBios + 0x18)), "W19 v1.0");
    EXPECT_EQ(table.back(), 0);
}

struct EPS_CASE
{
    const char* szName;
    // Runs after the structures and the table address are set and just before the entry point is
    // built.
    void (*pfnSetUp)(CSmbiosWriter& writer);
    bool bChecksumOk;
    bool bIntermediateOk;
    unsigned int nTableLength; // 0: the real length
    unsigned int nCount;
};

// Test names and failure messages show the case by its name.
void PrintTo(const EPS_CASE& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

// The two checksums fail independently. A wrong intermediate checksum still leaves the outer sum
// at 0, because the outer one is computed over the bytes as finally written, and the overridden
// length and count are summed in the same way.
const EPS_CASE EPS_CASES[] = {
    {"WellFormed", [](CSmbiosWriter&) {}, true, true, 0, 3},
    {"WrongChecksum", [](CSmbiosWriter& w) { w.OverrideChecksum(0x5A); }, false, true, 0, 3},
    {"WrongIntermediate", [](CSmbiosWriter& w) { w.OverrideIntermediateChecksum(1); }, true, false,
     0, 3},
    {"Overrides",
     [](CSmbiosWriter& w)
     {
         w.OverrideTableLength(7);
         w.OverrideNumStructures(40);
     },
     true, true, 7, 40},
};

class SimSmbiosEntryPoint : public ::testing::TestWithParam<EPS_CASE>
{
};

TEST_P(SimSmbiosEntryPoint, Fields)
{
    CSmbiosWriter writer;
    writer.AddBiosInformation("Drovik", "W19 v1.0", "05/15/2000");
    writer.AddSystemInformation("Drovik", "Server");
    writer.AddEndOfTable();
    writer.SetTableAddress(0xE1234);
    GetParam().pfnSetUp(writer);
    BYTES eps = writer.BuildEntryPoint();
    ASSERT_EQ(eps.size(), 31u);
    EXPECT_EQ(memcmp(eps.data(), "_SM_", 4), 0);
    EXPECT_EQ(memcmp(eps.data() + 16, "_DMI_", 5), 0);
    EXPECT_EQ(ByteSum(eps, 0, 31) == 0, GetParam().bChecksumOk);
    // The intermediate checksum covers only the 15 bytes from "_DMI_" on, the outer one all 31.
    EXPECT_EQ(ByteSum(eps, 16, 31) == 0, GetParam().bIntermediateOk);
    unsigned int nLength =
        GetParam().nTableLength ? GetParam().nTableLength : writer.BuildTable().size();
    EXPECT_EQ(eps[22] | (eps[23] << 8), nLength);
    // The fields are little-endian, so 0xE1234 is stored as 34 12 0E 00.
    EXPECT_EQ(eps[24] | (eps[25] << 8) | (eps[26] << 16) | (eps[27] << 24), 0xE1234);
    EXPECT_EQ(eps[28] | (eps[29] << 8), GetParam().nCount);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimSmbiosEntryPoint, ::testing::ValuesIn(EPS_CASES),
                         [](const auto& info) { return std::string(info.param.szName); });

// The 64-bit entry point: 24 bytes summing to 0 over its length, version 3.0, the maximum
// size and the whole 64-bit address.
TEST(SimSmbiosWriter, EntryPoint64Fields)
{
    const struct
    {
        const char* szName;
        void (*pfnSetUp)(CSmbiosWriter& writer);
        bool bChecksumOk;
        unsigned long nMaxSize; // 0: the real length
    } cases[] = {
        {"WellFormed", [](CSmbiosWriter&) {}, true, 0},
        {"WrongChecksum", [](CSmbiosWriter& w) { w.OverrideChecksum(0x5A); }, false, 0},
        {"MaxSize", [](CSmbiosWriter& w) { w.OverrideMaxTableSize(0x12345678); }, true, 0x12345678},
    };
    for (const auto& c : cases)
    {
        CSmbiosWriter writer;
        writer.AddBiosInformation("Drovik", "X42 v3.0", "12/31/2021");
        writer.AddEndOfTable();
        writer.SetEntryKind(64);
        // The address needs more than 32 bits, so a writer that kept only the low half would fail
        // below. It relies on a 64-bit unsigned long.
        writer.SetTableAddress(static_cast<unsigned long>(0x123456789ULL));
        c.pfnSetUp(writer);
        BYTES eps = writer.BuildEntryPoint();
        ASSERT_EQ(eps.size(), 24u) << c.szName;
        EXPECT_EQ(memcmp(eps.data(), "_SM3_", 5), 0) << c.szName;
        EXPECT_EQ(eps[6], 24) << c.szName;
        EXPECT_EQ(eps[7], 3) << c.szName;
        EXPECT_EQ(eps[8], 0) << c.szName;
        EXPECT_EQ(ByteSum(eps, 0, 24) == 0, c.bChecksumOk) << c.szName;
        const unsigned long nMaxSize = c.nMaxSize ? c.nMaxSize : writer.BuildTable().size();
        // The top byte is widened before the shift, so that a value of 0x80 or more cannot run
        // into the sign bit of an int.
        EXPECT_EQ(eps[12] | (eps[13] << 8) | (eps[14] << 16) |
                      (static_cast<unsigned long>(eps[15]) << 24),
                  nMaxSize)
            << c.szName;
        unsigned long long ullAddress = 0;
        for (int i = 0; i < 8; i++)
            ullAddress |= static_cast<unsigned long long>(eps[16 + i]) << (8 * i);
        EXPECT_EQ(ullAddress, 0x123456789ULL) << c.szName;
    }
}

TEST(SimSmbiosWriter, PlacesAnchorsWhereAsked)
{
    // A buffer for the firmware window 0xF0000..0xFFFFF plus 64 bytes past it.
    const unsigned long ulBase = 0xF0000;
    CSmbiosWriter writer;
    writer.AddEndOfTable();
    writer.SetTableAddress(0xF8000);
    const struct
    {
        // The 31 bytes of the entry point must lie inside the buffer of 0x10040 bytes. From
        // 0xFFFFC they end at offset 0x1001B and fit; 40 bytes further on they would end at
        // 0x10043, 3 too many. 0xEFFFF lies below the base. Places off a 16-byte boundary, such as
        // 0xF1233, are accepted.
        unsigned long ulEntry;
        bool bFits;
    } places[] = {
        {0xF0000, true}, {0xF1233, true}, {0xFFFFC, true}, {0xFFFFC + 40, false}, {0xEFFFF, false}};
    for (const auto& place : places)
    {
        // A fresh buffer for each place keeps an anchor from an earlier round from satisfying the
        // check.
        BYTES memory(0x10040, 0);
        writer.SetEntryAddress(place.ulEntry);
        EXPECT_EQ(writer.WriteToBuffer(memory, ulBase) != 0, place.bFits) << place.ulEntry;
        if (place.bFits)
        {
            EXPECT_EQ(memcmp(&memory[place.ulEntry - ulBase], "_SM_", 4), 0) << place.ulEntry;
        }
    }

    // Two anchors: the same writer written twice at two places.
    BYTES memory(0x10000, 0);
    writer.SetEntryAddress(0xF0101);
    ASSERT_TRUE(writer.WriteToBuffer(memory, ulBase));
    // The second entry point starts well past the end of the first, at offset 0x120, so both
    // anchors survive, and both refer to the table at 0xF8000.
    writer.SetEntryAddress(0xF0400);
    ASSERT_TRUE(writer.WriteToBuffer(memory, ulBase));
    EXPECT_EQ(memcmp(&memory[0x101], "_SM_", 4), 0);
    EXPECT_EQ(memcmp(&memory[0x400], "_SM_", 4), 0);
}

TEST(SimSmbiosWriter, RefusesTableLongerThanItsLengthField)
{
    CSmbiosWriter writer;
    // A raw structure gets no terminator, so the table is exactly one byte over the limit.
    writer.AddRawStructure(BYTES(CSmbiosWriter::MAX_TABLE_LENGTH + 1, 0));
    BYTES memory(0x20000, 0);
    EXPECT_FALSE(writer.WriteToBuffer(memory, 0xE0000));
}

} // namespace
