// The one pool: a lent thread runs its part even while every other part of
// its job waits (a lend is a reservation, so a caller may wait for its
// helpers), each part runs once, a dismissed job's parts that had not begun
// never run, a part may borrow again, a throwing part costs nothing but
// itself, and the threads the pool starts take no signals.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tome/thread_pool.h>

namespace tome {
namespace {

// Waits until counter reaches at least target.
void AwaitCount(std::atomic<size_t>& counter, size_t target) {
    for (size_t seen; (seen = counter.load()) < target;)
        counter.wait(seen);
}

// Every lent part waits for all the others before it ends: the job ends only
// if every part ran at the same time on a thread of its own.
size_t BorrowMeeting(size_t wanted, std::vector<std::atomic<int>>& runs) {
    std::atomic<size_t> arrived{0}, lentKnown{SIZE_MAX};
    BorrowedThreads helpers;
    const size_t lent = helpers.Borrow(wanted, [&](unsigned helper) {
        runs[helper].fetch_add(1);
        arrived.fetch_add(1);
        arrived.notify_all();
        for (size_t known; (known = lentKnown.load()) == SIZE_MAX;)
            lentKnown.wait(known);
        AwaitCount(arrived, lentKnown.load());
    });
    lentKnown.store(lent);
    lentKnown.notify_all();
    helpers.Join();
    return lent;
}

TEST(ThreadPoolTest, EveryLentPartRunsOnceAndAtTheSameTime) {
    for (size_t wanted : {size_t{0}, size_t{1}, size_t{3}, size_t{12}}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::atomic<int>> runs(wanted);
            const size_t lent = BorrowMeeting(wanted, runs);
            EXPECT_LE(lent, wanted);
            for (size_t k = 0; k < wanted; ++k)
                EXPECT_EQ(runs[k].load(), k < lent ? 1 : 0) << wanted << " wanted, part " << k;
        }
    }
}

// Jobs on several threads at once, and a part that borrows for a job of its
// own: each job's parts run once, none waits for a thread that never comes.
TEST(ThreadPoolTest, BorrowersAtOnceAndBorrowingParts) {
    std::vector<std::thread> callers;
    std::atomic<int> faults{0};
    for (int caller = 0; caller < 6; ++caller) {
        callers.emplace_back([&, caller] {
            for (int round = 0; round < 30; ++round) {
                const size_t wanted = static_cast<size_t>(1 + (caller + round) % 5);
                std::vector<std::atomic<int>> inner(wanted * wanted);
                BorrowedThreads outer;
                const size_t lent = outer.Borrow(wanted, [&](unsigned helper) {
                    std::vector<std::atomic<int>> runs(wanted);
                    const size_t nested = BorrowMeeting(wanted, runs);
                    for (size_t k = 0; k < wanted; ++k)
                        inner[helper * wanted + k].store(runs[k].load() == (k < nested ? 1 : 0) ? 1 : 2);
                });
                outer.Join();
                for (size_t k = 0; k < lent * wanted; ++k)
                    if (inner[k].load() != 1) faults.fetch_add(1);
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(faults.load(), 0);
}

// Dismiss waits for the parts that began and takes back the rest: once it
// returns, no part begins or runs on.
TEST(ThreadPoolTest, DismissedPartsThatHadNotBegunNeverRun) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<size_t> begun{0}, ended{0};
        BorrowedThreads helpers;
        helpers.Borrow(8, [&](unsigned) {
            begun.fetch_add(1);
            ended.fetch_add(1);
        });
        helpers.Dismiss();
        const size_t seen = ended.load();  // the pool serves the next job as before
        EXPECT_EQ(begun.load(), seen);
        std::vector<std::atomic<int>> runs(2);
        BorrowMeeting(2, runs);
        EXPECT_EQ(ended.load(), seen);
    }
}

TEST(ThreadPoolTest, APartThatThrowsEndsOnlyItself) {
    BorrowedThreads helpers;
    std::atomic<size_t> ran{0};
    const size_t lent = helpers.Borrow(4, [&](unsigned) {
        ran.fetch_add(1);
        throw std::runtime_error("a part's own failure");
    });
    helpers.Join();
    EXPECT_EQ(ran.load(), lent);
    std::vector<std::atomic<int>> runs(4);
    const size_t again = BorrowMeeting(4, runs);
    for (size_t k = 0; k < again; ++k)
        EXPECT_EQ(runs[k].load(), 1);
}

// The signals of a blocked-signal thread, from its status under /proc.
uint64_t BlockedSignalsOf(long task) {
    std::ifstream status("/proc/self/task/" + std::to_string(task) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

bool BlocksProgramSignals(uint64_t mask) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGPIPE})
        if (!(mask & (uint64_t{1} << (signal - 1)))) return false;
    return true;
}

// A thread started without signals blocks them, and its starter's mask is
// as before; so are the pool's threads, whoever borrowed them first.
TEST(ThreadPoolTest, ThreadsTakeNoSignalsAndTheStarterKeepsItsMask) {
    sigset_t before, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::atomic<long> task{0};
    std::atomic<bool> looked{false};
    std::atomic<uint64_t> blocked{0};
    std::thread started = StartThreadWithoutSignals([&] {
        task.store(syscall(SYS_gettid));
        blocked.store(BlockedSignalsOf(task.load()));
        looked.store(true);
    });
    started.join();
    ASSERT_TRUE(looked.load());
    EXPECT_TRUE(BlocksProgramSignals(blocked.load()));
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int signal = 1; signal < 32; ++signal)
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;

    BorrowedThreads helpers;
    std::vector<std::atomic<uint64_t>> masks(3);
    const size_t lent = helpers.Borrow(
        3, [&](unsigned helper) { masks[helper].store(BlockedSignalsOf(syscall(SYS_gettid))); });
    helpers.Join();
    for (size_t k = 0; k < lent; ++k)
        EXPECT_TRUE(BlocksProgramSignals(masks[k].load())) << "part " << k;
}

}  // namespace
}  // namespace tome
