// Ordered parallel coding of blocks: the calling thread reads blocks into a
// fixed ring of slots and queues them in order, worker threads (and the
// calling thread while it waits) code them, each with a codec record of its
// own, and the calling thread takes the results back in block order. Used by
// both programs' block loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

namespace tome {

// What the fill step made of a slot.
enum class SlotFill {
    Code,      // a block to code, then to commit; reading goes on
    CodeLast,  // the last block: code it and commit it; nothing more is read
    Last,      // nothing to code (end of input, or a failure to report): commit it; nothing more is read
};

// The three steps of a block loop. fill and commit run on the calling thread
// only, in block order, so they may use the runtime file layer and the screen
// as a serial loop would; code runs on a worker and must touch nothing but
// its slot and its worker's own state.
struct BlockSteps {
    std::function<SlotFill(size_t slot)> fill;
    std::function<void(size_t slot, unsigned worker)> code;
    std::function<bool(size_t slot)> commit;  // false: stop here, the blocks after it are dropped
};

// Runs the loop until the slot of a CodeLast or Last fill has been committed
// or a commit says stop.
// Slot numbers are 0..SlotCount(threads) - 1, worker numbers 0..threads - 1.
// A slot is filled again only after its commit, so at most SlotCount(threads)
// blocks are in flight whatever the input's size. With one thread everything
// runs inline on the calling thread, slot 0 and worker 0 only: the plain
// serial loop. Returns after every worker has stopped.
void RunBlockPipeline(unsigned threads, const BlockSteps& steps);

// Slots in flight for a thread count: enough to keep every worker busy
// while the calling thread reads ahead and writes behind.
size_t SlotCount(unsigned threads);

// Threads worth starting for a file of blocks blocks, at most wanted: a
// thread pays only when it gets blocksPerThread blocks or more to code, so a
// small file is coded on the calling thread alone and a larger one on one
// thread per blocksPerThread blocks. The bytes are the same at every count;
// only the time changes.
unsigned ThreadsForBlocks(unsigned wanted, uint64_t blocks, uint64_t blocksPerThread);

// A thread count of AutoThreads asks the phases for as many threads as the
// file's size pays for (ThreadsForBlocks), up to every hardware thread; any
// other count is used as it is, up to one per block.
constexpr unsigned AutoThreads = 0;
unsigned HardwareThreads();
unsigned CodingThreadsFor(unsigned requested, uint64_t blocks, uint64_t blocksPerThread);

// Blocks a coding thread must have to pay for its start and its hand-offs
// (measured with the programs on texts of 30 KB to 1 MB: below these, one
// thread fewer was faster). Encoding a block costs about four times what
// expanding it does.
constexpr uint64_t EncodeBlocksPerThread = 6;
constexpr uint64_t DecodeBlocksPerThread = 32;

// Calls allocate(threads), which takes the memory of a pipeline of that many
// threads; each time it throws std::bad_alloc, calls it again with half as
// many, down to one thread, whose bad_alloc goes to the caller (the programs
// end with exit code 203 then). allocate must give back what a failed call
// got. Returns the thread count whose memory was had.
template <typename Allocate>
unsigned AllocateForThreads(unsigned threads, const Allocate& allocate) {
    for (;;) {
        try {
            allocate(threads);
            return threads;
        } catch (const std::bad_alloc&) {
            if (threads <= 1) throw;
            threads /= 2;
        }
    }
}

}  // namespace tome
