// Writes made behind the caller: a loop that reads, formats and writes
// hands each piece of writing to a thread of the pool and goes on with the
// next while the file system takes the piece. The pieces run one after the
// other in the order they were handed over, and once a piece fails no later
// one runs, so the files and the screen receive exactly what the plain loop
// would have given them up to its first failed write. What the caller did in
// the meantime (reads, counting) leaves no trace, and the caller learns of
// the failure at its next hand-over or wait.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

#include <tome/thread_pool.h>

namespace tome {

class WriteBehind {
  public:
    // Without useThread, or with one processor alone to run on, every piece
    // runs at once on the calling thread.
    explicit WriteBehind(bool useThread);
    // Waits for the piece that runs and drops one not yet begun, with any
    // failure. A piece should own (share) what it touches, so that a caller
    // that leaves early, by an exception, leaves it nothing that has gone.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Waits until the piece handed over before has run, then hands piece
    // over and returns at once; piece returns false when it failed. At most
    // one piece is in flight, so a caller that writes from two areas in turn
    // may fill one while the other is written. The first piece runs here, at
    // once, and the thread is borrowed at the second: a loop that hands over
    // a single piece starts nothing. When the pool lends no thread, every
    // piece runs here. Returns
    // false, without running piece, once a piece has failed. An exception
    // that a piece throws counts as its failure and is thrown again here or
    // by Wait, on the calling thread.
    bool Post(std::function<bool()> piece);

    // Waits until every piece handed over has run; false once one failed.
    bool Wait();

  private:
    struct ThreadSignals {
        explicit ThreadSignals(const sigset_t& caller);
        ~ThreadSignals();
        sigset_t saved;
    };
    void Run();
    bool WaitIdle(std::unique_lock<std::mutex>& hold);

    bool useThread;
    sigset_t callerMask;
    unsigned posts = 0;   // pieces handed over so far (counted up to 2)
    bool inline_ = true;  // pieces run on the calling thread
    std::mutex lock;
    std::condition_variable changed;
    std::function<bool()> next;        // handed over, not yet taken
    std::atomic<bool> pending{false};  // next holds a piece
    std::atomic<bool> busy{false};     // a piece handed over has not finished
    bool failed = false;
    bool closing = false;
    std::exception_ptr thrown;
    BorrowedThreads thread;
};

}  // namespace tome
