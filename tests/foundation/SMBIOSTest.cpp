// CSMBIOS over a fake physical memory and fake kernel files: where the entry point is
// found, which of the three sources answers, which structure answers, and how malformed
// tables end in empty strings. The fakes copy exactly what was asked, so the sanitizer
// build sees any read past the table copy.
#include "SMBIOS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
typedef std::vector<unsigned char> BYTES;

// Start of the 64 KiB searched for an entry point, 0xF0000 to 0xFFFFF. The fake memory also
// compares addresses with it to tell the window read from a table read.
const unsigned long WINDOW = 0xF0000;
const unsigned long TABLE = 0xE0000; // default home of the structure table

// Physical memory from 0 to just past 1 MiB; reads outside it fail. The kernel's files
// by path; a missing one cannot be opened.
struct FAKE_MEMORY
{
    // Indexed directly by physical address. It reaches 64 KiB past the window, so an entry point
    // that isn't cut by hand would continue in readable memory after the window's end.
    BYTES memory = BYTES(0x110000, 0);
    // Applies to a read that starts exactly at WINDOW. bFailTable covers every other address, even
    // one inside the window such as 0xF1000.
    int bFailWindow = 0;
    int bFailTable = 0;
    // Address and length of each request in call order, including requests that then fail. The
    // tests use it to prove that a table was or wasn't asked for.
    std::vector<std::pair<unsigned long, int>> reads;
    std::map<std::string, BYTES> files;
    // Path and buffer size of each request, noted before the lookup. A missing file therefore
    // still counts: one entry means the entry point file was tried and the table file wasn't.
    std::vector<std::pair<std::string, int>> fileReads;

    // The copy has no bounds check, so the caller must keep dwAddress + data.size() within the
    // 0x110000 bytes of memory.
    void Put(unsigned long dwAddress, const BYTES& data)
    {
        std::copy(data.begin(), data.end(), memory.begin() + static_cast<long>(dwAddress));
    }

    // Static so that it can be passed as a plain function pointer, with the object travelling in
    // pContext. Returns 1 for a full copy and 0 for failure; there are no partial reads.
    static int Read(void* pContext, unsigned long dwAddress, unsigned char* pBuffer, int nBufSize)
    {
        FAKE_MEMORY* pMemory = static_cast<FAKE_MEMORY*>(pContext);
        pMemory->reads.emplace_back(dwAddress, nBufSize);
        if (dwAddress == WINDOW ? pMemory->bFailWindow : pMemory->bFailTable)
            return 0;
        // The sign is tested first because a negative size turns into a huge unsigned number and
        // the sum could wrap: 0xF0000 with -16 would give 0xEFFF0 and pass the range test.
        if (nBufSize < 0 ||
            dwAddress + static_cast<unsigned long>(nBufSize) > pMemory->memory.size())
            return 0;
        memcpy(pBuffer, pMemory->memory.data() + dwAddress, static_cast<size_t>(nBufSize));
        return 1;
    }

    // Returns the number of bytes copied, or -1 when the path isn't in files. Unlike Read, it may
    // return less than was asked.
    static int ReadFile(void* pContext, const char* szPath, unsigned char* pBuffer, int nBufSize)
    {
        FAKE_MEMORY* pMemory = static_cast<FAKE_MEMORY*>(pContext);
        pMemory->fileReads.emplace_back(szPath, nBufSize);
        auto it = pMemory->files.find(szPath);
        if (it == pMemory->files.end() || nBufSize < 0)
            return -1;
        // A file longer than the buffer is cut and a shorter one gives a short count, which is how
        // a table file smaller than its announced length is played.
        const size_t nCopy = std::min(it->second.size(), static_cast<size_t>(nBufSize));
        memcpy(pBuffer, it->second.data(), nCopy);
        return static_cast<int>(nCopy);
    }
};

// A structure: header, the formatted fields after it (cut or zero-padded to
// byLength), then its string set.
BYTES Structure(unsigned char byType, unsigned char byLength, BYTES fields,
                const std::vector<std::string>& strings)
{
    // Type, length and a two-byte handle, 0x1234 in little-endian order. byLength goes in as
    // given, even below 4, while the header still takes four bytes: that makes a malformed
    // structure.
    BYTES out = {byType, byLength, 0x34, 0x12};
    // The test for more than 4 keeps the unsigned subtraction from wrapping: a length of 2 would
    // otherwise ask for about four billion bytes. With 0x12, the six BIOS fields are padded to 14.
    fields.resize(byLength > 4 ? byLength - 4u : 0u, 0);
    out.insert(out.end(), fields.begin(), fields.end());
    for (const std::string& s : strings)
    {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    // A set without strings is two NULs, while a set with strings is each string's NUL plus one
    // more. So Structure(4, 4, {}, {}) takes 6 bytes.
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
    // With the 4-byte header, the vendor's string number falls at offset 4, the version's at 5 and
    // the release date's at 8. The vendor string is the same in each table, so it shows up when a
    // wrong number is followed.
    return Structure(0, byLength, {1, byVersionNum, 0x00, 0xE0, byDateNum, 0x07},
                     {"Drovik", szVersion, szDate});
}

BYTES SystemInfo(const char* szProduct)
{
    // The manufacturer is string 1 at offset 4 and the product is string 2 at offset 5. The rest
    // of the 27-byte formatted area is zero.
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
    // The 31-byte layout: anchor at 0, checksum at 4, "_DMI_" at 16 with its own checksum at 21,
    // table length at 22, table address at 24 and structure count at 28. Numbers are
    // little-endian.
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
    // Bytes 16 to 30 are summed while byte 21 is still 0, and the negated sum then brings that
    // part to 0 modulo 256. This must come before the outer checksum, whose range includes byte
    // 21.
    unsigned char bySum = 0;
    for (int i = 16; i < 31; i++)
        bySum = static_cast<unsigned char>(bySum + eps[i]);
    eps[21] = static_cast<unsigned char>(-bySum);
    bySum = 0;
    for (int i = 0; i < 31; i++)
        bySum = static_cast<unsigned char>(bySum + eps[i]);
    // With bBadChecksum the 31 bytes add up to 1 instead of 0. The inner checksum stays correct,
    // so the outer one is the single thing wrong.
    eps[4] = static_cast<unsigned char>(-bySum + (bBadChecksum ? 1 : 0));
    return eps;
}

// A 3.0 entry point (24 bytes) with a correct checksum unless bBadChecksum; byLength
// other than 24 is written as given and covered by the checksum.
BYTES EntryPoint64(unsigned long dwMaxSize, unsigned long long qwAddress, bool bBadChecksum = false,
                   unsigned char byLength = 24)
{
    // The buffer holds at least the 24 bytes of fields, even when byLength says 23, and grows for
    // 32 or 33 so that the announced bytes exist.
    BYTES eps(std::max<size_t>(24, byLength), 0);
    memcpy(eps.data(), "_SM3_", 5);
    eps[6] = byLength;
    eps[7] = 3;
    eps[10] = 1;
    for (int i = 0; i < 4; i++)
        eps[12 + i] = static_cast<unsigned char>(dwMaxSize >> (8 * i));
    // All eight address bytes are written, low byte first, so an address above 4 GiB survives:
    // 0x100080000 becomes 00 00 08 00 01 00 00 00.
    for (int i = 0; i < 8; i++)
        eps[16 + i] = static_cast<unsigned char>(qwAddress >> (8 * i));
    unsigned char bySum = 0;
    // The sum covers the announced length, not a fixed 24. A wrong length thus comes with a
    // correct checksum, and a case using one tests the length rule alone.
    for (size_t i = 0; i < byLength && i < eps.size(); i++)
        bySum = static_cast<unsigned char>(bySum + eps[i]);
    eps[5] = static_cast<unsigned char>(-bySum + (bBadChecksum ? 1 : 0));
    return eps;
}

// An entry point at nOffset of the window for table at TABLE.
void PutTable(FAKE_MEMORY& m, const BYTES& table, unsigned nCount, unsigned nOffset = 0x20)
{
    // The announced length is the table's real size, but nCount is the caller's word: cases pass
    // fewer structures than there are to stop the walk early, or more to see the length stop it.
    m.Put(TABLE, table);
    m.Put(WINDOW + nOffset, EntryPoint(static_cast<unsigned>(table.size()), TABLE, nCount));
}

// Two structures of 47 bytes each, 94 in all. The BIOS one is 18 formatted bytes, strings of 7, 10
// and 11 bytes with their NULs, and the closing NUL.
const BYTES STANDARD = Concat({BiosInfo("W19 v1.02", "04/07/2003"), SystemInfo("Drovik 2000")});

// The standard table, and an entry point for it at nOffset of the window, cut at the
// window's end.
void PutCutEntryPoint(FAKE_MEMORY& m, unsigned nOffset)
{
    m.Put(TABLE, STANDARD);
    BYTES eps = EntryPoint(static_cast<unsigned>(STANDARD.size()), TABLE, 2);
    // Cutting after the checksums are made leaves zeros beyond the window, so the missing bytes
    // can't be picked up from there. Offset 65506 keeps 30 of 31 bytes, 65520 keeps 16, and 65531
    // keeps the anchor and one byte.
    eps.resize(std::min<size_t>(eps.size(), 65536 - nOffset));
    m.Put(WINDOW + nOffset, eps);
}

struct LAYOUT_CASE
{
    // Becomes the last part of the test's name, so it must be unique within its array and made of
    // letters and digits.
    const char* szName;
    // Fills a fresh, zeroed FAKE_MEMORY. It runs before the CSMBIOS is built, because the
    // constructor does the reading.
    std::function<void(FAKE_MEMORY&)> build;
    // 1 means that an entry point was found, not that its table could be read: TableReadFails
    // expects 1 together with three empty strings.
    int bExists;
    const char* szProduct;
    // The version string of the type 0 structure, not its vendor string.
    const char* szROMName;
    const char* szROMDate;
    // Where the answer came from; null: "smbios-entry-32" when bExists, else "none".
    const char* szSource = nullptr;
};

// These cases put nothing in files and use no 64-bit entry point, so szSource stays null
// throughout and the default applies.
const LAYOUT_CASE g_aLayouts[] = {
    {"AnchorAtWindowStart", [](FAKE_MEMORY& m) { PutTable(m, STANDARD, 2, 0); }, 1, "Drovik 2000",
     "W19 v1.02", "04/07/2003"},
    {"AnchorAtOddAddress", [](FAKE_MEMORY& m) { PutTable(m, STANDARD, 2, 0x1235); }, 1,
     "Drovik 2000", "W19 v1.02", "04/07/2003"},
    {"AnchorAtLastFourBytes",
     [](FAKE_MEMORY& m)
     {
         m.Put(TABLE, STANDARD);
         // Offset 65532 holds a complete anchor but lies one past the last searched offset, 65531,
         // so nothing is found.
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
         // This entry point is written first but sits at 0x200, above the other at 0x101. The
         // lower offset wins, not the order of writing.
         m.Put(WINDOW + 0x200, EntryPoint(static_cast<unsigned>(other.size()), 0x80000, 2));
         PutTable(m, STANDARD, 2, 0x101);
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003"},
    {"WrongChecksumAccepted",
     [](FAKE_MEMORY& m)
     {
         m.Put(TABLE, STANDARD);
         // For the 32-bit entry point in the window the anchor alone decides. The 64-bit one is
         // stricter: see Entry64BadChecksumIgnored.
         m.Put(WINDOW, EntryPoint(static_cast<unsigned>(STANDARD.size()), TABLE, 2, true));
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003"},
    {"NoAnchor", [](FAKE_MEMORY& m) { m.Put(TABLE, STANDARD); }, 0, "", "", ""},
    {"WindowReadFails",
     [](FAKE_MEMORY& m)
     {
         // The entry point and table are valid, so the failed read is the sole reason for the
         // empty result.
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
         // The table at 0xF1000 still gets a read of its own, and it is far enough from the
         // 31-byte entry point not to overlap it.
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
         // The middle structure is type 0 with length 0 and the string "x". It must not be skipped
         // in favour of the good one after it, while the product, which stands earlier, is still
         // found.
         PutTable(m,
                  Concat({SystemInfo("P"), BYTES{0, 0, 0, 0, 'x', 0, 0},
                          BiosInfo("W19 late", "01/02/2003")}),
                  3);
     },
     1, "P", "", ""},
    {"StructureWithoutStringsBeforeType0",
     [](FAKE_MEMORY& m)
     {
         // The two empty string sets take two NULs each. A walk that stepped over one NUL would be
         // a byte off and miss the type 0 structure, which starts at 13 + 6 = 19.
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
         // The BIOS structure lies within the table's length, but a count of 1 ends the walk after
         // the product's structure.
         PutTable(m, Concat({SystemInfo("P"), BiosInfo("W19", "d")}), 1);
     },
     1, "P", "", ""},
    {"HugeStructureCountBoundedByLength",
     [](FAKE_MEMORY& m)
     {
         BYTES table = Concat({SystemInfo("P"), Structure(0x7F, 4, {}, {})});
         m.Put(TABLE, table);
         m.Put(0xE0000 + table.size(), BiosInfo("W19 beyond", "d")); // past wSTLength
         // Neither the count of 65535 nor type 127 stops this walk, so the length must: 37 + 6 =
         // 43 bytes, with a readable BIOS structure right behind them.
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
         // The count still says 2, but with no bytes to walk the answers are empty. The entry
         // point itself counts as found.
         m.Put(WINDOW, EntryPoint(0, TABLE, 2));
     },
     1, "", "", ""},
    {"HeaderLengthBelow4EndsWalk",
     [](FAKE_MEMORY& m) {
         // A length of 2 is less than the header itself, so there is no sound place to look for
         // the strings or the next structure. The BIOS structure behind it stays unread.
         PutTable(m, Concat({Structure(9, 2, {}, {"zz"}), BiosInfo("W19", "d")}), 2);
     },
     1, "", "", ""},
    {"FormattedAreaPastTableEnd",
     [](FAKE_MEMORY& m) {
         // The type 0 structure announces 64 bytes and has 5. Its version and date give nothing,
         // and the product read before it is kept.
         PutTable(m, Concat({SystemInfo("P"), BYTES{0, 0x40, 0, 0, 1}}), 2);
     },
     1, "P", "", ""},
    {"StringsWithoutSetTerminator",
     [](FAKE_MEMORY& m)
     {
         // The product's string set runs to the end of the table.
         BYTES table = SystemInfo("P");
         // Drops the set's closing NUL, so the table ends with the NUL of "P". That string is
         // whole and must still be returned.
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

// Taken from CSMBIOS itself so that the keys in files match the paths it asks for.
const char* const SYSFS_ENTRY = CSMBIOS::SYSFS_ENTRY_POINT_PATH;
const char* const SYSFS_TABLE = CSMBIOS::SYSFS_TABLE_PATH;
// A 32-bit entry point at 0x5B10 ends at 0x5B2E, so both kinds fit in one window without
// overlapping.
const unsigned long ENTRY64 = 0x5B40; // window offset of the 64-bit entry point
// Differs from STANDARD in all three answers, so a result shows which table it came from. It takes
// 44 + 44 = 88 bytes.
const BYTES OTHER = Concat({BiosInfo("X42 v3", "12/31/2021"), SystemInfo("Other 64")});
const BYTES END_OF_TABLE = Structure(127, 4, {}, {});

// A 64-bit entry point at ENTRY64 for a table at ulAddress.
void PutTable64(FAKE_MEMORY& m, const BYTES& table, unsigned long ulAddress = 0x80000)
{
    m.Put(ulAddress, table);
    // This kind of entry point gives a maximum size and no structure count, so the walk ends at
    // that size or at a type 127 structure.
    m.Put(WINDOW + ENTRY64, EntryPoint64(static_cast<unsigned long>(table.size()), ulAddress));
}

// The kernel's two files for a table behind either kind of entry point.
void PutSysfs(FAKE_MEMORY& m, const BYTES& entry, const BYTES& table)
{
    m.files[SYSFS_ENTRY] = entry;
    // The table comes from the file, so the address in the entry point doesn't matter here. Some
    // cases pass 0x7F000000, which the fake memory can't serve, and others pass 0.
    m.files[SYSFS_TABLE] = table;
}

// The three places in order; the first whose table holds a BIOS structure answers, else
// the first with an entry point.
const LAYOUT_CASE g_aSources[] = {
    {"Entry64Alone", [](FAKE_MEMORY& m) { PutTable64(m, OTHER); }, 1, "Other 64", "X42 v3",
     "12/31/2021", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry64AtOddOffset",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         m.Put(WINDOW + 0x1237, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000));
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry64WholeAtWindowEnd",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         // Offset 65512 is the last place where all 24 bytes fit in the window.
         m.Put(WINDOW + 65536 - 24,
               EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000));
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry64CutByWindowEndIgnored",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         BYTES eps = EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000);
         // The lost byte is the address's top byte, which is 0, so the other 23 still sum
         // correctly. Unlike a cut 32-bit anchor, this one doesn't count as found.
         eps.resize(23);
         m.Put(WINDOW + 65536 - 23, eps);
     },
     0, "", "", "", CSMBIOS::SOURCE_NONE},
    {"Entry64BadChecksumIgnored",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         m.Put(WINDOW + ENTRY64,
               EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000, true));
     },
     0, "", "", "", CSMBIOS::SOURCE_NONE},
    {"Entry64BadChecksumPassedOverForNextOne",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         // Points to zeroed memory at 0x90000. Taking it, or giving up the search here, would
         // leave the answers empty.
         m.Put(WINDOW + 0x100, EntryPoint64(0x40, 0x90000, true));
         m.Put(WINDOW + ENTRY64, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000));
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry64LengthBelow24Ignored",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         // The checksum is right for 23 bytes, so the length below 24 is what rules this out. The
         // accepted range is 24 to 32, both included, as the next two cases show.
         m.Put(WINDOW + ENTRY64,
               EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000, false, 23));
     },
     0, "", "", "", CSMBIOS::SOURCE_NONE},
    {"Entry64LengthAbove32Ignored",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         m.Put(WINDOW + ENTRY64,
               EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000, false, 33));
     },
     0, "", "", "", CSMBIOS::SOURCE_NONE},
    {"Entry64Length32Taken",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         m.Put(WINDOW + ENTRY64,
               EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000, false, 32));
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_ENTRY_64},
    // No structure count: the first type 127 ends the table.
    {"Entry64EndOfTableBeforeBios",
     [](FAKE_MEMORY& m) {
         PutTable64(m, Concat({SystemInfo("P"), END_OF_TABLE, BiosInfo("X42", "d")}));
     },
     1, "P", "", "", CSMBIOS::SOURCE_ENTRY_64},
    // Behind the 32-bit entry point the count bounds the walk, and type 127 does not.
    {"Entry32WalksPastEndOfTable",
     [](FAKE_MEMORY& m) {
         PutTable(m, Concat({SystemInfo("P"), END_OF_TABLE, BiosInfo("W19", "d")}), 3);
     },
     1, "P", "W19", "d", CSMBIOS::SOURCE_ENTRY_32},
    {"Entry64MaxSizeCutsBiosStrings",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         // 0x16 is 22 bytes: the 18 formatted bytes of the BIOS structure and "Drov". No string is
         // complete and the product's structure isn't reached.
         m.Put(WINDOW + ENTRY64, EntryPoint64(0x16, 0x80000));
     },
     1, "", "", "", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry64MaxSize0",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         m.Put(WINDOW + ENTRY64, EntryPoint64(0, 0x80000));
     },
     1, "", "", "", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry64TableAbove4GiBAbsent",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         // The low 32 bits are 0x80000, where OTHER really is. An address cut to 32 bits would
         // return its answers instead of empty strings.
         m.Put(WINDOW + ENTRY64, EntryPoint64(0x100, 0x100080000ULL));
     },
     1, "", "", "", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry64TableReadFails",
     [](FAKE_MEMORY& m)
     {
         PutTable64(m, OTHER);
         m.bFailTable = 1;
     },
     1, "", "", "", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry32WinsOverEntry64",
     [](FAKE_MEMORY& m)
     {
         PutTable64(m, OTHER);
         PutTable(m, STANDARD, 2, 0x5B10);
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003", CSMBIOS::SOURCE_ENTRY_32},
    {"Entry32WinsOverEntry64BeforeIt",
     [](FAKE_MEMORY& m)
     {
         m.Put(0x80000, OTHER);
         m.Put(WINDOW + 0x10, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x80000));
         // The 32-bit entry point stands far behind the 64-bit one and still wins: the kind
         // decides, not the offset.
         PutTable(m, STANDARD, 2, 0x5B10);
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003", CSMBIOS::SOURCE_ENTRY_32},
    {"Entry64AnswersWhenEntry32HasNoBios",
     [](FAKE_MEMORY& m)
     {
         PutTable64(m, OTHER);
         // The product must come from OTHER too. The answers belong to one source and aren't
         // mixed, so "Only 32" is dropped altogether.
         PutTable(m, SystemInfo("Only 32"), 1, 0x5B10);
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_ENTRY_64},
    {"Entry32KeptWhenNothingHasBios",
     [](FAKE_MEMORY& m)
     {
         PutTable64(m, SystemInfo("Only 64"));
         // Each of the three sources has an entry point and a product but no BIOS structure, so
         // the first in order keeps the answer.
         PutSysfs(m, EntryPoint64(0x100, 0x80000), SystemInfo("Only sysfs"));
         PutTable(m, SystemInfo("Only 32"), 1, 0x5B10);
     },
     1, "Only 32", "", "", CSMBIOS::SOURCE_ENTRY_32},
    {"Entry32TablePast4GiBAbsent",
     [](FAKE_MEMORY& m)
     {
         // The end, 0xFFFFFFF0 + 0xFFFF, is 0x10000FFEF. In 32 bits it would wrap to 0xFFEF and
         // look like a valid range.
         m.Put(WINDOW + 0x5B10, EntryPoint(0xFFFF, 0xFFFFFFF0UL, 2));
         PutTable64(m, OTHER);
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_ENTRY_64},
    {"SysfsEntry64",
     [](FAKE_MEMORY& m)
     { PutSysfs(m, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0x7F000000), OTHER); },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_SYSFS},
    {"SysfsEntry32",
     [](FAKE_MEMORY& m)
     { PutSysfs(m, EntryPoint(static_cast<unsigned>(STANDARD.size()), 0x7F000000, 2), STANDARD); },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003", CSMBIOS::SOURCE_SYSFS},
    {"SysfsEntry32Of30Bytes",
     [](FAKE_MEMORY& m)
     {
         BYTES eps = EntryPoint(static_cast<unsigned>(STANDARD.size()), 0x7F000000, 2);
         // Byte 30 is dropped, and the count at 28 and 29 remains. Thirty bytes are enough from
         // the kernel's file, while in the window the same 30 bytes at 65506 yield no table.
         eps.resize(30);
         PutSysfs(m, eps, STANDARD);
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003", CSMBIOS::SOURCE_SYSFS},
    {"SysfsEntry32CountBoundsWalk",
     [](FAKE_MEMORY& m)
     {
         BYTES table = Concat({SystemInfo("P"), BiosInfo("W19", "d")});
         PutSysfs(m, EntryPoint(static_cast<unsigned>(table.size()), 0, 1), table);
     },
     1, "P", "", "", CSMBIOS::SOURCE_SYSFS},
    {"SysfsEntry64EndOfTableBeforeBios",
     [](FAKE_MEMORY& m)
     {
         BYTES table = Concat({SystemInfo("P"), END_OF_TABLE, BiosInfo("X42", "d")});
         PutSysfs(m, EntryPoint64(static_cast<unsigned long>(table.size()), 0), table);
     },
     1, "P", "", "", CSMBIOS::SOURCE_SYSFS},
    {"SysfsTableShorterThanAnnounced",
     [](FAKE_MEMORY& m)
     {
         BYTES table = OTHER;
         // Of 88 bytes 76 stay, ending in "Drovi". The BIOS structure is complete, so it answers,
         // and the product's string 2 no longer exists. The walk must use the bytes received, not
         // the announced 65536.
         table.resize(table.size() - 12); // cuts into the product's strings
         PutSysfs(m, EntryPoint64(0x10000, 0), table);
     },
     1, "", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_SYSFS},
    {"SysfsEntry64BadChecksumIgnored",
     [](FAKE_MEMORY& m)
     { PutSysfs(m, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0, true), OTHER); },
     0, "", "", "", CSMBIOS::SOURCE_NONE},
    {"SysfsWithoutTableFile",
     [](FAKE_MEMORY& m)
     { m.files[SYSFS_ENTRY] = EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0); },
     1, "", "", "", CSMBIOS::SOURCE_SYSFS},
    {"SysfsEntryFileShort",
     [](FAKE_MEMORY& m) {
         // The anchor is there, so the entry point counts as found, but the six bytes stop before
         // the table's length.
         PutSysfs(m, BYTES{'_', 'S', 'M', '_', 0, 0x1F}, STANDARD);
     },
     1, "", "", "", CSMBIOS::SOURCE_SYSFS},
    {"SysfsEntryFileOther",
     [](FAKE_MEMORY& m) {
         PutSysfs(m, BYTES{'_', 'D', 'M', 'I', '_', 0, 0, 0}, STANDARD);
     },
     0, "", "", "", CSMBIOS::SOURCE_NONE},
    {"SysfsTableFileOnly", [](FAKE_MEMORY& m) { m.files[SYSFS_TABLE] = STANDARD; }, 0, "", "", "",
     CSMBIOS::SOURCE_NONE},
    {"WindowBeatsSysfs",
     [](FAKE_MEMORY& m)
     {
         PutTable(m, STANDARD, 2);
         PutSysfs(m, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0), OTHER);
     },
     1, "Drovik 2000", "W19 v1.02", "04/07/2003", CSMBIOS::SOURCE_ENTRY_32},
    {"SysfsAnswersWhenWindowHasNoBios",
     [](FAKE_MEMORY& m)
     {
         PutTable(m, SystemInfo("Only 32"), 1);
         PutSysfs(m, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0), OTHER);
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_SYSFS},
    {"SysfsAnswersWhenWindowReadFails",
     [](FAKE_MEMORY& m)
     {
         PutTable(m, STANDARD, 2);
         // A window that can't be read leads on to the kernel's files rather than ending the
         // search.
         m.bFailWindow = 1;
         PutSysfs(m, EntryPoint64(static_cast<unsigned long>(OTHER.size()), 0), OTHER);
     },
     1, "Other 64", "X42 v3", "12/31/2021", CSMBIOS::SOURCE_SYSFS},
};

void ExpectAnswers(const LAYOUT_CASE& c)
{
    FAKE_MEMORY memory;
    c.build(memory);
    CSMBIOS smbios(FAKE_MEMORY::Read, FAKE_MEMORY::ReadFile, &memory);
    EXPECT_EQ(c.bExists, smbios.Exists());
    EXPECT_STREQ(c.szProduct, smbios.GetProductName());
    EXPECT_STREQ(c.szROMName, smbios.GetROMName());
    EXPECT_STREQ(c.szROMDate, smbios.GetROMDate());
    // Spares each 32-bit case from naming its source. An explicit szSource takes precedence over
    // bExists.
    const char* szSource = c.szSource != nullptr ? c.szSource
                           : c.bExists           ? CSMBIOS::SOURCE_ENTRY_32
                                                 : CSMBIOS::SOURCE_NONE;
    EXPECT_STREQ(szSource, smbios.GetSource());
}

TEST_P(SMBIOSLayout, Answers)
{
    ExpectAnswers(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, SMBIOSLayout, ::testing::ValuesIn(g_aLayouts),
                         [](const ::testing::TestParamInfo<LAYOUT_CASE>& info)
                         { return std::string(info.param.szName); });

// A second fixture with the same check, so that the source cases are reported as a suite of their
// own and may reuse names from the first table.
class SMBIOSSources : public ::testing::TestWithParam<LAYOUT_CASE>
{
};

TEST_P(SMBIOSSources, Answers)
{
    ExpectAnswers(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, SMBIOSSources, ::testing::ValuesIn(g_aSources),
                         [](const ::testing::TestParamInfo<LAYOUT_CASE>& info)
                         { return std::string(info.param.szName); });

// Which reads each source makes: a later source is asked only when the earlier ones
// gave no BIOS structure, and a table beyond 4 GiB is never read.
TEST(SMBIOS, ReadsOnlyWhatIsNeeded)
{
    const struct
    {
        const char* szName;
        std::function<void(FAKE_MEMORY&)> build;
        // The exact list expected, in order. Requests that the fake memory refuses count too, such
        // as the one at 0xFFFFFFF0.
        std::vector<std::pair<unsigned long, int>> reads;
        // 0 when the window gave the answer, 1 when the entry point file was asked for and
        // missing, 2 when the table file was asked for as well.
        size_t nFileReads;
    } cases[] = {
        {"32 answers",
         [](FAKE_MEMORY& m)
         {
             // All three sources are filled, so the missing reads show that the later ones were
             // left alone, not that they were absent.
             PutTable(m, STANDARD, 2);
             PutTable64(m, OTHER);
             PutSysfs(m, EntryPoint64(0x100, 0), OTHER);
         },
         {{WINDOW, 65536}, {TABLE, static_cast<int>(STANDARD.size())}},
         0},
        {"64 answers",
         [](FAKE_MEMORY& m)
         {
             PutTable64(m, OTHER);
             PutSysfs(m, EntryPoint64(0x100, 0), OTHER);
         },
         {{WINDOW, 65536}, {0x80000, static_cast<int>(OTHER.size())}},
         0},
        {"32 table to 4 GiB exactly is read",
         [](FAKE_MEMORY& m) { m.Put(WINDOW, EntryPoint(0x10, 0xFFFFFFF0UL, 1)); },
         {{WINDOW, 65536}, {0xFFFFFFF0UL, 0x10}},
         1},
        {"32 table past 4 GiB is not read",
         [](FAKE_MEMORY& m) { m.Put(WINDOW, EntryPoint(0x11, 0xFFFFFFF0UL, 1)); },
         {{WINDOW, 65536}},
         1},
        {"32 table of the largest length past 4 GiB is not read",
         [](FAKE_MEMORY& m) { m.Put(WINDOW, EntryPoint(0xFFFF, 0xFFFFFFF0UL, 1)); },
         {{WINDOW, 65536}},
         1},
        {"64 table across 4 GiB is not read",
         [](FAKE_MEMORY& m) { m.Put(WINDOW, EntryPoint64(0x20, 0xFFFFFFF0ULL)); },
         {{WINDOW, 65536}},
         1},
        {"64 table at 2^64 - 16 is not read",
         [](FAKE_MEMORY& m) { m.Put(WINDOW, EntryPoint64(0x20, 0xFFFFFFFFFFFFFFF0ULL)); },
         {{WINDOW, 65536}},
         1},
        {"64 maximum size beyond the copy limit",
         [](FAKE_MEMORY& m) { m.Put(WINDOW, EntryPoint64(0xFFFFFFFFUL, 0x1000)); },
         {{WINDOW, 65536}, {0x1000, static_cast<int>(CSMBIOS::MAX_TABLE_COPY)}},
         1},
        {"sysfs reads the entry point, then the table's length",
         [](FAKE_MEMORY& m) { PutSysfs(m, EntryPoint64(0x1234, 0), OTHER); },
         {{WINDOW, 65536}},
         2},
    };
    for (const auto& c : cases)
    {
        FAKE_MEMORY memory;
        c.build(memory);
        CSMBIOS smbios(FAKE_MEMORY::Read, FAKE_MEMORY::ReadFile, &memory);
        // Construction alone must have made the reads; no getter has been called.
        EXPECT_EQ(c.reads, memory.reads) << c.szName;
        EXPECT_EQ(c.nFileReads, memory.fileReads.size()) << c.szName;
    }
    // The kernel's files: the entry point file first, then as much of the table as the
    // entry point gives.
    FAKE_MEMORY memory;
    // The entry point announces 0x1234 = 4660 bytes and the file has 88. The size asked for must
    // be the announced one.
    PutSysfs(memory, EntryPoint64(0x1234, 0), OTHER);
    CSMBIOS smbios(FAKE_MEMORY::Read, FAKE_MEMORY::ReadFile, &memory);
    ASSERT_EQ(2u, memory.fileReads.size());
    EXPECT_EQ(SYSFS_ENTRY, memory.fileReads[0].first);
    EXPECT_EQ(SYSFS_TABLE, memory.fileReads[1].first);
    EXPECT_EQ(0x1234, memory.fileReads[1].second);
}

TEST(SMBIOS, ReadsWindowThenTable)
{
    FAKE_MEMORY memory;
    PutTable(memory, STANDARD, 2, 0x10);
    // This constructor takes no file reader, so the kernel's files play no part in the test.
    CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
    ASSERT_EQ(2u, memory.reads.size());
    EXPECT_EQ(WINDOW, memory.reads[0].first);
    EXPECT_EQ(65536, memory.reads[0].second);
    EXPECT_EQ(TABLE, memory.reads[1].first);
    EXPECT_EQ(static_cast<int>(STANDARD.size()), memory.reads[1].second);
    // The answers come from the copy: memory changed later is not seen.
    memory.Put(TABLE, BYTES(STANDARD.size(), 0));
    // The table in memory is zero by now, so a getter that read again would return an empty
    // string.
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
        // The one read is the window; a second would mean that a table address was taken from a
        // cut entry point.
        EXPECT_EQ(1u, memory.reads.size()) << nOffset;
        EXPECT_STREQ("", smbios.GetROMName()) << nOffset;
    }
}

TEST(SMBIOS, EveryTableLengthGivesWholeStringOrNone)
{
    // 13 + 94 = 107 bytes, tried at each length from 0 to 107. The leading structure without
    // strings puts the cut inside an empty string set too.
    const BYTES table = Concat({Structure(32, 11, {}, {}), STANDARD});
    for (unsigned nLength = 0; nLength <= table.size(); nLength++)
    {
        FAKE_MEMORY memory;
        memory.Put(TABLE, table);
        // The count stays at 3 for each length, so the length alone has to keep the walk inside
        // the copy.
        memory.Put(WINDOW, EntryPoint(nLength, TABLE, 3));
        CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
        const CStr sName = smbios.GetROMName();
        const CStr sDate = smbios.GetROMDate();
        const CStr sProduct = smbios.GetProductName();
        EXPECT_TRUE(sName.IsEmpty() || sName == "W19 v1.02") << nLength;
        EXPECT_TRUE(sDate.IsEmpty() || sDate == "04/07/2003") << nLength;
        EXPECT_TRUE(sProduct.IsEmpty() || sProduct == "Drovik 2000") << nLength;
        // Empty strings satisfy the checks above, so the full length must also yield a real
        // answer.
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
    // 0x00 ends strings early, 0x01 and 0x03 are lengths below the header's 4, 0x04 is the
    // smallest valid length, 0x7F is the end-of-table type, and 0xFF is a length beyond the
    // 107-byte table.
    const unsigned char abyValues[] = {0x00, 0x01, 0x03, 0x04, 0x7F, 0xFF};
    for (size_t nPos = 0; nPos < table.size(); nPos++)
    {
        for (unsigned char byValue : abyValues)
        {
            BYTES damaged = table;
            damaged[nPos] = byValue;
            FAKE_MEMORY memory;
            // The entry point is built for the damaged table, so its own fields stay correct and
            // the damage reaches the walk.
            PutTable(memory, damaged, 3);
            CSMBIOS smbios(FAKE_MEMORY::Read, &memory);
            // Damage may lengthen a string: replacing the NUL after "W19 v1.02" joins it to the
            // date, 9 + 1 + 10 = 20 bytes. The limit of 64 leaves room for that and still catches
            // a runaway length.
            EXPECT_LE(smbios.GetROMName().GetLength(), 64);
            EXPECT_LE(smbios.GetROMDate().GetLength(), 64);
            EXPECT_LE(smbios.GetProductName().GetLength(), 64);
        }
    }
}

} // namespace
