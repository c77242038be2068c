/*
 * Sits between a running update and the progress display, passing progress and summaries on while
 * it copies the facts the session needs afterwards. The write-start report also puts a line in the
 * log.
 */
#include "SessionWatch.h"

#include <unistd.h>

#include "PrintableText.h"

CSessionWatch::CSessionWatch(CProgressObserver* pInner, FILE* pLog) : m_pInner(pInner), m_pLog(pLog)
{
}

void CSessionWatch::OnProgress(const DVK_PROGRESS& progress)
{
    if (m_pInner != nullptr)
        m_pInner->OnProgress(progress);
}

void CSessionWatch::OnSummary(const DVK_UPDATE_SUMMARY& summary)
{
    m_bSummary = true;
    m_summary = summary;
    m_sBackupFile = summary.szBackupFile != nullptr ? summary.szBackupFile : "";
    m_sNoBackupReason = summary.szNoBackupReason != nullptr ? summary.szNoBackupReason : "";
    // Only the kept copy loses its pointers; the inner observer gets the original, whose texts are
    // still valid.
    m_summary.szBackupFile = nullptr; // valid during the call only
    m_summary.szNoBackupReason = nullptr;
    if (m_pInner != nullptr)
        m_pInner->OnSummary(summary);
}

std::string CSessionWatch::WriteStartLine(const std::string& sSha256, const char* szBackupFile)
{
    std::string sLine = "Writing the flash now: image SHA-256 " + sSha256 + ", ";
    if (szBackupFile != nullptr)
        sLine += "backup " + DvkPrintableText(szBackupFile) + ".";
    else
        sLine += "no backup of the flash as it was.";
    return sLine;
}

void CSessionWatch::OnWriteStart(const DVK_WRITE_START& start)
{
    m_sSha256 = DvkSha256Hex(start.pbySha256);
    // Kept at this point so that the name is known even if no summary follows; a later summary
    // replaces it.
    if (start.szBackupFile != nullptr)
        m_sBackupFile = start.szBackupFile;
    if (m_pLog == nullptr)
        return;
    // On the disk before the first unlock: a kill or a crash during the flash leaves it.
    fprintf(m_pLog, "%s\n", WriteStartLine(m_sSha256, start.szBackupFile).c_str());
    // fflush hands the line to the kernel; fdatasync then waits until it has reached the disk.
    if (fflush(m_pLog) == 0)
        fdatasync(fileno(m_pLog));
    if (m_pInner != nullptr)
        m_pInner->OnWriteStart(start);
}
