// SHA-256 digests, written as 64 lower-case hexadecimal digits: of bytes, of a file, of the
// flash and of the image a backup file decodes to. The history names images, flashes and
// backups by them, and tells two flash states apart by them.
#ifndef DVK_SHA256_H
#define DVK_SHA256_H

#include <sodium.h>

#include <string>

#include "FlashSectorSource.h"
#include "Str.h"

// Length of a digest in hexadecimal digits.
#define DVK_SHA256_HEX_LENGTH 64

class CSha256
{
public:
    CSha256();
    void Update(const void* pData, unsigned long ulSize);
    // The digest of everything updated so far, in hexadecimal; the object is spent.
    std::string Finish();

    // 1 when sText is a digest as Finish writes it.
    static int IsDigest(const std::string& sText);

private:
    crypto_hash_sha256_state m_state;
};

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
