// The compressed help file writer called in-process on crafted indexed files:
// the container's layout, its block table, the progress marks, the
// statistics line, and its failures (run in death tests, since a failure ends
// the process).
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "expander/tomeun_phases.h"
#include "format/container_format.h"
#include "indexer/statistics.h"
#include "indexer/tomepk_phases.h"
#include "tests/container_fixtures.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

// A 27-byte indexed help file: the format record of an empty text.
Bytes EmptyTextIndex() {
    Bytes record(27, 0);
    const std::string name = "!ORVYN FORMAT 2.0!";
    record[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), record.begin() + 1);
    record[21] = 27;
    return record;
}

// Indexed-file stand-ins: text with some incompressible stretches, so that
// blocks differ in compressed length.
Bytes MixedBytes(uint64_t seed, size_t count) {
    Bytes text = RandomText(seed, count);
    Bytes noise = RandomBytes(seed + 1, count);
    for (size_t i = 0; i < count; i += 1500) {
        for (size_t k = i; k < std::min(count, i + 200); ++k)
            text[k] = noise[k];
    }
    return text;
}

std::string Progress(size_t count) {
    return std::string(count, '\x01');
}

TEST(ContainerLayoutTest, EmptyTextGivesOneBlockAtOffset20) {
    ScratchDir dir;
    const Bytes indexed = EmptyTextIndex();
    std::string screen = MakeContainer(dir, "E", indexed, 6000, 0);
    Bytes file = ReadFileBytes(dir / "E.HLZ");

    ASSERT_GE(file.size(), 22u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 10), "~~LZKWT1.0");
    CompressedHeader header = LoadHeader(file.data() + 10);
    EXPECT_EQ(header.blockSize, 6000);
    EXPECT_EQ(header.blockCount, 1);
    EXPECT_EQ(header.lastBlockSize, 27);
    EXPECT_EQ(LoadLe32(file.data() + 16), 20u);
    uint16_t length = LoadLe16(file.data() + 20);
    EXPECT_EQ(file.size(), 22u + length);
    EXPECT_EQ(ExpandBlock(Bytes(file.begin() + 22, file.end()), 27), indexed);
    // Two read attempts; newSize leaves the magic out.
    EXPECT_EQ(screen, Progress(2) + FormatStatistics(0, static_cast<int64_t>(file.size()) - 10));
}

// For each size and block size: the header's counts, blockCount + 1 progress
// marks, a table whose first entry follows it and whose every entry points at
// a length word whose block ends where the next entry points (the last one
// at the end of the file), and blocks that expand to their slices.
TEST(ContainerLayoutTest, HeaderTableAndBlocksAgree) {
    const struct {
        size_t size;
        uint16_t blockSize;
        uint16_t blockCount;
        uint16_t lastBlockSize;
    } cases[] = {
        {2 * 6000, 6000, 2, 6000},  // whole multiple: the last block is full
        {6001, 6000, 2, 1},         // one byte over
        {6000, 6000, 1, 6000},     {1, 1024, 1, 1},          {3 * 1024, 1024, 3, 1024},
        {5000, 1024, 5, 904},      {15360 + 5, 15360, 2, 5}, {7 * 1024 * 2 + 100, 7 * 1024, 3, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in blocks of " + std::to_string(c.blockSize));
        ScratchDir dir;
        const Bytes indexed = MixedBytes(c.size, c.size);
        std::string screen = MakeContainer(dir, "T", indexed, c.blockSize, 12345);
        Bytes file = ReadFileBytes(dir / "T.HLZ");
        ParsedContainer parsed = ParseContainer(file);

        EXPECT_EQ(parsed.header.blockSize, c.blockSize);
        EXPECT_EQ(parsed.header.blockCount, c.blockCount);
        EXPECT_EQ(parsed.header.lastBlockSize, c.lastBlockSize);
        ASSERT_EQ(parsed.blocks.size(), c.blockCount);
        ASSERT_EQ(parsed.table.size(), c.blockCount);
        EXPECT_EQ(parsed.table[0], TableOffset + TableEntrySize * c.blockCount);
        for (size_t i = 0; i < c.blockCount; ++i) {
            EXPECT_EQ(parsed.table[i], parsed.blocks[i].offset) << "block " << i;
            size_t begin = i * c.blockSize;
            size_t count = i + 1 == c.blockCount ? c.lastBlockSize : c.blockSize;
            Bytes slice(indexed.begin() + static_cast<long>(begin),
                        indexed.begin() + static_cast<long>(begin + count));
            EXPECT_EQ(ExpandBlock(parsed.blocks[i].data, static_cast<int32_t>(count)), slice)
                << "block " << i;
        }
        EXPECT_EQ(parsed.end, file.size());
        EXPECT_EQ(screen, Progress(c.blockCount + 1u) +
                              FormatStatistics(12345, static_cast<int64_t>(file.size()) - 10));
    }
}

TEST(ContainerLayoutTest, EmptyIndexedFileHasNoBlocks) {
    ScratchDir dir;
    std::string screen = MakeContainer(dir, "Z", Bytes(), 6000);
    Bytes file = ReadFileBytes(dir / "Z.HLZ");
    ASSERT_EQ(file.size(), 16u);
    CompressedHeader header = LoadHeader(file.data() + 10);
    EXPECT_EQ(header.blockCount, 0);
    // S - (blockCount - 1) * blockSize with S = 0.
    EXPECT_EQ(header.lastBlockSize, 6000);
    EXPECT_EQ(screen, Progress(1) + FormatStatistics(0, 6));
}

// The writer and the reader in-process, past the old limit of 1001 blocks.
TEST(ContainerLayoutTest, MoreThan1001BlocksExpand) {
    ScratchDir dir;
    const Bytes indexed = RandomText(7, 1100 * 1024 + 17);
    MakeContainer(dir, "M", indexed, 1024);
    ParsedContainer parsed = ParseContainer(ReadFileBytes(dir / "M.HLZ"));
    EXPECT_EQ(parsed.header.blockCount, 1101);
    StdoutCapture capture(dir / "screen");
    DecompressOrStop(dir / "M.HLZ", dir / "M.OUT");
    EXPECT_EQ(capture.Finish(), Progress(1101));
    EXPECT_TRUE(ReadFileBytes(dir / "M.OUT") == indexed);
}

// The same bytes and block size always give the same container.
TEST(ContainerLayoutTest, OutputIsReproducible) {
    ScratchDir dir;
    const Bytes indexed = MixedBytes(3, 20000);
    MakeContainer(dir, "A", indexed, 2048);
    MakeContainer(dir, "B", indexed, 2048);
    EXPECT_TRUE(ReadFileBytes(dir / "A.HLZ") == ReadFileBytes(dir / "B.HLZ"));
}

TEST(StatisticsTest, Formats) {
    const struct {
        int64_t originalSize;
        int64_t newSize;
        const char* line;
    } cases[] = {
        // 100 - 39.8 truncated: 61.
        {100 * 1024 + 500, 40 * 1024, "\r\nOriginal file: 100K, New file:  40K, Percent gained: 61%\r\n"},
        {100, 150, "\r\nOriginal file: 0K, New file:  0K, Percent gained: -50%\r\n"},
        // An empty help text: no division by zero.
        {0, 43, "\r\nOriginal file: 0K, New file:  0K, Percent gained: 0%\r\n"},
        {1000, 1000, "\r\nOriginal file: 0K, New file:  0K, Percent gained: 0%\r\n"},
        {3, 1, "\r\nOriginal file: 0K, New file:  0K, Percent gained: 67%\r\n"},
        // newSize * 100 needs more than 32 bits.
        {2000000000, 1000000000, "\r\nOriginal file: 1953125K, New file:  976562K, Percent gained: 50%\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatStatistics(c.originalSize, c.newSize), c.line);
}

// --- Failures: each ends the process, so each runs in a death test. The
// child's screen goes into a pipe (a file would fall under the file size
// limit of the full-disk cases) that the parent reads once the child is gone.

struct ScreenPipe {
    int fds[2] = {-1, -1};
    ScreenPipe() { EXPECT_EQ(pipe(fds), 0); }
    ~ScreenPipe() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    // In the child: the screen goes into the pipe.
    void Attach() const { dup2(fds[1], STDOUT_FILENO); }
    // In the parent, after the child has ended.
    std::string Take() {
        close(fds[1]);
        fds[1] = -1;
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }
};

void LimitFileSize(int64_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_FSIZE, &lim);
}

void CompressAndExit(const std::string& in, const std::string& out, uint16_t blockSize) {
    CompressOrStop(in, out, blockSize, 0);
    std::_Exit(0);
}

TEST(ContainerFailureDeathTest, TooManyBlocks) {
    ScratchDir dir;
    // A sparse file of 65535 blocks of 1024 bytes and one byte more.
    WriteFileBytes(dir / "BIG.HLX", Bytes());
    ASSERT_EQ(truncate((dir / "BIG.HLX").c_str(), 65535 * 1024 + 1), 0);
    ScreenPipe screen;
    EXPECT_EXIT((screen.Attach(), CompressAndExit(dir / "BIG.HLX", dir / "BIG.HLZ", 1024)),
                testing::ExitedWithCode(1), "");
    EXPECT_EQ(screen.Take(), "Input file too large\r\n");
    EXPECT_FALSE(FileExists(dir / "BIG.HLZ"));
}

TEST(ContainerFailureDeathTest, OpeningFailures) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.HLX", EmptyTextIndex());
    {
        ScreenPipe screen;
        EXPECT_EXIT((screen.Attach(), CompressAndExit(dir / "MISSING.HLX", dir / "A.HLZ", 6000)),
                    testing::ExitedWithCode(1), "");
        EXPECT_EQ(screen.Take(), "Error opening input file\r\n");
        EXPECT_FALSE(FileExists(dir / "A.HLZ"));
    }
    {
        ScreenPipe screen;
        EXPECT_EXIT((screen.Attach(), CompressAndExit(dir / "A.HLX", dir / "no/such/dir/A.HLZ", 6000)),
                    testing::ExitedWithCode(1), "");
        EXPECT_EQ(screen.Take(), "Error opening output file\r\n");
    }
}

// A full disk at every kind of write: the magic, the header, the table
// placeholders, a length word, block data, the last block. The run stops at
// the failing write, after the progress mark of that block.
TEST(ContainerFailureDeathTest, FullDiskAtEveryWrite) {
    ScratchDir dir;
    const Bytes indexed = MixedBytes(11, 5000);
    MakeContainer(dir, "OK", indexed, 1024);
    ParsedContainer parsed = ParseContainer(ReadFileBytes(dir / "OK.HLZ"));
    ASSERT_EQ(parsed.blocks.size(), 5u);
    WriteFileBytes(dir / "A.HLX", indexed);
    const struct {
        int64_t limit;
        size_t marks;
    } cases[] = {
        {0, 0},
        {5, 0},
        {12, 0},
        {20, 0},
        {static_cast<int64_t>(parsed.blocks[0].offset) + 1, 1},
        {static_cast<int64_t>(parsed.blocks[2].offset) + 10, 3},
        {static_cast<int64_t>(parsed.end) - 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        ScreenPipe screen;
        EXPECT_EXIT(
            (screen.Attach(), LimitFileSize(c.limit), CompressAndExit(dir / "A.HLX", dir / "A.HLZ", 1024)),
            testing::ExitedWithCode(1), "");
        EXPECT_EQ(screen.Take(), Progress(c.marks) + "Error writing to .HLZ\r\n");
        EXPECT_TRUE(ReadFileBytes(dir / "A.HLX") == indexed);
    }
}

}  // namespace
}  // namespace tome::test
