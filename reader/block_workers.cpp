// The readers' share of the pool. One job at a time: the caller that takes
// `busy` borrows threads of the pool for it, each of which claims items from
// the job's counter; the caller claims too (at once, or when it finishes a
// job it left to the threads) and returns once every item is done. A thread
// that begins late finds no item left to claim, and the job it looks at
// lives on in its own shared copy, so nothing it touches has gone with the
// caller: it calls work only for an item it claimed, and the caller waits
// for every claimed item, not for the threads. `busy` is a flag rather than
// a mutex, since a job left to the threads may be finished on another
// thread than the one that started it. A job chained onto a running one
// inherits its threads: they go on with it without a trip through the pool.
#include "reader/block_workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <tome/thread_pool.h>

namespace tome {

namespace {

// More threads than blocks a reader asks for at once would only wait.
constexpr unsigned MaxKeptThreads = 15;

// The helpers a reader's job may have besides its caller.
size_t MostHelpers() {
    return std::min(MaxKeptThreads, std::max(1u, std::thread::hardware_concurrency())) - 1;
}

}  // namespace

struct BlockWorkersJob {
    std::function<void(size_t, unsigned)> work;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<uint32_t> done{0};

    // The job that follows this one on the same threads (ChainBlockWorkersJob):
    // a helper that finds no item left here goes on with it rather than back
    // to the pool, so that a stream of jobs costs no wake-up and no wait for
    // the slowest item of the job before. inside counts the helpers that
    // will still look for a follower; both are guarded by chainLock, so a
    // helper either sees the follower or has been counted out before it was
    // set.
    std::mutex chainLock;
    std::shared_ptr<BlockWorkersJob> follower;
    size_t inside = 0;

    // Claims and runs items until none is left.
    void Claim(unsigned worker) {
        for (size_t item; (item = next.fetch_add(1)) < count;) {
            work(item, worker);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done.notify_all();
        }
    }
    void WaitForAll() {
        for (uint32_t seen; (seen = done.load(std::memory_order_acquire)) != count;)
            done.wait(seen, std::memory_order_acquire);
    }
    void Enter() {
        std::lock_guard<std::mutex> hold(chainLock);
        ++inside;
    }
    // The follower a helper that is done here goes on with, or null; the
    // helper is counted in the follower before it is counted out here.
    std::shared_ptr<BlockWorkersJob> Leave() {
        std::lock_guard<std::mutex> hold(chainLock);
        std::shared_ptr<BlockWorkersJob> then = follower;
        if (then) then->Enter();
        // The last helper out lets go of the follower: a job kept by the
        // part of a helper that moved on does not keep the chain after it.
        if (--inside == 0) follower.reset();
        return then;
    }
};

namespace {

// A helper's part: the job's items, then those of every job chained after
// it while the helper is still there to see it.
void HelpWith(std::shared_ptr<BlockWorkersJob> job, unsigned worker) {
    job->Enter();
    while (job) {
        job->Claim(worker);
        job = job->Leave();
    }
}

}  // namespace

namespace {

struct ReaderThreads {
    std::atomic<bool> busy{false};  // a caller's job has the readers' share
    BorrowedThreads helpers;        // changed only by the caller that has busy

    bool TakeThreads() {
        bool expected = false;
        return busy.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    void GiveBack() {
        helpers.Withdraw();  // a helper not yet begun has nothing left to claim
        busy.store(false, std::memory_order_release);
    }

    // Borrows up to wanted helpers (within MostHelpers) for job; the helpers
    // are workers 1 and up, the caller worker 0.
    size_t Lend(const std::shared_ptr<BlockWorkersJob>& job, size_t wanted) {
        return helpers.Borrow(std::min(wanted, MostHelpers()),
                              [job](unsigned helper) { HelpWith(job, helper + 1); });
    }
};

ReaderThreads& Readers() {
    static ReaderThreads readers;
    return readers;
}

std::shared_ptr<BlockWorkersJob> MakeJob(size_t count, std::function<void(size_t, unsigned)> work) {
    auto job = std::make_shared<BlockWorkersJob>();
    job->work = std::move(work);
    job->count = count;
    return job;
}

}  // namespace

size_t KeptBlockWorkers() {
    return std::min(PoolThreadCount(), MostHelpers());
}

void RunOnBlockWorkers(size_t count, const std::function<void(size_t item, unsigned worker)>& work) {
    ReaderThreads& readers = Readers();
    std::shared_ptr<BlockWorkersJob> job;
    if (count > 1 && readers.TakeThreads()) {
        try {
            job = MakeJob(count, work);
        } catch (const std::bad_alloc&) {
        }
        if (!job || readers.Lend(job, count - 1) == 0) {
            readers.GiveBack();
            job.reset();
        }
    }
    if (!job) {
        for (size_t item = 0; item < count; ++item)
            work(item, 0);
        return;
    }
    job->Claim(0);
    job->WaitForAll();
    readers.GiveBack();
}

std::shared_ptr<BlockWorkersJob> StartOnBlockWorkers(size_t count,
                                                     std::function<void(size_t item, unsigned worker)> work) {
    ReaderThreads& readers = Readers();
    if (count == 0 || !readers.TakeThreads()) return nullptr;
    struct GiveBackUnlessLent {
        ReaderThreads& readers;
        bool lent = false;
        ~GiveBackUnlessLent() {
            if (!lent) readers.GiveBack();
        }
    } guard{readers};
    std::shared_ptr<BlockWorkersJob> job = MakeJob(count, std::move(work));  // bad_alloc: the caller's
    guard.lent = readers.Lend(job, count) > 0;
    return guard.lent ? job : nullptr;
}

// The calling thread is worker 0 of the job: the helpers are 1 and up.
void FinishBlockWorkersJob(const std::shared_ptr<BlockWorkersJob>& job) {
    job->Claim(0);
    job->WaitForAll();
    Readers().GiveBack();
}

// The helpers still on the running job go on with the follower; the pool
// lends as many more as the follower can use besides them. The running
// job's borrow is withdrawn first (one borrow at a time): its helpers that
// have begun run on into the follower, each holding the first job of its
// part, through which the chain stays alive for it.
std::shared_ptr<BlockWorkersJob> ChainBlockWorkersJob(
    const std::shared_ptr<BlockWorkersJob>& running, size_t count,
    std::function<void(size_t item, unsigned worker)> work) {
    if (count == 0) return nullptr;
    std::shared_ptr<BlockWorkersJob> job = MakeJob(count, std::move(work));  // bad_alloc: the caller's
    size_t staying = 0;
    {
        std::lock_guard<std::mutex> hold(running->chainLock);
        running->follower = job;
        staying = running->inside;
    }
    ReaderThreads& readers = Readers();
    readers.helpers.Withdraw();
    const size_t wanted = std::min(count, MostHelpers());
    if (wanted > staying) readers.Lend(job, wanted - staying);
    return job;
}

void FinishChainedBlockWorkersJob(const std::shared_ptr<BlockWorkersJob>& job) {
    job->Claim(0);
    job->WaitForAll();
}

}  // namespace tome
