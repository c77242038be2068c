// Whether a backup image file is a sound copy of the flash as it is now.
#include "BackupCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "ChunkPipeline.h"
#include "FlashComparison.h"
#include "RomkitChunkReader.h"
#include "ZipFile.h"

namespace
{

// One chunk on its way: read on the calling thread, checked and decompressed on a worker.
struct CHUNK_SLOT
{
    int nRead = ROMKIT_CHUNK_NOT_OPEN; // how reading it ended: a ROMKIT_CHUNK_ code
    int bMemory = 1;                   // 0 when its buffers could not be had
    ROM_HEADER header = ROM_HEADER();
    std::unique_ptr<char[]> pStored; // ROMKIT_MAX_CHUNK_SIZE bytes
    unsigned long ulStored = 0;
    std::unique_ptr<char[]> pImage; // CHUNK_IMAGE_CAPACITY bytes
    int bChecksum = 0;
    int bDecoded = 0;
    const char* pData = nullptr; // the chunk's image bytes
    unsigned long ulData = 0;
};

} // namespace

DVK_IMAGE_DECODING DvkDecodeImageDescriptor(int nFile, unsigned long ulSize,
                                            const DVK_IMAGE_VISITOR& visitor, CStr& sWhy,
                                            unsigned nThreads)
{
    sWhy.Empty();
    CRomkitChunkReader reader;
    if (!reader.OpenFile(nFile))
    {
        sWhy = "Not a regular file";
        return DVK_IMAGE_UNSOUND;
    }
    CChunkPipeline pipeline(nThreads);
    std::vector<CHUNK_SLOT> slots(pipeline.GetSlots());

    // Read in the file's order; the end of the file or a chunk that cannot be read is the
    // last item, so that its fault is told in its place.
    auto fill = [&](unsigned nSlot)
    {
        CHUNK_SLOT& slot = slots[nSlot];
        if (!slot.pStored)
            slot.pStored.reset(new (std::nothrow) char[ROMKIT_MAX_CHUNK_SIZE]);
        if (!slot.pImage)
            slot.pImage.reset(new (std::nothrow) char[CRomkitChunkReader::CHUNK_IMAGE_CAPACITY]);
        slot.bMemory = slot.pStored && slot.pImage;
        slot.bChecksum = 0;
        slot.bDecoded = 0;
        slot.pData = nullptr;
        slot.ulData = 0;
        slot.ulStored = 0;
        if (!slot.bMemory)
            return CChunkPipeline::FILLED_LAST;
        slot.nRead = reader.ReadChunk();
        if (slot.nRead != ROMKIT_CHUNK_READ)
            return CChunkPipeline::FILLED_LAST;
        slot.header = reader.GetHeader();
        slot.ulStored = reader.GetStoredSize();
        memcpy(slot.pStored.get(), reader.GetStoredData(), slot.ulStored);
        return CChunkPipeline::FILLED_MORE;
    };
    auto work = [&](unsigned nSlot)
    {
        CHUNK_SLOT& slot = slots[nSlot];
        if (!slot.bMemory || slot.nRead != ROMKIT_CHUNK_READ)
            return;
        slot.bChecksum = CRomkitChunkReader::Crc32(slot.pStored.get(), slot.ulStored) ==
                         slot.header.compressed_checksum;
        if (!slot.bChecksum)
            return;
        CZipFile zip;
        slot.bDecoded =
            CRomkitChunkReader::DecodeStored(zip, slot.header, slot.pStored.get(), slot.ulStored,
                                             slot.pImage.get(), slot.pData, slot.ulData);
    };

    DVK_IMAGE_DECODING nResult = DVK_IMAGE_UNSOUND;
    bool bEnd = false;
    unsigned long ulPosition = 0;
    int nChunk = 0;
    auto take = [&](unsigned nSlot)
    {
        const CHUNK_SLOT& slot = slots[nSlot];
        nChunk++;
        if (!slot.bMemory)
        {
            sWhy = strerror(ENOMEM);
            return 0;
        }
        if (slot.nRead == ROMKIT_CHUNK_END)
        {
            bEnd = true;
            return 0;
        }
        if (slot.nRead == ROMKIT_CHUNK_READ_ERROR)
        {
            sWhy.Format("Chunk %d could not be read", nChunk);
            return 0;
        }
        if (slot.nRead != ROMKIT_CHUNK_READ)
        {
            sWhy.Format("Chunk %d is cut short or too long", nChunk);
            return 0;
        }
        if (!slot.bChecksum)
        {
            sWhy.Format("Chunk %d has a wrong checksum", nChunk);
            return 0;
        }
        if (!slot.bDecoded)
        {
            sWhy.Format("Chunk %d does not decompress", nChunk);
            return 0;
        }
        if (slot.ulData > ulSize - ulPosition)
        {
            sWhy.Format("The image is longer than %lu bytes", ulSize);
            return 0;
        }
        if (!visitor(slot.pData, slot.ulData, ulPosition, sWhy))
        {
            nResult = DVK_IMAGE_STOPPED;
            return 0;
        }
        ulPosition += slot.ulData;
        return 1;
    };

    if (pipeline.Run(fill, work, take) == CChunkPipeline::RUN_FAULT)
    {
        sWhy = strerror(ENOMEM);
        return DVK_IMAGE_UNSOUND;
    }
    if (!bEnd)
        return nResult;
    if (ulPosition != ulSize)
    {
        sWhy.Format("The image is %lu bytes long, not %lu", ulPosition, ulSize);
        return DVK_IMAGE_UNSOUND;
    }
    return DVK_IMAGE_SOUND;
}

int DvkDecodeImageFile(const char* szPath, unsigned long ulSize, const DVK_IMAGE_VISITOR& visitor,
                       CStr& sWhy, unsigned nThreads)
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
    return DvkDecodeImageDescriptor(nFile, ulSize, visitor, sWhy, nThreads) == DVK_IMAGE_SOUND ? 1
                                                                                               : 0;
}

int DvkIsSoundBackupOf(const char* szPath, CFlashSectorSource& flash, CStr& sWhy, unsigned nThreads)
{
    CFlashComparison comparison(flash);
    if (!comparison.IsReady() || flash.GetSectorLength() == 0)
    {
        sWhy = strerror(ENOMEM);
        return 0;
    }
    auto compare =
        [&](const char* pData, unsigned long ulData, unsigned long ulOffset, CStr& sFault)
    {
        switch (comparison.Compare(pData, ulData, ulOffset))
        {
        case CFlashComparison::COMPARE_EQUAL:
            return 1;
        case CFlashComparison::COMPARE_DIFFERS:
            sFault.Format("The image differs from the flash in sector %lu", comparison.GetSector());
            return 0;
        default:
            sFault = "The flash could not be read";
            return 0;
        }
    };
    return DvkDecodeImageFile(szPath, flash.GetSize(), compare, sWhy, nThreads);
}
