// The ordered block pipeline: commits in block order with the coded result of
// their own block, a bounded number of blocks in flight, a stop that drops
// what follows; the TOME_THREADS setting; and both programs failing in the
// middle of a file exactly alike on one thread and on many (same screen,
// same exit code, same files left behind).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "format/container_format.h"
#include "phases/block_pipeline.h"
#include "tests/test_support.h"

namespace tome {
namespace {

// Sets or clears an environment variable while it lives.
struct EnvSetting {
    std::string name, saved;
    bool hadValue = false;
    EnvSetting(std::string variable, const char* value) : name(std::move(variable)) {
        if (const char* old = std::getenv(name.c_str())) saved = old, hadValue = true;
        if (value) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    ~EnvSetting() {
        if (hadValue) {
            setenv(name.c_str(), saved.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

// Runs a pipeline of blockCount blocks whose coding takes a random short
// time. endWithLast: the fill after the last block reports Last (the
// compressor's final read attempt); otherwise the last block is CodeLast.
// The commit of block stopAt says stop. Returns the blocks committed.
std::vector<int> RunBlocks(unsigned threads, int blockCount, bool endWithLast, int stopAt) {
    const size_t slots = SlotCount(threads);
    std::vector<int> slotBlock(slots, -1);
    std::vector<int> slotResult(slots, -1);
    std::vector<uint32_t> slotSeed(slots);
    std::vector<int> committed;
    int filled = 0;
    bool stopped = false;

    BlockSteps steps;
    steps.fill = [&](size_t slot) {
        EXPECT_LT(slot, slots);
        EXPECT_FALSE(stopped) << "filled after the stop";
        EXPECT_LT(static_cast<size_t>(filled - static_cast<int>(committed.size())), slots)
            << "too many in flight";
        const int block = filled++;
        slotBlock[slot] = block;
        slotResult[slot] = -1;
        slotSeed[slot] = static_cast<uint32_t>(block * 2654435761u);
        if (block == blockCount) return SlotFill::Last;
        if (!endWithLast && block == blockCount - 1) return SlotFill::CodeLast;
        return SlotFill::Code;
    };
    steps.code = [&](size_t slot, unsigned worker) {
        EXPECT_LT(worker, threads);
        std::this_thread::sleep_for(std::chrono::microseconds(slotSeed[slot] % 300));
        slotResult[slot] = slotBlock[slot] * 7 + 1;
    };
    steps.commit = [&](size_t slot) {
        const int block = slotBlock[slot];
        EXPECT_EQ(block, static_cast<int>(committed.size())) << "out of order";
        if (block < blockCount) {
            EXPECT_EQ(slotResult[slot], block * 7 + 1) << "committed before it was coded";
        }
        committed.push_back(block);
        if (block == stopAt) stopped = true;
        return block != stopAt;
    };
    RunBlockPipeline(threads, steps);
    return committed;
}

TEST(BlockPipelineTest, CommitsInOrderWithinTheWindowAndStopsWhereTold) {
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        for (bool endWithLast : {true, false}) {
            for (int stopAt : {-1, 0, 5, 37}) {
                SCOPED_TRACE("threads " + std::to_string(threads) + (endWithLast ? ", Last" : ", CodeLast") +
                             ", stop at " + std::to_string(stopAt));
                const int blockCount = 60;
                const std::vector<int> committed = RunBlocks(threads, blockCount, endWithLast, stopAt);
                const int expected = stopAt >= 0 ? stopAt + 1 : blockCount + (endWithLast ? 1 : 0);
                ASSERT_EQ(static_cast<int>(committed.size()), expected);
            }
        }
    }
}

TEST(BlockPipelineTest, ASingleLastFillIsCommittedAlone) {
    for (unsigned threads : {1u, 4u}) {
        const std::vector<int> committed = RunBlocks(threads, 0, true, -1);
        EXPECT_EQ(committed, std::vector<int>{0}) << threads;
    }
}

TEST(BlockPipelineTest, ThreadsSetting) {
    const unsigned hardware = std::max(1u, std::min(std::thread::hardware_concurrency(), MaxCodingThreads));
    const struct {
        const char* value;
        unsigned threads;
    } cases[] = {
        {nullptr, hardware}, {"1", 1},          {"3", 3},
        {"0", hardware},     {"-2", hardware},  {"", hardware},
        {"4x", hardware},    {"abc", hardware}, {"100000", MaxCodingThreads},
    };
    for (const auto& c : cases) {
        EnvSetting setting("TOME_THREADS", c.value);
        EXPECT_EQ(CodingThreads(), c.threads) << (c.value ? c.value : "(unset)");
    }
    // What the programs hand the phases: the count asked for, or none.
    const struct {
        const char* value;
        unsigned setting;
    } settings[] = {
        {nullptr, 0}, {"1", 1}, {"3", 3}, {"0", 0}, {"-2", 0}, {"4x", 0}, {"100000", MaxCodingThreads}};
    for (const auto& c : settings) {
        EnvSetting setting("TOME_THREADS", c.value);
        EXPECT_EQ(ThreadsSetting(), c.setting) << (c.value ? c.value : "(unset)");
    }
}

// Without a count asked for, a file gets as many threads as its blocks pay
// for: one for a small file, every hardware thread for a large one. A count
// asked for is kept (up to one thread per block), so that runs on small
// files still go through the threaded pipeline when a test or a user asks.
TEST(BlockPipelineTest, ThreadsFollowTheBlockCountUnlessAskedFor) {
    const unsigned hardware = HardwareThreads();
    const struct {
        unsigned requested;
        uint64_t blocks, perThread;
        unsigned threads;
    } cases[] = {
        {AutoThreads, 0, 6, 1},
        {AutoThreads, 5, 6, 1},
        {AutoThreads, 12, 6, std::min(2u, hardware)},
        {AutoThreads, 31, 32, 1},
        {AutoThreads, 100000, 32, hardware},
        {4, 2, 6, 2},
        {4, 3, 32, 3},
        {4, 1000, 6, 4},
        {1, 100000, 32, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodingThreadsFor(c.requested, c.blocks, c.perThread), c.threads)
            << c.requested << " asked, " << c.blocks << " blocks";
    }
}

}  // namespace

namespace test {
namespace {

// Everything a run leaves behind: its exit code, its screen, and the names
// and bytes of the files in its folder.
struct Outcome {
    int exitCode = -1;
    std::string screen;
    std::map<std::string, Bytes> files;
    bool operator==(const Outcome&) const = default;
};

Outcome Snapshot(const ScratchDir& dir, const RunResult& run) {
    Outcome outcome{run.exitCode, run.out, {}};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        outcome.files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    return outcome;
}

// Runs program in a fresh folder holding the given files, once per thread
// count, and expects the same outcome each time; returns the serial one.
Outcome SameOnEveryThreadCount(const std::string& program, const std::map<std::string, Bytes>& inputs,
                               const std::vector<std::string>& args, int64_t fileSizeLimit = -1) {
    const std::string all = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
    Outcome serial;
    for (const std::string& threads : {std::string("1"), std::string("2"), std::string("3"), all}) {
        SCOPED_TRACE("TOME_THREADS=" + threads);
        EnvSetting setting("TOME_THREADS", threads.c_str());
        ScratchDir dir;
        for (const auto& [name, bytes] : inputs)
            WriteFileBytes(dir / name, bytes);
        RunOptions options;
        options.cwd = dir.path;
        options.fileSizeLimit = fileSizeLimit;
        const Outcome outcome = Snapshot(dir, RunProgram(program, args, options));
        if (threads == "1") {
            serial = outcome;
        } else {
            EXPECT_EQ(outcome.exitCode, serial.exitCode);
            EXPECT_EQ(outcome.screen, serial.screen);
            EXPECT_TRUE(outcome == serial) << "the files left behind differ";
        }
    }
    return serial;
}

std::string Marks(size_t n) {
    return std::string(n, '\x01');
}

// The block offsets of a container, walked along its length words.
std::vector<size_t> BlockOffsets(const Bytes& hlz) {
    std::vector<size_t> offsets;
    const uint16_t count = LoadLe16(hlz.data() + MagicSize + 2);
    size_t at = TableOffset + TableEntrySize * count;
    for (uint16_t i = 0; i < count; ++i) {
        offsets.push_back(at);
        at += LengthWordSize + LoadLe16(hlz.data() + at);
    }
    return offsets;
}

// A real help text packed with 1024-byte blocks: a hundred blocks or more.
struct Packed {
    Bytes hlz;
    std::vector<size_t> offsets;
};

Packed PackGrep() {
    ScratchDir dir;
    std::filesystem::copy_file(CorpusDir() + "/grep.txt", dir / "grep.txt");
    std::filesystem::permissions(dir / "grep.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    RunOptions options;
    options.cwd = dir.path;
    EXPECT_EQ(RunProgram(TomepkPath(), {"grep.txt", "/1"}, options).exitCode, 0);
    Packed packed{ReadFileBytes(dir / "grep.HLZ"), {}};
    packed.offsets = BlockOffsets(packed.hlz);
    return packed;
}

TEST(ParallelFailureTest, TomeunFailsInBlockKAsTheSerialLoopDoes) {
    if (CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    const Packed packed = PackGrep();
    ASSERT_GT(packed.offsets.size(), 100u);
    const size_t k = 57;  // 0-based: the failure is found after k + 1 marks

    {
        SCOPED_TRACE("a block that needs more bits than it holds");
        Bytes bad = packed.hlz;
        StoreLe16(bad.data() + packed.offsets[k], 1);
        const Outcome o = SameOnEveryThreadCount(TomeunPath(), {{"grep.HLZ", bad}}, {"grep.HLZ"});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(WithoutBanner(o.screen), "Decompressing...\r\n" + Marks(k + 1) + "Corrupt input file\r\n");
    }
    {
        SCOPED_TRACE("a file that ends inside a block");
        Bytes cut(packed.hlz.begin(), packed.hlz.begin() + static_cast<long>(packed.offsets[k] + 5));
        const Outcome o = SameOnEveryThreadCount(TomeunPath(), {{"grep.HLZ", cut}}, {"grep.HLZ"});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(WithoutBanner(o.screen),
                  "Decompressing...\r\n" + Marks(k + 1) + "Error reading input file\r\n");
    }
    {
        SCOPED_TRACE("a temporary file that cannot grow past block k");
        const int64_t limit = static_cast<int64_t>(k) * 1024 + 500;
        const Outcome o =
            SameOnEveryThreadCount(TomeunPath(), {{"grep.HLZ", packed.hlz}}, {"grep.HLZ"}, limit);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(WithoutBanner(o.screen),
                  "Decompressing...\r\n" + Marks(k + 1) + "Error writing output file\r\n");
    }
}

TEST(ParallelFailureTest, TomepkFailsInBlockKAsTheSerialLoopDoes) {
    // Incompressible text, so that the compressed file is the one that
    // outgrows the size limit, in the middle of its blocks.
    Bytes noise = RandomBytes(11, 60000);
    for (uint8_t& b : noise) {
        if (b == '\r' || b == '\n' || b == 12 || b == 26) b = 'x';
    }
    const int64_t indexed =
        27 + static_cast<int64_t>(noise.size()) + static_cast<int64_t>(noise.size() / 254 + 1);
    const Outcome o =
        SameOnEveryThreadCount(TomepkPath(), {{"NOISE.TXT", noise}}, {"NOISE.TXT", "/1"}, indexed);
    EXPECT_EQ(o.exitCode, 1);
    const std::string tail = "Error writing to .HLZ\r\n";
    ASSERT_GE(o.screen.size(), tail.size());
    EXPECT_EQ(o.screen.substr(o.screen.size() - tail.size()), tail);
    const size_t marks = static_cast<size_t>(std::count(o.screen.begin(), o.screen.end(), '\x01'));
    EXPECT_GT(marks, 10u) << "the failure should come well inside the file";
    EXPECT_LT(marks, 60u) << "59 blocks give 60 marks in a complete run";
}

}  // namespace
}  // namespace test
}  // namespace tome
