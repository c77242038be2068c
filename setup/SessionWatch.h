// CSessionWatch: the session's observer of an update. It passes every report on to the
// progress line (if one is drawn), keeps what the attempts came to for the session's
// result, and writes the log's line that the flash is about to be written, flushed to the
// file before the first unlock, so that a log cut short by a kill still names the image
// and the backup.
#ifndef DVK_SESSIONWATCH_H
#define DVK_SESSIONWATCH_H

#include <cstdio>
#include <string>

#include "Sha256.h" // DvkSha256Hex
#include "progress.h"

class CSessionWatch : public CProgressObserver
{
public:
    // pInner: the observer the reports go on to, or null; pLog: the session log.
    CSessionWatch(CProgressObserver* pInner, FILE* pLog);

    void OnProgress(const DVK_PROGRESS& progress) override;
    void OnSummary(const DVK_UPDATE_SUMMARY& summary) override;
    void OnWriteStart(const DVK_WRITE_START& start) override;

    bool HasSummary() const { return m_bSummary; }
    const DVK_UPDATE_SUMMARY& GetSummary() const { return m_summary; }
    const std::string& GetBackupFile() const { return m_sBackupFile; }
    // Why no backup was taken (--no-backup, or a restore of this machine's own backup over
    // a flash a failed update left); empty when one was.
    const std::string& GetNoBackupReason() const { return m_sNoBackupReason; }
    // SHA-256 of the image as the update wrote it; empty when it wrote nothing.
    const std::string& GetImageSha256() const { return m_sSha256; }

    // The log's line of OnWriteStart.
    static std::string WriteStartLine(const std::string& sSha256, const char* szBackupFile);

private:
    CProgressObserver* m_pInner;
    FILE* m_pLog;
    bool m_bSummary = false;
    DVK_UPDATE_SUMMARY m_summary = {};
    std::string m_sBackupFile;
    std::string m_sNoBackupReason;
    std::string m_sSha256;
};

#endif
