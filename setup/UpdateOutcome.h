// The outcome lines of an update that its message leaves unsaid: the flash left
// without write protection, and a flash that a failed update may have left partly
// written, with the backup to restore and the command that restores it. Each is one
// line of the log and, in an interactive session, of the console.
#ifndef DVK_UPDATEOUTCOME_H
#define DVK_UPDATEOUTCOME_H

#include "Str.h"

// The new firmware is written, but the lock after it failed.
#define DVK_OUTCOME_STILL_UNLOCKED                                                                 \
    "The system firmware was installed, but the flash could not be locked again: its write "       \
    "protection is still off."
// A failed update had erased or programmed something.
#define DVK_OUTCOME_PARTLY_WRITTEN "The system firmware may now hold a partly written image."
#define DVK_OUTCOME_NO_BACKUP                                                                      \
    "No backup of the firmware as it was before the update was written, so there is none to "      \
    "restore."

// "The firmware as it was before the update is saved in BACKUP."
CStr DvkOutcomeBackupLine(const CStr& sBackupFile);
// The restore line's words before its command.
#define DVK_OUTCOME_RESTORE_PREFIX "To restore it, run: "
// "To restore it, run: COMMAND" with DvkRestoreCommand.
CStr DvkOutcomeRestoreLine(const CStr& sBackupFile);
// The shell command that puts the backup back: an install of the backup file itself,
// forced, since the installed firmware still reads as the backup's own date, and writing
// only the sectors that the failed update changed.
CStr DvkRestoreCommand(const CStr& sBackupFile);
// szText as one shell word: unchanged when it holds only letters, digits and
// "/._-+,:@%", in single quotes otherwise.
CStr DvkShellWord(const char* szText);

#endif
