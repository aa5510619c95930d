// The write-behind thread: one slot for the next piece, a flag for the piece
// in flight, and the first failure, all under one lock.
#include "phases/write_behind.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <utility>

namespace tome {

namespace {

// Before either side sleeps it looks again for a while: on a virtual machine
// waking a sleeping thread costs tens of microseconds, as long as writing a
// batch, and the other side is mostly about to come back. Measured on 135 MB
// (15 processors under a hypervisor): indexing 0.15 s sleeping at once,
// 0.14 s looking for 30 us, 0.12 s for 80 us or 200 us.
template <typename Ready>
void SpinFor(const Ready& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(80);
    while (!ready() && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// The processors this thread may run on. On one alone, a second thread only
// takes turns with the caller, and a side that waits by looking again keeps
// the other from running.
unsigned RunnableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace

WriteBehind::WriteBehind(bool threaded) : useThread(threaded && RunnableProcessors() > 1) {
    pthread_sigmask(SIG_SETMASK, nullptr, &callerMask);
}

// A write raises SIGPIPE (a pipe whose reader has gone) or SIGXFSZ (past
// the file size limit) on the thread that makes it. A thread of the pool
// blocks every signal, so for these two it takes the caller's mask: the
// signal then does to the process what it would have done at the caller's
// write, at the same write.
WriteBehind::ThreadSignals::ThreadSignals(const sigset_t& caller) {
    sigset_t own;
    sigemptyset(&own);
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        if (sigismember(&caller, signal) == 0) sigaddset(&own, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &own, &saved);
}

WriteBehind::ThreadSignals::~ThreadSignals() {
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

WriteBehind::~WriteBehind() {
    if (inline_) return;
    {
        std::unique_lock<std::mutex> hold(lock);
        closing = true;
        next = nullptr;  // not begun: dropped
        pending.store(false);
    }
    changed.notify_all();
    thread.Join();
}

// The borrowed thread's loop: take a piece, run it outside the lock, record
// how it went. It ends once the owner closes.
void WriteBehind::Run() {
    const ThreadSignals signals(callerMask);
    for (;;) {
        SpinFor([this] { return pending.load(std::memory_order_acquire); });
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return next || closing; });
        if (closing) return;
        std::function<bool()> piece = std::move(next);
        next = nullptr;
        pending.store(false, std::memory_order_relaxed);
        hold.unlock();
        bool ok = false;
        std::exception_ptr error;
        try {
            ok = piece();
        } catch (...) {
            error = std::current_exception();
        }
        piece = nullptr;  // what it held goes before the owner hears it is done
        hold.lock();
        if (!ok) failed = true;
        if (error && !thrown) thrown = error;
        busy.store(false, std::memory_order_release);
        hold.unlock();
        changed.notify_all();
    }
}

bool WriteBehind::WaitIdle(std::unique_lock<std::mutex>& hold) {
    hold.unlock();
    SpinFor([this] { return !busy.load(std::memory_order_acquire); });
    hold.lock();
    changed.wait(hold, [this] { return !busy.load(std::memory_order_relaxed); });
    if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
    return !failed;
}

bool WriteBehind::Post(std::function<bool()> piece) {
    // The first piece runs here: a run that hands over a single piece (a
    // small file) starts nothing. The thread is borrowed for the second.
    if (posts < 2 && ++posts == 2 && useThread) inline_ = thread.Borrow(1, [this](unsigned) { Run(); }) == 0;
    if (inline_) {
        if (failed) return false;
        failed = true;  // until the piece says otherwise; an exception leaves it so
        failed = !piece();
        return !failed;
    }
    std::unique_lock<std::mutex> hold(lock);
    if (!WaitIdle(hold)) return false;
    next = std::move(piece);
    busy.store(true, std::memory_order_relaxed);
    pending.store(true, std::memory_order_release);
    hold.unlock();
    changed.notify_all();
    return true;
}

bool WriteBehind::Wait() {
    if (inline_) return !failed;
    std::unique_lock<std::mutex> hold(lock);
    return WaitIdle(hold);
}

}  // namespace tome
