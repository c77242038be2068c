// The digests of a file, of the flash and of a backup's image.
#include "ContentSha256.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "BackupCheck.h"
#include "FileIo.h"

// Why a file read whole has no digest: the hash's state could not be made.
static const char NO_DIGEST[] = "no memory for the digest";

// Hashes a regular file's bytes as stored, without decoding them. O_NONBLOCK keeps the open from
// waiting on a FIFO, which the fstat check then refuses. Every return of 0 leaves sDigest empty.
int DvkSha256OfFile(const char* szPath, std::string& sDigest, CStr& sWhy)
{
    sDigest.clear();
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
        // The error is tested before the count, so a read that failed is not taken for the end of
        // the file.
        if (nErrno != 0)
        {
            sWhy = strerror(nErrno);
            close(nFile);
            return 0;
        }
        // An empty file stops here on the first pass and still goes on to Finish.
        if (nRead == 0)
            break;
        sha.Update(buffer, nRead);
    }
    close(nFile);
    sDigest = sha.Finish();
    if (sDigest.empty())
        sWhy = NO_DIGEST;
    return sDigest.empty() ? 0 : 1;
}

// Feeds the sectors to one hash in ascending order through a single sector buffer, so the digest
// is that of the whole flash as one run of bytes. A failed allocation or sector read gives 0 with
// sDigest empty.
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
    return sDigest.empty() ? 0 : 1;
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
    // The hash grows while the decoder hands over pieces, so a decode that fails midway has
    // already fed it; returning before Finish keeps that partial state from becoming a digest.
    if (!DvkDecodeImageFile(szPath, ulSize, digest, sWhy))
        return 0;
    sDigest = sha.Finish();
    if (sDigest.empty())
        sWhy = NO_DIGEST;
    return sDigest.empty() ? 0 : 1;
}
