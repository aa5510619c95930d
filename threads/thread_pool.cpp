// The pool: threads started on demand and kept for the life of the process,
// each waiting for a part of a job. Lending is a reservation: under the
// pool's lock, a borrow counts the idle threads not yet promised to another
// job (idle - promised), starts more while the pool may grow, and promises
// the job as many as it gets. Invariant, under lock: promised <= idle, so
// every promised part has an idle thread to take it; an idle thread sleeps
// only while no job has a part left to take, and takes the oldest job's
// next part when it wakes. Withdrawing a job takes back its promises for
// the parts no thread has taken. The pool is never destroyed: its threads
// may still sleep in it while the process ends.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>

#include <tome/thread_pool.h>

namespace tome {

// A job: its body and how far its parts have gone.
struct PoolJob {
    std::function<void(unsigned helper)> body;
    uint32_t promised = 0;  // parts promised; guarded by the pool's lock
    uint32_t begun = 0;     // parts a thread has taken; guarded by the pool's lock
    std::atomic<uint32_t> ended{0};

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

class Pool {
  public:
    // Promises up to wanted threads to job and wakes them.
    size_t Lend(const std::shared_ptr<PoolJob>& job, size_t wanted) {
        size_t lent;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (idle - promised < wanted) Grow(wanted - (idle - promised));
            lent = std::min(wanted, idle - promised);
            if (lent == 0) return 0;
            open.push_back(job);  // first: should it throw, nothing was promised
            job->promised = static_cast<uint32_t>(lent);
            promised += lent;
        }
        for (size_t k = 0; k < lent; ++k)
            wake.notify_one();
        return lent;
    }

    // Takes back the promises of the parts not yet begun; returns the parts
    // begun, which are all the job will have.
    uint32_t Withdraw(PoolJob& job) {
        std::lock_guard<std::mutex> hold(lock);
        if (job.begun < job.promised) {
            promised -= job.promised - job.begun;
            job.promised = job.begun;
            open.erase(std::find_if(open.begin(), open.end(),
                                    [&](const std::shared_ptr<PoolJob>& j) { return j.get() == &job; }));
        }
        return job.begun;
    }

    size_t Threads() const { return started.load(std::memory_order_relaxed); }

  private:
    // Starts up to more threads, within the pool's limit; after a thread
    // could not be started, no more are tried. Called under lock: a new
    // thread's first step waits for it.
    void Grow(size_t more) {
        if (failed) return;
        if (limit == 0) limit = StacksThatFit();
        more = std::min(more, limit - std::min(limit, threads));
        try {
            for (; more > 0; --more) {
                StartThreadWithoutSignals([this] { Loop(); }).detach();
                ++threads;
                ++idle;
            }
        } catch (const std::system_error&) {
            failed = true;  // no more threads: those there are and the callers do the rest
        } catch (const std::bad_alloc&) {
            failed = true;  // no memory for one more: the same
        }
        started.store(threads, std::memory_order_relaxed);
    }

    void Loop() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return !open.empty(); });
            std::shared_ptr<PoolJob> job = open.front();
            const unsigned helper = job->begun++;
            if (job->begun == job->promised) open.pop_front();
            --promised;
            --idle;
            hold.unlock();
            try {
                job->body(helper);
            } catch (...) {
                // The body's own failure, which it had to report itself; the
                // thread goes on serving.
            }
            hold.lock();
            ++idle;  // before the job's end is seen, so that its next borrow finds this thread idle
            hold.unlock();
            job->ended.fetch_add(1, std::memory_order_release);
            job->ended.notify_all();
            job.reset();  // what the body holds goes outside the lock: it may borrow again
            hold.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wake;               // a job has parts to take
    std::deque<std::shared_ptr<PoolJob>> open;  // jobs with parts promised and not taken, oldest first
    size_t threads = 0;                         // started
    size_t idle = 0;                            // started and not running a part
    size_t promised = 0;                        // parts promised and not yet taken
    size_t limit = 0;                           // the most threads (0: not yet worked out)
    bool failed = false;                        // a start failed: no more are tried
    std::atomic<size_t> started{0};             // threads, for anyone to read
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
    job->WaitForEnded(ThePool().Withdraw(*job));
    job.reset();
}

void BorrowedThreads::Withdraw() {
    if (!open) return;
    open = false;
    ThePool().Withdraw(*job);
    job.reset();
}

size_t PoolThreadCount() {
    return ThePool().Threads();
}

}  // namespace tome
