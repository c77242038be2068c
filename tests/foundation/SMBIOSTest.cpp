// CSMBIOS over a fake physical memory: where the entry point is found, which
// structure answers, and how malformed tables end in empty strings. The fake
// memory's reads copy exactly what was asked, so the sanitizer build sees any
// read past the table copy.
#include "SMBIOS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
typedef std::vector<unsigned char> BYTES;

const unsigned long WINDOW = 0xF0000;
const unsigned long TABLE = 0xE0000; // default home of the structure table

// Physical memory from 0 to just past 1 MiB; reads outside it fail.
struct FAKE_MEMORY
{
    BYTES memory = BYTES(0x110000, 0);
    int bFailWindow = 0;
    int bFailTable = 0;
    std::vector<std::pair<unsigned long, int>> reads;

    void Put(unsigned long dwAddress, const BYTES& data)
    {
        std::copy(data.begin(), data.end(), memory.begin() + static_cast<long>(dwAddress));
    }

    static int Read(void* pContext, unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
    {
        FAKE_MEMORY* pMemory = static_cast<FAKE_MEMORY*>(pContext);
        pMemory->reads.emplace_back(dwAddress, nBufSize);
        if (dwAddress == WINDOW ? pMemory->bFailWindow : pMemory->bFailTable)
            return 0;
        if (nBufSize < 0 ||
            dwAddress + static_cast<unsigned long>(nBufSize) > pMemory->memory.size())
            return 0;
        memcpy(pBuffer, pMemory->memory.data() + dwAddress, static_cast<size_t>(nBufSize));
        return 1;
    }
};

// A structure: header, the formatted fields after it (cut or zero-padded to
// byLength), then its string set.
BYTES Structure(unsigned char byType, unsigned char byLength, BYTES fields,
                const std::vector<std::string>& strings)
{
    BYTES out = {byType, byLength, 0x34, 0x12};
    fields.resize(byLength > 4 ? byLength - 4u : 0u, 0);
    out.insert(out.end(), fields.begin(), fields.end());
    for (const std::string& s : strings)
    {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    if (strings.empty())
        out.push_back(0);
    out.push_back(0);
    return out;
}

// Type 0 with vendor, version and release date as strings 1, 2 and 3 unless
// other numbers are given.
BYTES BiosInfo(const char* szVersion, const char* szDate, unsigned char byVersionNum = 2,
               unsigned char byDateNum = 3, unsigned char byLength = 0x12)
{
    return Structure(0, byLength, {1, byVersionNum, 0x00, 0xE0, byDateNum, 0x07},
                     {"Drovik", szVersion, szDate});
}

BYTES SystemInfo(const char* szProduct)
{
    return Structure(1, 0x1B, {1, 2, 0, 0}, {"Drovik", szProduct});
}

BYTES Concat(const std::vector<BYTES>& parts)
{
    BYTES out;
    for (const BYTES& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 2.x entry point with correct checksums unless bBadChecksum.
BYTES EntryPoint(unsigned wSTLength, unsigned long dwSTAddr, unsigned wNumStructures,
                 bool bBadChecksum = false)
{
    BYTES eps(31, 0);
    memcpy(eps.data(), "_SM_", 4);
    eps[5] = 0x1F;
    eps[6] = 2;
    eps[7] = 4;
    memcpy(eps.data() + 16, "_DMI_", 5);
    eps[22] = static_cast<unsigned char>(wSTLength);
    eps[23] = static_cast<unsigned char>(wSTLength >> 8);
    for (int i = 0; i < 4; i++)
        eps[24 + i] = static_cast<unsigned char>(dwSTAddr >> (8 * i));
    eps[28] = static_cast<unsigned char>(wNumStructures);
    eps[29] = static_cast<unsigned char>(wNumStructures >> 8);
    unsigned char bySum = 0;
    for (int i = 16; i < 31; i++)
        bySum = static_cast<unsigned char>(bySum + eps[i]);
    eps[21] = static_cast<unsigned char>(-bySum);
    bySum = 0;
    for (int i = 0; i < 31; i++)
        bySum = static_cast<unsigned char>(bySum + eps[i]);
    eps[4] = static_cast<unsigned char>(-bySum + (bBadChecksum ? 1 : 0));
    return eps;
}

// An entry point at nOffset of the window for table at TABLE.
void PutTable(FAKE_MEMORY& m, const BYTES& table, unsigned nCount, unsigned nOffset = 0x20)
{
    m.Put(TABLE, table);
    m.Put(WINDOW + nOffset, EntryPoint(static_cast<unsigned>(table.size()), TABLE, nCount));
}

const BYTES STANDARD = Concat({BiosInfo("W19 v1.02", "04/07/2003"), SystemInfo("Drovik 2000")});

// The standard table, and an entry point for it at nOffset of the window, cut at the
// window's end.
void PutCutEntryPoint(FAKE_MEMORY& m, unsigned nOffset)
{
    m.Put(TABLE, STANDARD);
    BYTES eps = EntryPoint(static_cast<unsigned>(STANDARD.size()), TABLE, 2);
    eps.resize(std::min<size_t>(eps.size(), 65536 - nOffset));
    m.Put(WINDOW + nOffset, eps);
}

struct LAYOUT_CASE
{
    const char* szName;
    std::function<void(FAKE_MEMORY&)> build;
    int bExists;
    const char* szProduct;
    const char* szROMName;
    const char* szROMDate;
};

const LAYOUT_CASE g_aLayouts[] = {
    {"AnchorAtWindowStart", [](FAKE_MEMORY& m) { PutTable(m, STANDARD, 2, 0); }, 1, "Drovik 2000",
     "W19 v1.02", "04/07/2003"},
    {"AnchorAtOddAddress", [](FAKE_MEMORY& m) { PutTable(m, STANDARD, 2, 0x1235); }, 1,
     "Drovik 2000", "W19 v1.02", "04/07/2003"},
    {"AnchorAtLastFourBytes",
     [](FAKE_MEMORY& m)
     {
         m.Put(TABLE, STANDARD);
         m.Put(WINDOW + 65532, {'_', 'S', 'M', '_'});
     },
     0, "", "", ""},
    // An anchor whose 31-byte entry point runs past the window is found, but no
    // table is taken from the bytes that lie in the window.
    {"AnchorWithEntryPointCutByWindowEnd", [](FAKE_MEMORY& m) { PutCutEntryPoint(m, 65520); }, 1,
     "", "", ""},
    {"AnchorFirstCutByWindowEnd", [](FAKE_MEMORY& m) { PutCutEntryPoint(m, 65506); }, 1, "", "",
     ""},
    {"AnchorAtLastSearchedOffset", [](FAKE_MEMORY& m) { PutCutEntryPoint(m, 65531); }, 1, "", "",
     ""},
    {"AnchorWithWholeEntryPointAtWindowEnd",
     [](FAKE_MEMORY& m) { PutTable(m, STANDARD, 2, 65536 - 31); }, 1, "Drovik 2000", "W19 v1.02",
     "04/07/2003"},
    {"FirstOfTwoAnchorsWins",
     [](FAKE_MEMORY& m)
     {
         BYTES other = Concat({BiosInfo("W20 v9", "01/01/2010"), SystemInfo("Other")});
         m.Put(0x80000, other);
         m.Put(WINDOW + 0x200, EntryPoint(static_cast<unsigned>(other.size()), 0x80000, 2));
         PutTable(m, STANDARD, 2, 0x101);
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003"},
    {"WrongChecksumAccepted",
     [](FAKE_MEMORY& m)
     {
         m.Put(TABLE, STANDARD);
         m.Put(WINDOW, EntryPoint(static_cast<unsigned>(STANDARD.size()), TABLE, 2, true));
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003"},
    {"NoAnchor", [](FAKE_MEMORY& m) { m.Put(TABLE, STANDARD); }, 0, "", "", ""},
    {"WindowReadFails",
     [](FAKE_MEMORY& m)
     {
         PutTable(m, STANDARD, 2);
         m.bFailWindow = 1;
     },
     0, "", "", ""},
    {"TableReadFails",
     [](FAKE_MEMORY& m)
     {
         PutTable(m, STANDARD, 2);
         m.bFailTable = 1;
     },
     1, "", "", ""},
    {"TableInsideWindow",
     [](FAKE_MEMORY& m)
     {
         m.Put(WINDOW + 0x1000, STANDARD);
         m.Put(WINDOW, EntryPoint(static_cast<unsigned>(STANDARD.size()), WINDOW + 0x1000, 2));
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003"},
    {"FirstOfTwoType0Answers",
     [](FAKE_MEMORY& m)
     {
         PutTable(m,
                  Concat({SystemInfo("P"), BiosInfo("W19 first", "01/02/2003"),
                          BiosInfo("W19 second", "05/06/2007")}),
                  3);
     },
     1, "P", "W19 first", "01/02/2003"},
    {"Type0WithLength0HidesLaterType0",
     [](FAKE_MEMORY& m)
     {
         PutTable(m,
                  Concat({SystemInfo("P"), BYTES{0, 0, 0, 0, 'x', 0, 0},
                          BiosInfo("W19 late", "01/02/2003")}),
                  3);
     },
     1, "P", "", ""},
    {"StructureWithoutStringsBeforeType0",
     [](FAKE_MEMORY& m)
     {
         PutTable(m,
                  Concat({Structure(32, 11, {}, {}), Structure(4, 4, {}, {}),
                          BiosInfo("W19 v1", "01/02/2003"), SystemInfo("P")}),
                  4);
     },
     1, "P", "W19 v1", "01/02/2003"},
    {"StringNumber0IsEmpty",
     [](FAKE_MEMORY& m) { PutTable(m, Concat({BiosInfo("W19", "01/02/2003", 0, 1)}), 1); }, 1, "",
     "", "Drovik"},
    {"StringNumberPastLastIsEmpty",
     [](FAKE_MEMORY& m)
     {
         // Stepping over the set's terminator would make the next structure's
         // header string 5 and its first string string 6.
         PutTable(m,
                  Concat({BiosInfo("W19", "01/02/2003", 5, 6), Structure(0x80, 4, {}, {"NEXT"}),
                          SystemInfo("P")}),
                  3);
     },
     1, "P", "", ""},
    {"StructureCountBoundsWalk",
     [](FAKE_MEMORY& m) {
         PutTable(m, Concat({SystemInfo("P"), BiosInfo("W19", "d")}), 1);
     },
     1, "P", "", ""},
    {"HugeStructureCountBoundedByLength",
     [](FAKE_MEMORY& m)
     {
         BYTES table = Concat({SystemInfo("P"), Structure(0x7F, 4, {}, {})});
         m.Put(TABLE, table);
         m.Put(0xE0000 + table.size(), BiosInfo("W19 beyond", "d")); // past wSTLength
         m.Put(WINDOW, EntryPoint(static_cast<unsigned>(table.size()), TABLE, 0xFFFF));
     },
     1, "P", "", ""},
    {"LengthCutsType0Strings",
     [](FAKE_MEMORY& m)
     {
         BYTES table = Concat({SystemInfo("P"), BiosInfo("W19 v1", "01/02/2003")});
         m.Put(TABLE, table);
         // Ends inside the version string: no NUL of it in the table.
         m.Put(WINDOW, EntryPoint(static_cast<unsigned>(table.size() - 15), TABLE, 2));
     },
     1, "P", "", ""},
    {"TableLength0",
     [](FAKE_MEMORY& m)
     {
         m.Put(TABLE, STANDARD);
         m.Put(WINDOW, EntryPoint(0, TABLE, 2));
     },
     1, "", "", ""},
    {"HeaderLengthBelow4EndsWalk",
     [](FAKE_MEMORY& m) {
         PutTable(m, Concat({Structure(9, 2, {}, {"zz"}), BiosInfo("W19", "d")}), 2);
     },
     1, "", "", ""},
    {"FormattedAreaPastTableEnd",
     [](FAKE_MEMORY& m) {
         PutTable(m, Concat({SystemInfo("P"), BYTES{0, 0x40, 0, 0, 1}}), 2);
     },
     1, "P", "", ""},
    {"StringsWithoutSetTerminator",
     [](FAKE_MEMORY& m)
     {
         // The product's string set runs to the end of the table.
         BYTES table = SystemInfo("P");
         table.pop_back();
         PutTable(m, table, 2);
     },
     1, "P", "", ""},
    {"ShortType0KeepsFieldsInsideFormattedArea",
     [](FAKE_MEMORY& m)
     {
         // Offset 8, the release date's field, falls on the vendor string's byte 2.
         PutTable(m, Structure(0, 6, {1, 2}, {"ab\x02", "W19", "01/02/2003"}), 1);
     },
     1, "", "W19", ""},
};

class SMBIOSLayout : public ::testing::TestWithParam<LAYOUT_CASE>
{
};

TEST_P(SMBIOSLayout, Answers)
{
    const LAYOUT_CASE& c = GetParam();
    FAKE_MEMORY memory;
    c.build(memory);
    CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
    EXPECT_EQ(c.bExists, smbios.Exists());
    EXPECT_STREQ(c.szProduct, smbios.GetProductName());
    EXPECT_STREQ(c.szROMName, smbios.GetROMName());
    EXPECT_STREQ(c.szROMDate, smbios.GetROMDate());
}

INSTANTIATE_TEST_SUITE_P(Table, SMBIOSLayout, ::testing::ValuesIn(g_aLayouts),
                         [](const ::testing::TestParamInfo<LAYOUT_CASE>& info)
                         { return std::string(info.param.szName); });

TEST(SMBIOS, ReadsWindowThenTable)
{
    FAKE_MEMORY memory;
    PutTable(memory, STANDARD, 2, 0x10);
    CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
    ASSERT_EQ(2u, memory.reads.size());
    EXPECT_EQ(WINDOW, memory.reads[0].first);
    EXPECT_EQ(65536, memory.reads[0].second);
    EXPECT_EQ(TABLE, memory.reads[1].first);
    EXPECT_EQ(static_cast<int>(STANDARD.size()), memory.reads[1].second);
    // The answers come from the copy: memory changed later is not seen.
    memory.Put(TABLE, BYTES(STANDARD.size(), 0));
    EXPECT_STREQ("W19 v1.02", smbios.GetROMName());
}

TEST(SMBIOS, CutEntryPointReadsNoTable)
{
    for (unsigned nOffset : {65506u, 65520u, 65531u})
    {
        FAKE_MEMORY memory;
        PutCutEntryPoint(memory, nOffset);
        // At 65506 the cut leaves length and address whole but for the address's top
        // byte, which is 0 anyway: only the window may be read.
        CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
        EXPECT_EQ(1, smbios.Exists()) << nOffset;
        EXPECT_EQ(1u, memory.reads.size()) << nOffset;
        EXPECT_STREQ("", smbios.GetROMName()) << nOffset;
    }
}

TEST(SMBIOS, EveryTableLengthGivesWholeStringOrNone)
{
    const BYTES table = Concat({Structure(32, 11, {}, {}), STANDARD});
    for (unsigned nLength = 0; nLength <= table.size(); nLength++)
    {
        FAKE_MEMORY memory;
        memory.Put(TABLE, table);
        memory.Put(WINDOW, EntryPoint(nLength, TABLE, 3));
        CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
        const CStr sName = smbios.GetROMName();
        const CStr sDate = smbios.GetROMDate();
        const CStr sProduct = smbios.GetProductName();
        EXPECT_TRUE(sName.IsEmpty() || sName == "W19 v1.02") << nLength;
        EXPECT_TRUE(sDate.IsEmpty() || sDate == "04/07/2003") << nLength;
        EXPECT_TRUE(sProduct.IsEmpty() || sProduct == "Drovik 2000") << nLength;
        if (nLength == table.size())
        {
            EXPECT_EQ(1, sProduct == "Drovik 2000");
        }
    }
}

TEST(SMBIOS, DamagedBytesNeverCrash)
{
    // Each byte of the table set to values that make lengths, types and string
    // numbers wrong; the sanitizer build catches any read outside the copy.
    const BYTES table = Concat({Structure(32, 11, {}, {}), STANDARD});
    const unsigned char abyValues[] = {0x00, 0x01, 0x03, 0x04, 0x7F, 0xFF};
    for (size_t nPos = 0; nPos < table.size(); nPos++)
    {
        for (unsigned char byValue : abyValues)
        {
            BYTES damaged = table;
            damaged[nPos] = byValue;
            FAKE_MEMORY memory;
            PutTable(memory, damaged, 3);
            CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
            EXPECT_LE(smbios.GetROMName().GetLength(), 64);
            EXPECT_LE(smbios.GetROMDate().GetLength(), 64);
            EXPECT_LE(smbios.GetProductName().GetLength(), 64);
        }
    }
}

} // namespace
