// SHA-256 digests through libsodium.
#include "Sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "BackupCheck.h"
#include "FileIo.h"

// Feeds bytes in pieces to one libsodium hash state and writes the result as hexadecimal text. The
// functions for a file, the flash and a backup share one pattern: clear sDigest, hash the pieces
// in order, and set sDigest only after the last piece succeeded, so a failure leaves it empty. How
// the bytes are cut into pieces does not change the digest, so sector reads and decoded backup
// data can be compared.
CSha256::CSha256()
{
    // The hash functions need no sodium_init: they use no random numbers and no CPU probe.
    crypto_hash_sha256_init(&m_state);
}

void CSha256::Update(const void* pData, unsigned long ulSize)
{
    crypto_hash_sha256_update(&m_state, static_cast<const unsigned char*>(pData), ulSize);
}

std::string CSha256::Finish()
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&m_state, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string sHex;
    for (unsigned char b : digest)
    {
        // The high four bits come first: the byte 0x3A gives "3a", and 32 bytes give 64 digits.
        sHex += kDigits[b >> 4];
        sHex += kDigits[b & 0x0F];
    }
    return sHex;
}

int CSha256::IsDigest(const std::string& sText)
{
    if (sText.size() != DVK_SHA256_HEX_LENGTH)
        return 0;
    // Upper-case digits are refused too, since digests are compared as plain strings.
    for (char c : sText)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return 0;
    return 1;
}

int DvkSha256OfFile(const char* szPath, std::string& sDigest, CStr& sWhy)
{
    sDigest.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, before fstat can refuse
    // it; O_NOFOLLOW makes a link as the last path component fail with ELOOP.
    const int nFile = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFile < 0)
    {
        sWhy = errno == ELOOP ? "Is a symbolic link" : strerror(errno);
        return 0;
    }
    struct stat st;
    if (fstat(nFile, &st) != 0 || !S_ISREG(st.st_mode))
    {
        sWhy = "Not a regular file";
        close(nFile);
        return 0;
    }
    CSha256 sha;
    unsigned char buffer[65536];
    for (;;)
    {
        int nErrno = 0;
        const size_t nRead = DvkReadAll(nFile, buffer, sizeof(buffer), &nErrno);
        if (nErrno != 0)
        {
            sWhy = strerror(nErrno);
            close(nFile);
            return 0;
        }
        if (nRead == 0)
            break;
        sha.Update(buffer, nRead);
    }
    close(nFile);
    sDigest = sha.Finish();
    return 1;
}

int DvkSha256OfFlash(CFlashSectorSource& flash, std::string& sDigest)
{
    sDigest.clear();
    const unsigned long ulLength = flash.GetSectorLength();
    std::unique_ptr<unsigned char[]> pSector(new (std::nothrow) unsigned char[ulLength]);
    if (!pSector)
        return 0;
    CSha256 sha;
    for (unsigned long ulSector = 0; ulSector < flash.GetNumSectors(); ulSector++)
    {
        if (!flash.ReadSector(ulSector, pSector.get()))
            return 0;
        sha.Update(pSector.get(), ulLength);
    }
    sDigest = sha.Finish();
    return 1;
}

int DvkSha256OfBackup(const char* szPath, unsigned long ulSize, std::string& sDigest, CStr& sWhy)
{
    sDigest.clear();
    CSha256 sha;
    auto digest = [&sha](const char* pData, unsigned long ulData, unsigned long, CStr&)
    {
        sha.Update(pData, ulData);
        return 1;
    };
    // Some bytes may already be hashed when decoding fails; returning here drops that partial
    // state unfinished.
    if (!DvkDecodeImageFile(szPath, ulSize, digest, sWhy))
        return 0;
    sDigest = sha.Finish();
    return 1;
}
