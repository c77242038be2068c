// CHistoryRecorder: the update's history in the machine's history file.
#include "HistoryRecorder.h"

#include "BackupCandidates.h"
#include "ContentSha256.h"
#include "FlashStates.h"
#include "PendingAttempts.h"
#include "RestoreAdvice.h"
#include "UpdateLock.h"

// Ties an update run to its history file: it surveys the earlier attempts, hashes the flash,
// writes the attempt and its completion, and picks a backup to restore. PrepareHistory and then
// PrepareFlash fill m_records and m_sFlashSha256, from which the verdict on the found flash and
// the attempt line are made. Complete needs a BeginAttempt that succeeded, which m_bBegun
// remembers. The one-off survey and the restore choice read the file afresh and leave the prepared
// members alone.
CHistoryRecorder::CHistoryRecorder(const char* szPath, const char* szLockPath, uid_t nOwner)
    : m_history(szPath, nOwner), m_sLockPath(szLockPath), m_nOwner(nOwner), m_bBegun(0)
{
}

CHistoryRecorder::CHistoryRecorder() : CHistoryRecorder(DVK_HISTORY_PATH, DVK_UPDATE_LOCK_PATH, 0)
{
}

std::vector<DVK_HISTORY_RECORD> CHistoryRecorder::ReadRecords(std::vector<std::string>* pLines)
{
    std::vector<DVK_HISTORY_RECORD> records;
    std::vector<DVK_HISTORY_PROBLEM> problems;
    if (!m_history.Read(records, problems))
    {
        // Never a reason to refuse: told, and the history counts as empty.
        if (pLines != nullptr)
            pLines->push_back(
                m_history.ProblemLine(DVK_HISTORY_PROBLEM{0, m_history.GetMessage()}));
        records.clear();
        return records;
    }
    if (pLines != nullptr)
        for (const DVK_HISTORY_PROBLEM& problem : problems)
            pLines->push_back(m_history.ProblemLine(problem));
    // The lock is sampled after the file is read, so the marks are a snapshot and do not follow
    // later changes of the lock.
    DvkMarkPendingAttempts(records, DvkReadLockState(m_sLockPath.c_str()));
    return records;
}

void CHistoryRecorder::SurveyHistory(std::vector<std::string>& lines,
                                     std::vector<DVK_HISTORY_RECORD>& records)
{
    records = ReadRecords(&lines);
    for (size_t nRecord : DvkUnfinishedAttempts(records))
        lines.push_back(DvkUnfinishedAttemptLine(records[nRecord]));
}

void CHistoryRecorder::Survey(CFlashSectorSource& flash, std::vector<std::string>& lines,
                              std::vector<DVK_HISTORY_RECORD>& records, std::string& sFlashSha256)
{
    SurveyHistory(lines, records);
    sFlashSha256.clear();
    // An empty digest is a usable answer: IsLeftPartlyWritten then returns 0 only when no attempt
    // is recorded or the last one ended sound.
    if (!DvkSha256OfFlash(flash, sFlashSha256))
        sFlashSha256.clear();
}

void CHistoryRecorder::PrepareHistory(std::vector<std::string>& lines)
{
    SurveyHistory(lines, m_records);
    // Drops the digest of any earlier run, so PrepareFlash has to come after this call, not before
    // it.
    m_sFlashSha256.clear();
}

void CHistoryRecorder::PrepareFlash(CFlashSectorSource& flash, const std::string& sFlashSha256)
{
    m_sFlashSha256 = sFlashSha256;
    // A digest the caller already holds saves reading the whole flash; it is used as given.
    if (m_sFlashSha256.empty() && !DvkSha256OfFlash(flash, m_sFlashSha256))
        m_sFlashSha256.clear();
}

int CHistoryRecorder::WasWrittenByUnfinishedOrFailedUpdate()
{
    return CFlashStates(m_records).IsLeftPartlyWritten(m_sFlashSha256);
}

int CHistoryRecorder::IsLeftByUnfinishedOrFailedUpdate(CFlashSectorSource& flash,
                                                       std::vector<std::string>& lines)
{
    std::vector<DVK_HISTORY_RECORD> records;
    std::string sFlashSha256;
    Survey(flash, lines, records, sFlashSha256);
    return CFlashStates(records).IsLeftPartlyWritten(sFlashSha256);
}

std::string CHistoryRecorder::PartlyWrittenBackupLine(const std::string& sBackup)
{
    return DvkPartlyWrittenBackupLine(sBackup);
}

int CHistoryRecorder::CanBeginAttempt(std::string& sWhy)
{
    if (m_history.CheckWritable())
        return 1;
    sWhy = m_history.GetMessage();
    return 0;
}

int CHistoryRecorder::BeginAttempt(const DVK_RECORD_ATTEMPT& facts, std::string& sWhy)
{
    DVK_HISTORY_ATTEMPT attempt;
    attempt.sImage = facts.sImage;
    attempt.sImageDate = facts.sImageDate;
    attempt.sImageSha256 = facts.sImageSha256;
    attempt.sFlashSha256 = m_sFlashSha256;
    attempt.sBackup = facts.sBackup;
    if (!facts.sBackup.empty())
        attempt.sBackupSha256 = facts.sBackupSha256;
    // The backup is hashed here only when the caller gave no digest. A failure costs the digest
    // alone: the attempt is still recorded, with the digest unknown.
    if (!facts.sBackup.empty() && attempt.sBackupSha256.empty())
    {
        CStr sFileWhy;
        if (!DvkSha256OfFile(facts.sBackup.c_str(), attempt.sBackupSha256, sFileWhy))
            attempt.sBackupSha256.clear();
    }
    if (!m_history.BeginAttempt(attempt))
    {
        sWhy = m_history.GetMessage();
        return 0;
    }
    // Set only once the attempt has been recorded, so Complete cannot write a completion without
    // its attempt.
    m_bBegun = 1;
    return 1;
}

int CHistoryRecorder::Complete(const DVK_RECORD_OUTCOME& facts, CFlashSectorSource& flash,
                               std::string& sWhy)
{
    if (!m_bBegun)
    {
        sWhy = "no attempt was recorded";
        return 0;
    }
    DVK_HISTORY_OUTCOME outcome;
    outcome.sState = facts.bInstalled ? DVK_HISTORY_INSTALLED : DVK_HISTORY_FAILED;
    outcome.nExitStatus = facts.nExitStatus;
    outcome.nAttempts = facts.nAttempts;
    outcome.nSectorsWritten = facts.nSectorsWritten;
    outcome.bVerified = facts.bInstalled != 0;
    outcome.sFlashSha256After = facts.sFlashSha256;
    // When the digest stays empty after an unverified attempt that wrote sectors, CFlashStates
    // trusts the next flash only if its digest is already known as sound.
    if (outcome.sFlashSha256After.empty() && !DvkSha256OfFlash(flash, outcome.sFlashSha256After))
        outcome.sFlashSha256After.clear();
    // Cleared before the write, so an attempt gets one try at its completion; a second call
    // returns 0 even if the first one failed.
    m_bBegun = 0;
    if (!m_history.Complete(outcome))
    {
        sWhy = m_history.GetMessage();
        return 0;
    }
    return 1;
}

int CHistoryRecorder::RestoreCandidate(const char* szFolder, unsigned long ulSize,
                                       std::string& sPath, std::string& sNone)
{
    sPath.clear();
    // Set up front to serve both failing returns below; it means nothing to the caller when 1 is
    // returned.
    sNone = DVK_OUTCOME_NO_SOUND_COPY;
    std::vector<DVK_BACKUP_CANDIDATE> candidates;
    std::vector<DVK_BACKUP_REFUSAL> refused;
    std::string sWhy;
    if (!DvkListBackupCandidates(szFolder, m_nOwner, ulSize, candidates, refused, sWhy))
        return 0;
    // The history is read again without reporting its problems. An unreadable file gives no
    // records, and the choice is then made from the candidates with an empty history.
    const int nChosen = DvkChooseRestoreBackup(ReadRecords(nullptr), candidates);
    if (nChosen < 0)
        return 0;
    sPath = candidates[static_cast<size_t>(nChosen)].sPath;
    return 1;
}
