// Whether a backup image file is a sound copy of the flash as it is now.
#include "BackupCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "RomkitChunkReader.h"
#include "ZipFile.h"

int DvkDecodeImageFile(const char* szPath, unsigned long ulSize, const DVK_IMAGE_VISITOR& visitor,
                       CStr& sWhy)
{
    sWhy.Empty();
    // Never through a link, and no wait on a FIFO; the reader refuses anything but a
    // regular file.
    const int nFile = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFile < 0)
    {
        sWhy = errno == ELOOP ? "Is a symbolic link" : strerror(errno);
        return 0;
    }
    CRomkitChunkReader reader;
    if (!reader.OpenFile(nFile))
    {
        sWhy = "Not a regular file";
        return 0;
    }
    CZipFile zip;
    unsigned long ulPosition = 0;
    for (int nChunk = 1;; nChunk++)
    {
        const int nRead = reader.ReadChunk();
        if (nRead == ROMKIT_CHUNK_END)
            break;
        if (nRead == ROMKIT_CHUNK_READ_ERROR)
        {
            sWhy.Format("Chunk %d could not be read", nChunk);
            return 0;
        }
        if (nRead != ROMKIT_CHUNK_READ)
        {
            sWhy.Format("Chunk %d is cut short or too long", nChunk);
            return 0;
        }
        if (!reader.IsChecksumValid())
        {
            sWhy.Format("Chunk %d has a wrong checksum", nChunk);
            return 0;
        }
        const char* pData = nullptr;
        unsigned long ulData = 0;
        if (!reader.DecodeChunk(zip, pData, ulData))
        {
            sWhy.Format("Chunk %d does not decompress", nChunk);
            return 0;
        }
        if (ulData > ulSize - ulPosition)
        {
            sWhy.Format("The image is longer than %lu bytes", ulSize);
            return 0;
        }
        if (!visitor(pData, ulData, ulPosition, sWhy))
            return 0;
        ulPosition += ulData;
    }
    if (ulPosition != ulSize)
    {
        sWhy.Format("The image is %lu bytes long, not %lu", ulPosition, ulSize);
        return 0;
    }
    return 1;
}

int DvkIsSoundBackupOf(const char* szPath, CFlashSectorSource& flash, CStr& sWhy)
{
    const unsigned long ulLength = flash.GetSectorLength();
    std::unique_ptr<unsigned char[]> pSector(new (std::nothrow) unsigned char[ulLength]);
    if (!pSector || ulLength == 0)
    {
        sWhy = strerror(ENOMEM);
        return 0;
    }
    bool bCached = false;
    unsigned long ulCached = 0;
    // Chunks need not be sector-sized: each piece is compared with the sector it falls in.
    auto compare =
        [&](const char* pData, unsigned long ulData, unsigned long ulOffset, CStr& sFault)
    {
        unsigned long ulDone = 0;
        while (ulDone < ulData)
        {
            const unsigned long ulAt = ulOffset + ulDone;
            const unsigned long ulSector = ulAt / ulLength;
            const unsigned long ulInSector = ulAt % ulLength;
            if (!bCached || ulCached != ulSector)
            {
                if (!flash.ReadSector(ulSector, pSector.get()))
                {
                    sFault = "The flash could not be read";
                    return 0;
                }
                bCached = true;
                ulCached = ulSector;
            }
            unsigned long ulPiece = ulLength - ulInSector;
            if (ulPiece > ulData - ulDone)
                ulPiece = ulData - ulDone;
            if (memcmp(pSector.get() + ulInSector, pData + ulDone, ulPiece) != 0)
            {
                sFault.Format("The image differs from the flash in sector %lu", ulSector);
                return 0;
            }
            ulDone += ulPiece;
        }
        return 1;
    };
    return DvkDecodeImageFile(szPath, flash.GetSize(), compare, sWhy);
}
