// A sequence of independent pieces of work (the chunks of an image file) done on several
// threads at once and handed back in their order. The calling thread fills each item into a
// slot and takes the finished items back one by one, in the order they were filled; the
// work between runs on worker threads (on the calling thread when there is none). A few
// slots are in flight at a time, so the items never pile up in memory. With one thread
// everything runs on the calling thread, item after item: fill, work, take.
//
// Worker threads block every signal: a signal sent to the process reaches the calling
// thread, as when there are none. While the caller holds signal 32 or 33 (the C library's
// own, which it unblocks in every new thread), everything runs on the calling thread. An
// exception thrown by the work is caught on its thread and ends the run as a fault; one
// thrown by fill or take passes to the caller, after every worker has stopped.
#ifndef DVK_CHUNKPIPELINE_H
#define DVK_CHUNKPIPELINE_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The most threads the chunk work uses.
#define CHUNK_MAX_THREADS 8

// Threads for the chunk work: the processors this process may run on, at most
// CHUNK_MAX_THREADS, at least 1.
unsigned DvkChunkThreads();

class CChunkPipeline
{
public:
    // What fill put into its slot.
    enum FILLED
    {
        FILLED_NONE, // nothing: the sequence ended before
        FILLED_MORE, // an item, and more may follow
        FILLED_LAST  // an item, the last one
    };
    // How Run ended.
    enum RESULT
    {
        RUN_DONE,    // every item was filled, worked and taken
        RUN_STOPPED, // take returned 0
        RUN_FAULT    // the work of an item threw; that item was not taken
    };

    typedef std::function<FILLED(unsigned nSlot)> FILL;
    typedef std::function<void(unsigned nSlot, unsigned nWorker)> WORK;
    typedef std::function<int(unsigned nSlot)> TAKE;

    // nThreads threads (0 for DvkChunkThreads()): with one, no worker, the calling thread
    // does the work; with more, as many workers, the calling thread filling and taking. At
    // most nThreads + nSpareSlots items are in flight (0 spare slots: as many as threads).
    // Items take unequal times (an erased sector is quick): the spare ones keep the
    // workers busy while the oldest is still under way.
    explicit CChunkPipeline(unsigned nThreads, unsigned nSpareSlots = 0);
    ~CChunkPipeline();
    CChunkPipeline(const CChunkPipeline&) = delete;
    CChunkPipeline& operator=(const CChunkPipeline&) = delete;

    // The slots the caller keeps, numbered from 0: at most this many items are in flight.
    unsigned GetSlots() const { return m_nSlots; }
    // The threads that may work at once, numbered from 0 (work is told its number): room
    // a thread reuses from item to item belongs to its number.
    unsigned GetThreads() const { return m_nThreads; }

    // Runs the sequence: fill(nSlot) on the calling thread puts the next item into a free
    // slot, work(nSlot, nWorker) does its work on thread nWorker, take(nSlot) on the calling
    // thread gets the items in their order and returns 1 to go on, 0 to stop. A slot is
    // filled again only after it was taken. On return no thread works on any slot. One Run
    // at a time.
    RESULT Run(const FILL& fill, const WORK& work, const TAKE& take);

private:
    void Serve(unsigned nWorker);
    void StartWorkers();
    void StopWorkers();
    // Works on nSlot; 0 when the work threw.
    int WorkOn(unsigned nSlot, unsigned nWorker);

    unsigned m_nThreads;
    unsigned m_nSlots;
    const WORK* m_pWork;
    std::mutex m_mutex;
    std::condition_variable m_cvQueued;     // an item to work on, or the end
    std::condition_variable m_cvDone;       // an item done
    unsigned long m_ulFilled;               // items filled so far
    unsigned long m_ulClaimed;              // items whose work has begun
    std::vector<unsigned long> m_doneItems; // per slot: 1 + the number of the item done there
    std::vector<char> m_faults;             // per slot: its work threw
    bool m_bStop;
    std::vector<std::thread> m_workers;
};

#endif
