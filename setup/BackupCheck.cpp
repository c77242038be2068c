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

// The calling thread's part of a chunk (reading it, visiting it) takes about a quarter of a
// worker's: more workers than this would wait for it, each holding its room and chunks.
const unsigned DECODE_MAX_THREADS = 4;

unsigned DvkDecodeThreads()
{
    const unsigned nThreads = DvkChunkThreads();
    return nThreads < DECODE_MAX_THREADS ? nThreads : DECODE_MAX_THREADS;
}

// Chunks go to the workers a few at a time: handing an item from one thread to another
// costs more than checking and decompressing one small chunk.
const unsigned CHUNKS_PER_ITEM = 4;

// One chunk on its way: read on the calling thread, checked and decompressed on a worker.
struct CHUNK
{
    int nRead = ROMKIT_CHUNK_NOT_OPEN; // how reading it ended: a ROMKIT_CHUNK_ code
    int bMemory = 1;                   // 0 when its buffers could not be had
    ROM_HEADER header = ROM_HEADER();
    std::unique_ptr<char[]> pStored; // ROMKIT_MAX_CHUNK_SIZE bytes
    unsigned long ulStored = 0;
    std::vector<char> image; // a compressed chunk's image bytes
    int bChecksum = 0;
    int bDecoded = 0;
    const char* pData = nullptr; // the chunk's image bytes
    unsigned long ulData = 0;
};

// The chunks of one item, in the file's order; a chunk that did not read whole (or got no
// memory) is its last.
struct CHUNK_SLOT
{
    CHUNK chunks[CHUNKS_PER_ITEM];
    unsigned nChunks = 0;
};

} // namespace

DVK_IMAGE_DECODING DvkDecodeImageDescriptor(int nFile, unsigned long ulSize,
                                            const DVK_IMAGE_VISITOR& visitor, CStr& sWhy,
                                            unsigned nThreads, CSha256* pFileSha256)
{
    sWhy.Empty();
    CRomkitChunkReader reader;
    if (!reader.OpenFile(nFile))
    {
        sWhy = "Not a regular file";
        return DVK_IMAGE_UNSOUND;
    }
    // The decompressor needs room for a chunk's largest image, which it clears first: each
    // worker has that room once, and a chunk keeps only its image's own bytes.
    CChunkPipeline pipeline(nThreads != 0 ? nThreads : DvkDecodeThreads(), 2);
    std::vector<CHUNK_SLOT> slots(pipeline.GetSlots());
    std::vector<std::unique_ptr<char[]>> rooms(pipeline.GetThreads());

    // Read in the file's order; the end of the file or a chunk that cannot be read is the
    // last item's last chunk, so that its fault is told in its place.
    auto fill = [&](unsigned nSlot)
    {
        CHUNK_SLOT& slot = slots[nSlot];
        slot.nChunks = 0;
        while (slot.nChunks < CHUNKS_PER_ITEM)
        {
            CHUNK& chunk = slot.chunks[slot.nChunks++];
            if (!chunk.pStored)
                chunk.pStored.reset(new (std::nothrow) char[ROMKIT_MAX_CHUNK_SIZE]);
            chunk.bMemory = chunk.pStored != nullptr;
            chunk.bChecksum = 0;
            chunk.bDecoded = 0;
            chunk.pData = nullptr;
            chunk.ulData = 0;
            chunk.ulStored = 0;
            if (!chunk.bMemory)
                return CChunkPipeline::FILLED_LAST;
            chunk.nRead = reader.ReadChunk();
            if (chunk.nRead != ROMKIT_CHUNK_READ)
                return CChunkPipeline::FILLED_LAST;
            chunk.header = reader.GetHeader();
            chunk.ulStored = reader.GetStoredSize();
            memcpy(chunk.pStored.get(), reader.GetStoredData(), chunk.ulStored);
            // The file is its chunks, each header followed by its stored data.
            if (pFileSha256 != nullptr)
            {
                pFileSha256->Update(&reader.GetHeader(), sizeof(ROM_HEADER));
                pFileSha256->Update(chunk.pStored.get(), chunk.ulStored);
            }
        }
        return CChunkPipeline::FILLED_MORE;
    };
    // Each chunk of the item until one fails: what follows it is never looked at.
    auto work = [&](unsigned nSlot, unsigned nWorker)
    {
        CHUNK_SLOT& slot = slots[nSlot];
        std::unique_ptr<char[]>& pRoom = rooms[nWorker];
        for (unsigned n = 0; n < slot.nChunks; n++)
        {
            CHUNK& chunk = slot.chunks[n];
            if (!chunk.bMemory || chunk.nRead != ROMKIT_CHUNK_READ)
                return;
            chunk.bChecksum = CRomkitChunkReader::Crc32(chunk.pStored.get(), chunk.ulStored) ==
                              chunk.header.compressed_checksum;
            if (!chunk.bChecksum)
                return;
            if (!pRoom)
                pRoom.reset(new (std::nothrow) char[CRomkitChunkReader::CHUNK_IMAGE_CAPACITY]);
            if (!pRoom)
            {
                chunk.bMemory = 0;
                return;
            }
            CZipFile zip;
            chunk.bDecoded = CRomkitChunkReader::DecodeStored(
                zip, chunk.header, chunk.pStored.get(), chunk.ulStored, pRoom.get(), chunk.pData,
                chunk.ulData);
            if (!chunk.bDecoded)
                return;
            if (chunk.pData == pRoom.get())
            {
                // The room is the worker's: the image moves to the chunk.
                chunk.image.resize(chunk.ulData);
                if (chunk.ulData > 0)
                    memcpy(chunk.image.data(), pRoom.get(), chunk.ulData);
                chunk.pData = chunk.image.data();
            }
        }
    };

    DVK_IMAGE_DECODING nResult = DVK_IMAGE_UNSOUND;
    bool bEnd = false;
    unsigned long ulPosition = 0;
    int nChunk = 0;
    // One chunk in the file's order: 1 to go on.
    auto takeChunk = [&](const CHUNK& chunk)
    {
        nChunk++;
        if (!chunk.bMemory)
        {
            sWhy = strerror(ENOMEM);
            return 0;
        }
        if (chunk.nRead == ROMKIT_CHUNK_END)
        {
            bEnd = true;
            return 0;
        }
        if (chunk.nRead == ROMKIT_CHUNK_READ_ERROR)
        {
            sWhy.Format("Chunk %d could not be read", nChunk);
            return 0;
        }
        if (chunk.nRead != ROMKIT_CHUNK_READ)
        {
            sWhy.Format("Chunk %d is cut short or too long", nChunk);
            return 0;
        }
        if (!chunk.bChecksum)
        {
            sWhy.Format("Chunk %d has a wrong checksum", nChunk);
            return 0;
        }
        if (!chunk.bDecoded)
        {
            sWhy.Format("Chunk %d does not decompress", nChunk);
            return 0;
        }
        if (chunk.ulData > ulSize - ulPosition)
        {
            sWhy.Format("The image is longer than %lu bytes", ulSize);
            return 0;
        }
        if (!visitor(chunk.pData, chunk.ulData, ulPosition, sWhy))
        {
            nResult = DVK_IMAGE_STOPPED;
            return 0;
        }
        ulPosition += chunk.ulData;
        return 1;
    };
    auto take = [&](unsigned nSlot)
    {
        const CHUNK_SLOT& slot = slots[nSlot];
        for (unsigned n = 0; n < slot.nChunks; n++)
        {
            if (!takeChunk(slot.chunks[n]))
                return 0;
        }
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
                       CStr& sWhy, unsigned nThreads, CSha256* pFileSha256)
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
    return DvkDecodeImageDescriptor(nFile, ulSize, visitor, sWhy, nThreads, pFileSha256) ==
                   DVK_IMAGE_SOUND
               ? 1
               : 0;
}

int DvkIsSoundBackupOf(const char* szPath, CFlashSectorSource& flash, CStr& sWhy, unsigned nThreads,
                       std::string* pFileSha256)
{
    if (pFileSha256 != nullptr)
        pFileSha256->clear();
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
    CSha256 sha;
    if (!DvkDecodeImageFile(szPath, flash.GetSize(), compare, sWhy, nThreads,
                            pFileSha256 != nullptr ? &sha : nullptr))
        return 0;
    if (pFileSha256 != nullptr)
        *pFileSha256 = sha.Finish();
    return 1;
}
