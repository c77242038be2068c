// The version logic of CROM_BASE: date parsing, the image-against-installed
// comparison and the ROM index. The version texts come from a subclass, so
// nothing here touches the data directory.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "TestCaseName.h"
#include "rombase.h"

namespace
{

// A ROM whose version operations deliver fixed texts, written to the full
// size the buffer rule allows.
class CVersionROM : public CROM_BASE
{
public:
    CVersionROM(const std::string& sNew, const std::string& sCurrent)
        : m_sNewText(sNew), m_sCurrentText(sCurrent)
    {
    }

    // Replaces the search for an image file, so the comparison under test sees exactly the text of
    // the case.
    int GetNewVersion(char* szVersion) override
    {
        return Deliver(szVersion, m_sNewText, ROM_NEWVERSION_SIZE);
    }
    int GetCurrentVersion(char* szVersion) override
    {
        return Deliver(szVersion, m_sCurrentText, ROM_CURVERSION_SIZE);
    }

    using CROM_BASE::DATESTRUCT;
    using CROM_BASE::ParseDateString;

private:
    // Cuts the text to ulSize - 1 characters and terminates it, so it stays within the buffer size
    // of the version being asked for. The result is 1 even for "Unknown" or an empty text, so the
    // cases differ only in their texts.
    static int Deliver(char* szVersion, const std::string& sText, size_t ulSize)
    {
        size_t ulLength = std::min(sText.size(), ulSize - 1);
        memcpy(szVersion, sText.data(), ulLength);
        szVersion[ulLength] = '\0';
        return 1;
    }

    std::string m_sNewText;
    std::string m_sCurrentText;
};

struct VERSION_CASE
{
    const char* szWhat;
    std::string sNew;
    std::string sCurrent;
    // The image seen from the installed ROM: ROM_VERSION_NEWER means that the image is the newer
    // one.
    uint32_t nStatus;
};

void PrintTo(const VERSION_CASE& c, std::ostream* pOut)
{
    *pOut << c.szWhat;
}

// Years are compared as written. The image "12/31/99" is older than "01/01/1999" because 99 is
// below 1999; read as 1999 it would be newer. A text without a date counts as 0/0/0, so even
// "05/07" without a year beats it. In the 19-character case the cut leaves "0000000000000003/15":
// the month keeps its first four characters, "0000", the day is 15 and the year 0, which equals
// 00/15/0000.
const VERSION_CASE g_VersionCases[] = {
    {"no date on either side", "Unknown", "Unknown", ROM_VERSION_SAME},
    {"equal dates", "03/15/2000", "03/15/2000", ROM_VERSION_SAME},
    {"the day decides", "03/16/2000", "03/15/2000", ROM_VERSION_NEWER},
    {"the day decides, older", "03/14/2000", "03/15/2000", ROM_VERSION_OLDER},
    {"the month before the day", "04/01/2000", "03/31/2000", ROM_VERSION_NEWER},
    {"the year before the month", "01/01/2001", "12/31/2000", ROM_VERSION_NEWER},
    {"two-digit 99 installed, image of 2000", "01/01/2000", "12/31/99", ROM_VERSION_NEWER},
    {"two-digit image, four-digit installed", "12/31/99", "01/01/1999", ROM_VERSION_OLDER},
    {"undated image against a dated ROM", "Unknown", "03/15/2000", ROM_VERSION_OLDER},
    {"dated image, no installed date", "03/15/2000", "Unknown", ROM_VERSION_NEWER},
    {"dated image, empty installed date", "03/15/2000", "", ROM_VERSION_NEWER},
    {"undated image, installed date of year 0", "Unknown", "05/07", ROM_VERSION_OLDER},
    // Only the first 19 characters of a version text count: the year of this
    // one lies beyond them.
    {"only 19 characters count", "00/15/0000", "0000000000000003/15/2000", ROM_VERSION_SAME},
    // The longest text the rule allows for the installed version.
    {"1023-character installed text", "03/15/2000", "03/15/2000" + std::string(1013, ' '),
     ROM_VERSION_SAME},
};

class VersionStatusTest : public ::testing::TestWithParam<VERSION_CASE>
{
};

TEST_P(VersionStatusTest, ComparesImageWithInstalledDate)
{
    const VERSION_CASE& c = GetParam();
    CVersionROM rom(c.sNew, c.sCurrent);
    EXPECT_EQ(c.nStatus, rom.GetVersionStatus()) << c.szWhat;
    // Only a newer image asks for an update; an equal or older one does not.
    EXPECT_EQ(c.nStatus == ROM_VERSION_NEWER ? 1 : 0, rom.NeedsUpdate()) << c.szWhat;
}

INSTANTIATE_TEST_SUITE_P(Dates, VersionStatusTest, ::testing::ValuesIn(g_VersionCases),
                         CaseName<VERSION_CASE>);

struct PARSE_CASE
{
    const char* szDate;
    uint32_t nMonth;
    uint32_t nDay;
    uint32_t nYear;
};

void PrintTo(const PARSE_CASE& c, std::ostream* pOut)
{
    *pOut << '"' << c.szDate << '"';
}

// Fields are unsigned, so a day of -1 wraps to 0xFFFFFFFF.
const PARSE_CASE g_ParseCases[] = {
    {"03/15/2000", 3, 15, 2000},
    {"Unknown", 0, 0, 0},
    {"", 0, 0, 0},
    {"2000", 2000, 0, 0},     // a bare number lands in month
    {"1/2/3/4", 1, 2, 3},     // a fourth field is ignored
    {"12/31/99", 12, 31, 99}, // no century rule
    {"//2001", 0, 0, 2001},   // missing fields stay 0
    {" 7/+8/x9", 7, 8, 0},    // atol: blanks and a sign, digits first
    {"5/-1/2000", 5, 0xFFFFFFFFu, 2000},
    {"123456/1/1999", 1234, 1, 1999}, // only the first four characters are kept
    {"12ab/3 x/2000", 12, 3, 2000},
    {"03/15/2000 (rev 7)", 3, 15, 2000},
};

class ParseDateTest : public ::testing::TestWithParam<PARSE_CASE>
{
};

TEST_P(ParseDateTest, ReadsMonthDayYear)
{
    const PARSE_CASE& c = GetParam();
    CVersionROM rom("", "");
    // Starts from 9 in each field, so a field that the parser leaves unset cannot pass for the
    // expected 0.
    CVersionROM::DATESTRUCT date = {9, 9, 9};
    // The result is 1 for texts without a date as well, so callers cannot use it to detect one.
    EXPECT_EQ(1, rom.ParseDateString(c.szDate, date));
    EXPECT_EQ(c.nMonth, date.month) << c.szDate;
    EXPECT_EQ(c.nDay, date.day) << c.szDate;
    EXPECT_EQ(c.nYear, date.year) << c.szDate;
}

// Without a name generator gtest numbers the cases; the date texts contain characters that test
// names may not have.
INSTANTIATE_TEST_SUITE_P(Texts, ParseDateTest, ::testing::ValuesIn(g_ParseCases));

TEST(ROMIndexTest, PacksDayMonthAndYearSince1992)
{
    CVersionROM rom("", "");
    // The day takes bits 0 to 4, the month bits 5 to 8 and the year since 1992 the bits from 9 up:
    // 15 + 3 * 32 + 8 * 512 = 4207.
    EXPECT_EQ(4207, rom.GetROMIndex("03/15/2000"));
    EXPECT_EQ(0x21, rom.GetROMIndex("01/01/1992"));
    EXPECT_EQ(0x10AF, rom.GetROMIndex("05/15/2000"));
    EXPECT_STREQ("03/15/2000", (const char*)rom.GetDateFromROMIndex(4207));
    // A two-digit year lies before 1992.
    EXPECT_LT(rom.GetROMIndex("12/31/99"), 0);
    // 99 - 1992 wraps in unsigned arithmetic; shifted and converted to int it is -1893 * 512 =
    // -969216, and the month and day bits add 415, giving -968801.
    EXPECT_EQ(31 | (12 << 5) | static_cast<int>((99u - 1992u) << 9), rom.GetROMIndex("12/31/99"));
}

TEST(ROMIndexTest, DateFromIndexInvertsEveryDateInRange)
{
    CVersionROM rom("", "");
    char szDate[16];
    // These 128 years are what seven bits hold, so the index fits 16 bits; 12/31/2119 gives 127 *
    // 512 + 12 * 32 + 31 = 65439. Days such as 02/31 are included because packing does not check
    // the calendar.
    for (int nYear = 1992; nYear <= 2119; nYear++)
        for (int nMonth = 1; nMonth <= 12; nMonth++)
            for (int nDay = 1; nDay <= 31; nDay++)
            {
                snprintf(szDate, sizeof(szDate), "%02d/%02d/%04d", nMonth, nDay, nYear);
                int nIndex = rom.GetROMIndex(szDate);
                ASSERT_GE(nIndex, 0);
                ASSERT_LE(nIndex, 0xFFFF);
                ASSERT_STREQ(szDate, (const char*)rom.GetDateFromROMIndex(nIndex));
            }
}

TEST(ROMBaseTest, DefaultsOfTheBaseClass)
{
    CROM_BASE rom;
    // Sized for the installed version, since GetCurrentVersion writes into it too.
    char szText[ROM_CURVERSION_SIZE] = "untouched";
    EXPECT_STREQ("Unknown", (const char*)rom.GetName());
    EXPECT_STREQ("", (const char*)rom.GetMessage());
    EXPECT_EQ(1, rom.GetName(szText));
    EXPECT_STREQ("Unknown", szText);
    EXPECT_EQ(1, rom.GetCurrentVersion(szText));
    EXPECT_STREQ("Unknown", szText);
    // Restores the marker that the calls above overwrote, to show that IsSupported leaves the
    // buffer alone.
    strcpy(szText, "untouched");
    EXPECT_EQ(0, rom.IsSupported(szText));
    EXPECT_STREQ("untouched", szText);
    EXPECT_EQ(0, rom.IsSupported(nullptr));
    EXPECT_EQ(0, rom.UpdateROM());
    EXPECT_EQ(0, rom.CheckKernel());
    EXPECT_EQ(0, rom.m_bSilent);
}

} // namespace
