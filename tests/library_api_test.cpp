// The public API of the library, as a program that embeds it uses it: open
// from a path, a descriptor and memory; chapters and their text, whole and
// streamed; the full check; pack and unpack giving the programs' bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

// The bundled manual packed by TOMEPK itself at a block size.
Bytes PackedManual(const ScratchDir& dir, const std::string& option) {
    // The copy goes into the scratch folder because the program is run from there with the bare
    // name MANUAL.TXT and leaves MANUAL.HLZ beside it.
    WriteFileText(dir / "MANUAL.TXT", ReadFileText(SourceDir() + "/sample/MANUAL.TXT"));
    std::vector<std::string> args = {"MANUAL.TXT"};
    // An empty option adds no argument at all, so the program runs with its default block size.
    if (!option.empty()) args.push_back(option);
    RunOptions options;
    options.cwd = dir.path;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
    // this one returns the bytes.
    EXPECT_EQ(RunProgram(TomepkPath(), args, options).exitCode, 0);
    return ReadFileBytes(dir / "MANUAL.HLZ");
}

TEST(LibraryApiTest, EveryWayOfOpeningGivesTheSameChapters) {
    ScratchDir dir;
    const Bytes packed = PackedManual(dir, "/1");
    HelpReader byPath, byBytes, byDescriptor;
    ASSERT_TRUE(byPath.Open(dir / "MANUAL.HLZ").Ok());
    ASSERT_TRUE(byBytes.OpenBytes(packed, "manual").Ok());
    int pipeEnds[2];
    // The whole file is written before anything reads from the pipe, all on one thread, so it has
    // to fit in the pipe's buffer; a larger file would block here for good.
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(write(pipeEnds[1], packed.data(), packed.size()), static_cast<ssize_t>(packed.size()));
    // The writing end must be closed before the read: a reader of the pipe sees end of file only
    // once no writer is left.
    close(pipeEnds[1]);
    ASSERT_TRUE(byDescriptor.OpenDescriptor(pipeEnds[0], "pipe").Ok());  // read whole: a pipe has no offsets
    close(pipeEnds[0]);
    // Keeps the comparison below from passing on an empty or nearly empty chapter list.
    ASSERT_GT(byPath.Chapters().size(), 3u);
    for (HelpReader* other : {&byBytes, &byDescriptor}) {
        // Fatal on a mismatch, since the loop indexes both lists with the same i.
        ASSERT_EQ(other->Chapters().size(), byPath.Chapters().size());
        for (size_t i = 0; i < byPath.Chapters().size(); ++i) {
            std::string a, b;
            ASSERT_TRUE(byPath.ReadChapter(byPath.Chapters()[i], a).Ok());
            ASSERT_TRUE(other->ReadChapter(other->Chapters()[i], b).Ok());
            EXPECT_EQ(a, b);
        }
        EXPECT_TRUE(other->Check().Ok());
    }
}

// Lines cross block edges at 1024-byte blocks; the streamed lines must be
// the whole text's lines exactly.
TEST(LibraryApiTest, StreamedLinesAreTheStoredLines) {
    for (const char* option : {"", "/1"}) {
        ScratchDir dir;
        PackedManual(dir, option);
        HelpReader reader;
        ASSERT_TRUE(reader.Open(dir / "MANUAL.HLZ").Ok());
        for (const Chapter& chapter : reader.Chapters()) {
            std::string text;
            ASSERT_TRUE(reader.ReadChapter(chapter, text).Ok());
            std::vector<std::string> expected, streamed;
            for (std::string_view line : SplitStoredLines(text))
                expected.emplace_back(line);
            ASSERT_TRUE(reader
                            .ForEachLine(chapter,
                                         [&](std::string_view line) {
                                             streamed.emplace_back(line);
                                             return true;
                                         })
                            .Ok());
            EXPECT_EQ(streamed, expected) << chapter.name << " " << option;
        }
    }
}

TEST(LibraryApiTest, PackAndUnpackGiveTheProgramsBytes) {
    ScratchDir dir;
    const Bytes byTomepk = PackedManual(dir, "/4");
    const std::string text = ReadFileText(dir / "MANUAL.TXT");
    // The thread count may change how the work is shared out but not one byte of the result.
    for (unsigned threads : {1u, 3u, 0u}) {
        PackSettings settings;
        // Must match the "/4" given to the program above, as the block size shapes the packed
        // bytes.
        settings.blockSize = 4 * 1024;
        settings.threads = threads;
        std::vector<uint8_t> packed;
        ASSERT_TRUE(PackText(text, packed, settings).Ok());
        EXPECT_TRUE(packed == byTomepk) << threads;
        std::string back;
        ASSERT_TRUE(UnpackText(packed, back, UnpackSettings{threads, {}}).Ok());
        EXPECT_EQ(back, text);
    }
}

// The descriptor calls give back every descriptor they make (the pipe of an
// unpack's expansion among them): a host that unpacks many files does not
// run out of them.
TEST(LibraryApiTest, DescriptorCallsLeaveNoDescriptorOpen) {
    ScratchDir dir;
    PackedManual(dir, "/4");
    auto openDescriptors = [] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    const size_t before = openDescriptors();
    for (unsigned threads : {1u, 3u, 0u}) {
        for (int round = 0; round < 20; ++round) {
            const int in = open((dir / "MANUAL.HLZ").c_str(), O_RDONLY | O_CLOEXEC);
            const int out = open((dir / "OUT.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(in, 0);
            ASSERT_GE(out, 0);
            EXPECT_TRUE(UnpackText(in, out, UnpackSettings{threads, {}}).Ok());
            ASSERT_EQ(lseek(in, 0, SEEK_SET), 0);
            ASSERT_EQ(ftruncate(out, 0), 0);
            ASSERT_EQ(lseek(out, 0, SEEK_SET), 0);
            EXPECT_TRUE(
                UnpackSoundBlocks(in, out, UnpackSettings{threads, {}}, [](const DamagedBlock&) {}).Ok());
            close(in);
            close(out);
        }
    }
    EXPECT_EQ(ReadFileText(dir / "OUT.TXT"), ReadFileText(dir / "MANUAL.TXT"));
    EXPECT_EQ(openDescriptors(), before);
}

// The block size for a text that does not fit the default one: the default
// while 65535 blocks of 6000 bytes hold it, then the smallest multiple of
// 1024 that does, then none.
TEST(LibraryApiTest, BlockSizeForLargeTexts) {
    const struct {
        uint64_t indexedSize;
        uint16_t blockSize;
    } cases[] = {
        {0, 6000},
        {65535ull * 6000, 6000},
        {65535ull * 6000 + 1, 6 * 1024},
        {65535ull * 6 * 1024 + 1, 7 * 1024},
        {500000000, 8 * 1024},
        {65535ull * 15 * 1024, 15 * 1024},
        {65535ull * 15 * 1024 + 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlockSizeFor(c.indexedSize), c.blockSize) << c.indexedSize;
}

// Bytes after the last block are counted and otherwise ignored: the file
// opens, checks and reads as without them.
TEST(LibraryApiTest, TrailingBytesAreCountedNotFaults) {
    ScratchDir dir;
    Bytes packed = PackedManual(dir, "/1");
    HelpReader sound;
    ASSERT_TRUE(sound.OpenBytes(packed, "sound").Ok());
    EXPECT_EQ(sound.Info().trailingBytes, 0u);
    // The tails are a single zero byte and a longer run. The escape \x8b ends at the "m", which is
    // not a hex digit.
    for (const Bytes& tail : {Bytes{0}, ToBytes("\x1f\x8bmore data after the file")}) {
        Bytes longer = packed;
        longer.insert(longer.end(), tail.begin(), tail.end());
        HelpReader reader;
        ASSERT_TRUE(reader.OpenBytes(longer, "longer").Ok());
        EXPECT_EQ(reader.Info().trailingBytes, tail.size());
        EXPECT_EQ(reader.Info().fileSize, longer.size());
        EXPECT_TRUE(reader.Check().Ok());
        std::string a, b;
        // The last chapter is the one nearest the added bytes, so text running on into them would
        // show here.
        ASSERT_TRUE(reader.ReadChapter(reader.Chapters().back(), a).Ok());
        ASSERT_TRUE(sound.ReadChapter(sound.Chapters().back(), b).Ok());
        EXPECT_EQ(a, b);
    }
}

// Progress comes in block order and ends at the block count.
TEST(LibraryApiTest, PackAndUnpackReportProgressPerBlock) {
    ScratchDir dir;
    const Bytes byTomepk = PackedManual(dir, "/1");
    const std::string text = ReadFileText(dir / "MANUAL.TXT");
    HelpReader reader;
    ASSERT_TRUE(reader.OpenBytes(byTomepk, "manual").Ok());
    const uint64_t blocks = reader.Info().blockCount;
    ASSERT_GT(blocks, 2u);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    PackSettings pack;
    pack.blockSize = 1024;
    // Appends to the captured vector without a lock, so it relies on the calls coming one at a
    // time.
    pack.progress = [&](uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
    std::vector<uint8_t> packed;
    ASSERT_TRUE(PackText(text, packed, pack).Ok());
    EXPECT_TRUE(packed == byTomepk);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(blocks, blocks));
    // Equal neighbours are accepted, so packing may report the same count twice but may never go
    // back.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1].first, seen[i].first);

    // The copied callback below still refers to this same vector, so the packing entries have to
    // go first.
    seen.clear();
    UnpackSettings unpack;
    unpack.progress = pack.progress;
    std::string back;
    ASSERT_TRUE(UnpackText(packed, back, unpack).Ok());
    EXPECT_EQ(back, text);
    // Stricter than for packing: exactly one call for each block.
    ASSERT_EQ(seen.size(), blocks);
    EXPECT_EQ(seen.back(), std::make_pair(blocks, blocks));
}

TEST(LibraryApiTest, FailuresAreStatusesWithMessages) {
    ScratchDir dir;
    HelpReader reader;
    Status missing = reader.Open(dir / "MISSING.HLZ");
    EXPECT_EQ(missing.code, StatusCode::OpenFailed);
    EXPECT_EQ(missing.systemError, ENOENT);
    // The caller names the file; the library's words never hold its path.
    EXPECT_EQ(missing.message, "");
    EXPECT_EQ(StatusText(missing, "M.HLZ"), "Cannot open M.HLZ: No such file or directory");
    Status notHelp = reader.OpenBytes(ToBytes("plain words, not a help file"));
    EXPECT_EQ(notHelp.code, StatusCode::NotHelpFile);
    std::string text;
    EXPECT_EQ(reader.ReadChapter(Chapter{}, text).code, StatusCode::InvalidArgument);

    std::string back;
    const Bytes whole = PackedManual(dir, "");
    Status cut = UnpackText(Bytes(whole.begin(), whole.begin() + 30), back, {});
    EXPECT_EQ(cut.code, StatusCode::Truncated);
    EXPECT_EQ(cut.file, FileRole::Input);
    std::vector<uint8_t> packed;
    EXPECT_EQ(PackText("x", packed, PackSettings{0, 1, {}}).code, StatusCode::InvalidArgument);
    EXPECT_STREQ(StatusName(StatusCode::BadBlock), "corrupt block");
}

}  // namespace
}  // namespace tome::test
