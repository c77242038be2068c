// The chunks of a backup made and checked on several threads. The file written by many
// threads must be, byte for byte, the one a single thread writes, chunk after chunk (the
// oracle: the image writer's own one-chunk-at-a-time loop); a damaged file must fail the
// check with the same reason, at the same chunk, whatever the threads; and the pipeline
// under both keeps the items in their order, stops cleanly and keeps signals off its
// workers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BackupCheck.h"
#include "BackupStore.h"
#include "ChunkPipeline.h"
#include "KernelSignals.h"
#include "RomkitChunkReader.h"
#include "RomkitFile.h"
#include "StormImageReader.h"
#include "TestCaseName.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace
{

typedef std::vector<unsigned char> BYTES;

const char kName[] = "DVKW1901.0AF";
// Thread counts beside one: a pair, and the most the backup uses.
const unsigned kThreadCounts[] = {2, CHUNK_MAX_THREADS};

// What the sectors hold.
enum CONTENTS
{
    ERASED,   // all 0xFF: the shortest chunks
    NOISE,    // incompressible: every chunk stored unchanged
    FIRMWARE, // runs and noise
    MIXED,    // sector by sector: erased, noise, firmware, zeros, ...
};

uint32_t Next(uint32_t& nSeed)
{
    nSeed = nSeed * 1103515245u + 12345u;
    return nSeed >> 16;
}

BYTES Contents(CONTENTS nContents, unsigned long ulSectors, unsigned long ulLength, uint32_t nSeed)
{
    BYTES data(ulSectors * ulLength);
    for (size_t i = 0; i < data.size(); i++)
    {
        CONTENTS nKind = nContents;
        if (nContents == MIXED)
            nKind = static_cast<CONTENTS>((i / ulLength) % 4);
        switch (nKind)
        {
        case ERASED:
            data[i] = (nContents == MIXED && (i / ulLength) % 8 == 7) ? 0x00 : 0xFF;
            break;
        case NOISE:
            data[i] = static_cast<unsigned char>(Next(nSeed));
            break;
        default:
            data[i] = (i / 512) % 3 == 0 ? static_cast<unsigned char>(i / 512)
                                         : static_cast<unsigned char>(Next(nSeed) & 0x0F);
            break;
        }
    }
    return data;
}

// The flash in memory, of any geometry; sector nFailAt (if any) cannot be read. Records the
// threads that read it.
class CGeometryFlash : public CFlashSectorSource
{
public:
    CGeometryFlash(const BYTES& data, unsigned long ulSectors, unsigned long ulLength,
                   long nFailAt = -1)
        : CFlashSectorSource(ulSectors, ulLength), m_data(data), m_nFailAt(nFailAt)
    {
    }
    int ReadSector(unsigned long ulSector, unsigned char* pBuffer) override
    {
        m_readers.insert(std::this_thread::get_id());
        if (static_cast<long>(ulSector) == m_nFailAt || ulSector >= GetNumSectors())
            return 0;
        memcpy(pBuffer, m_data.data() + ulSector * GetSectorLength(), GetSectorLength());
        return 1;
    }
    std::set<std::thread::id> m_readers;

private:
    BYTES m_data;
    long m_nFailAt;
};

ROM_HEADER Header(unsigned long ulSectors, unsigned long ulLength)
{
    ROM_HEADER header;
    memset(&header, 0, sizeof(header));
    header.image_size = static_cast<uint32_t>(ulSectors * ulLength);
    header.rom_index = 0x10AF;
    header.header_version = ROMKIT_HEADER_VERSION;
    memcpy(header.product_id, "DVKW190", 7);
    memcpy(header.rom_revision, "05/15/2000", 10);
    header.num_comp_files = static_cast<uint16_t>(ulSectors);
    return header;
}

// The oracle: the image writer's own loop, one sector compressed and written at a time.
std::string SerialImage(const BYTES& data, unsigned long ulSectors, unsigned long ulLength,
                        const std::string& sPath)
{
    CRomkitFile writer;
    writer.m_header = Header(ulSectors, ulLength);
    const int nFile = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(nFile, 0) << sPath;
    BYTES sector(ulLength);
    for (unsigned long ulSector = 0; ulSector < ulSectors; ulSector++)
    {
        memcpy(sector.data(), data.data() + ulSector * ulLength, ulLength);
        EXPECT_EQ(1, writer.WriteSector(nFile, reinterpret_cast<char*>(sector.data()), ulLength,
                                        CZipFile::PARSE_FAST));
    }
    close(nFile);
    return ReadWholeFile(sPath);
}

// The backup the store writes on nThreads threads into a fresh folder under dir.
std::string StoreImage(const CTempDir& dir, const BYTES& data, unsigned long ulSectors,
                       unsigned long ulLength, unsigned nThreads, std::string& sPath)
{
    const std::string sFolder = dir.Path("backup-" + std::to_string(nThreads));
    CBackupStore store(sFolder.c_str(), getuid());
    store.SetThreads(nThreads);
    CGeometryFlash flash(data, ulSectors, ulLength);
    BACKUP_PLAN plan;
    EXPECT_EQ(BACKUP_WRITTEN, store.Write(kName, Header(ulSectors, ulLength), flash, plan))
        << plan.sReason;
    EXPECT_EQ(1u, flash.m_readers.size()) << "the flash is read on the calling thread only";
    sPath = static_cast<const char*>(plan.sPath);
    return ReadWholeFile(sPath);
}

struct SIZE_CASE
{
    const char* szWhat;
    unsigned long ulSectors;
    unsigned long ulLength;
    CONTENTS nContents;
};

const SIZE_CASE kSizeCases[] = {
    {"one sector of firmware", 1, 0x10000, FIRMWARE},
    {"two small sectors of noise", 2, 0x1000, NOISE},
    {"as many sectors as the slots of eight threads", 10, 0x4000, MIXED},
    {"one sector more than the slots", 11, 0x4000, FIRMWARE},
    {"many small sectors, mixed", 67, 0x1000, MIXED},
    {"erased 64 KiB sectors", 24, 0x10000, ERASED},
    {"a megabyte of mixed 64 KiB sectors", 16, 0x10000, MIXED},
    {"a megabyte of firmware", 16, 0x10000, FIRMWARE},
    {"sectors of noise in 64 KiB", 12, 0x10000, NOISE},
};

class ParallelBackup : public ::testing::TestWithParam<SIZE_CASE>
{
};

TEST_P(ParallelBackup, SameBytesWhateverTheThreads)
{
    const SIZE_CASE& c = GetParam();
    const BYTES data = Contents(c.nContents, c.ulSectors, c.ulLength, 7);
    CTempDir dir("dvk-parallel-");
    const std::string sSerial = SerialImage(data, c.ulSectors, c.ulLength, dir.Path("serial"));
    ASSERT_FALSE(sSerial.empty());
    std::string sPath;
    EXPECT_TRUE(sSerial == StoreImage(dir, data, c.ulSectors, c.ulLength, 1, sPath))
        << "one thread: not the chunk-by-chunk file";
    for (unsigned nThreads : kThreadCounts)
    {
        EXPECT_TRUE(sSerial == StoreImage(dir, data, c.ulSectors, c.ulLength, nThreads, sPath))
            << nThreads << " threads: not the chunk-by-chunk file";
        BYTES image;
        EXPECT_EQ("", StormDecodeImage(sPath, image));
        EXPECT_TRUE(image == data) << "the backup is not the flash";
        CGeometryFlash flash(data, c.ulSectors, c.ulLength);
        CStr sWhy;
        EXPECT_EQ(1, DvkIsSoundBackupOf(sPath.c_str(), flash, sWhy, nThreads))
            << static_cast<const char*>(sWhy);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ParallelBackup, ::testing::ValuesIn(kSizeCases),
                         CaseName<SIZE_CASE>);

// A flash that fails partway, or one whose sectors cannot be compressed (longer than a
// chunk may be): the backup fails with the one thread's reason and leaves no file.
struct FAILURE_CASE
{
    const char* szWhat;
    unsigned long ulSectors;
    unsigned long ulLength;
    long nFailAt;
    const char* szReason;
};

const FAILURE_CASE kFailureCases[] = {
    {"the first sector unreadable", 20, 0x1000, 0, "The flash could not be read"},
    {"a sector in the middle unreadable", 20, 0x1000, 9, "The flash could not be read"},
    {"the last sector unreadable", 20, 0x1000, 19, "The flash could not be read"},
    {"sectors too long to compress", 3, 0x20000, -1, "Invalid argument"},
};

class ParallelBackupFailure : public ::testing::TestWithParam<FAILURE_CASE>
{
};

TEST_P(ParallelBackupFailure, FailsAsOneThreadDoes)
{
    const FAILURE_CASE& c = GetParam();
    const BYTES data = Contents(FIRMWARE, c.ulSectors, c.ulLength, 3);
    CTempDir dir("dvk-parallel-fail-");
    for (unsigned nThreads : {1u, 2u, unsigned(CHUNK_MAX_THREADS)})
    {
        const std::string sFolder = dir.Path("backup-" + std::to_string(nThreads));
        CBackupStore store(sFolder.c_str(), getuid());
        store.SetThreads(nThreads);
        CGeometryFlash flash(data, c.ulSectors, c.ulLength, c.nFailAt);
        BACKUP_PLAN plan;
        EXPECT_EQ(BACKUP_FAILED, store.Write(kName, Header(c.ulSectors, c.ulLength), flash, plan))
            << nThreads;
        EXPECT_STREQ(c.szReason, plan.sReason) << nThreads << " threads";
        EXPECT_TRUE(fs::is_empty(sFolder)) << nThreads << " threads left a file";
    }
}

INSTANTIATE_TEST_SUITE_P(Flash, ParallelBackupFailure, ::testing::ValuesIn(kFailureCases),
                         CaseName<FAILURE_CASE>);

// The chunks of an image file: where each begins.
std::vector<size_t> ChunkOffsets(const BYTES& file)
{
    std::vector<size_t> offsets;
    size_t nAt = 0;
    while (nAt + sizeof(ROM_HEADER) <= file.size())
    {
        ROM_HEADER header;
        memcpy(&header, file.data() + nAt, sizeof(header));
        offsets.push_back(nAt);
        nAt += sizeof(header) + header.iteration_size;
    }
    return offsets;
}

// Damages of one chunk.
enum DAMAGE
{
    DAMAGE_FLIP,       // a byte of its stored data flipped
    DAMAGE_STREAM,     // its compressed stream broken, the checksum made to fit
    DAMAGE_CUT,        // the file cut inside its stored data
    DAMAGE_TOO_LONG,   // its header claims more stored data than a chunk may hold
    DAMAGE_FLASH,      // the flash differs from it (the file is sound)
    DAMAGE_UNREADABLE, // its sector of the flash cannot be read (the file is sound)
    DAMAGE_BOTH,       // a byte flipped, and the flash differs six sectors before it
};

struct DAMAGE_CASE
{
    const char* szWhat;
    DAMAGE nDamage;
    long nChunk; // from 0; -1 for the last
    const char* szReason;
    int bSound; // the file itself decodes whole (to the flash or other contents)
};

const unsigned long kDamageSectors = 20;
const unsigned long kDamageLength = 0x4000;

const DAMAGE_CASE kDamageCases[] = {
    {"a flipped byte in the first chunk", DAMAGE_FLIP, 0, "Chunk 1 has a wrong checksum", 0},
    {"a flipped byte in a chunk in the middle", DAMAGE_FLIP, 11, "Chunk 12 has a wrong checksum",
     0},
    {"a flipped byte in the last chunk", DAMAGE_FLIP, -1, "Chunk 20 has a wrong checksum", 0},
    {"a broken stream in the middle", DAMAGE_STREAM, 9, "Chunk 10 does not decompress", 0},
    {"a broken stream at the end", DAMAGE_STREAM, -1, "Chunk 20 does not decompress", 0},
    {"cut short in a chunk in the middle", DAMAGE_CUT, 13, "Chunk 14 is cut short or too long", 0},
    {"cut short in the last chunk", DAMAGE_CUT, -1, "Chunk 20 is cut short or too long", 0},
    {"a chunk too long in the middle", DAMAGE_TOO_LONG, 5, "Chunk 6 is cut short or too long", 0},
    {"the flash differs in a sector in the middle", DAMAGE_FLASH, 10,
     "The image differs from the flash in sector 10", 1},
    {"the flash differs in the last sector", DAMAGE_FLASH, -1,
     "The image differs from the flash in sector 19", 1},
    {"the flash unreadable in the middle", DAMAGE_UNREADABLE, 8, "The flash could not be read", 1},
    {"the flash unreadable at the end", DAMAGE_UNREADABLE, -1, "The flash could not be read", 1},
    {"the flash differs before a damaged chunk", DAMAGE_BOTH, 12,
     "The image differs from the flash in sector 6", 0},
};

class ParallelCheck : public ::testing::TestWithParam<DAMAGE_CASE>
{
protected:
    void SetUp() override
    {
        m_data = Contents(MIXED, kDamageSectors, kDamageLength, 5);
        // Compressible sectors only, so that every chunk has a stream to break.
        for (size_t i = 0; i < m_data.size(); i++)
            if ((i / kDamageLength) % 4 == 1)
                m_data[i] = static_cast<unsigned char>(i / 64);
        const std::string sImage =
            SerialImage(m_data, kDamageSectors, kDamageLength, m_dir.Path("whole"));
        m_file.assign(sImage.begin(), sImage.end());
    }

    CTempDir m_dir{"dvk-parallel-check-"};
    BYTES m_data;
    BYTES m_file;
};

TEST_P(ParallelCheck, FirstFaultInTheFileOrderWhateverTheThreads)
{
    const DAMAGE_CASE& c = GetParam();
    const std::vector<size_t> offsets = ChunkOffsets(m_file);
    ASSERT_EQ(kDamageSectors, offsets.size());
    const size_t nChunk = c.nChunk < 0 ? offsets.size() - 1 : static_cast<size_t>(c.nChunk);
    const size_t nAt = offsets[nChunk];
    ROM_HEADER header;
    memcpy(&header, m_file.data() + nAt, sizeof(header));
    ASSERT_EQ(ROMKIT_METHOD_COMPRESSED, header.compression_method);
    BYTES file = m_file;
    BYTES flash = m_data;
    long nFailAt = -1;
    switch (c.nDamage)
    {
    case DAMAGE_FLIP:
        file[nAt + sizeof(header) + header.iteration_size / 2] ^= 0x10;
        break;
    case DAMAGE_STREAM:
        // No such literal mode: the stream is refused at its first byte.
        file[nAt + sizeof(header)] = 7;
        header.compressed_checksum = CRomkitChunkReader::Crc32(
            reinterpret_cast<const char*>(file.data() + nAt + sizeof(header)),
            header.iteration_size);
        memcpy(file.data() + nAt, &header, sizeof(header));
        break;
    case DAMAGE_CUT:
        file.resize(nAt + sizeof(header) + header.iteration_size / 2);
        break;
    case DAMAGE_TOO_LONG:
        header.iteration_size = ROMKIT_MAX_CHUNK_SIZE + 1;
        memcpy(file.data() + nAt, &header, sizeof(header));
        break;
    case DAMAGE_FLASH:
        flash[nChunk * kDamageLength + 100] ^= 0x01;
        break;
    case DAMAGE_UNREADABLE:
        nFailAt = static_cast<long>(nChunk);
        break;
    case DAMAGE_BOTH:
        file[nAt + sizeof(header) + header.iteration_size / 2] ^= 0x10;
        flash[(nChunk - 6) * kDamageLength + 7] ^= 0x01;
        break;
    }
    const std::string sPath = m_dir.Path(kName);
    WriteBytes(sPath, file);

    for (unsigned nThreads : {1u, 2u, unsigned(CHUNK_MAX_THREADS)})
    {
        CGeometryFlash source(flash, kDamageSectors, kDamageLength, nFailAt);
        CStr sWhy;
        EXPECT_EQ(0, DvkIsSoundBackupOf(sPath.c_str(), source, sWhy, nThreads)) << nThreads;
        EXPECT_STREQ(c.szReason, sWhy) << nThreads << " threads";

        // The visitor sees the chunks on the calling thread, in order, end to end.
        unsigned long ulNext = 0;
        int bInOrder = 1;
        const std::thread::id caller = std::this_thread::get_id();
        auto visit = [&](const char*, unsigned long ulData, unsigned long ulOffset, CStr&)
        {
            bInOrder &= ulOffset == ulNext && std::this_thread::get_id() == caller;
            ulNext += ulData;
            return 1;
        };
        EXPECT_EQ(c.bSound, DvkDecodeImageFile(sPath.c_str(), m_data.size(), visit, sWhy, nThreads))
            << static_cast<const char*>(sWhy);
        EXPECT_EQ(1, bInOrder) << nThreads << " threads";
        EXPECT_EQ(c.bSound ? m_data.size() : nChunk * kDamageLength, ulNext)
            << "the chunks before the damaged one, and no more";
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, ParallelCheck, ::testing::ValuesIn(kDamageCases),
                         CaseName<DAMAGE_CASE>);

// The store's own reading of a file at the backup's name: an unsound one is moved aside, a
// sound one of other contents kept (the new backup goes beside it), one of the flash's
// contents needs no new backup, whatever the threads.
TEST(ParallelCheck, StoreTellsUnsoundFromOtherContents)
{
    const unsigned long ulSectors = 12;
    const unsigned long ulLength = 0x4000;
    const BYTES data = Contents(MIXED, ulSectors, ulLength, 9);
    BYTES other = data;
    other[ulSectors * ulLength - 1] ^= 0x01;
    CTempDir dir("dvk-parallel-store-");
    const std::string sFlash = SerialImage(data, ulSectors, ulLength, dir.Path("flash"));
    const std::string sOther = SerialImage(other, ulSectors, ulLength, dir.Path("other"));
    std::string sDamaged = sFlash;
    sDamaged[ChunkOffsets(BYTES(sFlash.begin(), sFlash.end())).back() + sizeof(ROM_HEADER)] ^= 1;
    struct
    {
        std::string sFile;
        int nResult;
        const char* szPath; // the plan's path, after the folder
        int bUnsound;
    } cases[] = {{sFlash, BACKUP_SAVED, "", 0},
                 {sOther, BACKUP_WRITTEN, ".1", 0},
                 {sDamaged, BACKUP_WRITTEN, "", 1}};
    for (const auto& c : cases)
    {
        for (unsigned nThreads : {1u, unsigned(CHUNK_MAX_THREADS)})
        {
            const std::string sFolder = dir.Path("backup");
            fs::remove_all(sFolder);
            ASSERT_EQ(0, mkdir(sFolder.c_str(), 0700));
            WriteText(sFolder + "/" + kName, c.sFile);
            CBackupStore store(sFolder.c_str(), getuid());
            store.SetThreads(nThreads);
            CGeometryFlash flash(data, ulSectors, ulLength);
            BACKUP_PLAN plan;
            EXPECT_EQ(c.nResult, store.Plan(kName, flash, plan)) << nThreads;
            EXPECT_EQ(sFolder + "/" + kName + c.szPath, static_cast<const char*>(plan.sPath));
            EXPECT_EQ(c.bUnsound, plan.sUnsound.IsEmpty() ? 0 : 1) << nThreads;
            // Sound is sound, whatever it holds.
            const std::string sFound =
                static_cast<const char*>(store.FindFirstSound(kName, data.size()));
            EXPECT_EQ(c.bUnsound ? std::string() : sFolder + "/" + kName, sFound) << nThreads;
        }
    }
}

// The pipeline itself over numbered items: what was taken, in which order, how it ended.
struct PIPELINE_CASE
{
    const char* szWhat;
    unsigned long ulItems;
    long nStopAt;  // take returns 0 for this item, or -1
    long nThrowAt; // the work of this item throws, or -1
    CChunkPipeline::RESULT nResult;
};

const PIPELINE_CASE kPipelineCases[] = {
    {"no item", 0, -1, -1, CChunkPipeline::RUN_DONE},
    {"one item", 1, -1, -1, CChunkPipeline::RUN_DONE},
    {"two items", 2, -1, -1, CChunkPipeline::RUN_DONE},
    {"many items", 200, -1, -1, CChunkPipeline::RUN_DONE},
    {"stopped at the first", 50, 0, -1, CChunkPipeline::RUN_STOPPED},
    {"stopped in the middle", 50, 23, -1, CChunkPipeline::RUN_STOPPED},
    {"stopped at the last", 50, 49, -1, CChunkPipeline::RUN_STOPPED},
    {"the first work throws", 50, -1, 0, CChunkPipeline::RUN_FAULT},
    {"a work in the middle throws", 50, -1, 31, CChunkPipeline::RUN_FAULT},
    {"the last work throws", 50, -1, 49, CChunkPipeline::RUN_FAULT},
    {"a stop before a throw", 50, 10, 20, CChunkPipeline::RUN_STOPPED},
    {"a throw before a stop", 50, 20, 10, CChunkPipeline::RUN_FAULT},
};

class Pipeline : public ::testing::TestWithParam<PIPELINE_CASE>
{
};

TEST_P(Pipeline, TakesEveryItemInOrder)
{
    const PIPELINE_CASE& c = GetParam();
    for (unsigned nThreads : {1u, 2u, 3u, unsigned(CHUNK_MAX_THREADS)})
    {
        CChunkPipeline pipeline(nThreads);
        std::vector<long> slots(pipeline.GetSlots(), -1);
        std::vector<long> results(pipeline.GetSlots(), -1);
        std::vector<long> taken;
        long nNext = 0;
        std::atomic<int> nWorking(0);
        std::atomic<int> nMostAtOnce(0);
        auto fill = [&](unsigned nSlot)
        {
            if (static_cast<unsigned long>(nNext) == c.ulItems)
                return CChunkPipeline::FILLED_NONE;
            EXPECT_EQ(-1, slots[nSlot]) << "a slot filled before it was taken";
            slots[nSlot] = nNext++;
            return static_cast<unsigned long>(nNext) == c.ulItems ? CChunkPipeline::FILLED_LAST
                                                                  : CChunkPipeline::FILLED_MORE;
        };
        std::vector<std::atomic<int>> inUse(pipeline.GetThreads());
        std::atomic<int> nShared(0);
        auto work = [&](unsigned nSlot, unsigned nWorker)
        {
            // A worker's number is its own while it works.
            if (nWorker >= inUse.size() || inUse[nWorker]++ != 0)
                nShared++;
            const int nNow = ++nWorking;
            int nMost = nMostAtOnce.load();
            while (nNow > nMost && !nMostAtOnce.compare_exchange_weak(nMost, nNow))
            {
            }
            // Later items finish first now and then.
            std::this_thread::sleep_for(std::chrono::microseconds((slots[nSlot] * 37) % 200));
            results[nSlot] = slots[nSlot] * 3;
            nWorking--;
            if (nWorker < inUse.size())
                inUse[nWorker]--;
            if (slots[nSlot] == c.nThrowAt)
                throw std::runtime_error("work failed");
        };
        auto take = [&](unsigned nSlot)
        {
            EXPECT_EQ(slots[nSlot] * 3, results[nSlot]) << "taken before its work was done";
            taken.push_back(slots[nSlot]);
            const long nItem = slots[nSlot];
            slots[nSlot] = -1;
            return nItem == c.nStopAt ? 0 : 1;
        };
        EXPECT_EQ(c.nResult, pipeline.Run(fill, work, take)) << nThreads;
        long nLast = static_cast<long>(c.ulItems);
        if (c.nResult == CChunkPipeline::RUN_STOPPED)
            nLast = c.nStopAt + 1;
        else if (c.nResult == CChunkPipeline::RUN_FAULT)
            nLast = c.nThrowAt;
        ASSERT_EQ(static_cast<size_t>(nLast), taken.size()) << nThreads;
        for (long n = 0; n < nLast; n++)
            EXPECT_EQ(n, taken[static_cast<size_t>(n)]);
        EXPECT_EQ(0, nWorking.load()) << "work still going on after the run";
        EXPECT_LE(nMostAtOnce.load(), static_cast<int>(nThreads));
        EXPECT_EQ(0, nShared.load()) << "a worker number in use twice at once";
    }
}

INSTANTIATE_TEST_SUITE_P(Items, Pipeline, ::testing::ValuesIn(kPipelineCases),
                         CaseName<PIPELINE_CASE>);

// A take that throws: the exception reaches the caller once no worker works any more.
TEST(PipelineStops, ThrowingTakePassesToTheCallerAfterTheWork)
{
    CChunkPipeline pipeline(CHUNK_MAX_THREADS);
    std::atomic<int> nWorking(0);
    unsigned long ulFilled = 0;
    auto fill = [&](unsigned)
    { return ++ulFilled < 100 ? CChunkPipeline::FILLED_MORE : CChunkPipeline::FILLED_LAST; };
    auto work = [&](unsigned, unsigned)
    {
        nWorking++;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        nWorking--;
    };
    unsigned long ulTaken = 0;
    auto take = [&](unsigned)
    {
        if (++ulTaken == 5)
            throw std::runtime_error("take failed");
        return 1;
    };
    EXPECT_THROW(pipeline.Run(fill, work, take), std::runtime_error);
    EXPECT_EQ(0, nWorking.load());
    EXPECT_LE(ulFilled, 5 + pipeline.GetSlots());
}

// The workers block every signal, the C library's own two real-time ones too, so a signal
// sent to the process waits for the calling thread, as with no worker; the caller's mask is
// left as it was.
TEST(PipelineStops, WorkersBlockEverySignal)
{
    uint64_t before = 0;
    ASSERT_EQ(1, DvkSetKernelMask(SIG_BLOCK, nullptr, &before));
    CChunkPipeline pipeline(CHUNK_MAX_THREADS);
    std::mutex mutex;
    std::vector<uint64_t> masks;
    const std::thread::id caller = std::this_thread::get_id();
    unsigned long ulFilled = 0;
    auto fill = [&](unsigned)
    { return ++ulFilled < 200 ? CChunkPipeline::FILLED_MORE : CChunkPipeline::FILLED_LAST; };
    auto work = [&](unsigned, unsigned)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (std::this_thread::get_id() == caller)
            return;
        uint64_t mask = 0;
        DvkSetKernelMask(SIG_BLOCK, nullptr, &mask);
        std::lock_guard<std::mutex> lock(mutex);
        masks.push_back(mask);
    };
    auto take = [](unsigned) { return 1; };
    EXPECT_EQ(CChunkPipeline::RUN_DONE, pipeline.Run(fill, work, take));
    ASSERT_FALSE(masks.empty()) << "no worker ran";
    const uint64_t blockable = ~(DvkSignalBit(SIGKILL) | DvkSignalBit(SIGSTOP));
    for (uint64_t mask : masks)
    {
        EXPECT_EQ(blockable, mask & blockable) << std::hex << mask;
        EXPECT_NE(0u, mask & DvkSignalBit(32));
        EXPECT_NE(0u, mask & DvkSignalBit(33));
    }
    uint64_t after = 0;
    ASSERT_EQ(1, DvkSetKernelMask(SIG_BLOCK, nullptr, &after));
    EXPECT_EQ(before, after);
}

// A signal that the caller holds and that waits already when the workers would start:
// it must still wait when the run ends, neither taken by a worker (which would end the
// process, or run a handler in its place) nor lost.
struct HELD_CASE
{
    const char* szWhat;
    int nSignal;
};

const HELD_CASE kHeldCases[] = {
    {"SIGTERM", SIGTERM},
    {"SIGINT", SIGINT},
    {"the C library s cancellation signal 32", 32},
    {"the C library s set id signal 33", 33},
    {"SIGRTMIN", SIGRTMIN},
};

class PipelineHeld : public ::testing::TestWithParam<HELD_CASE>
{
};

// 0 when the held signal still waits after a run of the pipeline.
int RunWithHeldSignal(int nSignal)
{
    const uint64_t held = DvkSignalBit(nSignal);
    if (!DvkSetKernelMask(SIG_BLOCK, &held, nullptr) || kill(getpid(), nSignal) != 0)
        return 2;
    CChunkPipeline pipeline(CHUNK_MAX_THREADS);
    unsigned long ulFilled = 0;
    auto fill = [&](unsigned)
    { return ++ulFilled < 64 ? CChunkPipeline::FILLED_MORE : CChunkPipeline::FILLED_LAST; };
    auto work = [](unsigned, unsigned)
    { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    auto take = [](unsigned) { return 1; };
    if (pipeline.Run(fill, work, take) != CChunkPipeline::RUN_DONE)
        return 3;
    return (DvkKernelPending() & held) != 0 ? 0 : 4;
}

TEST_P(PipelineHeld, SignalThatWaitsKeepsWaiting)
{
    const int nSignal = GetParam().nSignal;
    EXPECT_EXIT(_exit(RunWithHeldSignal(nSignal)), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, PipelineHeld, ::testing::ValuesIn(kHeldCases),
                         CaseName<HELD_CASE>);

TEST(PipelineStops, ThreadsWithinTheCap)
{
    const unsigned nThreads = DvkChunkThreads();
    EXPECT_GE(nThreads, 1u);
    EXPECT_LE(nThreads, unsigned(CHUNK_MAX_THREADS));
    EXPECT_LE(nThreads, std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace
