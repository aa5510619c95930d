// The readers' share of the pool. One job at a time: the caller that takes
// `busy` borrows threads of the pool for it, each of which claims items from
// the job's counter; the caller claims too (at once, or when it finishes a
// job it left to the threads) and returns once every item is done. A thread
// that begins late finds no item left to claim, and the job it looks at
// lives on in its own shared copy, so nothing it touches has gone with the
// caller: it calls work only for an item it claimed, and the caller waits
// for every claimed item, not for the threads. `busy` is a flag rather than
// a mutex, since a job left to the threads may be finished on another
// thread than the one that started it.
#include "reader/block_workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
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
};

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
                              [job](unsigned helper) { job->Claim(helper + 1); });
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

}  // namespace tome
