// Tests of the descriptor helpers of the io layer and of the tool: short
// reads and the end of the input, a signal that interrupts a read or a write
// blocked on a pipe, a full FIFO in a scratch folder, reads at offsets past
// the end, and a reader that has gone away.
#include "io/descriptor_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/descriptors/descriptor_calls.h"
#include "tests/test_support.h"

namespace tome {
namespace {

struct Pipe {
    int readEnd = -1, writeEnd = -1;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            readEnd = ends[0];
            writeEnd = ends[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (readEnd >= 0) close(readEnd);
        readEnd = -1;
    }
    void CloseWrite() {
        if (writeEnd >= 0) close(writeEnd);
        writeEnd = -1;
    }
};

void SetNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Fills the pipe until it takes no more; returns how many bytes it holds.
size_t FillPipe(int writeEnd) {
    SetNonBlocking(writeEnd, true);
    const std::vector<char> chunk(4096, 'f');
    size_t held = 0;
    for (ssize_t n; (n = write(writeEnd, chunk.data(), chunk.size())) > 0;)
        held += static_cast<size_t>(n);
    SetNonBlocking(writeEnd, false);
    return held;
}

std::string Drain(int readEnd, size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    EXPECT_EQ(ReadUpTo(readEnd, bytes.data(), count, got), 0);
    bytes.resize(got);
    return bytes;
}

// SIGUSR1 with a handler installed without SA_RESTART, so that a blocked
// read or write that it interrupts fails with EINTR instead of going on.
std::atomic<int> signalsHandled{0};
void CountSignal(int) {
    ++signalsHandled;
}

struct InterruptingSignal {
    struct sigaction saved {};
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &saved);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &saved, nullptr); }
};

// The state letter of a thread of this process ('S' while it sleeps in the
// kernel, in a read of an empty pipe say), or 0 when it cannot be read.
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(") ");
    return end == std::string::npos || end + 2 >= text.size() ? 0 : text[end + 2];
}

// Runs call on a thread of its own; once that thread sleeps in the call, a
// signal interrupts it, and then release unblocks what the call waits for.
// Returns the call's result. Waiting is bounded only to turn a hang into a
// failure.
int InterruptBlockedCall(const std::function<int()>& call, const std::function<void()>& release) {
    InterruptingSignal installed;
    std::atomic<pid_t> tid{0};
    int result = -1;
    std::thread worker([&] {
        tid = gettid();
        result = call();
    });
    const pthread_t handle = worker.native_handle();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((tid == 0 || ThreadState(tid) != 'S') && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int before = signalsHandled;
    pthread_kill(handle, SIGUSR1);
    while (signalsHandled == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(signalsHandled, before) << "the signal was never handled";
    release();
    worker.join();
    return result;
}

TEST(ReadHelpersTest, ShortReadsAndTheEndOfTheInput) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    ASSERT_EQ(write(pipe.writeEnd, "abc", 3), 3);
    char buffer[16] = {};
    size_t got = 99;
    // One read takes what the pipe holds and does not wait for more.
    EXPECT_EQ(ReadSome(pipe.readEnd, buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, got), "abc");

    // ReadUpTo goes on through short reads until the writer is gone.
    std::thread writer([&] {
        for (const char* piece : {"de", "fgh", "ij"})
            ASSERT_EQ(write(pipe.writeEnd, piece, strlen(piece)), static_cast<ssize_t>(strlen(piece)));
        pipe.CloseWrite();
    });
    EXPECT_EQ(ReadUpTo(pipe.readEnd, buffer, sizeof buffer, got), 0);
    writer.join();
    EXPECT_EQ(std::string(buffer, got), "defghij");
    EXPECT_EQ(ReadSome(pipe.readEnd, buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, 0u);  // the end of the input
    EXPECT_EQ(ReadSome(-1, buffer, sizeof buffer, got), EBADF);
    EXPECT_EQ(got, 0u);
}

TEST(ReadHelpersTest, ReadAtOffsetsUpToAndPastTheEnd) {
    test::ScratchDir scratch;
    test::WriteFileText(scratch / "ten", "0123456789");
    const int fd = open((scratch / "ten").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const struct {
        off_t offset;
        size_t count;
        std::string expected;
    } cases[] = {
        {0, 10, "0123456789"},  // exactly the file
        {4, 3, "456"},          // inside it
        {7, 10, "789"},         // over its end: the bytes that are there
        {10, 4, ""},            // at its end
        {1000, 4, ""},          // past its end
        {3, 0, ""},             // nothing asked
    };
    for (const auto& c : cases) {
        char buffer[16] = {};
        size_t got = 99;
        EXPECT_EQ(ReadAt(fd, buffer, c.count, c.offset, got), 0) << c.offset;
        EXPECT_EQ(std::string(buffer, got), c.expected) << c.offset;
    }
    // Reads at offsets leave the position alone.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);

    Pipe pipe;
    char byte;
    size_t got = 0;
    EXPECT_EQ(ReadAt(pipe.readEnd, &byte, 1, 0, got), ESPIPE);  // a pipe has no offsets
}

// A signal that comes while a read waits on an empty pipe: the plain call
// fails with EINTR (so the case is real), the helpers read on and return
// the bytes that came after it.
TEST(InterruptedCallsTest, ReadOnAPipeGoesOnAfterASignal) {
    const struct {
        const char* name;
        std::function<int(int, char*, size_t, size_t&)> read;
        int expected;  // the call's result
    } readers[] = {
        {"plain read",
         [](int fd, char* data, size_t count, size_t& got) {
             const ssize_t n = read(fd, data, count);
             got = n > 0 ? static_cast<size_t>(n) : 0;
             return n < 0 ? errno : 0;
         },
         EINTR},
        {"ReadSome", ReadSome, 0},
        {"ReadUpTo", ReadUpTo, 0},
        {"cli::ReadSomeFrom", cli::ReadSomeFrom, 0},
    };
    for (const auto& reader : readers) {
        Pipe pipe;
        char buffer[5] = {};
        size_t got = 0;
        const int result =
            InterruptBlockedCall([&] { return reader.read(pipe.readEnd, buffer, sizeof buffer, got); },
                                 [&] { ASSERT_EQ(write(pipe.writeEnd, "hello", 5), 5); });
        EXPECT_EQ(result, reader.expected) << reader.name;
        if (reader.expected == 0) {
            EXPECT_EQ(std::string(buffer, got), "hello") << reader.name;
        }
    }
}

// A write blocked on a full pipe, interrupted before it took anything: the
// helpers write on once the pipe is drained, every byte in order.
TEST(InterruptedCallsTest, WriteToAFullPipeGoesOnAfterASignal) {
    const struct {
        const char* name;
        std::function<int(int, const char*, size_t)> write;
    } writers[] = {
        {"WriteAll", [](int fd, const char* data, size_t count) { return WriteAll(fd, data, count); }},
        {"cli::WriteAllTo",
         [](int fd, const char* data, size_t count) { return cli::WriteAllTo(fd, data, count); }},
    };
    for (const auto& writer : writers) {
        Pipe pipe;
        const size_t held = FillPipe(pipe.writeEnd);
        ASSERT_GT(held, 0u);
        std::string message(3 * held, '\0');
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<char>('a' + i % 26);
        std::string drained;
        // The write end closes when the call returns, so that the drain ends
        // also when the call gave up early.
        const int result = InterruptBlockedCall(
            [&] {
                const int outcome = writer.write(pipe.writeEnd, message.data(), message.size());
                pipe.CloseWrite();
                return outcome;
            },
            [&] { drained = Drain(pipe.readEnd, held + message.size()); });
        EXPECT_EQ(result, 0) << writer.name;
        ASSERT_EQ(drained.size(), held + message.size()) << writer.name;
        EXPECT_EQ(drained.substr(held), message) << writer.name;
    }
}

// A FIFO in a scratch folder whose reader takes nothing: a write that does
// not block reports what went out and EAGAIN; once the reader is gone, EPIPE.
TEST(WriteHelpersTest, FullFifoAndAReaderThatLeft) {
    test::ScratchDir scratch;
    const std::string fifo = scratch / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    const int writeEnd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writeEnd, 0);
    const int capacity = fcntl(writeEnd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);

    const std::string bytes(static_cast<size_t>(capacity) + 1000, 'x');
    size_t written = 0;
    EXPECT_EQ(WriteAll(writeEnd, bytes.data(), bytes.size(), &written), EAGAIN);
    EXPECT_EQ(written, static_cast<size_t>(capacity));  // what went out before it was full
    EXPECT_EQ(WriteSome(writeEnd, bytes.data(), 1, written), EAGAIN);
    EXPECT_EQ(written, 0u);

    // A pipe frees room a page at a time: a read of a page makes room.
    std::vector<char> piece(static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    size_t got = 0;
    EXPECT_EQ(ReadSome(readEnd, piece.data(), piece.size(), got), 0);
    EXPECT_EQ(got, piece.size());
    // One write, with room for part of the run only: it takes what fits and
    // makes no second call.
    EXPECT_EQ(WriteSome(writeEnd, bytes.data(), bytes.size(), written), 0);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size());

    close(readEnd);
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    EXPECT_EQ(WriteAll(writeEnd, bytes.data(), 1, &written), EPIPE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(cli::WriteAllTo(writeEnd, bytes.data(), 1), EPIPE);
    sigaction(SIGPIPE, &saved, nullptr);
    close(writeEnd);
}

TEST(RetryOnInterruptTest, RepeatsOnlyInterruptedCalls) {
    int calls = 0;
    const int result = RetryOnInterrupt([&] {
        if (++calls < 3) {
            errno = EINTR;
            return -1;
        }
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(calls, 3);

    calls = 0;
    EXPECT_EQ(RetryOnInterrupt([&] {
                  ++calls;
                  errno = ENOENT;
                  return -1;
              }),
              -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tome
