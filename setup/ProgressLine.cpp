/*
 * Turns progress reports into one terminal line that is redrawn in place, and ends with an
 * optional summary line. OnProgress formats a report and draws it only if it differs from
 * m_sShown, the text now on the screen. OnSummary merely stores its data; Clear, which the
 * destructor also calls, blanks the line and then writes the stored summary once. The stream must
 * therefore stay open until the object is gone.
 */
#include "ProgressLine.h"

#include <time.h>

namespace
{

const char* PhaseName(int nPhase)
{
    switch (nPhase)
    {
    case DVK_PHASE_BACKUP:
        return "backup";
    case DVK_PHASE_ERASE:
        return "erase";
    case DVK_PHASE_PROGRAM:
        return "program";
    case DVK_PHASE_VERIFY:
        return "verify";
    default:
        return nullptr;
    }
}

long long MonotonicMilliseconds()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    // The cast comes before the multiplication so that it is done in long long even where time_t
    // is 32 bits. For example, 2 s and 345678901 ns give 2345.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Append(CStr& sLine, const CStr& sPart)
{
    if (!sLine.IsEmpty())
        sLine += ", ";
    sLine += sPart;
}

// m:ss, and h:mm:ss from an hour on.
CStr FormatElapsed(long lElapsedSeconds)
{
    CStr sText;
    // A negative time counts as zero. 125 seconds give "2:05", and 3725 seconds give "1:02:05".
    long lSeconds = lElapsedSeconds > 0 ? lElapsedSeconds : 0;
    if (lSeconds >= 3600)
        sText.Format("%ld:%02ld:%02ld", lSeconds / 3600, lSeconds / 60 % 60, lSeconds % 60);
    else
        sText.Format("%ld:%02ld", lSeconds / 60, lSeconds % 60);
    return sText;
}

void WriteBlanks(FILE* pOut, int nCount)
{
    // A zero or negative count writes nothing, so OnProgress can pass the length difference as it
    // is when the new line is the longer one.
    for (int i = 0; i < nCount; i++)
        fputc(' ', pOut);
}

} // namespace

CProgressLine::CProgressLine(FILE* pOut, PFNMILLISECONDS pfnClock)
    : m_pOut(pOut), m_pfnClock(pfnClock), m_llStart(0), m_bSummary(0), m_summary()
{
    // Now() reads m_pfnClock, which the initializer list has already set at this point.
    m_llStart = Now();
}

CProgressLine::~CProgressLine()
{
    Clear();
}

long long CProgressLine::Now() const
{
    return m_pfnClock != nullptr ? m_pfnClock() : MonotonicMilliseconds();
}

CStr CProgressLine::FormatLine(const DVK_PROGRESS& progress, long lElapsedSeconds)
{
    CStr sLine;
    CStr sPart;
    if (progress.nAttempt > 0)
    {
        if (progress.nAttempts > 0)
            sPart.Format("attempt %d/%d", progress.nAttempt, progress.nAttempts);
        else
            sPart.Format("attempt %d", progress.nAttempt);
        Append(sLine, sPart);
    }
    const char* szPhase = PhaseName(progress.nPhase);
    // A phase without a name is left out of the line, while the sector and percent parts still
    // appear.
    if (szPhase != nullptr)
        Append(sLine, szPhase);
    if (progress.nPhase != DVK_PHASE_BACKUP)
    {
        sPart.Format("sector %d/%d", progress.nSector, progress.nSectors);
        Append(sLine, sPart);
    }
    int nPercent = progress.nPercent;
    if (nPercent < 0)
        nPercent = 0;
    if (nPercent > 100)
        nPercent = 100;
    sPart.Format("%d %%", nPercent);
    Append(sLine, sPart);

    Append(sLine, FormatElapsed(lElapsedSeconds));

    if (sLine.GetLength() > DVK_PROGRESS_LINE_WIDTH)
        return sLine.Left(DVK_PROGRESS_LINE_WIDTH);
    return sLine;
}

CStr CProgressLine::FormatSummary(const DVK_UPDATE_SUMMARY& summary, long lElapsedSeconds)
{
    CStr sLine;
    // The attempt number is told for a success only when it took more than one attempt; a failure
    // always tells it.
    if (summary.bVerified && summary.nAttempt > 1)
        sLine.Format("flash written and verified (attempt %d): ", summary.nAttempt);
    else if (summary.bVerified)
        sLine = "flash written and verified: ";
    else
        sLine.Format("flash not written (attempt %d): ", summary.nAttempt);
    CStr sPart;
    sPart.Format("%d sectors written, %d skipped", summary.nWritten, summary.nSkipped);
    sLine += sPart;
    if (summary.bOnlyChanged)
    {
        sPart.Format(", %d already held the image", summary.nUnchanged);
        sLine += sPart;
    }
    if (summary.szBackupFile != nullptr && *summary.szBackupFile != '\0')
        sLine += CStr(", backup ") + summary.szBackupFile;
    else
        sLine += ", no backup";
    Append(sLine, FormatElapsed(lElapsedSeconds));
    return sLine;
}

void CProgressLine::OnSummary(const DVK_UPDATE_SUMMARY& summary)
{
    m_summary = summary;
    m_sBackupFile = summary.szBackupFile != nullptr ? summary.szBackupFile : "";
    // The struct copy took over only the caller's pointer, which may not outlive this call. The
    // text is kept in m_sBackupFile and the pointer dropped until Clear sets it again.
    m_summary.szBackupFile = nullptr;
    m_bSummary = 1;
}

void CProgressLine::OnProgress(const DVK_PROGRESS& progress)
{
    if (m_pOut == nullptr)
        return;
    CStr sLine = FormatLine(progress, static_cast<long>((Now() - m_llStart) / 1000));
    // The elapsed time is part of the text in whole seconds, so repeated reports with the same
    // values redraw at most once a second.
    if (sLine == m_sShown)
        return;
    fputc('\r', m_pOut);
    fputs(sLine, m_pOut);
    // Covers what is left of a longer old line: 40 characters followed by 35 need 5 blanks.
    WriteBlanks(m_pOut, m_sShown.GetLength() - sLine.GetLength());
    fflush(m_pOut);
    m_sShown = sLine;
}

void CProgressLine::Clear()
{
    if (m_pOut == nullptr)
        return;
    if (!m_sShown.IsEmpty())
    {
        fputc('\r', m_pOut);
        WriteBlanks(m_pOut, m_sShown.GetLength());
        fputc('\r', m_pOut);
        m_sShown.Empty();
    }
    if (m_bSummary)
    {
        // FormatSummary reads the file name through the struct, so the pointer that OnSummary
        // cleared is set to the kept copy first.
        m_summary.szBackupFile = m_sBackupFile;
        fputs(FormatSummary(m_summary, static_cast<long>((Now() - m_llStart) / 1000)), m_pOut);
        fputc('\n', m_pOut);
        // Keeps a later Clear, such as the destructor's, from writing the summary a second time.
        m_bSummary = 0;
    }
    fflush(m_pOut);
}
