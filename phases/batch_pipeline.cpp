// The batch pipeline: a ring of batches whose items are claimed with one
// atomic counter each, workers that sleep on a publication counter, and the
// calling thread that fills and commits in order.
#include "phases/batch_pipeline.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include <tome/thread_pool.h>

namespace tome {

namespace {

// One batch of the ring. claim packs the item count (high 32 bits) and the
// next item to hand out (low 32 bits) into one word, so that a claim reads
// both at one instant: a thread that still looks at a batch after the ring
// position was filled anew either finds it used up or claims an item of the
// new batch, never an item counted against the wrong one. The calling
// thread refills a position only after every item of its batch was coded.
struct Batch {
    std::atomic<uint64_t> claim{0};
    std::atomic<uint32_t> done{0};  // items coded
    uint32_t items = 0;             // the calling thread's copy of the count
    bool last = false;
};

struct PipelineShared {
    std::array<Batch, BatchRing> ring;
    std::atomic<uint64_t> oldest{0};     // number of the oldest batch not yet committed
    std::atomic<uint32_t> published{0};  // changes at every fill and at the end; idle workers sleep on it
    std::atomic<bool> quit{false};
    // The first exception a code step threw, on any thread. No exception
    // leaves a worker: the item counts as done, nothing is committed once
    // this is set, and the calling thread throws it again after the workers
    // have stopped.
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
};

// Codes one item of a batch in hand, the oldest batch first. False when no
// item is left to claim.
bool CodeOne(PipelineShared& shared, const BatchSteps& steps, unsigned worker) {
    const uint64_t first = shared.oldest.load(std::memory_order_acquire);
    for (uint64_t number = first; number < first + BatchRing; ++number) {
        const size_t position = number % BatchRing;
        Batch& batch = shared.ring[position];
        const uint64_t seen = batch.claim.load(std::memory_order_relaxed);
        if ((seen & 0xFFFFFFFFu) >= (seen >> 32)) continue;  // used up: no pointless claim
        const uint64_t word = batch.claim.fetch_add(1, std::memory_order_acq_rel);
        const uint32_t item = static_cast<uint32_t>(word), items = static_cast<uint32_t>(word >> 32);
        if (item >= items) continue;
        try {
            steps.code(position, item, worker);
        } catch (...) {
            std::lock_guard<std::mutex> hold(shared.errorLock);
            if (!shared.error) shared.error = std::current_exception();
            shared.failed.store(true, std::memory_order_release);
        }
        if (batch.done.fetch_add(1, std::memory_order_acq_rel) + 1 == items) batch.done.notify_all();
        return true;
    }
    return false;
}

// Stops the workers and gives their threads back to the pool, at the
// latest when the calling thread leaves the loop by an exception of its own
// steps. A worker that had not begun when the run ends never does.
struct StopWorkers {
    PipelineShared& shared;
    BorrowedThreads& workers;
    void Stop() {
        shared.quit.store(true, std::memory_order_release);
        shared.published.fetch_add(1, std::memory_order_release);
        shared.published.notify_all();
        workers.Dismiss();
    }
    ~StopWorkers() { Stop(); }
};

void WorkerLoop(PipelineShared& shared, const BatchSteps& steps, unsigned worker) {
    for (;;) {
        // Read before looking for work: a fill after this read changes the
        // counter, so the wait below cannot sleep through it.
        const uint32_t seen = shared.published.load(std::memory_order_acquire);
        if (shared.quit.load(std::memory_order_acquire)) return;
        while (!shared.quit.load(std::memory_order_relaxed) && CodeOne(shared, steps, worker)) {
        }
        shared.published.wait(seen, std::memory_order_acquire);
    }
}

}  // namespace

void RunBatchPipeline(unsigned threads, const BatchSteps& steps) {
    if (threads <= 1) {
        for (;;) {
            const BatchFill fill = steps.fill(0);
            for (size_t item = 0; item < fill.items; ++item)
                steps.code(0, item, 0);
            if (!steps.commit(0) || fill.last) return;
        }
    }

    PipelineShared shared;
    // The workers are threads of the pool, as many as it can lend.
    const unsigned callerWorker = threads - 1;
    BorrowedThreads workers;
    workers.Borrow(callerWorker, [&shared, &steps](unsigned w) { WorkerLoop(shared, steps, w); });

    StopWorkers stop{shared, workers};
    // Invariant: committed <= filled <= committed + BatchRing; batch n lives
    // at ring position n mod BatchRing.
    uint64_t filled = 0, committed = 0;
    bool reading = true;
    for (;;) {
        while (reading && filled - committed < BatchRing) {
            Batch& batch = shared.ring[filled % BatchRing];
            const BatchFill fill = steps.fill(filled % BatchRing);
            batch.items = static_cast<uint32_t>(fill.items);
            batch.last = fill.last;
            batch.done.store(0, std::memory_order_relaxed);
            batch.claim.store(static_cast<uint64_t>(batch.items) << 32, std::memory_order_release);
            shared.published.fetch_add(1, std::memory_order_release);
            shared.published.notify_all();
            ++filled;
            if (fill.last) reading = false;
        }
        if (committed == filled) break;
        Batch& batch = shared.ring[committed % BatchRing];
        for (;;) {
            const uint32_t done = batch.done.load(std::memory_order_acquire);
            if (done == batch.items) break;
            if (!CodeOne(shared, steps, callerWorker)) batch.done.wait(done, std::memory_order_acquire);
        }
        ++committed;
        shared.oldest.store(committed, std::memory_order_release);
        if (shared.failed.load(std::memory_order_acquire)) break;
        if (!steps.commit((committed - 1) % BatchRing) || batch.last) break;
    }

    stop.Stop();
    if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace tome
