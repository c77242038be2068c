// CROM_SYSTEM_BASE: when an update needs no new backup of the flash. A backup copies the
// flash as the update finds it; when the update history records that flash as left by an
// update that failed or never finished, a copy of it is no copy of the firmware as it
// was, and restoring this machine's own backup over it (named by --image) loses nothing.
// The update and its plan ask the history the same question here.
#include "RomSystemBase.h"

#include "ImageSignature.h"
#include "PhysicalSectors.h"
#include "UpdateRecorder.h"

// Where the backup image files are written.
#define ROM_OWN_BACKUP_DIRECTORY ROM_DATA_DIRECTORY "/backup"

namespace
{

const char MSG_RESTORING_OWN_BACKUP[] =
    "No backup of the flash is needed: it was left by an update that failed or did not "
    "finish, and %s, a backup of this machine, is the firmware being restored.";

} // namespace

int CROM_SYSTEM_BASE::RestoresOwnBackupOver(int bLeftPartly, CStr& sLine)
{
    sLine.Empty();
    // This machine's own backup, checked as the backup writer checks its folder, as the
    // file was opened.
    std::string sWhy;
    const char* szImage = m_image.GetFile().c_str();
    if (!bLeftPartly || !m_image.IsFromOption() ||
        !CImageSignature::IsOwnBackup(szImage, ROM_OWN_BACKUP_DIRECTORY, 0, sWhy,
                                      &m_image.GetStat()))
        return 0;
    sLine.Format(MSG_RESTORING_OWN_BACKUP, szImage);
    return 1;
}

void CROM_SYSTEM_BASE::InspectHistory(DVK_HISTORY_FACTS& facts)
{
    facts = DVK_HISTORY_FACTS();
    if (m_pRecorder == nullptr)
        return;
    CPhysicalSectors flash(m_nBaseAddress, m_nNumSectors, m_nSectorLength);
    facts.bAsked = true;
    facts.bLeftPartlyWritten =
        m_pRecorder->IsLeftByUnfinishedOrFailedUpdate(flash, facts.lines) != 0;
    CStr sLine;
    if (RestoresOwnBackupOver(facts.bLeftPartlyWritten ? 1 : 0, sLine))
        facts.sBackupNotNeeded = static_cast<const char*>(sLine);
    // The attempt is recorded after the backup, before the first unlock.
    std::string sWhy;
    if (!m_pRecorder->CanBeginAttempt(sWhy))
        facts.sRecordProblem = sWhy;
}
