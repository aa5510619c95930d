// The write-behind: pieces run one at a time in the order handed over, the
// first on the caller's thread and the later ones on a thread of the pool;
// after a failure no piece runs and the caller hears of it at its next call;
// a piece's exception reaches the caller; a write into a pipe without a
// reader raises SIGPIPE as the caller's own write would.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "phases/write_behind.h"

namespace tome {
namespace {

// The write-behind takes a thread only where it can run beside the caller.
bool SeveralProcessors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

TEST(WriteBehindTest, PiecesRunInOrderOneAtATimeBehindTheCaller) {
    for (bool useThread : {false, true}) {
        SCOPED_TRACE(useThread ? "with a thread" : "without");
        std::vector<int> order;  // written by the pieces only, read after Wait
        std::vector<std::thread::id> ranOn;
        std::atomic<int> running{0};
        bool overlapped = false;
        {
            WriteBehind behind(useThread);
            for (int i = 0; i < 50; ++i) {
                ASSERT_TRUE(behind.Post([&, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    std::this_thread::sleep_for(std::chrono::microseconds(i % 5 == 0 ? 300 : 0));
                    order.push_back(i);
                    ranOn.push_back(std::this_thread::get_id());
                    running.fetch_sub(1);
                    return true;
                }));
            }
            ASSERT_TRUE(behind.Wait());
        }
        EXPECT_FALSE(overlapped);
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(order[static_cast<size_t>(i)], i);
        // One piece alone starts nothing: the first runs on the caller.
        EXPECT_EQ(ranOn[0], std::this_thread::get_id());
        for (size_t i = 1; i < ranOn.size(); ++i)
            EXPECT_EQ(ranOn[i] == std::this_thread::get_id(), !(useThread && SeveralProcessors()))
                << "piece " << i;
    }
}

TEST(WriteBehindTest, NoPieceRunsAfterAFailureAndTheCallerHearsOfIt) {
    for (bool useThread : {false, true}) {
        for (int failing : {0, 1, 3}) {
            SCOPED_TRACE(std::string(useThread ? "with a thread" : "without") + ", piece " +
                         std::to_string(failing) + " fails");
            std::vector<int> ran;
            WriteBehind behind(useThread);
            bool handed = true;
            int posted = 0;
            for (int i = 0; i < 8 && handed; ++i, ++posted) {
                handed = behind.Post([&ran, i, failing] {
                    ran.push_back(i);
                    return i != failing;
                });
            }
            EXPECT_FALSE(behind.Wait());
            // The failure is heard at the hand-over after the failed piece's
            // end at the latest: the piece in flight then, and only it.
            EXPECT_LE(posted, failing + 2);
            EXPECT_FALSE(behind.Post([&ran] {
                ran.push_back(100);
                return true;
            }));
            ASSERT_EQ(ran.size(), static_cast<size_t>(failing + 1));
            EXPECT_EQ(ran.back(), failing);
        }
    }
}

TEST(WriteBehindTest, APiecesExceptionIsThrownOnTheCallersThread) {
    for (bool useThread : {false, true}) {
        WriteBehind behind(useThread);
        bool thrown = false;
        try {
            EXPECT_TRUE(behind.Post([] { return true; }));
            behind.Post([]() -> bool { throw std::runtime_error("piece"); });
            behind.Wait();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        EXPECT_FALSE(behind.Wait());  // it counts as the piece's failure
        EXPECT_FALSE(behind.Post([] { return true; }));
    }
}

std::atomic<int> pipeSignals{0};
std::atomic<bool> signalOnCaller{false};
pthread_t callerThread;

void CountPipeSignal(int) {
    pipeSignals.fetch_add(1);
    if (pthread_equal(pthread_self(), callerThread)) signalOnCaller = true;
}

// The pool's threads block every signal; a piece's write must still raise
// SIGPIPE, on the thread that made it, as the caller's own write would (the
// program then ends there with its default action).
TEST(WriteBehindTest, AWriteIntoAClosedPipeRaisesSigpipeAsTheCallersWould) {
    if (!SeveralProcessors()) GTEST_SKIP() << "one processor: every piece runs on the caller";
    struct sigaction counting {
    }, before{};
    counting.sa_handler = CountPipeSignal;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &before), 0);
    callerThread = pthread_self();
    pipeSignals = 0;
    signalOnCaller = false;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);  // no reader
    {
        WriteBehind behind(true);
        EXPECT_TRUE(behind.Post([] { return true; }));  // runs here
        EXPECT_TRUE(behind.Post([fd = ends[1]] { return write(fd, "x", 1) == 1; }));
        EXPECT_FALSE(behind.Wait());
    }
    close(ends[1]);
    sigaction(SIGPIPE, &before, nullptr);
    EXPECT_EQ(pipeSignals.load(), 1);
    EXPECT_FALSE(signalOnCaller.load()) << "the write was made on the caller's thread";
}

}  // namespace
}  // namespace tome
