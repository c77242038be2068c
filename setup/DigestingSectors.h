// CDigestingSectors: a flash sector source that hashes the flash as it is read through it.
// Every sector read in the flash's order, from the first one on, goes into a SHA-256; a
// sector read again, or one read before those ahead of it, adds nothing. Once every sector
// has gone in, the digest is the flash's as those reads found it, so that a pass that reads
// the whole flash anyway (the backup) also gives its digest, without a pass of its own.
#ifndef DVK_DIGESTINGSECTORS_H
#define DVK_DIGESTINGSECTORS_H

#include <string>

#include "FlashSectorSource.h"
#include "Sha256.h"

class CDigestingSectors : public CFlashSectorSource
{
public:
    // Reads through flash, which must outlive this object.
    explicit CDigestingSectors(CFlashSectorSource& flash);

    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override;

    // The SHA-256 of the whole flash once every sector was read in order (the first call
    // finishes it); empty while one is missing, or when no digest could be computed.
    std::string GetSha256();

private:
    CFlashSectorSource& m_flash;
    CSha256 m_sha;
    unsigned long m_ulNext; // the first sector not hashed yet
    int m_bFinished;
    std::string m_sSha256;
};

#endif
