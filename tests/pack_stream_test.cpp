// Packing and unpacking on the caller's descriptors, streamed: the input is
// read from its start without moving the caller's position, the packed file
// goes straight into an output that can take it and through a spool into one
// that cannot, no memory file is made where a descriptor does the job, and
// the indexed help file made on the fly is byte for byte the indexing
// phase's. Also the failures of those paths: a text that changes between its
// two reads, and a failed read of a spool.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "api/descriptor_work.h"
#include "io/buffered_file.h"
#include "phases/indexed_stream.h"
#include "phases/indexing.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

// A text with what the line rules treat apart: a preamble, headings whose
// names shrink (the record keeps the tail of a longer name), a line past
// 254 characters, lone carriage returns and line feeds, a heading without a
// name, and a last line ending in character 26.
std::string TrickyText() {
    std::string text = "Before the first chapter\r\n\r\n";
    text += "\fA rather long chapter name\r\n" + std::string(600, 'x') + "\r\nshort\rlone\nfeed\r\n";
    text += "\fShort\r\n\f\r\n";
    for (int line = 0; line < 3000; ++line)
        text += "line " + std::to_string(line) + " of the last chapter, some words\r\n";
    return text + "the end\x1a";
}

Bytes ReadAll(int fd) {
    Bytes bytes;
    uint8_t piece[4096];
    for (ssize_t n; (n = read(fd, piece, sizeof piece)) > 0;)
        bytes.insert(bytes.end(), piece, piece + n);
    return bytes;
}

// The memory files the process holds now.
size_t MemoryFilesOpen() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("/memfd:", 0) == 0) ++count;
    }
    return count;
}

// The indexed help file that the indexing phase writes for text.
Bytes IndexedByThePhase(const ScratchDir& dir, const std::string& text) {
    WriteFileText(dir / "IN", text);
    BufferedFile in, textFile, indexFile;
    EXPECT_EQ(BufOpen(dir / "IN", BufModeRead, in, BufRecordSize), BufOk);
    EXPECT_EQ(BufOpen(dir / "T", BufModeCreate, textFile, BufRecordSize), BufOk);
    EXPECT_EQ(BufOpen(dir / "X", BufModeCreate, indexFile, BufRecordSize), BufOk);
    IndexTotals totals;
    EXPECT_TRUE(IndexHelpText(in, textFile, indexFile, dir / "T", NoSizeLimit, totals, {}).Ok());
    return ReadFileBytes(dir / "X");
}

// The two passes over text, the second over changed when given.
Status StreamTwice(const ScratchDir& dir, const std::string& text, Bytes& streamed,
                   const std::string* changed = nullptr) {
    WriteFileText(dir / "FIRST", text);
    WriteFileText(dir / "SECOND", changed != nullptr ? *changed : text);
    BufferedFile first, second;
    EXPECT_EQ(BufOpen(dir / "FIRST", BufModeRead, first, BufRecordSize), BufOk);
    EXPECT_EQ(BufOpen(dir / "SECOND", BufModeRead, second, BufRecordSize), BufOk);
    CollectedIndex index;
    IndexTotals totals;
    if (Status status = CollectIndex(first, NoSizeLimit, index, totals); !status.Ok()) return status;
    streamed.clear();
    return StreamIndexedFile(second, index, [&](const BlockSource& source) {
        uint8_t piece[1000];  // pieces that do not fall on line or record edges
        for (ssize_t n; (n = source(piece, sizeof piece)) > 0;)
            streamed.insert(streamed.end(), piece, piece + n);
        return Status{};
    });
}

TEST(PackStreamTest, TheIndexedFileMadeOnTheFlyIsThePhases) {
    for (const std::string& text : {std::string(), std::string("x"), std::string("\f"), TrickyText()}) {
        ScratchDir dir;
        Bytes streamed;
        ASSERT_TRUE(StreamTwice(dir, text, streamed).Ok());
        EXPECT_TRUE(streamed == IndexedByThePhase(dir, text)) << text.size() << " bytes of text";
    }
}

// The second read is held to the first: a heading that moved (the same
// size, so the compression's own size check would not see it) fails.
TEST(PackStreamTest, ATextThatChangesBetweenItsReadsFails) {
    ScratchDir dir;
    const std::string text = "a\r\n\fOne\r\nbb\r\n";
    const std::string moved = "aa\r\n\fOne\r\nb\r\n";
    ASSERT_EQ(text.size(), moved.size());
    Bytes streamed;
    const Status status = StreamTwice(dir, text, streamed, &moved);
    EXPECT_EQ(status.code, StatusCode::ReadFailed);
    EXPECT_EQ(status.file, FileRole::Input);
}

// Every kind of input and output gives TOMEPK's bytes: a file (read from its
// start, whatever its position, which is left as it was), a pipe (read once
// into a spool); an empty file (written in place), a file at a position and
// a pipe (through a spool). From a file into an empty file no memory file is
// made at all.
TEST(PackStreamTest, EveryInputAndOutputGivesTheProgramsBytes) {
    ScratchDir dir;
    const std::string text = TrickyText();
    const Bytes byTomepk = PackAndUnpackAlone(text).packed;
    WriteFileText(dir / "IN.TXT", text);
    const int in = open((dir / "IN.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_EQ(lseek(in, 100, SEEK_SET), 100);

    size_t memoryFilesSeen = 0;
    PackSettings settings;
    settings.progress = [&](uint64_t, uint64_t) {
        memoryFilesSeen = std::max(memoryFilesSeen, MemoryFilesOpen());
    };
    const int empty = open((dir / "EMPTY").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_TRUE(PackText(in, empty, settings).Ok());
    close(empty);
    EXPECT_TRUE(ReadFileBytes(dir / "EMPTY") == byTomepk);
    EXPECT_EQ(memoryFilesSeen, 0u);
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), 100);

    uint64_t indexedSize = 0;
    ASSERT_TRUE(MeasureText(in, indexedSize).Ok());
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), 100);

    WriteFileText(dir / "AT", "front");
    const int at = open((dir / "AT").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(lseek(at, 5, SEEK_SET), 5);
    ASSERT_TRUE(PackText(in, at, PackSettings{}).Ok());
    close(at);
    Bytes afterFront = ToBytes("front");
    afterFront.insert(afterFront.end(), byTomepk.begin(), byTomepk.end());
    EXPECT_TRUE(ReadFileBytes(dir / "AT") == afterFront);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Bytes piped;
    std::thread reader([&] { piped = ReadAll(ends[0]); });
    const Status intoPipe = PackText(in, ends[1], PackSettings{});
    close(ends[1]);
    reader.join();
    close(ends[0]);
    ASSERT_TRUE(intoPipe.Ok());
    EXPECT_TRUE(piped == byTomepk);

    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(ends[1]);
    });
    const int fromPipe = open((dir / "FROM_PIPE").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const Status packedFromPipe = PackText(ends[0], fromPipe, PackSettings{});
    writer.join();
    close(ends[0]);
    close(fromPipe);
    ASSERT_TRUE(packedFromPipe.Ok());
    EXPECT_TRUE(ReadFileBytes(dir / "FROM_PIPE") == byTomepk);
    close(in);

    // One descriptor for both: the text is read whole before the packed
    // file goes out from the caller's position, over the text's bytes there.
    WriteFileText(dir / "BOTH", text);
    const int both = open((dir / "BOTH").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(lseek(both, 100, SEEK_SET), 100);
    ASSERT_TRUE(PackText(both, both, PackSettings{}).Ok());
    EXPECT_EQ(lseek(both, 0, SEEK_CUR), static_cast<off_t>(100 + byTomepk.size()));
    close(both);
    Bytes over = ToBytes(text);
    std::copy(byTomepk.begin(), byTomepk.end(), over.begin() + 100);
    EXPECT_TRUE(ReadFileBytes(dir / "BOTH") == over);
}

// Unpacking reads its input from the start as well, leaves the caller's
// position, and streams without a memory file: a large file through the
// pipe of its expansion thread, a small one (a few blocks, expanded before
// a thread would start) through a pipe that holds it whole, and the unpack
// that keeps the sound blocks through the pipe of its copy thread.
TEST(PackStreamTest, UnpackReadsFromTheStartWithoutMemoryFiles) {
    struct Case {
        int chapters;
        unsigned threads;
    };
    for (const Case c : {Case{40, 2}, Case{2, 0}}) {
        SCOPED_TRACE(std::to_string(c.chapters) + " chapters");
        ScratchDir dir;
        std::string text;
        for (int chapter = 0; chapter < c.chapters; ++chapter)
            text += "\fChapter" + std::to_string(chapter) + "\r\n" + std::string(20000, 'a' + chapter % 26) +
                    "\r\n";
        const LoneRunFiles runs = PackAndUnpackAlone(text);
        WriteFileBytes(dir / "IN.HLZ", runs.packed);
        const int in = open((dir / "IN.HLZ").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        ASSERT_EQ(lseek(in, 7, SEEK_SET), 7);
        const int out = open((dir / "OUT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        size_t memoryFilesSeen = 0;
        UnpackSettings settings;
        settings.threads = c.threads;
        settings.progress = [&](uint64_t, uint64_t) {
            memoryFilesSeen = std::max(memoryFilesSeen, MemoryFilesOpen());
        };
        ASSERT_TRUE(UnpackText(in, out, settings).Ok());
        close(out);
        EXPECT_TRUE(ReadFileBytes(dir / "OUT") == runs.unpacked);
        EXPECT_EQ(memoryFilesSeen, 0u);
        EXPECT_EQ(lseek(in, 0, SEEK_CUR), 7);

        // The unpack that keeps the sound blocks streams the same way.
        const int kept = open((dir / "KEPT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        memoryFilesSeen = 0;
        size_t damaged = 0;
        ASSERT_TRUE(UnpackSoundBlocks(in, kept, settings, [&](const DamagedBlock&) { ++damaged; }).Ok());
        close(kept);
        EXPECT_TRUE(ReadFileBytes(dir / "KEPT") == runs.unpacked);
        EXPECT_EQ(damaged, 0u);
        EXPECT_EQ(memoryFilesSeen, 0u);
        EXPECT_EQ(lseek(in, 0, SEEK_CUR), 7);
        close(in);
    }
}

// An endless text on a pipe is read no further than a text that could still
// fit: with no line ends every byte is stored, so at 1 K blocks it stops
// after what 65535 blocks hold (and what the pipe and one read take on top).
TEST(PackStreamTest, AnEndlessPipeStopsWhereTheTextCannotFit) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    uint64_t written = 0;
    std::thread feeder([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const std::string piece(1 << 16, 'z');
        for (ssize_t n; (n = write(ends[1], piece.data(), piece.size())) > 0;)
            written += static_cast<uint64_t>(n);
        close(ends[1]);
    });
    ScratchDir dir;
    const int out = open((dir / "OUT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    PackSettings settings;
    settings.blockSize = 1024;
    const Status status = PackText(ends[0], out, settings);
    close(ends[0]);
    feeder.join();
    close(out);
    EXPECT_EQ(status.code, StatusCode::TooLarge);
    EXPECT_EQ(status.file, FileRole::Input);
    EXPECT_LE(written, MaxStoredTextSize(1024) + (1 << 20));
}

// A spool that cannot be read back (here a folder, whose reads fail with
// EISDIR) is a read failure with its errno, not the memory running out.
TEST(PackStreamTest, AFailedReadOfASpoolIsAReadFailure) {
    ScratchDir dir;
    const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const int out = open((dir / "OUT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const Status copied = CopyFromStart(folder, out, FileRole::None);
    EXPECT_EQ(copied.code, StatusCode::ReadFailed);
    EXPECT_EQ(copied.systemError, EISDIR);
    std::vector<uint8_t> bytes;
    const Status read = ReadFromStart(folder, bytes, FileRole::None);
    EXPECT_EQ(read.code, StatusCode::ReadFailed);
    EXPECT_EQ(read.systemError, EISDIR);
    close(out);
    close(folder);
}

}  // namespace
}  // namespace tome::test
