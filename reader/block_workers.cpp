// The kept threads. One job at a time: the caller that takes `busy`
// publishes it under `lock` as a new job and wakes as many threads as the
// job has items for others. Every thread that sees the job claims items from
// its counter; the caller claims too (at once, or when it finishes a job
// it left to the threads) and returns once every item is done. A thread
// that wakes late finds no item left to claim, and the job it looks at lives
// on in its own shared copy, so nothing it touches has gone with the
// caller: it calls work only for an item it claimed, and the caller waits
// for every claimed item. `busy` is a flag rather than a mutex, since a job
// left to the threads may be finished on another thread than the one that
// started it.
#include "reader/block_workers.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tome {

namespace {

// More threads than blocks a reader asks for at once would only wait.
constexpr unsigned MaxKeptThreads = 15;

// The kept threads live as long as the process, and each holds the address
// space of a whole stack (8 MB as a rule). Under a limit on the address
// space (ulimit -v) they take at most a quarter of it, so that the work of
// the process, which then goes on with fewer threads, has room for its
// buffers.
size_t StacksThatFit() {
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return MaxKeptThreads;
    pthread_attr_t attributes;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
    stack = std::max<size_t>(stack, 1 << 20);
    return static_cast<size_t>(space.rlim_cur / 4 / stack);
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

struct KeptThreads {
    std::atomic<bool> busy{false};  // a caller's job has the threads
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::thread> threads;      // changed only by the caller that has busy
    std::atomic<size_t> started{0};        // threads.size(), for anyone to read
    bool failed = false;                   // a thread could not be started: no more are tried
    std::shared_ptr<BlockWorkersJob> job;  // the latest job
    uint64_t generation = 0;
    bool quit = false;

    ~KeptThreads() {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    bool TakeThreads() {
        bool expected = false;
        return busy.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    void GiveBack() { busy.store(false, std::memory_order_release); }

    void Loop(unsigned worker) {
        uint64_t seen = 0;
        for (;;) {
            std::shared_ptr<BlockWorkersJob> mine;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [&] { return quit || generation != seen; });
                if (quit) return;
                seen = generation;
                mine = job;
            }
            mine->Claim(worker);
        }
    }

    // Starts threads until helpers are kept (within the machine's threads
    // and MaxKeptThreads): a process that reads a few blocks at a time starts
    // a few threads, not one per core.
    //
    // The threads block every signal (a new thread takes its creator's
    // mask): they live as long as the process, and a signal meant for the
    // program, such as a terminal's resize, must reach a thread that waits
    // for it, not one of these.
    void Grow(size_t helpers) {
        const size_t most = std::min(MaxKeptThreads, std::max(1u, std::thread::hardware_concurrency())) - 1;
        helpers = std::min({helpers, most, StacksThatFit()});
        if (failed || threads.size() >= helpers) return;
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            while (threads.size() < helpers)
                threads.emplace_back(&KeptThreads::Loop, this, static_cast<unsigned>(threads.size() + 1));
        } catch (const std::system_error&) {
            failed = true;  // no more threads: those there are and the calling thread do the rest
        } catch (const std::bad_alloc&) {
            failed = true;  // no memory for one more: the same
        }
        started.store(threads.size(), std::memory_order_relaxed);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    // Publishes job and wakes helpers threads for it.
    void Publish(const std::shared_ptr<BlockWorkersJob>& next, size_t helpers) {
        {
            std::lock_guard<std::mutex> hold(lock);
            job = next;
            ++generation;
        }
        helpers = std::min(threads.size(), helpers);
        for (size_t k = 0; k < helpers; ++k)
            wake.notify_one();
    }
};

KeptThreads& Kept() {
    static KeptThreads kept;
    return kept;
}

}  // namespace

size_t KeptBlockWorkers() {
    return Kept().started.load(std::memory_order_relaxed);
}

void RunOnBlockWorkers(size_t count, const std::function<void(size_t item, unsigned worker)>& work) {
    KeptThreads& kept = Kept();
    const bool mine = count > 1 && kept.TakeThreads();
    if (mine) kept.Grow(count - 1);
    if (!mine || kept.threads.empty()) {
        if (mine) kept.GiveBack();
        for (size_t item = 0; item < count; ++item)
            work(item, 0);
        return;
    }
    auto job = std::make_shared<BlockWorkersJob>();
    job->work = work;
    job->count = count;
    kept.Publish(job, count - 1);
    job->Claim(0);
    job->WaitForAll();
    kept.GiveBack();
}

std::shared_ptr<BlockWorkersJob> StartOnBlockWorkers(size_t count,
                                                     std::function<void(size_t item, unsigned worker)> work) {
    KeptThreads& kept = Kept();
    if (count == 0 || !kept.TakeThreads()) return nullptr;
    kept.Grow(count);
    if (kept.threads.empty()) {
        kept.GiveBack();
        return nullptr;
    }
    auto job = std::make_shared<BlockWorkersJob>();
    job->work = std::move(work);
    job->count = count;
    kept.Publish(job, count);
    return job;
}

// The calling thread is worker 0 of the job: the kept threads are 1 and up.
void FinishBlockWorkersJob(const std::shared_ptr<BlockWorkersJob>& job) {
    job->Claim(0);
    job->WaitForAll();
    Kept().GiveBack();
}

}  // namespace tome
