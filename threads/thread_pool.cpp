// The pool: threads started on demand and kept for the life of the process.
// Each kept thread has a record of its own, and an idle one waits on that
// record alone. A borrow takes idle records off the pool's stack under the
// lock, writes the job and the part into each, and wakes each thread by its
// own record after the lock is let go; the threads it still lacks it starts
// outside the lock, each with its part already written in. So a part begins
// without the pool's lock: a job's threads do not start one after another
// through it, which on a loaded machine costs a wait for the processor at
// every handoff. A thread takes the lock only to put itself back on the
// stack, once its part has ended. The pool is never destroyed: its threads
// may still wait in it while the process ends.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include <tome/thread_pool.h>

namespace tome {

// A job: its body and how far its parts have gone. state counts the parts
// begun (the low bits) and holds Withdrawn once the job takes back the parts
// not yet begun: a thread begins its part only by counting it in state
// before Withdrawn is set, so the count Withdraw sees is all the job has.
struct PoolJob {
    static constexpr uint32_t Withdrawn = 1u << 31;
    std::function<void(unsigned helper)> body;
    std::atomic<uint32_t> state{0};
    std::atomic<uint32_t> ended{0};

    bool Begin() {
        uint32_t seen = state.load(std::memory_order_acquire);
        while (!(seen & Withdrawn)) {
            if (state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }
    uint32_t Withdraw() { return state.fetch_or(Withdrawn, std::memory_order_acq_rel) & ~Withdrawn; }
    void WaitForEnded(uint32_t parts) {
        for (uint32_t seen; (seen = ended.load(std::memory_order_acquire)) < parts;)
            ended.wait(seen, std::memory_order_acquire);
    }
};

namespace {

// More threads than any job asks for (the coding threads a program may be
// given) would only wait.
constexpr size_t MaxPoolThreads = 256;

// Each kept thread holds the address space of a whole stack (8 MB as a
// rule) for the life of the process. Under a limit on the address space
// (ulimit -v) the pool takes at most a quarter of it, so that the work of
// the process, which then goes on with fewer threads, has room for its
// buffers.
size_t StacksThatFit() {
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return MaxPoolThreads;
    pthread_attr_t attributes;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
    stack = std::max<size_t>(stack, 1 << 20);
    return std::min(MaxPoolThreads, static_cast<size_t>(space.rlim_cur / 4 / stack));
}

// One kept thread's record. job and helper are written by a borrow while the
// record is off the idle stack and before signal changes, and read by the
// thread once it sees the change.
struct PoolWorker {
    std::atomic<uint32_t> signal{0};  // changes once per part handed over
    std::shared_ptr<PoolJob> job;
    unsigned helper = 0;
};

class Pool {
  public:
    // Hands parts 0..lent - 1 of job to up to wanted threads: idle ones
    // first, then new ones while the pool may grow.
    size_t Lend(const std::shared_ptr<PoolJob>& job, size_t wanted) {
        std::vector<PoolWorker*> woken;
        size_t grow = 0;
        woken.reserve(wanted);  // bad_alloc here: nothing lent, as without threads
        {
            std::lock_guard<std::mutex> hold(lock);
            const size_t reuse = std::min(wanted, idle.size());
            woken.assign(idle.end() - static_cast<std::ptrdiff_t>(reuse), idle.end());
            idle.resize(idle.size() - reuse);
            if (!failed) {
                if (limit == 0) limit = StacksThatFit();
                grow = std::min(wanted - reuse, limit - std::min(limit, threads));
                threads += grow;  // counted now: another borrow meanwhile sees the limit
            }
        }
        unsigned helper = 0;
        for (PoolWorker* worker : woken) {
            worker->job = job;
            worker->helper = helper++;
            worker->signal.fetch_add(1, std::memory_order_release);
            worker->signal.notify_one();
        }
        size_t started = 0;
        for (; started < grow; ++started)
            if (!Start(job, helper++)) break;
        if (grow > 0) {
            std::lock_guard<std::mutex> hold(lock);
            if (started < grow) {
                threads -= grow - started;
                failed = true;  // no more threads: those there are and the callers do the rest
            }
            count.store(threads, std::memory_order_relaxed);
        }
        return woken.size() + started;
    }

    size_t Threads() const { return count.load(std::memory_order_relaxed); }

  private:
    // A new kept thread whose first part is job's part helper.
    bool Start(const std::shared_ptr<PoolJob>& job, unsigned helper) {
        PoolWorker* worker = nullptr;
        try {
            worker = new PoolWorker;
            worker->job = job;
            worker->helper = helper;
            StartThreadWithoutSignals([this, worker] { Loop(*worker); }).detach();
            return true;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        delete worker;
        return false;
    }

    void Loop(PoolWorker& worker) {
        for (;;) {
            std::shared_ptr<PoolJob> job = std::move(worker.job);
            const bool begun = job->Begin();  // false: the job took its part back
            if (begun) {
                try {
                    job->body(worker.helper);
                } catch (...) {
                    // The body's own failure, which it had to report itself;
                    // the thread goes on serving.
                }
            }
            // Back on the stack before the part's end is seen, so that the
            // job's next borrow finds this thread idle.
            const uint32_t seen = worker.signal.load(std::memory_order_relaxed);
            bool stacked = false;
            {
                std::lock_guard<std::mutex> hold(lock);
                try {
                    idle.push_back(&worker);
                    stacked = true;
                } catch (const std::bad_alloc&) {
                    --threads;  // no room on the stack: this thread ends below
                    count.store(threads, std::memory_order_relaxed);
                }
            }
            if (begun) {  // only parts that began are counted, and waited for
                job->ended.fetch_add(1, std::memory_order_release);
                job->ended.notify_all();
            }
            job.reset();  // what the body holds goes before the wait: it may borrow again
            if (!stacked) {
                delete &worker;
                return;
            }
            worker.signal.wait(seen, std::memory_order_acquire);
        }
    }

    std::mutex lock;
    std::vector<PoolWorker*> idle;  // waiting for a part; guarded by lock
    size_t threads = 0;             // started or being started; guarded by lock
    size_t limit = 0;               // the most threads (0: not yet worked out); guarded by lock
    bool failed = false;            // a start failed: no more are tried; guarded by lock
    std::atomic<size_t> count{0};   // threads, for anyone to read
};

Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: see the top of the file
    return *pool;
}

}  // namespace

BorrowedThreads::BorrowedThreads() = default;

BorrowedThreads::~BorrowedThreads() {
    if (open) Join();
}

size_t BorrowedThreads::Borrow(size_t wanted, std::function<void(unsigned helper)> body) {
    lent = 0;
    open = false;
    if (wanted == 0) return 0;
    // Without memory for the job's record the caller does the work alone,
    // as when no thread can be had.
    try {
        job = std::make_shared<PoolJob>();
        job->body = std::move(body);
        lent = ThePool().Lend(job, wanted);
    } catch (const std::bad_alloc&) {
        lent = 0;
    }
    open = lent > 0;
    if (!open) job.reset();
    return lent;
}

void BorrowedThreads::Join() {
    if (!open) return;
    open = false;
    job->WaitForEnded(static_cast<uint32_t>(lent));
    job.reset();
}

void BorrowedThreads::Dismiss() {
    if (!open) return;
    open = false;
    job->WaitForEnded(job->Withdraw());
    job.reset();
}

void BorrowedThreads::Withdraw() {
    if (!open) return;
    open = false;
    job->Withdraw();
    job.reset();
}

size_t PoolThreadCount() {
    return ThePool().Threads();
}

}  // namespace tome
