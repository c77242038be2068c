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
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Append(CStr& sLine, const CStr& sPart)
{
    if (!sLine.IsEmpty())
        sLine += ", ";
    sLine += sPart;
}

void WriteBlanks(FILE* pOut, int nCount)
{
    for (int i = 0; i < nCount; i++)
        fputc(' ', pOut);
}

} // namespace

CProgressLine::CProgressLine(FILE* pOut, PFNMILLISECONDS pfnClock)
    : m_pOut(pOut), m_pfnClock(pfnClock), m_llStart(0)
{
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

    // m:ss, and h:mm:ss from an hour on.
    long lSeconds = lElapsedSeconds > 0 ? lElapsedSeconds : 0;
    if (lSeconds >= 3600)
        sPart.Format("%ld:%02ld:%02ld", lSeconds / 3600, lSeconds / 60 % 60, lSeconds % 60);
    else
        sPart.Format("%ld:%02ld", lSeconds / 60, lSeconds % 60);
    Append(sLine, sPart);

    if (sLine.GetLength() > DVK_PROGRESS_LINE_WIDTH)
        return sLine.Left(DVK_PROGRESS_LINE_WIDTH);
    return sLine;
}

void CProgressLine::OnProgress(const DVK_PROGRESS& progress)
{
    if (m_pOut == nullptr)
        return;
    CStr sLine = FormatLine(progress, static_cast<long>((Now() - m_llStart) / 1000));
    if (sLine == m_sShown)
        return;
    fputc('\r', m_pOut);
    fputs(sLine, m_pOut);
    WriteBlanks(m_pOut, m_sShown.GetLength() - sLine.GetLength());
    fflush(m_pOut);
    m_sShown = sLine;
}

void CProgressLine::Clear()
{
    if (m_pOut == nullptr || m_sShown.IsEmpty())
        return;
    fputc('\r', m_pOut);
    WriteBlanks(m_pOut, m_sShown.GetLength());
    fputc('\r', m_pOut);
    fflush(m_pOut);
    m_sShown.Empty();
}
