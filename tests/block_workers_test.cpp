// The threads kept for the readers: every item of a job runs exactly once
// and is done when the call returns, job after job (late wake-ups must find
// nothing to do), and callers on several threads at once each get their
// items done (one of them on the kept threads, the others alone); jobs
// chained one onto the next run every item once.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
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

// A stream of jobs, each chained onto the one before while that one still
// runs: every item of every job runs exactly once, a job's items are all
// done when it is finished, and the threads go back with the last job.
TEST(BlockWorkersTest, ChainedJobsRunEveryItemOnce) {
    constexpr size_t Jobs = 60;
    std::vector<std::vector<std::atomic<int>>> runs;
    for (size_t job = 0; job < Jobs; ++job)
        runs.emplace_back(1 + job % 40);
    auto work = [&runs](size_t job) {
        return [&runs, job](size_t item, unsigned) {
            if (item % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(30));
            runs[job][item].fetch_add(1);
        };
    };
    std::shared_ptr<BlockWorkersJob> running = StartOnBlockWorkers(runs[0].size(), work(0));
    if (!running) GTEST_SKIP() << "no kept threads";
    for (size_t job = 1; job < Jobs; ++job) {
        std::shared_ptr<BlockWorkersJob> next = ChainBlockWorkersJob(running, runs[job].size(), work(job));
        FinishChainedBlockWorkersJob(running);
        for (size_t item = 0; item < runs[job - 1].size(); ++item)
            ASSERT_EQ(runs[job - 1][item].load(), 1) << "job " << job - 1 << " item " << item;
        running = next;
    }
    FinishBlockWorkersJob(running);
    for (size_t item = 0; item < runs[Jobs - 1].size(); ++item)
        ASSERT_EQ(runs[Jobs - 1][item].load(), 1) << "last job, item " << item;
    // The threads are free again: a job now gets them.
    std::shared_ptr<BlockWorkersJob> after = StartOnBlockWorkers(4, [](size_t, unsigned) {});
    ASSERT_NE(after, nullptr);
    FinishBlockWorkersJob(after);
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
