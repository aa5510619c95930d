// Ordered parallel work in batches: the calling thread fills a batch of
// items, every thread (the calling one included, while it waits) codes the
// items of the batches in hand in any order, and the calling thread commits
// whole batches in the order it filled them. Meant for items that take tens
// of microseconds, such as a block to expand or a piece of text to copy,
// where a handoff between threads per item would cost about as much as the
// item: here an item costs one atomic claim, and a batch one wake-up.
#pragma once

#include <cstddef>
#include <functional>

namespace tome {

// Batches in hand at once: while the oldest is committed, the next ones are
// coded.
constexpr size_t BatchRing = 3;

// What the fill step made of a batch.
struct BatchFill {
    size_t items = 0;   // items to code; 0 is allowed (a batch that only reports)
    bool last = false;  // nothing is filled after this batch
};

// The three steps. fill and commit run on the calling thread only, in batch
// order, so they may use the screen and the files as a serial loop would;
// code runs on any thread and must touch nothing but its item of the batch
// and its worker's own state. batch is the ring position 0..BatchRing - 1:
// a position is filled again only after its batch was committed.
struct BatchSteps {
    std::function<BatchFill(size_t batch)> fill;
    std::function<void(size_t batch, size_t item, unsigned worker)> code;
    std::function<bool(size_t batch)> commit;  // false: stop; the batches after it are dropped
};

// Runs the loop until a batch filled as last, or one whose commit says stop,
// has been committed. Worker numbers are 0..threads - 1. With one thread
// everything runs inline on the calling thread, worker 0. Workers that
// cannot be started are done without, down to the calling thread alone: the
// results are the same, only the time changes. Returns after every worker
// has stopped.
void RunBatchPipeline(unsigned threads, const BatchSteps& steps);

}  // namespace tome
