#include "ChunkPipeline.h"

#include <sched.h>
#include <signal.h>

#include <cstdint>

#include "KernelSignals.h"

unsigned DvkChunkThreads()
{
    unsigned nThreads = std::thread::hardware_concurrency();
    // The processors this process may run on (taskset, a container's share), when fewer.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        const unsigned nAllowed = static_cast<unsigned>(CPU_COUNT(&set));
        if (nAllowed > 0 && (nThreads == 0 || nAllowed < nThreads))
            nThreads = nAllowed;
    }
    if (nThreads == 0)
        nThreads = 1;
    return nThreads > CHUNK_MAX_THREADS ? CHUNK_MAX_THREADS : nThreads;
}

CChunkPipeline::CChunkPipeline(unsigned nThreads, unsigned nSpareSlots)
    : m_nThreads(nThreads == 0 ? DvkChunkThreads() : nThreads), m_nSlots(1), m_pWork(nullptr),
      m_ulFilled(0), m_ulClaimed(0), m_bStop(false)
{
    if (m_nThreads > CHUNK_MAX_THREADS)
        m_nThreads = CHUNK_MAX_THREADS;
    // An item per worker, and the spare ones, filled or done while the workers work.
    m_nSlots = m_nThreads == 1 ? 1 : m_nThreads + (nSpareSlots == 0 ? m_nThreads : nSpareSlots);
}

CChunkPipeline::~CChunkPipeline()
{
    StopWorkers();
}

int CChunkPipeline::WorkOn(unsigned nSlot, unsigned nWorker)
{
    try
    {
        (*m_pWork)(nSlot, nWorker);
        return 1;
    }
    catch (...)
    {
        return 0;
    }
}

void CChunkPipeline::Serve(unsigned nWorker)
{
    // The C library unblocks its two real-time signals in every thread it starts: blocked
    // again, before anything else.
    const uint64_t all = ~uint64_t(0);
    DvkSetKernelMask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_cvQueued.wait(lock, [this] { return m_bStop || m_ulClaimed < m_ulFilled; });
        if (m_bStop)
            return;
        const unsigned long ulItem = m_ulClaimed++;
        const unsigned nSlot = static_cast<unsigned>(ulItem % m_nSlots);
        lock.unlock();
        const int bWorked = WorkOn(nSlot, nWorker);
        lock.lock();
        m_faults[nSlot] = bWorked ? 0 : 1;
        m_doneItems[nSlot] = ulItem + 1;
        m_cvDone.notify_one(); // only the calling thread waits for items
    }
}

void CChunkPipeline::StartWorkers()
{
    // A new thread inherits its creator's signal mask: the workers start with every signal
    // blocked (the kernel's call, which leaves none out), so that none sent to the process
    // is handled on them. All but two: the C library unblocks its own two real-time
    // signals (32 and 33) in every thread it starts, before the thread's code runs, and a
    // 32 or 33 that waits would be taken there (32 ends the process, 33 is dropped). So
    // while the caller holds either, no worker starts.
    const uint64_t library = DvkSignalBit(32) | DvkSignalBit(33);
    uint64_t old = 0;
    if (!DvkSetKernelMask(SIG_BLOCK, nullptr, &old) || (old & library) != 0)
        return;
    const uint64_t all = ~uint64_t(0);
    const int bMasked = DvkSetKernelMask(SIG_SETMASK, &all, nullptr);
    try
    {
        m_workers.reserve(m_nThreads);
        for (unsigned n = 0; n < m_nThreads; n++)
            m_workers.emplace_back([this, n] { Serve(n); });
    }
    catch (...)
    {
        // Fewer workers (none: the calling thread does the work).
    }
    if (bMasked)
        DvkSetKernelMask(SIG_SETMASK, &old, nullptr);
}

void CChunkPipeline::StopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvQueued.notify_all();
    // A worker finishes the item it works on; items not begun are dropped.
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
}

CChunkPipeline::RESULT CChunkPipeline::Run(const FILL& fill, const WORK& work, const TAKE& take)
{
    m_pWork = &work;
    m_ulFilled = 0;
    m_ulClaimed = 0;
    m_bStop = false;
    m_doneItems.assign(m_nSlots, 0);
    m_faults.assign(m_nSlots, 0);
    // However the run ends, the workers stop before the caller's slots can go.
    struct CStopper
    {
        CChunkPipeline& m_pipeline;
        ~CStopper() { m_pipeline.StopWorkers(); }
    } stopper{*this};

    unsigned long ulTaken = 0;
    bool bMore = true;
    for (;;)
    {
        while (bMore && m_ulFilled - ulTaken < m_nSlots)
        {
            const FILLED nFilled = fill(static_cast<unsigned>(m_ulFilled % m_nSlots));
            if (nFilled == FILLED_NONE)
            {
                bMore = false;
                break;
            }
            bMore = nFilled == FILLED_MORE;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ulFilled++;
            }
            // The workers start with the second item: a single one needs none.
            if (m_ulFilled == 2 && m_workers.empty() && m_nThreads > 1)
                StartWorkers();
            else
                m_cvQueued.notify_one();
        }
        if (ulTaken == m_ulFilled)
            return RUN_DONE;

        const unsigned nSlot = static_cast<unsigned>(ulTaken % m_nSlots);
        bool bFault = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_workers.empty())
            {
                // No worker (one thread, or none could start): the item is done here.
                m_ulClaimed++;
                lock.unlock();
                const int bWorked = WorkOn(nSlot, 0);
                lock.lock();
                m_faults[nSlot] = bWorked ? 0 : 1;
                m_doneItems[nSlot] = ulTaken + 1;
            }
            else
                m_cvDone.wait(lock, [&] { return m_doneItems[nSlot] == ulTaken + 1; });
            bFault = m_faults[nSlot] != 0;
        }
        if (bFault)
            return RUN_FAULT;
        if (!take(nSlot))
            return RUN_STOPPED;
        ulTaken++;
    }
}
