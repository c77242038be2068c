// The backup folder's candidates for a restore: every backup image file in it that decodes
// whole to the flash's size, with the SHA-256 of the content it decodes to. Only a real
// folder of the given owner, not writable by group or others, is read (as the backup writer
// checks it), and in it only regular files of that owner; temporary files of a backup under
// way are left out.
#ifndef DVK_BACKUPCANDIDATES_H
#define DVK_BACKUPCANDIDATES_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "RestoreAdvice.h"

// A file of the folder that is no candidate, and why.
struct DVK_BACKUP_REFUSAL
{
    std::string sPath;
    std::string sWhy;
};

// Fills candidates in name order; 1 when the folder was read (a missing folder holds none);
// 0 with sWhy when it cannot be or is not one to trust.
int DvkListBackupCandidates(const char* szFolder, uid_t nOwner, unsigned long ulSize,
                            std::vector<DVK_BACKUP_CANDIDATE>& candidates,
                            std::vector<DVK_BACKUP_REFUSAL>& refused, std::string& sWhy);

#endif
