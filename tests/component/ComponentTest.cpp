// CComponent over a fake ROM object (and over none): the property query, the
// composed texts and their cut at the buffer sizes, the install-state mapping,
// the install with its logger, and the choice among candidate ROM objects.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "component.h"
#include "rombase.h"

namespace
{

// The texts expected from a component that has no ROM object.
const char* const kStartName = "Drovik Server System Firmware Update";
const char* const kStartDescription = "Provides system-level BIOS support for Drovik servers";

// What a ROM object leaves behind for a test that outlives it.
struct ROM_TRACE
{
    bool bDestroyed = false;
    // Counted here as well as in the fake, because a rejected candidate is already destroyed when
    // the test reads its count.
    int nSupportCalls = 0;
};

// A ROM object with scripted answers that records how the component used it.
class CFakeROM : public CROM_BASE
{
public:
    using CROM_BASE::GetName;

    std::string m_sFakeName = "Alpha 9";
    const char* m_szCurrent = nullptr; // null: writes nothing
    const char* m_szNew = nullptr;
    // The answer of IsSupported; 0 also lets m_szReason through to the caller's buffer.
    int m_bSupported = 1;
    const char* m_szReason = nullptr; // written by a failing support check
    uint32_t m_ulStatus = ROM_VERSION_SAME;
    int m_bUpdateResult = 1;
    std::string m_sFailure;

    int m_nSupportCalls = 0;
    int m_nUpdateCalls = 0;
    // Stays -1 until UpdateROM runs, then holds the m_bSilent seen at that moment, which shows
    // whether the flag was set before the update began.
    int m_bSilentAtUpdate = -1;
    ROM_TRACE* m_pTrace = nullptr;

    // Writes through m_pTrace, so the trace must outlive the ROM object.
    ~CFakeROM() override
    {
        if (m_pTrace != nullptr)
            m_pTrace->bDestroyed = true;
    }
    CStr GetName() override { return CStr(m_sFakeName.c_str()); }
    // Copies without a bound, so the caller's buffer must hold m_szCurrent and its NUL. With a
    // null script it returns 0 and leaves the buffer alone, the case the version test expects to
    // come out as "Unknown".
    int GetCurrentVersion(char* szVersion) override
    {
        if (m_szCurrent == nullptr)
            return 0;
        strcpy(szVersion, m_szCurrent);
        return 1;
    }
    int GetNewVersion(char* szVersion) override
    {
        if (m_szNew == nullptr)
            return 0;
        strcpy(szVersion, m_szNew);
        return 1;
    }
    // Counts each check, then writes the reason only when the answer is 0 and both the buffer and
    // the reason exist; otherwise the message buffer keeps what the caller put there.
    int IsSupported(char* szMessage) override
    {
        m_nSupportCalls++;
        if (m_pTrace != nullptr)
            m_pTrace->nSupportCalls++;
        if (!m_bSupported && szMessage != nullptr && m_szReason != nullptr)
            strcpy(szMessage, m_szReason);
        return m_bSupported;
    }
    uint32_t GetVersionStatus() override { return m_ulStatus; }
    int UpdateROM() override
    {
        m_nUpdateCalls++;
        m_bSilentAtUpdate = m_bSilent;
        return m_bUpdateResult;
    }
    CStr GetMessage() override { return CStr(m_sFailure.c_str()); }
};

// The format is kept apart from the expanded text, so a test can tell a message passed as an
// argument from one passed as the format itself.
struct LOGGER_CALL
{
    std::string sFormat;
    std::string sText;
};
// Global because the logger's signature has no parameter for a context. SetUp clears it before
// each test, and the install test clears it again for each row.
std::vector<LOGGER_CALL> g_loggerCalls;

void RecordingLogger(const char* pszFormat, ...)
{
    char szText[4096];
    va_list args;
    va_start(args, pszFormat);
    // Expands the arguments as a real logger would; a text over 4095 characters is cut.
    vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    g_loggerCalls.push_back({pszFormat, szText});
}

class ComponentTest : public ::testing::Test
{
protected:
    void SetUp() override { g_loggerCalls.clear(); }

    // Gives the component a ROM object of its own.
    CFakeROM* Attach(CComponent& component)
    {
        // The component holds the object from here on; the returned pointer only serves to script
        // the fake and read its counters while the component keeps it.
        CFakeROM* pROM = new CFakeROM;
        component.m_pROM = pROM;
        return pROM;
    }
};

// --- property query --------------------------------------------------------

struct PROPERTY_CASE
{
    unsigned long ulProperty;
    int nResult;
    const char* szText; // expected text, or null for a non-text property
    int nFlag;          // expected int for properties 6 to 8
};

// These properties fill a text or an int. The install state needs a DVKINSTALLSTATE as its buffer,
// so the test checks it apart from the table.
const PROPERTY_CASE kPropertyCases[] = {
    {PROPERTY_NAME, 1, kStartName, 0},           {PROPERTY_DESCRIPTION, 1, kStartDescription, 0},
    {PROPERTY_CURRENT_VERSION, 1, "Unknown", 0}, {PROPERTY_NEW_VERSION, 1, "Unknown", 0},
    {PROPERTY_SILENT_INSTALL, 1, nullptr, 1},    {PROPERTY_SILENT_UPDATE, 1, nullptr, 1},
    {PROPERTY_DOWNGRADE, 1, nullptr, 1},
};

TEST_F(ComponentTest, PropertiesWithoutROMObject)
{
    CComponent component;
    for (const PROPERTY_CASE& c : kPropertyCases)
    {
        SCOPED_TRACE(c.ulProperty);
        // One buffer, aligned for int, takes either kind of answer.
        union
        {
            char szText[DVK_CURVERSION_SIZE];
            int nFlag;
        } data;
        // The fill makes a missing write show: an untouched nFlag would read 0x5A5A5A5A instead of
        // 1.
        memset(&data, 0x5A, sizeof(data));
        EXPECT_EQ(component.GetProperty(c.ulProperty, &data, sizeof(data), "en"), c.nResult);
        if (c.szText != nullptr)
        {
            EXPECT_STREQ(data.szText, c.szText);
        }
        else
        {
            EXPECT_EQ(data.nFlag, c.nFlag);
        }
    }

    DVKINSTALLSTATE state;
    memset(&state, 0x5A, sizeof(state));
    // The last argument is null here where the other queries pass "en", so the answer must not
    // depend on it.
    EXPECT_EQ(component.GetProperty(PROPERTY_INSTALL_STATE, &state, sizeof(state), nullptr), 1);
    EXPECT_EQ(state.nState, INSTALLSTATE_NOT_SUPPORTED);
    EXPECT_STREQ(state.szMessage, "");
}

TEST_F(ComponentTest, UnknownPropertyLeavesDataUntouched)
{
    CComponent component;
    // With a ROM object in place, the refusals below can only come from the id.
    Attach(component);
    // 0 and 9 lie just outside the valid ids 1 to 8, and 0xFFFFFFFF lies far beyond them.
    for (unsigned long ulProperty : {0UL, 9UL, 0xFFFFFFFFUL})
    {
        SCOPED_TRACE(ulProperty);
        unsigned char data[DVK_CURVERSION_SIZE];
        memset(data, 0x5A, sizeof(data));
        EXPECT_EQ(component.GetProperty(ulProperty, data, sizeof(data), "en"), 0);
        for (unsigned char b : data)
            ASSERT_EQ(b, 0x5A);
    }
}

TEST_F(ComponentTest, PropertyFillsTheWholeInstallStateRecord)
{
    CComponent component;
    CFakeROM* pROM = Attach(component);
    pROM->m_bSupported = 0;
    // The fake writes this during the support check; the test expects it to arrive in the record's
    // szMessage next to the state.
    pROM->m_szReason = "This system is not a Drovik server.";
    DVKINSTALLSTATE state;
    memset(&state, 0x5A, sizeof(state));
    EXPECT_EQ(component.GetProperty(PROPERTY_INSTALL_STATE, &state, sizeof(state), "en"), 1);
    EXPECT_EQ(state.nState, INSTALLSTATE_NOT_SUPPORTED);
    EXPECT_STREQ(state.szMessage, "This system is not a Drovik server.");
}

TEST_F(ComponentTest, NullPropertyBufferIsRefused)
{
    CComponent component;
    Attach(component);
    for (unsigned long ulProperty = 1; ulProperty <= 8; ulProperty++)
        EXPECT_EQ(component.GetProperty(ulProperty, nullptr, 0, "en"), 0) << ulProperty;
}

// A derived class's getter answers the property query.
class CRenamedComponent : public CComponent
{
public:
    int GetName(char* szName) override
    {
        strcpy(szName, "Renamed");
        return 1;
    }
    // Answers 0 where the base class answers 1, so the two can be told apart.
    int SupportsDowngrade(int* bFlag) override
    {
        *bFlag = 0;
        return 1;
    }
};

TEST_F(ComponentTest, PropertyQueryUsesTheDerivedGetters)
{
    CRenamedComponent component;
    char szName[DVK_NAME_SIZE] = "";
    EXPECT_EQ(component.GetProperty(PROPERTY_NAME, szName, sizeof(szName), "en"), 1);
    EXPECT_STREQ(szName, "Renamed");
    // Starts at the base class's answer, so the 0 expected below shows that the override ran.
    int bDowngrade = 1;
    EXPECT_EQ(component.GetProperty(PROPERTY_DOWNGRADE, &bDowngrade, sizeof(int), "en"), 1);
    EXPECT_EQ(bDowngrade, 0);
}

// --- texts -------------------------------------------------------------------

TEST_F(ComponentTest, NameAndDescriptionComeFromTheROMName)
{
    CComponent component;
    Attach(component);
    char szFirst[DVK_NAME_SIZE];
    char szSecond[DVK_NAME_SIZE];
    EXPECT_EQ(component.GetName(szFirst), 1);
    // The repeated call must give the same text; a getter that added to a text kept from the first
    // call would fail here.
    EXPECT_EQ(component.GetName(szSecond), 1);
    EXPECT_STREQ(szFirst, "Drovik Alpha 9 System Firmware Update");
    EXPECT_STREQ(szSecond, szFirst);

    EXPECT_EQ(component.GetDescription(szFirst), 1);
    EXPECT_EQ(component.GetDescription(szSecond), 1);
    EXPECT_STREQ(szFirst, "Provides system-level BIOS support for Drovik Alpha 9 servers");
    EXPECT_STREQ(szSecond, szFirst);
}

TEST_F(ComponentTest, VersionsAreUnknownUnlessTheROMWritesThem)
{
    CComponent component;
    CFakeROM* pROM = Attach(component);
    char szVersion[DVK_CURVERSION_SIZE];
    EXPECT_EQ(component.GetCurrentVersion(szVersion), 1);
    EXPECT_STREQ(szVersion, "Unknown");
    EXPECT_EQ(component.GetNewVersion(szVersion), 1);
    EXPECT_STREQ(szVersion, "Unknown");

    // The same component is asked again after the script changes, so an "Unknown" remembered from
    // the first calls would fail.
    pROM->m_szCurrent = "01/02/2023";
    pROM->m_szNew = "03/15/2024";
    EXPECT_EQ(component.GetCurrentVersion(szVersion), 1);
    EXPECT_STREQ(szVersion, "01/02/2023");
    EXPECT_EQ(component.GetNewVersion(szVersion), 1);
    EXPECT_STREQ(szVersion, "03/15/2024");
}

// Each text getter writes at most its size, NUL included, cutting longer texts;
// a text that fits exactly is kept whole.
struct CUT_CASE
{
    const char* szName;
    // The four text getters share this signature, so one loop can run them all.
    int (CComponent::*pfnGetter)(char*);
    size_t ulSize;
    std::string sROMText; // the ROM name, or the version the ROM writes
    std::string sExpected;
};

// These must stay above kFittingName, whose length is worked out from theirs when the constants
// are initialised in order of definition: 127 - 7 - 23 = 97 letters.
const std::string kNamePrefix = "Drovik ";
const std::string kNameSuffix = " System Firmware Update";
const std::string kDescriptionPrefix = "Provides system-level BIOS support for Drovik ";
// ROM names whose composed name just fits (127 characters) or is one too long.
const std::string kFittingName(DVK_NAME_SIZE - 1 - kNamePrefix.size() - kNameSuffix.size(), 'F');
// 98 letters compose to 128 characters, so the cut to 127 takes just the final "e" of "Update".
const std::string kLongerName = kFittingName + "L";
// With its NUL this takes 1024 bytes, which the table expects the current version's buffer to hold
// whole.
const std::string kLongVersion(1023, '7');

TEST_F(ComponentTest, TextsAreCutToTheirBuffers)
{
    // The long rows leave the suffix out of the expected text because the cut falls before it: 127
    // characters hold the 7 of the name prefix and 120 N, or the 46 of the description prefix and
    // 81 N.
    const CUT_CASE cases[] = {
        {"name that fits", &CComponent::GetName, DVK_NAME_SIZE, kFittingName,
         kNamePrefix + kFittingName + kNameSuffix},
        {"name one too long", &CComponent::GetName, DVK_NAME_SIZE, kLongerName,
         (kNamePrefix + kLongerName + kNameSuffix).substr(0, DVK_NAME_SIZE - 1)},
        {"long name", &CComponent::GetName, DVK_NAME_SIZE, std::string(250, 'N'),
         (kNamePrefix + std::string(250, 'N')).substr(0, DVK_NAME_SIZE - 1)},
        {"long description", &CComponent::GetDescription, DVK_NAME_SIZE, std::string(250, 'N'),
         (kDescriptionPrefix + std::string(250, 'N')).substr(0, DVK_NAME_SIZE - 1)},
        {"current version that fits", &CComponent::GetCurrentVersion, DVK_CURVERSION_SIZE,
         kLongVersion, kLongVersion},
        {"new version that fits", &CComponent::GetNewVersion, DVK_NEWVERSION_SIZE,
         kLongVersion.substr(0, DVK_NEWVERSION_SIZE - 1),
         kLongVersion.substr(0, DVK_NEWVERSION_SIZE - 1)},
        {"long new version", &CComponent::GetNewVersion, DVK_NEWVERSION_SIZE, kLongVersion,
         kLongVersion.substr(0, DVK_NEWVERSION_SIZE - 1)},
    };

    for (const CUT_CASE& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CComponent component;
        CFakeROM* pROM = Attach(component);
        // The name and both versions get the same text, so a row needs no knowledge of which one
        // its getter reads.
        pROM->m_sFakeName = c.sROMText;
        pROM->m_szCurrent = c.sROMText.c_str();
        pROM->m_szNew = c.sROMText.c_str();
        // The 64 bytes past the getter's size keep their '#' unless it writes beyond its limit.
        std::vector<char> buffer(c.ulSize + 64, '#');
        EXPECT_EQ((component.*c.pfnGetter)(buffer.data()), 1);
        EXPECT_EQ(std::string(buffer.data()), c.sExpected);
        for (size_t i = c.ulSize; i < buffer.size(); i++)
            ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
}

// --- install state -----------------------------------------------------------

struct STATE_CASE
{
    int bSupported;
    uint32_t ulStatus;
    int nState;
};

// The two scales run opposite ways: ROM_VERSION_OLDER gives INSTALLSTATE_NEWER, and
// ROM_VERSION_NEWER gives INSTALLSTATE_OLDER. The first row shows that a failed support check
// outweighs the version status, and the last two that a status other than the three named here is
// expected to be undetermined.
const STATE_CASE kStateCases[] = {
    {0, ROM_VERSION_NEWER, INSTALLSTATE_NOT_SUPPORTED},
    {1, ROM_VERSION_OLDER, INSTALLSTATE_NEWER},
    {1, ROM_VERSION_NEWER, INSTALLSTATE_OLDER},
    {1, ROM_VERSION_SAME, INSTALLSTATE_CURRENT},
    {1, 3, INSTALLSTATE_UNDETERMINED},
    {1, 0xFFFFFFFFu, INSTALLSTATE_UNDETERMINED},
};

TEST_F(ComponentTest, InstallStateFollowsSupportAndVersionStatus)
{
    for (const STATE_CASE& c : kStateCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "supported " << c.bSupported << " status " << c.ulStatus);
        CComponent component;
        CFakeROM* pROM = Attach(component);
        pROM->m_bSupported = c.bSupported;
        pROM->m_ulStatus = c.ulStatus;
        DVKINSTALLSTATE state;
        memset(&state, 0x5A, sizeof(state));
        EXPECT_EQ(component.GetInstallState(&state), 1);
        EXPECT_EQ(state.nState, c.nState);
        // No row sets m_szReason, so even the unsupported one must end with an empty message; a
        // record left unwritten would still hold the 0x5A fill.
        EXPECT_STREQ(state.szMessage, "");
    }
}

// --- install -----------------------------------------------------------------

struct INSTALL_CASE
{
    const char* szName;
    // When false, no fake is made and the fields that script it go unused.
    bool bROM;
    int bSupported;
    int bUpdateResult;
    std::string sFailure;
    int bSilent;
    unsigned long ulResult;
    // Expected number of UpdateROM calls, checked only when there is a ROM object.
    int nUpdateCalls;
    // The texts the logger should have produced, after formatting and in call order.
    std::vector<std::string> logged;
};

// The "Old failure" rows hold a text that no failed update produced: one stops at the support
// check, the other succeeds, and neither may log it. In the last row the text contains %s, %n and
// %d, which would read or write through absent arguments if it were used as the format.
const INSTALL_CASE kInstallCases[] = {
    {"NoROMObject", false, 1, 1, "", 0, INSTALL_FAILED, 0, {}},
    {"NotSupported", true, 0, 1, "Old failure", 0, INSTALL_FAILED, 0, {}},
    {"Written", true, 1, 1, "", 0, INSTALL_REBOOT_REQUIRED, 1, {}},
    {"WrittenDespiteOldFailureText", true, 1, 1, "Old failure", 1, INSTALL_REBOOT_REQUIRED, 1, {}},
    {"FailedWithoutText", true, 1, 0, "", 0, INSTALL_FAILED, 1, {}},
    {"FailedWithText",
     true,
     1,
     0,
     "Unable to unlock the ROM",
     1,
     INSTALL_FAILED,
     1,
     {"Unable to unlock the ROM"}},
    {"FailedWithPercentSigns",
     true,
     1,
     0,
     "Erase failed at 100% %s %n %d",
     0,
     INSTALL_FAILED,
     1,
     {"Erase failed at 100% %s %n %d"}},
};

TEST_F(ComponentTest, Install)
{
    for (const INSTALL_CASE& c : kInstallCases)
    {
        SCOPED_TRACE(c.szName);
        g_loggerCalls.clear();
        CComponent component;
        CFakeROM* pROM = c.bROM ? Attach(component) : nullptr;
        if (pROM != nullptr)
        {
            pROM->m_bSupported = c.bSupported;
            pROM->m_bUpdateResult = c.bUpdateResult;
            pROM->m_sFailure = c.sFailure;
        }
        char szResult[64];
        memset(szResult, 0x5A, sizeof(szResult));

        EXPECT_EQ(component.Install(c.bSilent, RecordingLogger, szResult, sizeof(szResult), "en"),
                  c.ulResult);

        std::vector<std::string> logged;
        for (const LOGGER_CALL& call : g_loggerCalls)
        {
            // A constant "%s" is what keeps percent signs in the failure text from being
            // interpreted.
            EXPECT_EQ(call.sFormat, "%s");
            logged.push_back(call.sText);
        }
        EXPECT_EQ(logged, c.logged);
        for (char b : szResult)
            ASSERT_EQ(b, 0x5A) << "the result buffer is left untouched";
        if (pROM != nullptr)
        {
            EXPECT_EQ(pROM->m_nUpdateCalls, c.nUpdateCalls);
            // Without an update m_bSilentAtUpdate is still -1, so the silent flag can only be
            // compared for rows that reach UpdateROM.
            if (c.nUpdateCalls > 0)
            {
                EXPECT_EQ(pROM->m_bSilentAtUpdate, c.bSilent);
            }
        }
    }
}

TEST_F(ComponentTest, FailedInstallWithoutLoggerDoesNotCrash)
{
    CComponent component;
    CFakeROM* pROM = Attach(component);
    pROM->m_bUpdateResult = 0;
    // The text must not be empty: the FailedWithoutText row shows that an empty one is not logged,
    // so it would never bring the null logger into play.
    pROM->m_sFailure = "Unable to unlock the ROM";
    EXPECT_EQ(component.Install(0, nullptr, nullptr, 0, nullptr), INSTALL_FAILED);
}

// --- choice among candidates ----------------------------------------------------

struct CANDIDATE_CASE
{
    const char* szName;
    std::vector<int> supported; // support answer of each candidate, in list order
    int nTaken;                 // index of the candidate taken, -1 for none
    std::vector<int> asked;     // support checks each candidate received
};

// In FirstSupportedWins, candidate 0 refuses and candidate 1 accepts and is taken, so candidate 2
// is not asked although it would accept too; hence the counts 1, 1, 0.
const CANDIDATE_CASE kCandidateCases[] = {
    {"Empty", {}, -1, {}},
    {"NoneSupported", {0, 0}, -1, {1, 1}},
    {"FirstSupportedWins", {0, 1, 1}, 1, {1, 1, 0}},
    {"OnlyFirst", {1, 0}, 0, {1, 0}},
};

TEST_F(ComponentTest, InitializeTakesTheFirstSupportedCandidate)
{
    for (const CANDIDATE_CASE& c : kCandidateCases)
    {
        SCOPED_TRACE(c.szName);
        std::vector<CFakeROM*> candidates;
        // Declared outside the component's block because the fakes' destructors write into it, and
        // sized up front so that the addresses handed out below stay valid.
        std::vector<ROM_TRACE> traces(c.supported.size());
        {
            // The block ends the component's life before the final check, so that its destructor
            // has run by then.
            CComponent component;
            for (size_t i = 0; i < c.supported.size(); i++)
            {
                CFakeROM* pROM = new CFakeROM;
                pROM->m_bSupported = c.supported[i];
                pROM->m_pTrace = &traces[i];
                candidates.push_back(pROM);
                component.m_ROMArray.Add(pROM);
            }

            // 1 is expected in each row, even when the list is empty or no candidate is supported;
            // only m_pROM tells whether one was taken.
            EXPECT_EQ(component.Initialize(), 1);

            // Pointers to rejected candidates dangle by now, so they are not followed; what
            // happened to those objects is read from the traces.
            EXPECT_EQ(component.m_pROM, c.nTaken < 0 ? nullptr : candidates[c.nTaken]);
            for (size_t i = 0; i < traces.size(); i++)
            {
                // Initialize itself must already have destroyed the candidates it passed over,
                // including those it did not ask, while the taken one is still alive. With nTaken
                // at -1 no index matches, so all must be gone.
                EXPECT_EQ(traces[i].bDestroyed, static_cast<int>(i) != c.nTaken) << i;
                EXPECT_EQ(traces[i].nSupportCalls, c.asked[i]) << i;
            }
        }
        // The component destroys the ROM object it took.
        for (size_t i = 0; i < traces.size(); i++)
            EXPECT_TRUE(traces[i].bDestroyed) << i;
    }
}

} // namespace
