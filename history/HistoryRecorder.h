// CHistoryRecorder: the update's history (CUpdateRecorder) kept in the machine's update
// history file. PrepareHistory reads the file and marks its pending attempts against the
// update lock (the running update holds it, so every other pending attempt never finished),
// PrepareFlash hashes the flash; the restore advice lists the backup folder's sound images and
// names the one of the newest sound flash content. Lines of the file that cannot be read are told
// and skipped; a file that cannot be read at all is told and counts as empty.
#ifndef DVK_HISTORYRECORDER_H
#define DVK_HISTORYRECORDER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "HistoryRecord.h"
#include "UpdateHistory.h"
#include "UpdateRecorder.h"

class CHistoryRecorder : public CUpdateRecorder
{
public:
    // The history file szPath and the update lock szLockPath, both owned by nOwner (root).
    CHistoryRecorder(const char* szPath, const char* szLockPath, uid_t nOwner);
    // The machine's own: DVK_HISTORY_PATH and the update lock's place, owned by root.
    CHistoryRecorder();

    void PrepareHistory(std::vector<std::string>& lines) override;
    void PrepareFlash(CFlashSectorSource& flash, const std::string& sFlashSha256) override;
    int WasWrittenByUnfinishedOrFailedUpdate() override;
    int IsLeftByUnfinishedOrFailedUpdate(CFlashSectorSource& flash,
                                         std::vector<std::string>& lines) override;
    std::string PartlyWrittenBackupLine(const std::string& sBackup) override;
    int CanBeginAttempt(std::string& sWhy) override;
    int BeginAttempt(const DVK_RECORD_ATTEMPT& facts, std::string& sWhy) override;
    int Complete(const DVK_RECORD_OUTCOME& facts, CFlashSectorSource& flash,
                 std::string& sWhy) override;
    int RestoreCandidate(const char* szFolder, unsigned long ulSize, std::string& sPath,
                         std::string& sNone) override;

private:
    // The records now, pending ones marked against the lock; problems told to pLines.
    std::vector<DVK_HISTORY_RECORD> ReadRecords(std::vector<std::string>* pLines);
    // The records as a run finds them; the lines to tell go to lines.
    void SurveyHistory(std::vector<std::string>& lines, std::vector<DVK_HISTORY_RECORD>& records);
    // The records and the flash's SHA-256 (empty when it cannot be hashed) as a run finds
    // them; the lines to tell go to lines.
    void Survey(CFlashSectorSource& flash, std::vector<std::string>& lines,
                std::vector<DVK_HISTORY_RECORD>& records, std::string& sFlashSha256);

    CUpdateHistory m_history;
    std::string m_sLockPath;
    uid_t m_nOwner;
    std::vector<DVK_HISTORY_RECORD> m_records; // as PrepareHistory found them
    std::string m_sFlashSha256;                // the flash as PrepareFlash found it
    int m_bBegun;
};

#endif
