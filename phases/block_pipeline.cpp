// The block pipeline: a ring of slots, a queue of slots to code, worker
// threads, and the calling thread that fills and commits in block order.
#include "phases/block_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <tome/thread_pool.h>

namespace tome {

namespace {

// Blocks go to the workers in runs of consecutive blocks: one handoff (a
// lock, a wake-up) per run instead of per block, since a handoff costs about
// as much as decoding a small block.
constexpr size_t RunLength = 4;

// A run of blocks waiting for a worker: its first block number and count.
struct BlockRun {
    size_t first;
    size_t count;
};

constexpr size_t NoSlot = static_cast<size_t>(-1);

// What the workers and the calling thread share. The queue, idle and
// awaited are guarded by lock; a slot's done flag is set by whoever coded
// it, before that one takes the lock to wake the calling thread, so the
// calling thread, which looks at the flag again under the lock before it
// sleeps, never misses it.
struct PipelineShared {
    explicit PipelineShared(size_t slots) : done(slots) {}
    std::mutex lock;
    std::condition_variable work;         // a run was queued, or the run ends
    std::condition_variable coded;        // the slot the calling thread waits for was coded
    std::deque<BlockRun> queue;           // runs waiting for a worker, in block order
    std::vector<std::atomic<bool>> done;  // per slot: coded and not yet committed
    unsigned idle = 0;                    // workers waiting for work
    size_t awaited = NoSlot;              // the slot the calling thread waits for
    bool quit = false;
    // The first exception a code step threw, on any thread. No exception
    // leaves a worker: it is kept here, nothing is committed once it is set,
    // and the calling thread throws it again once every worker has stopped.
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // written once, under lock
};

void CodeGuarded(PipelineShared& shared, const BlockSteps& steps, size_t slot, unsigned worker) {
    try {
        steps.code(slot, worker);
    } catch (...) {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!shared.error) shared.error = std::current_exception();
        shared.failed.store(true, std::memory_order_release);
    }
}

// Stops the workers and gives their threads back to the pool, at the
// latest when the calling thread leaves the loop by an exception of its own
// steps. A worker that had not begun when the run ends never does.
struct StopWorkers {
    PipelineShared& shared;
    BorrowedThreads& workers;
    void Stop() {
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            shared.quit = true;
        }
        shared.work.notify_all();
        workers.Dismiss();
    }
    ~StopWorkers() { Stop(); }
};

// Codes a run and marks its slots done, waking the calling thread if it
// waits for one of them.
void CodeRun(PipelineShared& shared, const BlockSteps& steps, const BlockRun& run, size_t slots,
             unsigned worker) {
    for (size_t n = run.first; n < run.first + run.count; ++n) {
        CodeGuarded(shared, steps, n % slots, worker);
        shared.done[n % slots].store(true, std::memory_order_release);
    }
    std::lock_guard<std::mutex> hold(shared.lock);
    for (size_t n = run.first; n < run.first + run.count; ++n) {
        if (shared.awaited == n % slots) shared.coded.notify_one();
    }
}

void WorkerLoop(PipelineShared& shared, const BlockSteps& steps, size_t slots, unsigned worker) {
    for (;;) {
        BlockRun run;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            ++shared.idle;
            shared.work.wait(hold, [&] { return shared.quit || !shared.queue.empty(); });
            --shared.idle;
            if (shared.quit) return;  // queued blocks are no longer wanted
            run = shared.queue.front();
            shared.queue.pop_front();
        }
        CodeRun(shared, steps, run, slots, worker);
    }
}

}  // namespace

unsigned ThreadsForBlocks(unsigned wanted, uint64_t blocks, uint64_t blocksPerThread) {
    const uint64_t worth = blocksPerThread == 0 ? blocks : blocks / blocksPerThread;
    return static_cast<unsigned>(std::clamp<uint64_t>(worth, 1, std::max(wanted, 1u)));
}

unsigned HardwareThreads() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

unsigned CodingThreadsFor(unsigned requested, uint64_t blocks, uint64_t blocksPerThread) {
    if (requested == AutoThreads) return ThreadsForBlocks(HardwareThreads(), blocks, blocksPerThread);
    return static_cast<unsigned>(std::clamp<uint64_t>(blocks, 1, requested));
}

size_t SlotCount(unsigned threads) {
    return threads <= 1 ? 1 : 2 * RunLength * static_cast<size_t>(threads);
}

// Blocks are numbered in reading order; block n lives in slot n mod the slot
// count. Invariants of the calling thread's loop: blocks committed <= blocks
// filled <= committed + slots, so a slot is never filled while its earlier
// block still waits; a block is committed only once its done flag is set
// (or at once when it needed no coding).
void RunBlockPipeline(unsigned threads, const BlockSteps& steps) {
    if (threads <= 1) {
        for (;;) {
            const SlotFill fill = steps.fill(0);
            if (fill != SlotFill::Last) steps.code(0, 0);
            if (!steps.commit(0) || fill != SlotFill::Code) return;
        }
    }

    const size_t slots = SlotCount(threads);
    PipelineShared shared(slots);
    std::vector<SlotFill> fills(slots, SlotFill::Last);
    // The calling thread is worker threads - 1: while it waits for a block
    // to commit it codes queued blocks itself.
    //
    // The workers are threads of the pool. Those the pool cannot lend (no
    // threads left to the process, no room for a stack) are done without:
    // the workers lent and the calling thread code every block, down to the
    // calling thread alone, which then codes each block while it waits to
    // commit it. The output is the same; only the time changes.
    const unsigned callerWorker = threads - 1;
    BorrowedThreads workers;
    workers.Borrow(callerWorker,
                   [&shared, &steps, slots](unsigned w) { WorkerLoop(shared, steps, slots, w); });

    StopWorkers stop{shared, workers};
    size_t filled = 0;
    size_t committed = 0;
    bool reading = true;
    BlockRun pending{0, 0};  // filled blocks not yet queued
    auto queuePending = [&] {
        if (pending.count == 0) return;
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.queue.push_back(pending);
        if (shared.idle > 0) shared.work.notify_one();
        pending = BlockRun{filled, 0};
    };
    for (;;) {
        while (reading && filled - committed < slots) {
            const size_t slot = filled % slots;
            fills[slot] = steps.fill(slot);
            if (fills[slot] != SlotFill::Code) reading = false;
            if (fills[slot] == SlotFill::Last) {
                queuePending();
                shared.done[slot].store(true, std::memory_order_release);
                ++filled;
                pending.first = filled;
                break;
            }
            if (pending.count == 0) pending.first = filled;
            ++pending.count;
            ++filled;
            if (pending.count == RunLength || !reading) queuePending();
        }
        queuePending();  // nothing waits in the calling thread's hands while it commits
        if (committed == filled) break;
        const size_t slot = committed % slots;
        while (!shared.done[slot].load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> hold(shared.lock);
            if (!shared.queue.empty()) {
                const BlockRun run = shared.queue.front();
                shared.queue.pop_front();
                hold.unlock();
                CodeRun(shared, steps, run, slots, callerWorker);
                continue;
            }
            shared.awaited = slot;
            shared.coded.wait(hold, [&] { return shared.done[slot].load(std::memory_order_acquire); });
            shared.awaited = NoSlot;
        }
        shared.done[slot].store(false, std::memory_order_relaxed);
        ++committed;
        if (shared.failed.load(std::memory_order_acquire)) break;
        if (!steps.commit(slot) || fills[slot] != SlotFill::Code) break;
    }

    stop.Stop();
    if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace tome
