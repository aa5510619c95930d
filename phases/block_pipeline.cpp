// The block pipeline: a ring of slots, a queue of slots to code, worker
// threads, and the calling thread that fills and commits in block order.
#include "phases/block_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tome {

namespace {

// What the workers and the calling thread share; guarded by lock.
struct PipelineShared {
    std::mutex lock;
    std::condition_variable work;   // a slot was queued, or the run ends
    std::condition_variable coded;  // a slot was coded
    std::deque<size_t> queue;       // slots waiting for a worker, in block order
    std::vector<char> done;         // per slot: coded and not yet committed
    bool quit = false;
};

void WorkerLoop(PipelineShared& shared, const BlockSteps& steps, unsigned worker) {
    for (;;) {
        size_t slot;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.work.wait(hold, [&] { return shared.quit || !shared.queue.empty(); });
            if (shared.quit) return;  // queued blocks are no longer wanted
            slot = shared.queue.front();
            shared.queue.pop_front();
        }
        steps.code(slot, worker);
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            shared.done[slot] = 1;
        }
        shared.coded.notify_one();
    }
}

}  // namespace

size_t SlotCount(unsigned threads) {
    return threads <= 1 ? 1 : 2 * static_cast<size_t>(threads);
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
    PipelineShared shared;
    shared.done.assign(slots, 0);
    std::vector<SlotFill> fills(slots, SlotFill::Last);
    // The calling thread is worker threads - 1: while it waits for a block
    // to commit it codes queued blocks itself.
    //
    // A worker that cannot be started (no threads left to the process, no
    // room for a stack) is done without: the workers started so far and the
    // calling thread code every block, down to the calling thread alone,
    // which then codes each block while it waits to commit it. The output
    // is the same; only the time changes.
    const unsigned callerWorker = threads - 1;
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads - 1);
        for (unsigned w = 0; w < callerWorker; ++w)
            workers.emplace_back(WorkerLoop, std::ref(shared), std::cref(steps), w);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }

    size_t filled = 0;
    size_t committed = 0;
    bool reading = true;
    for (;;) {
        while (reading && filled - committed < slots) {
            const size_t slot = filled % slots;
            fills[slot] = steps.fill(slot);
            ++filled;
            std::lock_guard<std::mutex> hold(shared.lock);
            if (fills[slot] != SlotFill::Code) reading = false;
            if (fills[slot] == SlotFill::Last) {
                shared.done[slot] = 1;
            } else {
                shared.queue.push_back(slot);
                shared.work.notify_one();
            }
        }
        if (committed == filled) break;
        const size_t slot = committed % slots;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            while (shared.done[slot] == 0) {
                if (shared.queue.empty()) {
                    shared.coded.wait(hold);
                    continue;
                }
                const size_t job = shared.queue.front();
                shared.queue.pop_front();
                hold.unlock();
                steps.code(job, callerWorker);
                hold.lock();
                shared.done[job] = 1;
            }
            shared.done[slot] = 0;
        }
        ++committed;
        if (!steps.commit(slot) || fills[slot] != SlotFill::Code) break;
    }

    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.quit = true;
    }
    shared.work.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

}  // namespace tome
