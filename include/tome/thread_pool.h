// The process's threads: one function that starts a thread taking no
// signals, and the one pool of kept threads that every parallel job of the
// library and the tool borrows from (block coding, expansion, read-ahead,
// the viewer's background work). Starting a thread costs about as much as
// expanding a block; waking a kept one costs tens of microseconds.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include <tome/export.h>

namespace tome {

// Starts body on a new thread that blocks every signal (a new thread takes
// its creator's mask, so the mask is blocked around the start and restored
// after it): a signal meant for the program, such as an interrupt or a
// terminal's resize, must reach a thread that waits for it. Throws what
// std::thread throws when no thread can be had (std::system_error,
// std::bad_alloc); the caller's mask is as before either way.
TOME_API std::thread StartThreadWithoutSignals(std::function<void()> body);

// Kept threads lent to one job. Borrow reserves up to wanted threads of the
// pool (idle ones, and new ones while the pool may grow) and runs
// body(helper) once on each, helper 0..lent - 1; a reserved thread is sure
// to run its part, so a caller may wait for what its helpers do. Fewer, or
// none, are lent when the pool has no more (a thread limit, an address-space
// limit, no memory): the caller does the rest of the work itself, and the
// results must be the same. A thread of the pool takes no signals, and an
// exception that body lets out ends only that part (no exception leaves a
// thread of the pool); bodies report their own failures.
//
// One borrow at a time per object; each borrow is ended by exactly one of
// Join, Dismiss or Withdraw (the destructor joins a borrow not yet ended).
class TOME_API BorrowedThreads {
  public:
    BorrowedThreads();
    ~BorrowedThreads();
    BorrowedThreads(const BorrowedThreads&) = delete;
    BorrowedThreads& operator=(const BorrowedThreads&) = delete;

    // Returns the number of threads lent, 0..wanted.
    size_t Borrow(size_t wanted, std::function<void(unsigned helper)> body);
    // Waits until every lent thread has run its part.
    void Join();
    // The parts not yet begun are not run; waits for those begun. For
    // helpers that only help: the caller finishes what they leave.
    void Dismiss();
    // The parts not yet begun are not run; those begun run on without being
    // waited for, so body must hold (share) whatever it touches.
    void Withdraw();
    size_t Lent() const { return lent; }

  private:
    std::shared_ptr<struct PoolJob> job;
    size_t lent = 0;
    bool open = false;  // a borrow not yet ended
};

// The threads the pool holds so far: lending one of them costs a wake-up,
// not a start.
TOME_API size_t PoolThreadCount();

}  // namespace tome
