// The threads kept for the readers: every item of a job runs exactly once
// and is done when the call returns, job after job (late wake-ups must find
// nothing to do), and callers on several threads at once each get their
// items done (one of them on the kept threads, the others alone).
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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

// The kept threads block the signals a program waits for (a terminal's
// resize, an interrupt), whichever thread started them: such a signal must
// reach the program's own threads.
TEST(BlockWorkersTest, KeptThreadsBlockSignals) {
    RunJob(8, 100);  // the kept threads exist from here on
    const long self = syscall(SYS_gettid);
    int others = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (std::stol(task.path().filename().string()) == self) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            const uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
            for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP}) {
                EXPECT_TRUE(blocked & (uint64_t{1} << (signal - 1))) << task.path() << " signal " << signal;
            }
            ++others;
        }
    }
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(others, 0);
    }
}

}  // namespace
}  // namespace tome
