// The readers' share of the pool of kept threads, lent to one caller at a time,
// so that a reader can expand a few blocks side by side without starting
// threads for them: starting and joining a thread costs about as much as
// expanding a block.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tome {

// Runs work(item, worker) for every item in 0..count - 1, on the calling
// thread (worker 0) and the kept threads (workers 1 and up, started as
// calls first have work for them: up to count - 1 of them), and returns when
// every item is done.
// work must be safe to run for different items at once. While another
// caller has the threads, or when none can be started, every item runs on
// the calling thread.
void RunOnBlockWorkers(size_t count, const std::function<void(size_t item, unsigned worker)>& work);

// The same work left to the kept threads alone while the caller goes on:
// the threads are the job's until FinishBlockWorkersJob, which claims the
// items no thread has begun, runs them on the calling thread and returns
// once every item is done. Returns null, having run nothing, when another
// caller has the threads or none can be started; the caller then does the
// work itself when it needs it. Whatever work touches must stay as it is
// until the job is finished; a job must be finished exactly once.
struct BlockWorkersJob;
std::shared_ptr<BlockWorkersJob> StartOnBlockWorkers(size_t count,
                                                     std::function<void(size_t item, unsigned worker)> work);
void FinishBlockWorkersJob(const std::shared_ptr<BlockWorkersJob>& job);

// A job to follow running (a job of StartOnBlockWorkers or of this, not yet
// finished) on the same threads: the helpers that run out of running's items
// go on with its items at once, without going back to the pool, and the
// pool lends more where fewer are left than the job can use. The threads
// pass to the new job: running is then finished with
// FinishChainedBlockWorkersJob, which waits for its items and keeps the
// threads, and the new one as any job (FinishBlockWorkersJob or chained on
// in turn). A helper that moved on keeps its worker number, so two threads
// of a chained job may have the same one. Throws bad_alloc, having changed
// nothing, when the job cannot be made.
std::shared_ptr<BlockWorkersJob> ChainBlockWorkersJob(const std::shared_ptr<BlockWorkersJob>& running,
                                                      size_t count,
                                                      std::function<void(size_t item, unsigned worker)> work);
void FinishChainedBlockWorkersJob(const std::shared_ptr<BlockWorkersJob>& job);

// The kept threads started so far: waking one costs tens of microseconds,
// starting one about as much as expanding a block.
size_t KeptBlockWorkers();

}  // namespace tome
