// The restore advice of a failed or unfinished update: which backup holds the firmware as
// it was. Only a backup of a sound flash content may be named so (see CFlashStates); of
// those the newest, the content the flash held last, so that a restore gives back what the
// failed run found, or what the first of several failed runs found. Without one there is
// no sound copy, and the advice says so instead of naming a backup of a partly written flash.
#ifndef DVK_RESTOREADVICE_H
#define DVK_RESTOREADVICE_H

#include <string>
#include <vector>

#include "HistoryRecord.h"

// The restore line when no sound copy exists.
#define DVK_OUTCOME_NO_SOUND_COPY                                                                  \
    "No sound copy of the firmware as it was before the update exists, so there is none to "       \
    "restore."

// A sound backup file in the backup folder, and the SHA-256 of the flash content it decodes to.
struct DVK_BACKUP_CANDIDATE
{
    std::string sPath;
    std::string sSha256;
};

// The candidate to name in the restore line: the one of the most recent sound content (the
// first in candidates' order among equals); -1 when no candidate holds a sound content.
int DvkChooseRestoreBackup(const std::vector<DVK_HISTORY_RECORD>& records,
                           const std::vector<DVK_BACKUP_CANDIDATE>& candidates);
// 1 when sSha256 is the sound content the flash held last, so that a backup of it is the
// firmware as it was before the failed or unfinished attempts since; 0 when a newer sound
// content exists (of which no sound copy was found) or sSha256 is not known as sound.
int DvkIsLatestSoundContent(const std::vector<DVK_HISTORY_RECORD>& records,
                            const std::string& sSha256);

// "An earlier update of the system firmware, started TIME with the image PATH, did not
// finish: the flash it left may hold a partly written image."
std::string DvkUnfinishedAttemptLine(const DVK_HISTORY_RECORD& record);
// "The backup FILE holds a partly written image, not the firmware as it was before the update."
std::string DvkPartlyWrittenBackupLine(const std::string& sBackup);

#endif
