// The batch pipeline: every item of a batch coded exactly once before the
// batch is committed, batches committed in the order they were filled, no
// more than the ring in hand, a stop that drops what follows, empty batches,
// and the same results on one thread and on many.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "phases/batch_pipeline.h"

namespace tome {
namespace {

struct Outcome {
    std::vector<int> committed;  // batch numbers in commit order
    std::vector<long> sums;      // per committed batch: the sum of its coded items
};

// batchSizes[n] items in batch n, the last one filled as last; the commit of
// batch stopAt says stop. Item i of batch n codes to n * 1000 + i, after a
// random short pause; each item counts its codings.
Outcome RunBatches(unsigned threads, const std::vector<size_t>& batchSizes, int stopAt) {
    struct Position {
        int batch = -1;
        std::vector<long> value;
        std::vector<std::atomic<int>> codings = std::vector<std::atomic<int>>(64);
    };
    std::vector<Position> ring(BatchRing);
    Outcome run;
    int filled = 0;
    bool stopped = false;
    BatchSteps steps;
    steps.fill = [&](size_t position) {
        EXPECT_LT(position, BatchRing);
        EXPECT_FALSE(stopped) << "filled after the stop";
        EXPECT_LT(static_cast<size_t>(filled) - run.committed.size(), BatchRing) << "too many in hand";
        Position& p = ring[position];
        p.batch = filled++;
        const size_t items = batchSizes[static_cast<size_t>(p.batch)];
        p.value.assign(items, -1);
        for (auto& c : p.codings)
            c.store(0);
        return BatchFill{items, static_cast<size_t>(p.batch) + 1 == batchSizes.size()};
    };
    steps.code = [&](size_t position, size_t item, unsigned worker) {
        EXPECT_LT(worker, threads);
        Position& p = ring[position];
        const uint32_t seed = static_cast<uint32_t>((p.batch * 131 + static_cast<int>(item)) * 2654435761u);
        std::this_thread::sleep_for(std::chrono::microseconds(seed % 200));
        p.value[item] = p.batch * 1000L + static_cast<long>(item);
        p.codings[item].fetch_add(1);
    };
    steps.commit = [&](size_t position) {
        const Position& p = ring[position];
        EXPECT_EQ(p.batch, static_cast<int>(run.committed.size())) << "out of order";
        long sum = 0;
        for (size_t item = 0; item < p.value.size(); ++item) {
            EXPECT_EQ(p.codings[item].load(), 1) << "batch " << p.batch << " item " << item;
            EXPECT_EQ(p.value[item], p.batch * 1000L + static_cast<long>(item))
                << "committed before it was coded";
            sum += p.value[item];
        }
        run.committed.push_back(p.batch);
        run.sums.push_back(sum);
        if (p.batch == stopAt) stopped = true;
        return p.batch != stopAt;
    };
    RunBatchPipeline(threads, steps);
    return run;
}

TEST(BatchPipelineTest, CodesEveryItemOnceAndCommitsInOrder) {
    std::mt19937 random(15);
    std::vector<size_t> sizes(40);
    for (size_t& size : sizes)
        size = std::uniform_int_distribution<size_t>(0, 60)(random);  // empty batches too
    const Outcome serial = RunBatches(1, sizes, -1);
    ASSERT_EQ(serial.committed.size(), sizes.size());
    for (unsigned threads : {2u, 3u, 8u, 24u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const Outcome parallel = RunBatches(threads, sizes, -1);
        EXPECT_EQ(parallel.committed, serial.committed);
        EXPECT_EQ(parallel.sums, serial.sums);
    }
}

TEST(BatchPipelineTest, StopsWhereTold) {
    const std::vector<size_t> sizes(12, 20);
    for (unsigned threads : {1u, 4u}) {
        for (int stopAt : {0, 1, 5, 11}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", stop at " + std::to_string(stopAt));
            EXPECT_EQ(RunBatches(threads, sizes, stopAt).committed.size(), static_cast<size_t>(stopAt) + 1);
        }
    }
}

TEST(BatchPipelineTest, ALoneBatchAndALoneEmptyBatch) {
    for (unsigned threads : {1u, 4u}) {
        for (size_t items : {0u, 1u, 64u}) {
            const Outcome run = RunBatches(threads, {items}, -1);
            EXPECT_EQ(run.committed, std::vector<int>{0}) << threads << " threads, " << items << " items";
        }
    }
}

}  // namespace
}  // namespace tome
