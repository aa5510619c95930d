// The kept threads. One job at a time: the caller that holds `use` publishes
// it under `lock` as a new job and wakes as many threads as the job has
// items for others. Every thread that sees the job claims items from its
// counter; the caller claims too and returns once every item is done. A
// thread that wakes late finds no item left to claim, and the job it looks
// at lives on in its own shared copy, so nothing it touches has gone with
// the caller: it calls work only for an item it claimed, and the caller
// waits for every claimed item.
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

struct Job {
    const std::function<void(size_t, unsigned)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<uint32_t> done{0};

    // Claims and runs items until none is left.
    void Claim(unsigned worker) {
        for (size_t item; (item = next.fetch_add(1)) < count;) {
            (*work)(item, worker);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done.notify_all();
        }
    }
};

struct KeptThreads {
    std::mutex use;  // held by the caller whose job runs
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::thread> threads;
    bool failed = false;  // a thread could not be started: no more are tried
    std::shared_ptr<Job> job;  // the latest job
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

    void Loop(unsigned worker) {
        uint64_t seen = 0;
        for (;;) {
            std::shared_ptr<Job> mine;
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
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
};

KeptThreads& Kept() {
    static KeptThreads kept;
    return kept;
}

}  // namespace

size_t KeptBlockWorkers() {
    KeptThreads& kept = Kept();
    std::lock_guard<std::mutex> mine(kept.use);
    return kept.threads.size();
}

void RunOnBlockWorkers(size_t count, const std::function<void(size_t item, unsigned worker)>& work) {
    KeptThreads& kept = Kept();
    std::unique_lock<std::mutex> mine(kept.use, std::try_to_lock);
    if (count > 1 && mine.owns_lock()) kept.Grow(count - 1);
    if (count < 2 || !mine.owns_lock() || kept.threads.empty()) {
        for (size_t item = 0; item < count; ++item)
            work(item, 0);
        return;
    }
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->count = count;
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        kept.job = job;
        ++kept.generation;
    }
    const size_t helpers = std::min(kept.threads.size(), count - 1);
    for (size_t k = 0; k < helpers; ++k)
        kept.wake.notify_one();
    job->Claim(0);
    for (uint32_t done; (done = job->done.load(std::memory_order_acquire)) != count;)
        job->done.wait(done, std::memory_order_acquire);
}

}  // namespace tome
