// Tests of the buffered file unit: line ends, line pieces and character 26,
// buffer-full boundaries, the write paths, positions, block reads and the
// read-side seek, and failing writes. A link-time shim (--wrap) logs and
// perturbs the unit's read, write and lseek calls on one traced descriptor.
#include "io/buffered_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/read_ahead.h"
#include "tests/test_support.h"

extern "C" {
// The linker's --wrap option sends the unit's calls of read, write and lseek to the __wrap_
// functions and binds the __real_ names to the system's own. Both sets need C linkage and exactly
// this spelling, or the names would not meet at link time.
ssize_t __real_read(int fd, void* data, size_t count);
ssize_t __real_write(int fd, const void* data, size_t count);
off_t __real_lseek(int fd, off_t offset, int whence);
ssize_t __wrap_read(int fd, void* data, size_t count);
ssize_t __wrap_write(int fd, const void* data, size_t count);
off_t __wrap_lseek(int fd, off_t offset, int whence);
}

namespace {

// One system call on the traced descriptor: 'r' read, 'w' write, 's' lseek;
// size is the count asked (read, write) or the offset (lseek).
struct Call {
    char kind;
    // Signed, so that an lseek offset fits as well as a byte count.
    long long size;
};

// The state shared by the three wrappers and the tests. A test makes a Trace, which names the
// descriptor, and then arms a fault just before the call that should meet it. A fault is used up
// as it fires, so the call after it behaves normally unless the test arms it again.
struct Shim {
    // No open descriptor is -1, so until a Trace sets this the wrappers pass calls on unlogged and
    // unchanged.
    int fd = -1;
    std::vector<Call> calls;
    int interruptReads = 0;     // the next n reads fail with EINTR
    int interruptWrites = 0;    // the next n writes fail with EINTR
    int failRead = 0;           // errno for the next read
    int failLseek = 0;          // errno for the next lseek
    // The idle value is -1 because 0 is a real setting: a write that takes nothing.
    long long shortWrite = -1;  // the next write takes only this many bytes
} shim;

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* data, size_t count) {
    if (fd != shim.fd) return __real_read(fd, data, count);
    // Logged before a fault is considered, so failed attempts count too: with interruptReads at 2,
    // one successful fill shows as three reads.
    shim.calls.push_back({'r', static_cast<long long>(count)});
    if (shim.interruptReads > 0) {
        --shim.interruptReads;
        errno = EINTR;
        return -1;
    }
    if (shim.failRead != 0) {
        // The exchange reads the error and disarms it in one step, so the next read reaches the
        // file again.
        errno = std::exchange(shim.failRead, 0);
        return -1;
    }
    return __real_read(fd, data, count);
}

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t count) {
    if (fd != shim.fd) return __real_write(fd, data, count);
    shim.calls.push_back({'w', static_cast<long long>(count)});
    if (shim.interruptWrites > 0) {
        --shim.interruptWrites;
        errno = EINTR;
        return -1;
    }
    if (shim.shortWrite >= 0) {
        // The count is cut and the real write still follows, so the bytes taken do land in the
        // file and move its position, as with a true short write.
        count = static_cast<size_t>(std::exchange(shim.shortWrite, -1));
    }
    return __real_write(fd, data, count);
}

extern "C" off_t __wrap_lseek(int fd, off_t offset, int whence) {
    if (fd != shim.fd) return __real_lseek(fd, offset, whence);
    // The log keeps the offset but not whence, so a position query and a real move are both
    // counted under 's'. Tests tell them apart by the offset or by what they just called.
    shim.calls.push_back({'s', static_cast<long long>(offset)});
    if (shim.failLseek != 0) {
        errno = std::exchange(shim.failLseek, 0);
        return -1;
    }
    return __real_lseek(fd, offset, whence);
}

namespace tome {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::ScratchDir;
using test::WriteFileBytes;

// The data room of a full-size record. The record's bufIndex starts at BufHeaderSize rather than
// 0, which is why the checks below add or subtract that constant.
constexpr uint16_t Size = BufMaxBufferSize;  // 978

// Traces one record's descriptor from construction to destruction.
struct Trace {
    explicit Trace(const BufferedFile& file) {
        // Replacing the whole state drops the log and a fault that an earlier test armed but never
        // met. It must come before the descriptor is set, since it resets that too.
        shim = Shim{};
        shim.fd = file.handle;
    }
    // The system reuses descriptor numbers, so tracing has to end here, or a later file given the
    // same number would be logged as this one.
    ~Trace() { shim = Shim{}; }
    int Count(char kind) const {
        int n = 0;
        for (const Call& c : shim.calls)
            n += c.kind == kind;
        return n;
    }
    std::vector<long long> Sizes(char kind) const {
        std::vector<long long> sizes;
        for (const Call& c : shim.calls) {
            if (c.kind == kind) sizes.push_back(c.size);
        }
        return sizes;
    }
    // Empties the log alone; the traced descriptor and armed faults stay as they are.
    void Clear() { shim.calls.clear(); }
};

// File bytes whose value tells their offset modulo 251.
Bytes Pattern(size_t count) {
    Bytes data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(i % 251);
    return data;
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

class BufferedFileTest : public ::testing::Test {
  protected:
    // Must stay ahead of path: members are initialised in the order of declaration, and path is
    // built from dir.
    ScratchDir dir;
    std::string path = dir / "file.dat";

    // The size is that of the whole record, header included: 30 leaves an 8-byte buffer, 23 a
    // single byte. ASSERT_EQ needs a function returning void, so the opened record comes back
    // through the reference.
    void OpenWith(BufferedFile& file, const Bytes& content, uint16_t size = BufRecordSize) {
        WriteFileBytes(path, content);
        ASSERT_EQ(BufOpen(path, BufModeRead, file, size), BufOk);
    }
    void OpenWith(BufferedFile& file, const std::string& content, uint16_t size = BufRecordSize) {
        OpenWith(file, test::ToBytes(content), size);
    }
    void Create(BufferedFile& file) { ASSERT_EQ(BufOpen(path, BufModeCreate, file, BufRecordSize), BufOk); }
};

// ---------------------------------------------------------------- reading lines

struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // each read with result 0, then one -1
};

// The expected lines hold for a maximum of 254 characters, the one the test passes. A longer line
// comes in pieces, 300 as 254 + 46, and a line of exactly 254 leaves its CR LF unread, which then
// gives an empty line. A 26 ends the text at the end of the file but is an ordinary character
// further in.
std::vector<LineCase> LineCases() {
    // A CR as the 978th byte, the last of the first buffer-full: nine lines of
    // 100 + CR LF fill 918 bytes, then 59 characters and the CR.
    std::string toEdge;
    for (int i = 0; i < 9; ++i)
        toEdge += Repeat('a', 100) + "\r\n";
    toEdge += Repeat('b', 59) + "\r";
    std::vector<std::string> edgeLines(9, Repeat('a', 100));
    edgeLines.push_back(Repeat('b', 59));
    // Both inputs give the same ten lines up to the CR at the buffer's end and differ in the byte
    // that the next fill brings first.
    std::vector<std::string> edgeThenLf = edgeLines, edgeThenChar = edgeLines;
    // The LF sits at offset 978, in the second buffer-full. If it were not joined to the CR before
    // it, this line would come out with an LF in front of the c.
    edgeThenLf.push_back("c");
    // Looking for an LF after the CR must not use up another character, or the d would be lost.
    edgeThenChar.push_back("d");
    return {
        {"empty file", "", {}},
        {"CR LF", "abc\r\ndef\r\n", {"abc", "def"}},
        {"CR alone", "abc\rdef\r", {"abc", "def"}},
        {"LF alone is a character", "abc\ndef\r\n", {"abc\ndef"}},
        {"empty line", "abc\r\n\r\n", {"abc", ""}},
        {"empty line at the last byte", "abc\r\n\r", {"abc"}},
        {"no delimiter at the end", "abc", {"abc"}},
        {"LF before CR", "a\n\rb", {"a\n", "b"}},
        {"26 ends the file", "abc\x1a", {"abc"}},
        {"two 26 at the end keep one", "abc\x1a\x1a", {"abc\x1a"}},
        {"26 alone after the last line", "abc\r\n\x1a", {"abc"}},
        {"26 before a final CR", "abc\x1a\r", {"abc"}},
        {"26 inside a line",
         "a\x1a"
         "b\r\nc\r\n",
         {"a\x1a"
          "b",
          "c"}},
        {"300 characters in pieces", Repeat('x', 300) + "\r\n", {Repeat('x', 254), Repeat('x', 46)}},
        {"exactly 254 then an empty line", Repeat('y', 254) + "\r\nnext\r\n", {Repeat('y', 254), "", "next"}},
        {"254 without delimiter", Repeat('z', 254), {Repeat('z', 254)}},
        {"CR at a buffer's end, LF at the next start", toEdge + "\nc\r\n", edgeThenLf},
        {"CR at a buffer's end, a character next", toEdge + "d\r\n", edgeThenChar},
        {"exactly one buffer-full",
         Repeat('q', 100) + "\r\n" + Repeat('r', 876),
         {Repeat('q', 100), Repeat('r', 254), Repeat('r', 254), Repeat('r', 254), Repeat('r', 114)}},
    };
}

// Every case reads the same whatever the buffer size: 978, a single byte,
// and a few bytes, so that delimiters land on every buffer boundary.
TEST_F(BufferedFileTest, LinesAreTheSameForEveryBufferSize) {
    for (const LineCase& c : LineCases()) {
        // Less the 22-byte header these sizes leave buffers of 978, 1, 2 and 7 bytes.
        for (uint16_t size : {BufRecordSize, uint16_t{23}, uint16_t{24}, uint16_t{29}}) {
            SCOPED_TRACE(std::string(c.name) + ", record size " + std::to_string(size));
            BufferedFile file;
            OpenWith(file, c.input, size);
            // Old text in the string shows that a read replaces it. For the empty file the first
            // call already reports the end, and the line must be cleared even then.
            std::string line = "stale";
            for (const std::string& expected : c.lines) {
                ASSERT_EQ(BufReadLine(file, line, 254), BufOk);
                EXPECT_EQ(line, expected);
            }
            EXPECT_EQ(BufReadLine(file, line, 254), BufEndOfFile);
            EXPECT_EQ(line, "");
            // The end of the file is a lasting state: asking again gives the same answer.
            EXPECT_EQ(BufReadLine(file, line, 254), BufEndOfFile);
            EXPECT_EQ(BufClose(file), BufOk);
        }
    }
}

// A maximum of 0 or less succeeds with an empty line and takes nothing from the file, which the
// last read proves by still finding the whole first line.
TEST_F(BufferedFileTest, MaximumOfZeroOrLessReadsNothing) {
    BufferedFile file;
    OpenWith(file, "abc\r\n");
    Trace trace(file);
    std::string line = "stale";
    EXPECT_EQ(BufReadLine(file, line, 0), BufOk);
    EXPECT_EQ(line, "");
    EXPECT_EQ(BufReadLine(file, line, -5), BufOk);
    // The record is fresh and its buffer empty, so a call that looked ahead for data would have to
    // fill and would show here.
    EXPECT_EQ(trace.Count('r') + trace.Count('s'), 0);
    EXPECT_EQ(BufReadLine(file, line, 254), BufOk);
    EXPECT_EQ(line, "abc");
}

// ---------------------------------------------------------------- filling

TEST_F(BufferedFileTest, EmptyFileFillsOnceThenReportsEnd) {
    BufferedFile file;
    OpenWith(file, "");
    Trace trace(file);
    // A fill that gets no bytes is still a success; it just notes the end in eofSeen. The next
    // fill and the byte read answer from that note, so the count of reads stays at 1.
    EXPECT_EQ(BufFill(file), BufOk);
    EXPECT_EQ(file.bufLeft, 0);
    EXPECT_EQ(file.eofSeen, 1);
    EXPECT_EQ(BufFill(file), BufEndOfFile);
    uint8_t byte;
    EXPECT_EQ(BufGetByte(file, byte), BufEndOfFile);
    EXPECT_EQ(trace.Count('r'), 1);
}

// A file of exactly one buffer-full: the first fill is full and does not see
// the end; a second read gets nothing and sets it; nothing is read after.
TEST_F(BufferedFileTest, FileOfExactlyOneBufferFull) {
    Bytes content = Pattern(Size);
    BufferedFile file;
    OpenWith(file, content);
    Trace trace(file);
    ASSERT_EQ(BufFill(file), BufOk);
    EXPECT_EQ(file.bufCount, Size);
    EXPECT_EQ(file.eofSeen, 0);
    // Room for 988 bytes where the file has 978, so the block read empties the buffer and has to
    // try a second fill.
    Bytes got(Size + 10);
    uint16_t n = 0;
    ASSERT_EQ(BufReadBlock(file, got.data(), n, static_cast<int16_t>(got.size())), BufOk);
    EXPECT_EQ(n, Size);
    got.resize(n);
    EXPECT_EQ(got, content);
    EXPECT_EQ(file.eofSeen, 1);
    // The fill that got nothing still moved bufStart to the offset it read at, the end of the
    // file.
    EXPECT_EQ(file.bufStart, Size);
    EXPECT_EQ(BufReadBlock(file, got.data(), n, 1), BufEndOfFile);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(trace.Sizes('r'), (std::vector<long long>{Size, Size}));
    EXPECT_EQ(trace.Count('s'), 2);  // one position query per fill
}

// Reading costs one read and one position query per buffer-full.
TEST_F(BufferedFileTest, ReadingCostsOneReadPerBufferFull) {
    Bytes text = test::RandomText(7, 3000);
    BufferedFile file;
    OpenWith(file, text);
    Trace trace(file);
    std::string line;
    int16_t result;
    while ((result = BufReadLine(file, line, 254)) == BufOk) {
    }
    EXPECT_EQ(result, BufEndOfFile);
    // The fourth read brings 66 bytes where 978 were asked, and that shortfall already marks the
    // end, so no fifth read is needed to find it.
    EXPECT_EQ(trace.Count('r'), 4);  // 978 * 3 = 2934, then 66 bytes
    EXPECT_EQ(trace.Count('s'), 4);
    EXPECT_EQ(file.bufStart, 3 * Size);
}

// ---------------------------------------------------------------- writing

struct WriteCase {
    const char* name;
    int pending;  // bytes put one by one before the call
    int count;
    uint8_t flag;
    // The sizes asked of the system, in order, by the BufWrite call alone.
    std::vector<long long> writes;  // system writes made by the call
    uint16_t bufLeftAfter;
};

TEST_F(BufferedFileTest, WritePathsByFreeRoom) {
    // A run smaller than the free room is copied. Otherwise the pending bytes are flushed first,
    // and then a run of 978 or more is written directly while a shorter one is copied into the
    // emptied buffer. With 100 pending there is room for 878: a run of 877 is copied and leaves 1,
    // while 878 flushes the 100 and leaves 978 - 878 = 100. An empty run on a full buffer flushes
    // as well, because 0 is not smaller than a free room of 0.
    const WriteCase cases[] = {
        {"smaller than an empty buffer", 0, 977, 0, {}, 1},
        {"buffer size goes straight through", 0, 978, 0, {978}, 978},
        {"larger goes straight through", 0, 2000, 0, {2000}, 978},
        {"smaller than the free room", 100, 877, 0, {}, 1},
        {"equal to the free room flushes then copies", 100, 878, 0, {100}, 100},
        {"larger than the free room and the buffer", 100, 1000, 0, {100, 1000}, 978},
        {"delimiters fill the buffer exactly", 0, 976, 1, {}, 0},
        {"CR fills the last byte, LF in a fresh buffer", 0, 977, 1, {978}, 977},
        {"empty run with flag 1 is an empty line", 0, 0, 1, {}, 976},
        {"empty run on a full buffer flushes", 978, 0, 0, {978}, 978},
        {"empty run on an empty buffer does nothing", 0, 0, 0, {}, 978},
        {"flag 2 appends nothing", 5, 5, 2, {}, 968},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        BufferedFile file;
        Create(file);
        Bytes expected = Pattern(static_cast<size_t>(c.pending));
        // Single puts can fill the buffer to its last byte without a flush, which is what lets a
        // case start with 978 pending.
        for (uint8_t b : expected)
            ASSERT_EQ(BufPutByte(file, b), BufOk);
        Bytes run = test::RandomBytes(static_cast<uint64_t>(c.count), static_cast<size_t>(c.count));
        {
            // The trace lives just around BufWrite, so neither the puts before it nor the flush
            // made by BufClose gets into the list.
            Trace trace(file);
            ASSERT_EQ(BufWrite(file, run.data(), static_cast<uint16_t>(run.size()), c.flag), BufOk);
            EXPECT_EQ(trace.Sizes('w'), c.writes);
        }
        EXPECT_EQ(file.bufLeft, c.bufLeftAfter);
        // While writing, used and free bytes add up to the buffer size. After 100 + 877 bytes the
        // index stands 977 past the header and 1 is left.
        EXPECT_EQ(file.bufIndex - BufHeaderSize + file.bufLeft, Size);
        expected.insert(expected.end(), run.begin(), run.end());
        // Flag 1 is the one that adds CR LF; with flag 2 the run is stored exactly as with 0.
        if (c.flag == 1) expected.insert(expected.end(), {13, 10});
        ASSERT_EQ(BufClose(file), BufOk);
        EXPECT_EQ(ReadFileBytes(path), expected);
    }
}

TEST_F(BufferedFileTest, FlushWithNothingPendingWritesNothing) {
    BufferedFile file;
    Create(file);
    Trace trace(file);
    EXPECT_EQ(BufFlush(file), BufOk);
    EXPECT_EQ(BufClose(file), BufOk);
    // An empty flush must not reach the system even as a write of zero bytes.
    EXPECT_EQ(trace.Count('w'), 0);
}

// The position counts pending bytes as written, before and after a flush,
// and costs one position query and no write.
TEST_F(BufferedFileTest, FilePosCountsPendingBytes) {
    BufferedFile file;
    Create(file);
    Trace trace(file);
    // Nonzero on purpose, so that a call which left the halves alone could not pass for position
    // 0.
    uint16_t low = 1, high = 1;
    ASSERT_EQ(BufFilePos(file, low, high), BufOk);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    Bytes run = Pattern(500);
    ASSERT_EQ(BufWrite(file, run.data(), 500, 0), BufOk);
    ASSERT_EQ(BufFilePos(file, low, high), BufOk);
    EXPECT_EQ(low, 500);
    ASSERT_EQ(BufFlush(file), BufOk);
    ASSERT_EQ(BufFilePos(file, low, high), BufOk);
    EXPECT_EQ(low, 500);
    // The position queries must not flush: the one write is the explicit BufFlush.
    EXPECT_EQ(trace.Sizes('w'), (std::vector<long long>{500}));
    EXPECT_EQ(trace.Count('s'), 3);
    // The low half alone up to 65535, then both halves.
    for (int i = 0; i < 66; ++i)
        ASSERT_EQ(BufWrite(file, run.data(), 500, 0), BufOk);
    ASSERT_EQ(BufFilePos(file, low, high), BufOk);
    // 500 bytes from before and 66 runs of 500 make 33500, still under 65536, so the high half
    // stays 0.
    EXPECT_EQ((static_cast<uint32_t>(high) << 16) | low, 67u * 500u);
    EXPECT_EQ(high, 0u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(BufWrite(file, run.data(), 500, 0), BufOk);
    ASSERT_EQ(BufFilePos(file, low, high), BufOk);
    // 267 * 500 = 133500 = 2 * 65536 + 2428, so the high half is 2 and the low half 2428.
    EXPECT_EQ((static_cast<uint32_t>(high) << 16) | low, 267u * 500u);
    EXPECT_EQ(high, 2u);
}

TEST_F(BufferedFileTest, FilePosFailureLeavesHalvesAlone) {
    BufferedFile file;
    Create(file);
    Trace trace(file);
    shim.failLseek = EBADF;
    // Marker values: on failure the caller's variables must keep what they held, and the system's
    // error code is the result.
    uint16_t low = 7, high = 9;
    EXPECT_EQ(BufFilePos(file, low, high), EBADF);
    EXPECT_EQ(low, 7);
    EXPECT_EQ(high, 9);
}

// The indexer writes records, goes back to the start and replaces the first
// one: the file keeps its length.
TEST_F(BufferedFileTest, SeekToStartOverwritesFirst27Bytes) {
    Bytes data = Pattern(2000);
    BufferedFile file;
    Create(file);
    // 1500 bytes are more than the buffer holds and go straight to the file, so that the next 500
    // alone are pending when the seek comes.
    ASSERT_EQ(BufWrite(file, data.data(), 1500, 0), BufOk);
    ASSERT_EQ(BufWrite(file, data.data() + 1500, 500, 0), BufOk);  // 500 pending
    // The seek has to flush the 500 pending bytes at offset 1500 before it moves the handle. Moved
    // first, they would be written over the start of the file.
    ASSERT_EQ(BufSeek(file, BufFromStart, 0, 0), BufOk);
    Bytes record(27, 0xEE);
    ASSERT_EQ(BufWrite(file, record.data(), 27, 0), BufOk);
    uint16_t low, high;
    ASSERT_EQ(BufFilePos(file, low, high), BufOk);
    // The handle is at 0 and the 27 bytes are still pending; the position counts them.
    EXPECT_EQ(low, 27);
    ASSERT_EQ(BufClose(file), BufOk);
    std::copy(record.begin(), record.end(), data.begin());
    EXPECT_EQ(ReadFileBytes(path), data);
}

TEST_F(BufferedFileTest, CloseWritesOnlyForWriting) {
    {
        BufferedFile file;
        OpenWith(file, "abc\r\n");
        std::string line;
        ASSERT_EQ(BufReadLine(file, line, 254), BufOk);
        // Started after the line was read, so the log covers the close alone.
        Trace trace(file);
        EXPECT_EQ(BufClose(file), BufOk);
        EXPECT_EQ(trace.Count('w'), 0);
        EXPECT_EQ(file.handle, -1);
    }
    // One record written, closed, and opened again for reading.
    BufferedFile file;
    Create(file);
    const uint8_t text[] = {'h', 'i'};
    ASSERT_EQ(BufWrite(file, text, 2, 1), BufOk);
    EXPECT_EQ(file.mode, 1);
    {
        Trace trace(file);
        ASSERT_EQ(BufClose(file), BufOk);
        // The two letters and the CR LF, held in the buffer until the close.
        EXPECT_EQ(trace.Sizes('w'), (std::vector<long long>{4}));
    }
    ASSERT_EQ(BufOpen(path, BufModeRead, file, BufRecordSize), BufOk);
    EXPECT_EQ(file.mode, 0);
    // In a record open for reading bufLeft counts the bytes still to take, in one open for writing
    // the free room. Reopening must therefore set it to 0 here, or the old buffer's contents would
    // be read as data.
    EXPECT_EQ(file.bufLeft, 0);
    std::string line;
    ASSERT_EQ(BufReadLine(file, line, 254), BufOk);
    EXPECT_EQ(line, "hi");
    EXPECT_EQ(BufReadLine(file, line, 254), BufEndOfFile);
}

TEST_F(BufferedFileTest, DestructorClosesWithoutFlushing) {
    int handle;
    {
        BufferedFile file;
        Create(file);
        // Kept apart because the record is gone by the time the descriptor is checked.
        handle = file.handle;
        const uint8_t text[] = {'x', 'y', 'z'};
        ASSERT_EQ(BufWrite(file, text, 3, 0), BufOk);
    }
    // The system no longer knows the descriptor, so the destructor did close it.
    EXPECT_EQ(fcntl(handle, F_GETFD), -1);
    // The three pending bytes are dropped: to keep its data a writer must call BufFlush or
    // BufClose before the record goes out of scope.
    EXPECT_EQ(ReadFileBytes(path), Bytes{});
}

// ---------------------------------------------------------------- opening

TEST_F(BufferedFileTest, OpenModesAndSizes) {
    // The umask belongs to the whole process and decides which permission bits a new file loses,
    // so it is fixed for the 0644 check and put back after it.
    mode_t oldMask = umask(022);
    BufferedFile file;
    WriteFileBytes(path, Pattern(50));
    ASSERT_EQ(BufOpen(path, BufModeCreate, file, BufRecordSize), BufOk);  // truncates
    EXPECT_EQ(file.mode, 1);
    EXPECT_EQ(file.bufLeft, Size);
    EXPECT_EQ(file.bufIndex, BufHeaderSize);
    EXPECT_EQ(file.delim1, 13);
    EXPECT_EQ(file.delim2, 10);
    // The descriptor must not be passed on to a program started by exec.
    EXPECT_NE(fcntl(file.handle, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(BufClose(file), BufOk);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    umask(oldMask);

    // Bit 32 is ignored; 2 reads and writes; 3 is no access at all.
    WriteFileBytes(path, test::ToBytes("ab"));
    ASSERT_EQ(BufOpen(path, 32, file, BufRecordSize), BufOk);
    // The record keeps the mode as given, ignored bit included; the access is taken from the low
    // bits, which are 0 here and mean reading.
    EXPECT_EQ(file.mode, 32);
    EXPECT_EQ(fcntl(file.handle, F_GETFL) & O_ACCMODE, O_RDONLY);
    ASSERT_EQ(BufClose(file), BufOk);
    ASSERT_EQ(BufOpen(path, 2, file, BufRecordSize), BufOk);
    EXPECT_EQ(fcntl(file.handle, F_GETFL) & O_ACCMODE, O_RDWR);
    ASSERT_EQ(BufClose(file), BufOk);
    EXPECT_EQ(BufOpen(path, 3, file, BufRecordSize), EINVAL);
    EXPECT_EQ(file.handle, -1);

    EXPECT_EQ(BufOpen(dir / "missing", BufModeRead, file, BufRecordSize), ENOENT);
    EXPECT_EQ(file.handle, -1);
    // The header takes 22 bytes, so 22 leaves no buffer at all, and 1001 is one more than the
    // largest record. 0 and 65535 are the ends of the type's range.
    for (uint16_t size : {uint16_t{0}, uint16_t{22}, uint16_t{1001}, uint16_t{65535}}) {
        std::string created = dir / ("size" + std::to_string(size));
        EXPECT_EQ(BufOpen(created, BufModeCreate, file, size), EINVAL) << size;
        EXPECT_EQ(file.handle, -1);
        // The size is checked before the file is touched, so a refused open creates nothing.
        EXPECT_FALSE(test::FileExists(created));
    }
}

// ---------------------------------------------------------------- block reads and read-side seek

TEST_F(BufferedFileTest, ReadBlockCounts) {
    Bytes block(27, 0);
    uint16_t got = 99;
    {
        BufferedFile file;
        OpenWith(file, Pattern(10));
        // A short block is a success and the count tells how much came. The end is reported when a
        // call finds nothing to store, as the next one does.
        ASSERT_EQ(BufReadBlock(file, block.data(), got, 27), BufOk);
        EXPECT_EQ(got, 10);
        EXPECT_EQ(Bytes(block.begin(), block.begin() + 10), Pattern(10));
        EXPECT_EQ(BufReadBlock(file, block.data(), got, 27), BufEndOfFile);
        EXPECT_EQ(got, 0);
    }
    {
        BufferedFile file;
        OpenWith(file, "");
        EXPECT_EQ(BufReadBlock(file, block.data(), got, 27), BufEndOfFile);
        EXPECT_EQ(got, 0);
    }
    BufferedFile file;
    OpenWith(file, "\r\n\x1a");  // delimiters and 26 come through as they are
    Trace trace(file);
    // Old value again: a request for no bytes must still set the count to 0.
    got = 5;
    EXPECT_EQ(BufReadBlock(file, block.data(), got, 0), BufOk);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(BufReadBlock(file, block.data(), got, -3), BufOk);
    EXPECT_EQ(trace.Count('r'), 0);
    ASSERT_EQ(BufReadBlock(file, block.data(), got, 27), BufOk);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + got), test::ToBytes("\r\n\x1a"));
}

struct SeekCase {
    const char* name;
    // Passed to the seek as two 16-bit halves, low half first.
    uint32_t target;
    // Whether the index can reach the target within the loaded bytes, its end included, without a
    // system call.
    bool inBuffer;
};

// After a 27-byte block from a 3000-byte file: a target in the buffer-full
// moves only the index; its end leaves nothing to take, so the next byte
// comes from a fill there; beyond it the handle moves.
TEST_F(BufferedFileTest, SeekReadAfterBlock) {
    const Bytes content = Pattern(3000);
    const SeekCase cases[] = {
        {"inside the buffer", 500, true},       {"the buffer's end", 978, true},
        {"after the buffer", 1000, false},      {"back to the start", 0, true},
        {"back to the block's end", 27, true},  {"in the last buffer-full", 2990, false},
        {"beyond the file's end", 5000, false},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        BufferedFile file;
        OpenWith(file, content);
        Bytes block(27);
        uint16_t got;
        ASSERT_EQ(BufReadBlock(file, block.data(), got, 27), BufOk);
        Trace trace(file);
        ASSERT_EQ(BufSeekRead(file, BufFromStart, c.target & 0xffff, c.target >> 16), BufOk);
        EXPECT_EQ(shim.calls.size(), c.inBuffer ? 0u : 1u);
        if (c.inBuffer) {
            EXPECT_EQ(file.bufStart, 0u);
            // The bytes from the target to the buffer's end: 478 for target 500, 0 for target 978.
            EXPECT_EQ(file.bufLeft, Size - c.target);
        } else {
            EXPECT_EQ(file.bufStart, c.target);
            EXPECT_EQ(file.bufCount, 0);
            // The end seen earlier says nothing about the new place, and a set flag would keep the
            // next fill from reading.
            EXPECT_EQ(file.eofSeen, 0);
        }
        trace.Clear();
        uint8_t byte;
        // Seeking past the end is no error in itself; the next byte read is what reports the end.
        if (c.target >= content.size()) {
            EXPECT_EQ(BufGetByte(file, byte), BufEndOfFile);
            continue;
        }
        ASSERT_EQ(BufGetByte(file, byte), BufOk);
        EXPECT_EQ(byte, content[c.target]);
        bool fills = !c.inBuffer || c.target == Size;
        EXPECT_EQ(trace.Count('r'), fills ? 1 : 0);
        if (fills) {
            EXPECT_EQ(file.bufStart, c.target);
        }
    }
}

TEST_F(BufferedFileTest, SeekReadBelowBufferStartMovesHandle) {
    const Bytes content = Pattern(3000);
    BufferedFile file;
    OpenWith(file, content);
    Bytes block(1000);
    uint16_t got;
    ASSERT_EQ(BufReadBlock(file, block.data(), got, 1000), BufOk);
    // 1000 bytes need two fills, so the buffer now starts at 978 and offset 10 is no longer in
    // memory.
    ASSERT_EQ(file.bufStart, Size);
    Trace trace(file);
    ASSERT_EQ(BufSeekRead(file, BufFromStart, 10, 0), BufOk);
    EXPECT_EQ(trace.Sizes('s'), (std::vector<long long>{10}));
    ASSERT_EQ(BufReadBlock(file, block.data(), got, 5), BufOk);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 5), Bytes(content.begin() + 10, content.begin() + 15));
}

TEST_F(BufferedFileTest, SeekReadOnFreshRecordMakesNoCall) {
    BufferedFile file;
    OpenWith(file, "abc\r\n");
    Trace trace(file);
    // Nothing is loaded yet, so offset 0 is both the start and the end of the buffer, and a target
    // at the end counts as inside. The read below then makes the first fill as usual.
    ASSERT_EQ(BufSeekRead(file, BufFromStart, 0, 0), BufOk);
    EXPECT_TRUE(shim.calls.empty());
    EXPECT_EQ(file.bufIndex, BufHeaderSize);
    EXPECT_EQ(file.bufLeft, 0);
    std::string line;
    ASSERT_EQ(BufReadLine(file, line, 254), BufOk);
    EXPECT_EQ(line, "abc");
}

// In the last, short buffer-full the end stays seen: reading goes on from the
// target and ends there without another read.
TEST_F(BufferedFileTest, SeekReadInsideLastBufferFull) {
    const Bytes content = Pattern(1000);
    BufferedFile file;
    OpenWith(file, content);
    Bytes block(1000);
    uint16_t got;
    ASSERT_EQ(BufReadBlock(file, block.data(), got, 990), BufOk);
    // The second fill got 1000 - 978 = 22 of the 978 bytes asked, which marks the end.
    ASSERT_EQ(file.eofSeen, 1);
    Trace trace(file);
    ASSERT_EQ(BufSeekRead(file, BufFromStart, 980, 0), BufOk);
    ASSERT_EQ(BufReadBlock(file, block.data(), got, 100), BufOk);
    // From 980 to the file's end at 1000. Had the seek cleared eofSeen, the next call would try a
    // read and spoil the empty log.
    EXPECT_EQ(got, 20);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 20), Bytes(content.begin() + 980, content.end()));
    EXPECT_EQ(BufReadBlock(file, block.data(), got, 100), BufEndOfFile);
    EXPECT_TRUE(shim.calls.empty());
}

TEST_F(BufferedFileTest, SeekReadFailureEmptiesBufferKeepsStart) {
    BufferedFile file;
    OpenWith(file, Pattern(3000));
    uint8_t byte;
    ASSERT_EQ(BufGetByte(file, byte), BufOk);
    Trace trace(file);
    shim.failLseek = EIO;
    EXPECT_EQ(BufSeekRead(file, BufFromStart, 2000, 0), EIO);
    // The buffer is given up even though the handle did not move, and bufStart keeps its old value
    // because no new place was reached.
    EXPECT_EQ(file.bufLeft, 0);
    EXPECT_EQ(file.bufCount, 0);
    EXPECT_EQ(file.bufStart, 0u);
}

// ---------------------------------------------------------------- failures

TEST_F(BufferedFileTest, InterruptedCallsAreRepeated) {
    BufferedFile file;
    OpenWith(file, "abc\r\n");
    {
        Trace trace(file);
        shim.interruptReads = 2;
        std::string line;
        ASSERT_EQ(BufReadLine(file, line, 254), BufOk);
        EXPECT_EQ(line, "abc");
        // Two interrupted reads and the one that succeeded.
        EXPECT_EQ(trace.Count('r'), 3);
    }
    BufferedFile out;
    Create(out);
    Trace trace(out);
    shim.interruptWrites = 1;
    Bytes run = Pattern(1000);
    ASSERT_EQ(BufWrite(out, run.data(), 1000, 0), BufOk);
    // The run is larger than the buffer and goes straight through; after the interruption the same
    // call is made again with the full count.
    EXPECT_EQ(trace.Sizes('w'), (std::vector<long long>{1000, 1000}));
    ASSERT_EQ(BufClose(out), BufOk);
    EXPECT_EQ(ReadFileBytes(path), run);
}

// A failed read reports its code; the line keeps what came before it, and a
// block with bytes stored succeeds over it.
TEST_F(BufferedFileTest, ReadFailures) {
    const std::string text = Repeat('k', 980) + "\r\n";
    // The fault hits the very first fill, before a byte has arrived, so line and block both come
    // back empty whatever the buffer size.
    for (uint16_t size : {BufRecordSize, uint16_t{23}}) {
        BufferedFile file;
        OpenWith(file, text, size);
        Trace trace(file);
        shim.failRead = EIO;
        std::string line = "stale";
        EXPECT_EQ(BufReadLine(file, line, 254), EIO);
        EXPECT_EQ(line, "");
        uint16_t got = 9;
        uint8_t block[10];
        shim.failRead = EIO;
        EXPECT_EQ(BufReadBlock(file, block, got, 10), EIO);
        EXPECT_EQ(got, 0);
    }
    BufferedFile file;
    OpenWith(file, text, 30);  // 8-byte buffer
    std::string line;
    uint8_t block[20];
    uint16_t got;
    // Takes 3 of the 8 buffered bytes. The 5 left are what the line read can deliver before its
    // fill fails.
    ASSERT_EQ(BufReadBlock(file, block, got, 3), BufOk);
    Trace trace(file);
    shim.failRead = EIO;
    EXPECT_EQ(BufReadLine(file, line, 254), EIO);
    EXPECT_EQ(line, "kkkkk");
    ASSERT_EQ(BufOpen(path, BufModeRead, file, 30), BufOk);
    // The record has been opened again and may have another descriptor number, so the running
    // trace is pointed at it.
    shim.fd = file.handle;
    ASSERT_EQ(BufReadBlock(file, block, got, 3), BufOk);
    shim.failRead = EIO;
    // The same failure with the same 5 bytes in hand as above, but a block read counts them as
    // success while a line read returns the error.
    EXPECT_EQ(BufReadBlock(file, block, got, 20), BufOk);
    EXPECT_EQ(got, 5);
}

// A write that takes fewer bytes than asked is a short write; the record is
// unchanged and its bytes stay pending.
TEST_F(BufferedFileTest, ShortWriteKeepsPendingBytes) {
    BufferedFile file;
    Create(file);
    Bytes run = Pattern(600);
    ASSERT_EQ(BufWrite(file, run.data(), 600, 0), BufOk);
    Trace trace(file);
    shim.shortWrite = 100;
    EXPECT_EQ(BufFlush(file), BufShortWrite);
    // The record does not note how much was taken: although 100 bytes reached the file, all 600
    // remain pending.
    EXPECT_EQ(file.bufIndex, BufHeaderSize + 600);
    EXPECT_EQ(file.bufLeft, Size - 600);
    shim.shortWrite = 0;
    // 400 bytes do not fit in the 378 free, so the pending ones must go first. As that flush
    // fails, the new run is not taken in and the index stays put.
    EXPECT_EQ(BufWrite(file, run.data(), 400, 1), BufShortWrite);  // its flush
    EXPECT_EQ(file.bufIndex, BufHeaderSize + 600);
    shim.shortWrite = 10;
    EXPECT_EQ(BufClose(file), BufShortWrite);
    EXPECT_EQ(file.handle, -1);
    // The trace still holds the old descriptor number, though the record's own handle is already
    // -1.
    EXPECT_EQ(fcntl(shim.fd, F_GETFD), -1);  // closed all the same
}

TEST_F(BufferedFileTest, FullDeviceGivesErrnoAndKeepsPendingBytes) {
    BufferedFile file;
    ASSERT_EQ(BufOpen("/dev/full", 1, file, BufRecordSize), BufOk);
    Bytes run = Pattern(2000);
    ASSERT_EQ(BufWrite(file, run.data(), 10, 0), BufOk);
    EXPECT_EQ(BufFlush(file), ENOSPC);
    EXPECT_EQ(file.bufIndex, BufHeaderSize + 10);
    // A seek flushes before it moves, so it meets the same error.
    EXPECT_EQ(BufSeek(file, BufFromStart, 0, 0), ENOSPC);
    // With the 10 already pending these fill the buffer exactly, 978 bytes, and no write is tried
    // yet. The next byte needs a flush, which fails, and the byte is not stored.
    for (int i = 0; i < 968; ++i)
        ASSERT_EQ(BufPutByte(file, 1), BufOk);
    EXPECT_EQ(BufPutByte(file, 1), ENOSPC);
    EXPECT_EQ(file.bufLeft, 0);
    EXPECT_EQ(BufClose(file), ENOSPC);
    EXPECT_EQ(file.handle, -1);
    ASSERT_EQ(BufOpen("/dev/full", 1, file, BufRecordSize), BufOk);
    EXPECT_EQ(BufWrite(file, run.data(), 2000, 0), ENOSPC);  // straight through
    // A direct write never passes through the buffer, so its failure leaves nothing pending.
    EXPECT_EQ(file.bufIndex, BufHeaderSize);
}

// Under a file size limit (SIGXFSZ ignored) a write that reaches the limit
// takes part of its bytes (241); one past it fails with EFBIG. The child
// reports the first failed check by its exit code.
TEST_F(BufferedFileTest, FileSizeLimitGivesShortWriteThenErrno) {
    // The size limit and the signal setting apply to a whole process, and an ordinary process
    // cannot raise a lowered hard limit again, so this runs in a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process; ignored, it lets the write return EFBIG
        // instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1500, 1500};
        // The child leaves by _exit throughout, which runs no destructors or exit handlers, so it
        // cannot tear down the fixture its parent still uses.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        BufferedFile file;
        if (BufOpen(path, BufModeCreate, file, BufRecordSize) != BufOk) _exit(3);
        Bytes run = Pattern(1000);
        // Over the buffer size, so written at once: the file stands at 1000 with 500 bytes to go
        // before the limit.
        if (BufWrite(file, run.data(), 1000, 0) != BufOk) _exit(4);
        if (BufWrite(file, run.data(), 600, 0) != BufOk) _exit(5);
        if (BufFlush(file) != BufShortWrite) _exit(6);  // 500 of 600 fit
        if (file.bufIndex != BufHeaderSize + 600) _exit(7);
        // The 600 bytes are still pending but the file is at 1500, so this time not one byte fits
        // and the system gives an error instead of a short count.
        if (BufFlush(file) != EFBIG) _exit(8);
        if (file.bufLeft != Size - 600) _exit(9);
        if (BufClose(file) != EFBIG) _exit(10);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to look at, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The 1000 written directly and the 500 that the short flush got in.
    EXPECT_EQ(ReadFileBytes(path).size(), 1500u);
}

// ---------------------------------------------------------------- read-ahead

// What a record hands its reader, fill by fill: every line with its result,
// and where each buffer-full began and how long it was.
struct ReadOutcome {
    std::vector<std::string> lines;
    std::vector<std::pair<uint32_t, uint16_t>> fills;  // bufStart, bufCount
    int16_t last = BufOk;                              // the result that ended the reading
    bool operator==(const ReadOutcome&) const = default;
};

ReadOutcome ReadAll(BufferedFile& file) {
    ReadOutcome outcome;
    std::string line;
    uint32_t start = UINT32_MAX;
    uint16_t count = 0;
    for (;;) {
        outcome.last = BufReadLine(file, line, 254);
        if (file.bufStart != start || file.bufCount != count) {
            start = file.bufStart;
            count = file.bufCount;
            outcome.fills.emplace_back(start, count);
        }
        if (outcome.last != BufOk) return outcome;
        outcome.lines.push_back(line);
    }
}

// Lines of every length up to the longest piece, and a final 26.
Bytes LinesOf(size_t count) {
    std::string text;
    for (size_t i = 0; text.size() < count; ++i)
        text += Repeat(static_cast<char>('a' + i % 26), i * 37 % 300) + (i % 5 == 0 ? "\r" : "\r\n");
    text.resize(count);
    if (!text.empty()) text.back() = '\x1a';
    return test::ToBytes(text);
}

// The fills of a record with a read-ahead are those of the record alone:
// the same bytes from the same offsets, the end where the record finds it,
// for files around the buffer's and the read-ahead's sizes and for a small
// buffer; and the file is read in large pieces, its position asked once.
TEST_F(BufferedFileTest, ReadAheadHandsTheRecordItsOwnFills) {
    const size_t sizes[] = {0,
                            1,
                            Size - 1,
                            Size,
                            Size + 1,
                            2 * Size,
                            ReadAheadSize - 1,
                            ReadAheadSize,
                            ReadAheadSize + 5,
                            3 * ReadAheadSize + Size};
    for (size_t bytes : sizes) {
        for (uint16_t size : {BufRecordSize, uint16_t{23}}) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, record size " + std::to_string(size));
            const Bytes content = LinesOf(bytes);
            BufferedFile plain;
            OpenWith(plain, content, size);
            const ReadOutcome expected = ReadAll(plain);

            BufferedFile file;
            ASSERT_EQ(BufOpen(path, BufModeRead, file, size), BufOk);
            ReadAhead ahead;
            Trace trace(file);
            ASSERT_EQ(AttachReadAhead(file, ahead), BufOk);
            EXPECT_EQ(ReadAll(file), expected);
            EXPECT_EQ(trace.Count('s'), 1);
            EXPECT_LE(trace.Count('r'), static_cast<int>(bytes / ReadAheadSize) + 2);
        }
    }
}

// A read that fails gives the record what a read of its own would have had
// at that place in the file: the bytes before the place (a read returns
// those first, and its fill falls short: the end), or, with none left, the
// failure itself; nothing is read after it.
TEST_F(BufferedFileTest, ReadAheadMeetsAFailureWhereTheRecordWould) {
    WriteFileBytes(path, LinesOf(ReadAheadSize + 3 * Size));
    {
        SCOPED_TRACE("the first read fails");
        BufferedFile file;
        ASSERT_EQ(BufOpen(path, BufModeRead, file, BufRecordSize), BufOk);
        ReadAhead ahead;
        ASSERT_EQ(AttachReadAhead(file, ahead), BufOk);
        Trace trace(file);
        shim.failRead = EIO;
        std::string line = "stale";
        EXPECT_EQ(BufReadLine(file, line, 254), EIO);
        EXPECT_EQ(file.bufCount, 0);
        EXPECT_EQ(BufReadLine(file, line, 254), EIO);  // the failure stays: no read is made again
        EXPECT_EQ(trace.Count('r'), 1);
    }
    {
        SCOPED_TRACE("the second read fails");
        BufferedFile file;
        ASSERT_EQ(BufOpen(path, BufModeRead, file, BufRecordSize), BufOk);
        ReadAhead ahead;
        ASSERT_EQ(AttachReadAhead(file, ahead), BufOk);
        Trace trace(file);
        const size_t wholeFills = ReadAheadSize / Size;
        for (size_t fill = 0; fill < wholeFills; ++fill) {
            ASSERT_EQ(BufFill(file), BufOk);
            ASSERT_EQ(file.bufCount, Size);
        }
        shim.failRead = EIO;
        // The bytes of the first read that no whole fill took, then the end.
        ASSERT_EQ(BufFill(file), BufOk);
        EXPECT_EQ(file.bufCount, ReadAheadSize % Size);
        EXPECT_EQ(file.bufStart, wholeFills * Size);
        EXPECT_EQ(file.eofSeen, 1);
        EXPECT_EQ(BufFill(file), BufEndOfFile);
        EXPECT_EQ(trace.Count('r'), 2);
    }
}

// A pipe gives what its writer has written so far: each fill still waits
// for a whole buffer-full or the writer's end, and the lines are those of
// the file. The writer writes in odd pieces.
TEST_F(BufferedFileTest, ReadAheadOnAPipeWaitsForWholeFills) {
    const Bytes content = LinesOf(3 * ReadAheadSize / 2);
    BufferedFile plain;
    OpenWith(plain, content);
    ReadOutcome expected = ReadAll(plain);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([&] {
        for (size_t at = 0, piece = 1; at < content.size(); at += piece, piece = piece * 7 % 5003 + 1) {
            const size_t n = std::min(piece, content.size() - at);
            if (write(ends[1], content.data() + at, n) != static_cast<ssize_t>(n)) break;
        }
        close(ends[1]);
    });
    BufferedFile file;
    ASSERT_EQ(BufOpenHandle(ends[0], BufModeRead, file, BufRecordSize), BufOk);
    ReadAhead ahead;
    ASSERT_EQ(AttachReadAhead(file, ahead), BufOk);
    const ReadOutcome got = ReadAll(file);
    writer.join();
    EXPECT_EQ(got.lines, expected.lines);
    EXPECT_EQ(got.fills, expected.fills);
    EXPECT_EQ(got.last, BufEndOfFile);
}

// A move out of the buffer-full leaves the read-ahead: the descriptor goes
// back to where the record stands, so a move from the current place and
// the reads after it land where they would without one.
TEST_F(BufferedFileTest, SeekReadLeavesTheReadAhead) {
    const Bytes content = Pattern(3 * Size);
    BufferedFile file;
    OpenWith(file, content);
    ReadAhead ahead;
    ASSERT_EQ(AttachReadAhead(file, ahead), BufOk);
    uint8_t block[10];
    uint16_t got = 0;
    ASSERT_EQ(BufReadBlock(file, block, got, 10), BufOk);
    // 1000 lies past the buffer-full, so the descriptor moves: from the end
    // of the buffer-full (978), not from where the read-ahead got to.
    ASSERT_EQ(BufSeekRead(file, BufFromCurrent, 1000, 0), BufOk);
    EXPECT_EQ(file.readAhead, nullptr);
    ASSERT_EQ(BufReadBlock(file, block, got, 1), BufOk);
    EXPECT_EQ(block[0], content[Size + 1000]);
    ASSERT_EQ(BufSeekRead(file, BufFromStart, 2 * Size + 1, 0), BufOk);
    ASSERT_EQ(BufReadBlock(file, block, got, 1), BufOk);
    EXPECT_EQ(block[0], content[2 * Size + 1]);
}

}  // namespace
}  // namespace tome
