// The SHA-256 digests the history names things by: of a file (the image file, a backup
// file), of the whole flash, and of the image a backup file decodes to.
#ifndef DVK_CONTENTSHA256_H
#define DVK_CONTENTSHA256_H

#include <string>

#include "FlashSectorSource.h"
#include "Sha256.h"
#include "Str.h"

// The digest of the regular file szPath (never reached through a link); 0 with sWhy when it
// cannot be read.
int DvkSha256OfFile(const char* szPath, std::string& sDigest, CStr& sWhy);
// The digest of the whole flash, read one sector at a time; 0 when a sector cannot be read.
int DvkSha256OfFlash(CFlashSectorSource& flash, std::string& sDigest);
// The digest of the image the backup file szPath decodes to, when it decodes whole to exactly
// ulSize bytes (the flash's size): then equal to the digest of the flash it copies. 0 with sWhy
// otherwise.
int DvkSha256OfBackup(const char* szPath, unsigned long ulSize, std::string& sDigest, CStr& sWhy);

#endif
