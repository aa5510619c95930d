// The threads kept for the readers: every item of a job runs exactly once
// and is done when the call returns, job after job (late wake-ups must find
// nothing to do), and callers on several threads at once each get their
// items done (one of them on the kept threads, the others alone).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reader/block_workers.h"

namespace tome {
namespace {

void RunJob(size_t count, unsigned pauseMicroseconds) {
    std::vector<std::atomic<int>> runs(count);
    RunOnBlockWorkers(count, [&](size_t item, unsigned) {
        if (pauseMicroseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds));
        runs[item].fetch_add(1);
    });
    for (size_t item = 0; item < count; ++item)
        ASSERT_EQ(runs[item].load(), 1) << count << " items, item " << item;
}

TEST(BlockWorkersTest, EveryItemOnceJobAfterJob) {
    for (int round = 0; round < 300; ++round)
        RunJob(static_cast<size_t>(round % 9), round % 3 == 0 ? 50 : 0);  // 0 and 1 item too
}

TEST(BlockWorkersTest, CallersOnSeveralThreadsAtOnce) {
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 6; ++caller) {
        callers.emplace_back([caller] {
            for (int round = 0; round < 40; ++round)
                RunJob(static_cast<size_t>(2 + (caller + round) % 12), 20);
        });
    }
    for (std::thread& caller : callers)
        caller.join();
}

}  // namespace
}  // namespace tome
