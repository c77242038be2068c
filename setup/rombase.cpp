// CROM_BASE: construction, names and messages, and the version logic (the
// release-date comparison and the 16-bit ROM index).
#include "rombase.h"

#include <stdlib.h>

#include "FlashGeometry.h"
#include "RomkitFile.h"
#include "TextCopy.h"

CROM_BASE::CROM_BASE()
    : m_bSilent(0), erase(nullptr), program(nullptr), m_sName("Unknown"), m_nBaseAddress(0),
      m_nNumSectors(0), m_nSectorLength(0), m_ROMInfo(), m_nDriverID(0), m_pBuffer(nullptr),
      m_pProgressObserver(nullptr), m_progress(), m_bFlashWritten(0), m_nSectorsWritten(0),
      m_pRecorder(nullptr), m_bNoBackup(0), m_nStepPhase(-1), m_nStepSector(-1), m_bImageHeld(0),
      m_bInstallPreflight(0), m_bShown(0), m_bOnlyChanged(0), m_nEraseCalls(0), m_nProgramCalls(0)
{
}

// The strings and the skip list release themselves; the image buffer belongs
// to the caller and the driver library is unloaded at the end of each pass.
CROM_BASE::~CROM_BASE() {}

int CROM_BASE::GetName(char* szName)
{
    if (szName == nullptr)
        return 0;
    DvkCopyText(szName, ROM_NAME_SIZE, m_sName);
    return 1;
}

CStr CROM_BASE::GetName()
{
    return m_sName;
}

int CROM_BASE::GetCurrentVersion(char* szVersion)
{
    if (szVersion == nullptr)
        return 0;
    DvkCopyText(szVersion, ROM_CURVERSION_SIZE, "Unknown");
    return 1;
}

// The new version is the release date in the header of the image file that
// the search finds; "Unknown" stays when there is none.
int CROM_BASE::GetNewVersion(char* szVersion)
{
    if (szVersion == nullptr)
        return 0;
    CHeldImage look;
    const CHeldImage& image = LookAtImage(look, 0);
    CStr sVersion;
    const int bFound = ImageVersionText(image, sVersion);
    if (!m_bInstallPreflight)
    {
        m_bShown = 1;
        m_sShownFile = image.GetFile();
        m_sShownVersion = static_cast<const char*>(sVersion);
    }
    DvkCopyText(szVersion, ROM_NEWVERSION_SIZE, sVersion);
    return bFound;
}

int CROM_BASE::ImageVersionText(const CHeldImage& image, CStr& sVersion)
{
    sVersion = "Unknown";
    if (image.GetFile().empty())
        return 0;
    CStr sDate;
    if (!image.GetDate(sDate))
        return 0;
    if (!sDate.IsEmpty())
        sVersion = sDate;
    return 1;
}

const CHeldImage& CROM_BASE::LookAtImage(CHeldImage& look, int bWhole)
{
    if (m_bImageHeld)
        return m_image;
    look.Take(ROM_DATA_DIRECTORY, m_sROMFileSpec, m_sImageFile,
              DvkRomSize(m_nNumSectors, m_nSectorLength), bWhole);
    return look;
}

// A ROM object of its own kind takes nothing: each question looks for itself.
int CROM_BASE::Preflight(int /*bForInstall*/)
{
    return 1;
}

void CROM_BASE::TakeImage(int bForInstall)
{
    m_image.Take(ROM_DATA_DIRECTORY, m_sROMFileSpec, m_sImageFile,
                 DvkRomSize(m_nNumSectors, m_nSectorLength), 1);
    m_bImageHeld = 1;
    m_bInstallPreflight = bForInstall ? 1 : 0;
}

void CROM_BASE::EndPreflight()
{
    m_image = CHeldImage();
    m_bImageHeld = 0;
    m_bInstallPreflight = 0;
}

int CROM_BASE::HeldImageDiffersFromShown() const
{
    if (!m_bShown || !m_bImageHeld)
        return 0;
    CStr sVersion;
    ImageVersionText(m_image, sVersion);
    return m_sShownFile != m_image.GetFile() ||
           m_sShownVersion != static_cast<const char*>(sVersion);
}

void CROM_BASE::ForgetShownImage()
{
    m_bShown = 0;
    m_sShownFile.clear();
    m_sShownVersion.clear();
}

int CROM_BASE::HasImage()
{
    char szVersion[ROM_NEWVERSION_SIZE];
    return GetNewVersion(szVersion);
}

int CROM_BASE::IsSupported(char* /*szMessage*/)
{
    return 0;
}

int CROM_BASE::NeedsUpdate()
{
    return GetVersionStatus() == ROM_VERSION_NEWER ? 1 : 0;
}

uint32_t CROM_BASE::GetVersionStatus()
{
    // Each version operation gets a buffer of the size it may fill; the
    // comparison then looks at the first ROM_VERSION_TEXT_LENGTH characters.
    char szNew[ROM_NEWVERSION_SIZE];
    char szCurrent[ROM_CURVERSION_SIZE];
    szNew[0] = '\0';
    szCurrent[0] = '\0';
    GetNewVersion(szNew);
    GetCurrentVersion(szCurrent);
    szNew[ROM_VERSION_TEXT_LENGTH] = '\0';
    szCurrent[ROM_VERSION_TEXT_LENGTH] = '\0';

    DATESTRUCT dsNew;
    DATESTRUCT dsCurrent;
    ParseDateString(szNew, dsNew);
    ParseDateString(szCurrent, dsCurrent);

    const uint32_t nNew[3] = {dsNew.year, dsNew.month, dsNew.day};
    const uint32_t nCurrent[3] = {dsCurrent.year, dsCurrent.month, dsCurrent.day};
    for (int i = 0; i < 3; i++)
    {
        if (nNew[i] > nCurrent[i])
            return ROM_VERSION_NEWER;
        if (nNew[i] < nCurrent[i])
            return ROM_VERSION_OLDER;
    }
    return ROM_VERSION_SAME;
}

bool CROM_BASE::IsEarlierDate(const DATESTRUCT& date, const DATESTRUCT& limit)
{
    if (date.year != limit.year)
        return date.year < limit.year;
    if (date.month != limit.month)
        return date.month < limit.month;
    return date.day < limit.day;
}

int CROM_BASE::UpdateROM()
{
    return 0;
}

// Day in bits 0-4, month in bits 5-8, year since 1992 in bits 9-15. Nothing
// is masked, so a date outside 1992-2119 (a two-digit year, say) gives a
// value outside 0-65535, negative for years before 1992.
int CROM_BASE::GetROMIndex(CStr sDate)
{
    DATESTRUCT date;
    ParseDateString(sDate, date);
    // Unsigned arithmetic gives the two's-complement bits of the signed sum.
    uint32_t nIndex = date.day | (date.month << 5) | ((date.year - 1992u) << 9);
    return static_cast<int32_t>(nIndex);
}

CStr CROM_BASE::GetDateFromROMIndex(int nIndex)
{
    int nDay = nIndex & 0x1F;
    int nMonth = (nIndex >> 5) & 0xF;
    int nYear = ((nIndex >> 9) & 0x7F) + 1992;
    CStr sDate;
    sDate.Format("%02d/%02d/%04d", nMonth, nDay, nYear);
    return sDate;
}

CStr CROM_BASE::GetMessage()
{
    return m_sMessage;
}

int CROM_BASE::CheckKernel()
{
    return 0;
}

int CROM_BASE::GetNoticeCount() const
{
    return m_notices.GetSize();
}

CStr CROM_BASE::GetNotice(int nIndex, int& bConsole) const
{
    bConsole = m_noticeOnConsole.GetAt(nIndex);
    return m_notices.GetAt(nIndex);
}

void CROM_BASE::AddNotice(const CStr& sText, int bConsole)
{
    m_notices.Add(sText);
    m_noticeOnConsole.Add(bConsole ? 1 : 0);
}

void CROM_BASE::ClearNotices()
{
    m_notices.RemoveAll();
    m_noticeOnConsole.RemoveAll();
}

void CROM_BASE::SetProgressObserver(CProgressObserver* pObserver)
{
    m_pProgressObserver = pObserver;
}

CProgressObserver* CROM_BASE::GetProgressObserver() const
{
    return m_pProgressObserver;
}

void CROM_BASE::SetProgressAttempt(int nAttempt, int nAttempts)
{
    m_progress.nAttempt = nAttempt;
    m_progress.nAttempts = nAttempts;
}

namespace
{

// Expected time of each step of a sector of llLength bytes, in microseconds: a
// real part erases 64 KiB in about a second and programs a byte in about 10
// microseconds; reading it back takes a fraction of a microsecond a byte.
double StepMicroseconds(int nPhase, double dLength)
{
    switch (nPhase)
    {
    case DVK_PHASE_ERASE:
        return dLength * 1000000.0 / 65536.0;
    case DVK_PHASE_PROGRAM:
        return dLength * 10.0;
    default:
        return dLength / 4.0;
    }
}

} // namespace

int CROM_BASE::SkippedBelow(int nSector)
{
    int nSkipped = 0;
    const int nSkips = m_nSectorSkip.GetSize();
    for (int i = 0; i < nSkips; i++)
    {
        const int nSkip = m_nSectorSkip.GetAt(i);
        int bSeen = 0; // a sector listed twice counts once
        for (int j = 0; j < i && !bSeen; j++)
            bSeen = m_nSectorSkip.GetAt(j) == nSkip;
        if (!bSeen && nSkip >= 0 && nSkip < nSector && nSkip < m_nNumSectors)
            nSkipped++;
    }
    return nSkipped;
}

// An attempt erases and programs each sector in turn and then reads all of
// them back. The percentage is the share of the attempt's expected time spent
// in the steps done before the one under way. Skipped sectors take no time,
// and sectors that the pass leaves alone because they hold the image already
// only their read-back.
void CROM_BASE::ReportProgress(int nPhase, int nSector, int nSectors)
{
    if (m_pProgressObserver == nullptr)
        return;
    if (nPhase != DVK_PHASE_BACKUP && nPhase != DVK_PHASE_ERASE && nPhase != DVK_PHASE_PROGRAM &&
        nPhase != DVK_PHASE_VERIFY)
        return;
    if (nSectors < 0)
        nSectors = 0;
    if (nSector < 0)
        nSector = 0;
    if (nSector > nSectors)
        nSector = nSectors;

    double dDone = nSector;
    double dAll = nSectors;
    if (nPhase != DVK_PHASE_BACKUP)
    {
        // The skip list and the sectors to write count only for the ROM's own sectors.
        const int bOwnSectors = nSectors == m_nNumSectors;
        const double dLength = m_nSectorLength > 0 ? m_nSectorLength : 65536.0;
        const double dErase = StepMicroseconds(DVK_PHASE_ERASE, dLength);
        const double dWrite = dErase + StepMicroseconds(DVK_PHASE_PROGRAM, dLength);
        const double dVerify = StepMicroseconds(DVK_PHASE_VERIFY, dLength);
        const double dRead = nSectors - (bOwnSectors ? SkippedBelow(nSectors) : 0);
        const double dReadBefore = nSector - (bOwnSectors ? SkippedBelow(nSector) : 0);
        const double dWritten = bOwnSectors ? WrittenBelow(nSectors) : nSectors;
        const double dWrittenBefore = bOwnSectors ? WrittenBelow(nSector) : nSector;
        const int bUnderWay = nSector < nSectors && (!bOwnSectors || IsSectorToWrite(nSector));
        dAll = dWritten * dWrite + dRead * dVerify;
        if (nPhase == DVK_PHASE_ERASE)
            dDone = dWrittenBefore * dWrite;
        else if (nPhase == DVK_PHASE_PROGRAM)
            dDone = dWrittenBefore * dWrite + bUnderWay * dErase;
        else
            dDone = dWritten * dWrite + dReadBefore * dVerify;
    }

    m_progress.nPhase = nPhase;
    m_progress.nSector = nSector < nSectors ? nSector + 1 : nSectors;
    m_progress.nSectors = nSectors;
    m_progress.nPercent = dAll > 0 ? static_cast<int>(dDone * 100.0 / dAll) : 100;
    if (m_progress.nPercent > 100)
        m_progress.nPercent = 100;
    m_pProgressObserver->OnProgress(m_progress);
}

void CROM_BASE::ReportSummary(int nAttempt, int bVerified, const CStr& sBackupFile)
{
    int nWritten = 0;
    int nUnchanged = 0;
    for (unsigned char byMarks : m_sectorMarks)
    {
        if (byMarks & SECTOR_WRITTEN)
            nWritten++;
        else if (byMarks & SECTOR_HELD_IMAGE)
            nUnchanged++;
    }
    // Only a pass that compared the flash with the image can tell what it left alone.
    if (m_bOnlyChanged && !m_sectorMarks.empty())
    {
        CStr sCounts;
        sCounts.Format("%d sector%s written, %d already held the image.", nWritten,
                       nWritten == 1 ? "" : "s", nUnchanged);
        AddNotice(sCounts, 0);
    }
    if (m_pProgressObserver == nullptr)
        return;
    DVK_UPDATE_SUMMARY summary;
    summary.nAttempt = nAttempt;
    summary.nSectors = m_nNumSectors > 0 ? m_nNumSectors : 0;
    summary.nSkipped = SkippedBelow(summary.nSectors);
    summary.nWritten = m_nSectorsWritten;
    summary.bVerified = bVerified;
    summary.szBackupFile = sBackupFile.IsEmpty() ? nullptr : static_cast<const char*>(sBackupFile);
    summary.nErased = m_nEraseCalls;
    summary.nProgrammed = m_nProgramCalls;
    summary.nUnchanged = nUnchanged;
    summary.bOnlyChanged = m_bOnlyChanged;
    summary.szNoBackupReason =
        m_sNoBackupReason.IsEmpty() ? nullptr : static_cast<const char*>(m_sNoBackupReason);
    m_pProgressObserver->OnSummary(summary);
}

void CROM_BASE::SetOnlyChanged(int bOnlyChanged)
{
    m_bOnlyChanged = bOnlyChanged ? 1 : 0;
}

void CROM_BASE::ReportWriteStart(const unsigned char* pbySha256, unsigned long ulRomSize,
                                 const CStr& sBackupFile)
{
    if (m_pProgressObserver == nullptr)
        return;
    DVK_WRITE_START start;
    start.pbySha256 = pbySha256;
    start.ulRomSize = ulRomSize;
    start.szBackupFile = sBackupFile.IsEmpty() ? nullptr : static_cast<const char*>(sBackupFile);
    m_pProgressObserver->OnWriteStart(start);
}

// A version text is month/day/year. Each field is converted like atol
// (leading blanks, a sign, then digits); a field without leading digits
// gives 0. Only the first four characters of a field are kept, so
// "123456" reads as 1234. Missing fields stay 0, a fourth field is ignored.
int CROM_BASE::ParseDateString(const char* szDate, DATESTRUCT& date)
{
    date.day = 0;
    date.month = 0;
    date.year = 0;
    if (szDate == nullptr)
        return 1;

    char szField[5];
    int nFieldLength = 0;
    int nField = 0;
    for (const char* p = szDate;; p++)
    {
        if (*p != '/' && *p != '\0')
        {
            if (nFieldLength < 4)
                szField[nFieldLength++] = *p;
            continue;
        }
        szField[nFieldLength] = '\0';
        // A negative number keeps its two's-complement form.
        uint32_t nValue = static_cast<uint32_t>(strtol(szField, nullptr, 10));
        if (nField == 0)
            date.month = nValue;
        else if (nField == 1)
            date.day = nValue;
        else if (nField == 2)
            date.year = nValue;
        nFieldLength = 0;
        if (nField < 3)
            nField++;
        if (*p == '\0')
            break;
    }
    return 1;
}
