// TOMEPK and TOMEUN in a process set up against them: standard streams
// closed at start, a screen pipe closed halfway, symbolic links at the names
// of the intermediate files, too little room to start threads, and inputs
// that never end or pass what the format can hold. Each run either gives
// exactly the files of an ordinary run or stops with its message, having
// written no more than it must.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "format/container_format.h"
#include "indexer/tomepk_phases.h"
#include "io/buffered_file.h"
#include "phases/block_pipeline.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

// How a child's standard descriptors and process are set up.
struct Spawn {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    bool closeIn = false, closeOut = false, closeErr = false;
    int outFd = -1;                              // else standard output goes to /dev/null
    std::vector<std::string> env;                // added to the environment
    std::vector<std::pair<int, rlim_t>> limits;  // setrlimit in the child
    bool ignoreFileSizeSignal = false;           // a write past RLIMIT_FSIZE fails instead of killing
};

// Starts the child; everything it needs is built before the fork.
pid_t Start(const Spawn& spawn) {
    const ExecVectors exec(spawn.program, spawn.args, spawn.env);

    const pid_t pid = fork();
    if (pid != 0) return pid;
    // As a shell starts it: the test process may ignore SIGPIPE, and an
    // ignored signal would stay ignored across the exec.
    signal(SIGPIPE, SIG_DFL);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(spawn.outFd >= 0 ? spawn.outFd : null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
    if (spawn.outFd > STDERR_FILENO) close(spawn.outFd);
    if (spawn.closeIn) close(STDIN_FILENO);
    if (spawn.closeOut) close(STDOUT_FILENO);
    if (spawn.closeErr) close(STDERR_FILENO);
    if (spawn.ignoreFileSizeSignal) signal(SIGXFSZ, SIG_IGN);
    for (const auto& [resource, value] : spawn.limits) {
        struct rlimit limit {
            value, value
        };
        setrlimit(resource, &limit);
    }
    if (chdir(spawn.cwd.c_str()) != 0) _exit(126);
    execve(spawn.program.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunToEnd(const Spawn& spawn) {
    return Wait(Start(spawn));
}

int64_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A text of many chapters and blocks, and what ordinary runs make of it.
struct Reference {
    std::string text;
    Bytes packed;    // TOMEPK X.TXT
    Bytes unpacked;  // TOMEUN X.HLZ
};

const Reference& Ordinary() {
    static const Reference reference = [] {
        Reference r;
        r.text = ChapteredText(5, 300000, 2000, "Part");
        const LoneRunFiles runs = PackAndUnpackAlone(r.text);
        r.packed = runs.packed;
        r.unpacked = runs.unpacked;
        return r;
    }();
    return reference;
}

Spawn TomepkIn(const ScratchDir& dir, std::vector<std::string> args = {"X.TXT"}) {
    Spawn spawn;
    spawn.program = TomepkPath();
    spawn.args = std::move(args);
    spawn.cwd = dir.path;
    return spawn;
}

Spawn TomeunIn(const ScratchDir& dir, std::vector<std::string> args = {"X.HLZ"}) {
    Spawn spawn = TomepkIn(dir, std::move(args));
    spawn.program = TomeunPath();
    return spawn;
}

// The folder after a complete run: only the input and the product remain,
// and the product is the ordinary one.
void ExpectCompletePack(const ScratchDir& dir) {
    EXPECT_TRUE(ReadFileBytes(dir / "X.HLZ") == Ordinary().packed);
    EXPECT_FALSE(FileExists(dir / "X.HLC"));
    EXPECT_FALSE(FileExists(dir / "X.HLX"));
    EXPECT_EQ(ReadFileText(dir / "X.TXT"), Ordinary().text);
}

void ExpectCompleteUnpack(const ScratchDir& dir) {
    EXPECT_TRUE(ReadFileBytes(dir / "X.HLP") == Ordinary().unpacked);
    EXPECT_FALSE(FileExists(dir / "X.HLC"));
    EXPECT_TRUE(ReadFileBytes(dir / "X.HLZ") == Ordinary().packed);
}

// --- Standard streams closed at start ---------------------------------------

// With 0 and 1 closed the first files opened would get them, and the screen
// would be written into a data file.
TEST(HostileProcessTest, ClosedStandardStreams) {
    const struct {
        bool in, out, err;
    } cases[] = {{true, true, false}, {false, true, false}, {true, true, true}, {true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("closed:") + (c.in ? " 0" : "") + (c.out ? " 1" : "") + (c.err ? " 2" : ""));
        ScratchDir dir;
        WriteFileText(dir / "X.TXT", Ordinary().text);
        Spawn pack = TomepkIn(dir);
        pack.closeIn = c.in;
        pack.closeOut = c.out;
        pack.closeErr = c.err;
        EXPECT_EQ(RunToEnd(pack), 0);
        ExpectCompletePack(dir);

        Spawn unpack = TomeunIn(dir);
        unpack.closeIn = c.in;
        unpack.closeOut = c.out;
        unpack.closeErr = c.err;
        EXPECT_EQ(RunToEnd(unpack), 0);
        ExpectCompleteUnpack(dir);
    }
}

// --- A screen that goes away -------------------------------------------------

// `TOMEPK X.TXT | head -c 20`: the reader of the screen takes 20 bytes and
// leaves while the run is in its first phase (the pause shim holds it there
// until the pipe is closed). The run must still finish its files.
TEST(HostileProcessTest, ScreenPipeClosedHalfway) {
    if (SanitizedBuild) GTEST_SKIP() << "not with AddressSanitizer";
    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "TOMEPK" : "TOMEUN");
        ScratchDir dir;
        ScratchDir side;
        WriteFileText(dir / "X.TXT", Ordinary().text);
        if (!pack) WriteFileBytes(dir / "X.HLZ", Ordinary().packed);
        int screen[2];
        ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);  // the child must not keep a reading end
        Spawn spawn = pack ? TomepkIn(dir) : TomeunIn(dir);
        spawn.outFd = screen[1];
        const std::string flag = side / "paused";
        spawn.env = {"LD_PRELOAD=" TOME_PAUSE_SHIM_PATH, "TOME_PAUSE_CALL=write", "TOME_PAUSE_FILE=X.HLC",
                     "TOME_PAUSE_FLAG=" + flag};
        const pid_t pid = Start(spawn);
        close(screen[1]);
        for (int waited = 0; waited < 30000 && !FileExists(flag); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(FileExists(flag));
        char head[20];
        EXPECT_EQ(read(screen[0], head, sizeof head), static_cast<ssize_t>(sizeof head));
        close(screen[0]);
        unlink(flag.c_str());
        EXPECT_EQ(Wait(pid), 0);
        if (pack) {
            ExpectCompletePack(dir);
        } else {
            ExpectCompleteUnpack(dir);
        }
    }
}

// --- Symbolic links at the intermediate names ----------------------------------

// A link at NAME.HLC, NAME.HLX or TOMEUN's temporary name would send the
// run's writes into the file it points at, and the link would be deleted
// afterwards. The run stops with that file's message instead; the target
// and the link stay as they were. A dangling link makes no file.
TEST(HostileProcessTest, LinksAtIntermediateNamesAreNotFollowed) {
    const std::string victimText = "a file the user cares about\r\n";
    const struct {
        bool pack;
        const char* linkName;
        const char* target;
        const char* message;
    } cases[] = {
        {true, "X.HLC", "victim", "Error opening X.HLC"},
        {true, "X.HLX", "victim", "Error opening X.HLX"},
        {true, "X.HLC", "missing", "Error opening X.HLC"},
        {true, "X.HLX", "missing", "Error opening X.HLX"},
        {false, "X.HLC", "victim", "Error opening output file"},
        {false, "X.HLC", "missing", "Error opening output file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pack ? "TOMEPK, " : "TOMEUN, ") + c.linkName + " -> " + c.target);
        ScratchDir dir;
        WriteFileText(dir / "X.TXT", Ordinary().text);
        WriteFileBytes(dir / "X.HLZ", Ordinary().packed);
        WriteFileText(dir / "victim", victimText);
        ASSERT_EQ(symlink(c.target, (dir / c.linkName).c_str()), 0);
        RunOptions options;
        options.cwd = dir.path;
        RunResult r = RunProgram(c.pack ? TomepkPath() : TomeunPath(), {c.pack ? "X.TXT" : "X.HLZ"}, options);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.ends_with(std::string(c.message) + "\r\n")) << r.out;
        EXPECT_EQ(ReadFileText(dir / "victim"), victimText);
        EXPECT_TRUE(IsLink(dir / c.linkName));
        EXPECT_FALSE(FileExists(dir / "missing"));
        EXPECT_EQ(ReadFileText(dir / "X.TXT"), Ordinary().text);
    }
}

// The files the user names are another matter: a link there is followed,
// as every tool follows it.
TEST(HostileProcessTest, OutputsTheUserNamesFollowLinks) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "real");
    WriteFileText(dir / "X.TXT", Ordinary().text);
    ASSERT_EQ(symlink("real/packed", (dir / "X.HLZ").c_str()), 0);
    RunOptions options;
    options.cwd = dir.path;
    EXPECT_EQ(RunProgram(TomepkPath(), {"X.TXT"}, options).exitCode, 0);
    EXPECT_TRUE(IsLink(dir / "X.HLZ"));
    EXPECT_TRUE(ReadFileBytes(dir / "real/packed") == Ordinary().packed);

    ASSERT_EQ(symlink("real/text", (dir / "OUT.TXT").c_str()), 0);
    EXPECT_EQ(RunProgram(TomeunPath(), {"X.HLZ", "OUT.TXT"}, options).exitCode, 0);
    EXPECT_TRUE(IsLink(dir / "OUT.TXT"));
    EXPECT_TRUE(ReadFileBytes(dir / "real/text") == Ordinary().unpacked);
    EXPECT_FALSE(FileExists(dir / "X.HLC"));
}

// --- No room for threads -------------------------------------------------------

// Too little address space for the stacks of the threads asked for (ulimit
// -v), and, where the limit applies (not to root), no processes left to the
// user: coding goes on with the threads that could start, down to the
// calling thread, and the files are those of an ordinary run.
TEST(HostileProcessTest, ThreadsThatCannotStartAreDoneWithout) {
    if (SanitizedBuild) GTEST_SKIP() << "not with AddressSanitizer";
    std::vector<std::pair<std::string, std::vector<std::pair<int, rlim_t>>>> limits{
        {"address space", {{RLIMIT_STACK, 8 << 20}, {RLIMIT_AS, 40 << 20}}}};
    if (geteuid() != 0) limits.push_back({"processes", {{RLIMIT_NPROC, 1}}});
    for (const auto& [what, set] : limits) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        WriteFileText(dir / "X.TXT", Ordinary().text);
        Spawn pack = TomepkIn(dir);
        pack.env = {"TOME_THREADS=64"};
        pack.limits = set;
        EXPECT_EQ(RunToEnd(pack), 0);
        ExpectCompletePack(dir);
        Spawn unpack = TomeunIn(dir);
        unpack.env = {"TOME_THREADS=64"};
        unpack.limits = set;
        EXPECT_EQ(RunToEnd(unpack), 0);
        ExpectCompleteUnpack(dir);
    }
}

// The memory of a pipeline halves its threads until it fits; a single
// thread that does not fit is the caller's out-of-memory.
TEST(HostileProcessTest, PipelineMemoryFallsBackToFewerThreads) {
    std::vector<unsigned> tried;
    auto fitsThree = [&](unsigned threads) {
        tried.push_back(threads);
        if (threads > 3) throw std::bad_alloc();
    };
    EXPECT_EQ(AllocateForThreads(15, fitsThree), 3u);
    EXPECT_EQ(tried, (std::vector<unsigned>{15, 7, 3}));
    tried.clear();
    EXPECT_THROW(AllocateForThreads(4,
                                    [&](unsigned threads) {
                                        tried.push_back(threads);
                                        throw std::bad_alloc();
                                    }),
                 std::bad_alloc);
    EXPECT_EQ(tried, (std::vector<unsigned>{4, 2, 1}));
}

// --- Inputs that never end or do not fit -----------------------------------------

constexpr uint64_t LimitAt1K = 65535ull * 1024;  // the indexed file at /1

// Feeds a FIFO with copies of piece until the reader goes away.
struct EndlessWriter {
    std::atomic<bool> stop{false};
    std::thread thread;
    EndlessWriter(const std::string& fifo, std::string piece) {
        thread = std::thread([this, fifo, piece] {
            const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            while (!stop) {
                if (write(fd, piece.data(), piece.size()) < 0) break;  // EPIPE: the reader is gone
            }
            close(fd);
        });
    }
    ~EndlessWriter() {
        stop = true;
        thread.join();
    }
};

// An endless FIFO (blank lines with no heading, and lines with headings, so
// that records are written too) and a sparse file past 4 GiB: the run stops
// with "Input file too large" as soon as the indexed file would pass 65535
// blocks, having written no more than that (a run that went on would be
// killed after a minute and fail the test).
TEST(HostileProcessTest, EndlessAndHugeInputsStopAtTheFormatsLimit) {
    signal(SIGPIPE, SIG_IGN);
    const struct {
        const char* what;
        std::string piece;  // fed for ever; empty: a sparse file of 5 GiB
    } cases[] = {
        {"FIFO of zeros", std::string(65536, '\0')},
        {"FIFO of chapters", "\fTopic  of the day\r\nsome text on it\r\n\r\n"},
        {"sparse file of 5 GiB", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::unique_ptr<EndlessWriter> writer;
        if (c.piece.empty()) {
            WriteFileText(dir / "X.TXT", "");
            ASSERT_EQ(truncate((dir / "X.TXT").c_str(), 5ll << 30), 0);
        } else {
            ASSERT_EQ(mkfifo((dir / "X.TXT").c_str(), 0644), 0);
            writer = std::make_unique<EndlessWriter>(dir / "X.TXT", c.piece);
        }
        RunOptions options;
        options.cwd = dir.path;
        options.timeoutSeconds = 60;
        RunResult r = RunProgram(TomepkPath(), {"X.TXT", "/1"}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.ends_with("Input file too large\r\n")) << r.out.substr(r.out.size() - 60);
        EXPECT_LE(SizeOf(dir / "X.HLC"), static_cast<int64_t>(LimitAt1K));
        EXPECT_LE(SizeOf(dir / "X.HLC") + SizeOf(dir / "X.HLX"), static_cast<int64_t>(LimitAt1K));
        EXPECT_FALSE(FileExists(dir / "X.HLZ"));
    }
}

// The same for the library: an endless descriptor stops with TooLarge, its
// memory files bounded by the same limit.
TEST(HostileProcessTest, LibraryPackStopsOnAnEndlessInput) {
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const std::string piece(65536, 'z');
        while (!stop && write(ends[1], piece.data(), piece.size()) > 0) {
        }
    });
    ScratchDir dir;
    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    PackSettings settings;
    settings.blockSize = 1024;
    const Status status = PackText(ends[0], out, settings);
    stop = true;
    close(ends[0]);
    feeder.join();
    close(ends[1]);
    close(out);
    EXPECT_EQ(status.code, StatusCode::TooLarge);
    EXPECT_EQ(SizeOf(dir / "out"), 0);
}

// The indexing phase on dir/IN with the size limit and the original size
// to count on from, in a child that ends as TOMEPK would: exit code 1 after
// a reported failure, else 0 when the phase gave wantedSize and counted
// wantedOriginal, 98 when not.
void IndexAndExit(const ScratchDir& dir, uint64_t limit, int64_t originalSize, uint64_t wantedSize,
                  int64_t wantedOriginal) {
    BufferedFile in, textFile, indexFile;
    if (BufOpen(dir / "IN", BufModeRead, in, BufRecordSize) != BufOk ||
        BufOpen(dir / "T", BufModeCreate, textFile, BufRecordSize) != BufOk ||
        BufOpen(dir / "X", BufModeCreate, indexFile, BufRecordSize) != BufOk) {
        std::_Exit(99);
    }
    const uint64_t size = IndexOrStop(in, textFile, indexFile, dir / "T", originalSize, limit);
    std::_Exit(size == wantedSize && originalSize == wantedOriginal ? 0 : 98);
}

// At the limit exactly the file is made; one byte of text more is too
// large, and the phase stops before that byte is written.
TEST(HostileProcessTest, IndexingStopsRightAtTheLimit) {
    // Records: the format record and one chapter; text: a heading of 2
    // characters and a line of 9, each with its carriage return.
    const std::string text = "\fA\r\n" + std::string(9, 'x') + "\r\n";
    const uint64_t exact = 2 * 27 + 3 + 10;
    for (uint64_t limit : {exact, exact - 1}) {
        SCOPED_TRACE(limit);
        ScratchDir dir;
        WriteFileText(dir / "IN", text);
        EXPECT_EXIT(IndexAndExit(dir, limit, 0, exact, 5 + 12),
                    testing::ExitedWithCode(limit == exact ? 0 : 1), "");
        if (limit == exact) {
            EXPECT_EQ(SizeOf(dir / "X"), static_cast<int64_t>(exact));
        } else {
            EXPECT_LE(SizeOf(dir / "T"), static_cast<int64_t>(limit));
        }
    }
}

// --- A disk that fills up during the indexing ------------------------------------

// The text file under a file size limit, at points all through it: the run
// stops at the line whose write of the text file's 978-byte buffer-full
// fails, having shown the chapter progress of the lines before it and of
// that line, and no more; the text file holds what the limit let through.
// The writes fall where the text file's record would make them: a line that
// does not fit its free room writes the buffer-full before it, and the
// close writes the rest.
TEST(HostileProcessTest, FullDiskDuringIndexingStopsAtTheLineOfTheFailedWrite) {
    std::string text;
    struct Line {
        size_t start;  // offset in the text file
        bool heading;
    };
    std::vector<Line> lines;
    size_t textSize = 0;
    const Bytes words = RandomText(21, 40000);
    const std::string body(words.begin(), words.end());
    std::vector<std::string> bodyLines;
    for (size_t at = 0; at < body.size();) {
        const size_t end = body.find("\r\n", at);
        bodyLines.push_back(body.substr(at, std::min(end, body.size()) - at).substr(0, 200));
        at = end == std::string::npos ? body.size() : end + 2;
    }
    constexpr int Chapters = 24;  // their records stay within one buffer-full of the index
    for (size_t i = 0; i < bodyLines.size(); ++i) {
        if (i % (bodyLines.size() / Chapters + 1) == 0) {
            const std::string heading = "\fPart" + std::to_string(i) + " words";
            text += heading + "\r\n";
            lines.push_back({textSize, true});
            textSize += heading.size() + 1;
        }
        text += bodyLines[i] + "\r\n";
        lines.push_back({textSize, false});
        textSize += bodyLines[i].size() + 1;
    }
    // Where the record's writes end: each is made by the line starting there.
    std::vector<size_t> writeEnds;
    size_t pending = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t next = i + 1 < lines.size() ? lines[i + 1].start : textSize;
        const size_t count = next - lines[i].start;
        if (count >= BufMaxBufferSize - pending && pending > 0) {
            writeEnds.push_back(lines[i].start);
            pending = 0;
        }
        pending += count;
    }
    writeEnds.push_back(textSize);  // the close's write

    for (size_t limit = 1024; limit < textSize; limit += 317) {
        SCOPED_TRACE("text file limited to " + std::to_string(limit) + " bytes");
        const size_t failed = *std::upper_bound(writeEnds.begin(), writeEnds.end(), limit);
        std::string expected = "Indexing...\r\n";
        int chapter = 0;
        for (const Line& line : lines)
            if (line.heading && line.start <= failed)
                expected += "Chapter " + std::to_string(++chapter) + "\r";
        expected += "Error writing to .HLC\r\n";

        ScratchDir dir;
        WriteFileText(dir / "X.TXT", text);
        int screen[2];
        ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
        Spawn spawn = TomepkIn(dir);
        spawn.outFd = screen[1];
        spawn.limits = {{RLIMIT_FSIZE, limit}};
        spawn.ignoreFileSizeSignal = true;
        const pid_t pid = Start(spawn);
        close(screen[1]);
        std::string shown;
        char chunk[4096];
        for (ssize_t n; (n = read(screen[0], chunk, sizeof chunk)) > 0;)
            shown.append(chunk, static_cast<size_t>(n));
        close(screen[0]);
        EXPECT_EQ(Wait(pid), 1);
        EXPECT_EQ(WithoutBanner(shown), expected);
        EXPECT_EQ(SizeOf(dir / "X.HLC"), static_cast<int64_t>(limit));
    }
}

// --- 64-bit statistics ------------------------------------------------------------

// The original size passes 2 GiB with texts that still fit the format (lone
// carriage returns count 3 bytes each): counted on from just below 2^31, it
// must not wrap.
TEST(HostileProcessTest, OriginalSizeIsCountedIn64Bits) {
    ScratchDir dir;
    WriteFileText(dir / "IN", std::string(1000, '\r') + "x");
    const int64_t from = INT32_MAX - 100;
    EXPECT_EXIT(IndexAndExit(dir, NoSizeLimit, from, 27 + 1000 + 2, from + 1000 * 3 + 4),
                testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tome::test
