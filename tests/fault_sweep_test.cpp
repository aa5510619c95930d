// Exhaustive fault sweeps of both programs: a small valid compressed help file
// cut at every offset, and with every byte of its header, block table and
// first block flipped, through TOMEUN; and a write failure injected at each
// write of TOMEPK and of TOMEUN in turn, through test-only builds that wrap
// write(). Every run must end with exit code 0 or 1 and one message line,
// with nothing on standard error (no sanitizer report), within its time, and
// leave its input as it was. The runs go in parallel.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "format/container_format.h"
#include "io/buffered_file.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

constexpr int RunTimeoutSeconds = 30;

struct Outcome {
    int exitCode = -1;  // exit status, or 128 + signal number
    bool timedOut = false;
    std::string out, err;
};

// Starts program in cwd with extra environment entries, standard output and
// standard error in pipes of their own. posix_spawn rather than fork: a test
// process under AddressSanitizer would copy its large shadow mappings.
Outcome Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env = {}) {
    Outcome run;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const ExecVectors exec(program, args, env);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv.data(), exec.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        run.err = "spawn failed";
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(RunTimeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        int ready = left.count() > 0 ? poll(fds, 2, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.exitCode = 128 + WTERMSIG(status);
    return run;
}

// Runs count jobs on all cores; each returns an empty string or what went
// wrong. Returns the failures, at most a few dozen of them.
std::vector<std::string> RunParallel(size_t count, const std::function<std::string(size_t)>& job) {
    std::vector<std::string> problems(count);
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    unsigned workers = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                problems[i] = job(i);
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<std::string> failures;
    for (auto& p : problems)
        if (!p.empty() && failures.size() < 30) failures.push_back(p);
    return failures;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The screen ends with this message as its one line: it follows a line end,
// a progress mark (code 1) or a chapter counter's carriage return.
bool EndsWithMessage(const std::string& screen, const std::string& message) {
    const std::string line = message + "\r\n";
    if (!EndsWith(screen, line) || screen.size() == line.size()) return false;
    const char before = screen[screen.size() - line.size() - 1];
    return before == '\n' || before == '\x01' || before == '\r';
}

size_t Occurrences(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

// What every run must show whatever its input: an end in time, with exit
// code 0 or 1, nothing on standard error.
std::string Abnormal(const Outcome& r) {
    if (r.timedOut) return "hang";
    if (r.exitCode != 0 && r.exitCode != 1) return "exit code " + std::to_string(r.exitCode);
    if (!r.err.empty()) return "standard error: " + r.err.substr(0, 400);
    return "";
}

// A 1024-byte block size help text of about 3 KB with a few chapters: four
// blocks once indexed.
std::string SmallHelpText() {
    Bytes words = RandomText(7, 3000);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n'))
        words.pop_back();  // the cut may fall inside a line end
    std::string text = "Preamble line\r\n";
    for (int c = 1; c <= 3; ++c)
        text +=
            "\x0c"
            "Topic" +
            std::to_string(c) + " heading words\r\n";
    text.append(words.begin(), words.end());
    return text + "\r\n";
}

// A help text of about 60 KB: some 60 blocks of 1024 bytes.
std::string ManyBlocksHelpText() {
    std::string text = "Preamble line\r\n";
    const Bytes words = RandomText(8, 60000);
    for (size_t at = 0, chapter = 1; at < words.size(); at += 5000, ++chapter) {
        text +=
            "\x0c"
            "Part" +
            std::to_string(chapter) + " of many\r\n";
        text.append(words.begin() + static_cast<ptrdiff_t>(at),
                    words.begin() + static_cast<ptrdiff_t>(std::min(words.size(), at + 5000)));
        text += "\r\n";
    }
    return text;
}

// A help text of about 330 KB in some 1100 short chapters of whole lines:
// TOMEPK's indexing hands its writes over in several batches, each with
// writes of the index between runs of the text file's.
std::string ChapteredHelpText() {
    const Bytes words = RandomText(9, 330000);
    const std::string body(words.begin(), words.end());
    std::string text = "Preamble line\r\n";
    size_t at = 0;
    for (int chapter = 1; at < body.size(); ++chapter) {
        text +=
            "\x0c"
            "Section" +
            std::to_string(chapter) + " words\r\n";
        for (int line = 0; line < 4 && at < body.size(); ++line) {
            size_t end = body.find("\r\n", at);
            end = end == std::string::npos ? body.size() : end + 2;
            text += body.substr(at, end - at);
            at = end;
        }
    }
    if (text.back() != '\n') text += "\r\n";
    return text;
}

// The record-by-record indexing loop, as a list of its writes: each line
// (cut at its carriage return, a line feed after it dropped) goes to the
// text file's record with a carriage return, and each heading first puts the
// record of the chapter before it, 27 bytes, into the index file's record; a
// record writes what it holds when the next piece does not fit its free room,
// and once more at the end (the text file's close, the index's flush before
// the copy). A heading's chapter counter appears after the index write its
// record makes and before the text writes of its own line.
struct SerialWrite {
    bool index;       // a write of the index file, else of the text file
    uint64_t end;     // the file's size after it
    size_t chapters;  // chapter counters on the screen before it
};
std::vector<SerialWrite> SerialIndexingWrites(const std::string& text) {
    constexpr size_t Room = BufMaxBufferSize;  // what a record's buffer holds
    constexpr size_t Record = 27;
    std::vector<SerialWrite> writes;
    size_t pending[2] = {0, 0};
    uint64_t size[2] = {0, 0};
    size_t chapters = 0;
    auto put = [&](int file, size_t count) {
        if (count >= Room - pending[file] && pending[file] > 0) {
            size[file] += pending[file];
            writes.push_back({file == 1, size[file], chapters});
            pending[file] = 0;
        }
        pending[file] += count;
    };
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\r', at);
        if (end == std::string::npos) end = text.size();
        if (text[at] == '\x0c') {
            put(1, Record);
            ++chapters;
        }
        put(0, end - at + 1);
        at = end + 1;
        if (at < text.size() && text[at] == '\n') ++at;
    }
    put(1, Record);
    for (int file = 0; file < 2; ++file) {
        size[file] += pending[file];
        if (pending[file] > 0) writes.push_back({file == 1, size[file], chapters});
    }
    return writes;
}

// The messages that end a failed TOMEUN run.
const std::vector<std::string> TomeunMessages = {
    "Error reading input file",      "Corrupt input file",
    "Error reading input file.",     "Error writing output file",
    "Error writing to output file.",
};

class FaultSweepTest : public ::testing::Test {
  protected:
    // A failed set-up is stored and fails every test: an assertion here
    // would only make GoogleTest skip them.
    static void SetUpTestSuite() { setupProblem_ = Prepare(); }
    void SetUp() override { ASSERT_EQ(setupProblem_, ""); }

    static std::string Prepare() {
        source_ = new ScratchDir;
        WriteFileText(*source_ / "SMALL.TXT", SmallHelpText());
        Outcome pack = Spawn(TomepkPath(), {"SMALL.TXT", "/1"}, source_->path);
        if (pack.exitCode != 0) return "TOMEPK failed: " + pack.out + pack.err;
        good_ = ReadFileBytes(*source_ / "SMALL.HLZ");
        Outcome unpack = Spawn(TomeunPath(), {"SMALL.HLZ", "PLAIN.OUT"}, source_->path);
        if (unpack.exitCode != 0) return "TOMEUN failed: " + unpack.out + unpack.err;
        plain_ = ReadFileBytes(*source_ / "PLAIN.OUT");
        if (plain_ != ToBytes(SmallHelpText())) return "the round trip changed the text";
        // TOMEUN writes its temporary file a batch of blocks at a time: a
        // file of many blocks gives the write sweep several batches to fail.
        WriteFileText(*source_ / "MANY.TXT", ManyBlocksHelpText());
        Outcome packMany = Spawn(TomepkPath(), {"MANY.TXT", "/1"}, source_->path);
        if (packMany.exitCode != 0) return "TOMEPK failed: " + packMany.out + packMany.err;
        many_ = ReadFileBytes(*source_ / "MANY.HLZ");

        // Where the header, the table and the first block end.
        if (good_.size() < TableOffset) return "container too short";
        CompressedHeader header = LoadHeader(good_.data() + MagicSize);
        if (header.blockSize != 1024 || header.blockCount < 3) return "not 3 or more blocks of 1024 bytes";
        tableEnd_ = TableOffset + TableEntrySize * header.blockCount;
        firstBlockEnd_ = tableEnd_ + LengthWordSize + LoadLe16(good_.data() + tableEnd_);
        if (firstBlockEnd_ >= good_.size()) return "first block not followed by more";
        return "";
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // Runs TOMEUN on a damaged copy in a folder of its own. Returns what
    // broke the rules, or an empty string; the run is handed back.
    static std::string RunDamaged(const Bytes& file, Outcome& run) {
        ScratchDir dir;
        WriteFileBytes(dir / "D.HLZ", file);
        run = Spawn(TomeunPath(), {"D.HLZ"}, dir.path);
        std::string problem = Abnormal(run);
        if (problem.empty() && ReadFileBytes(dir / "D.HLZ") != file) problem = "input changed";
        if (problem.empty() && run.exitCode == 0) {
            if (!EndsWith(run.out, "Removing index...\r\n")) problem = "exit 0 with screen " + run.out;
            if (!FileExists(dir / "D.HLP")) problem = "exit 0 without output";
            if (FileExists(dir / "D.HLC")) problem = "temporary file left after success";
        }
        if (problem.empty() && run.exitCode == 1) {
            bool one = std::any_of(TomeunMessages.begin(), TomeunMessages.end(), [&](const std::string& m) {
                return EndsWithMessage(run.out, m) && Occurrences(run.out, m + "\r\n") == 1;
            });
            if (!one) problem = "exit 1 with screen " + run.out;
            // A failed expansion stops before the output is created.
            bool expansionFailed = EndsWith(run.out, "Error reading input file\r\n") ||
                                   EndsWith(run.out, "Corrupt input file\r\n");
            if (expansionFailed && FileExists(dir / "D.HLP")) problem = "output created";
        }
        return problem;
    }

    static std::string setupProblem_;
    static ScratchDir* source_;
    static Bytes good_, plain_, many_;
    static size_t tableEnd_, firstBlockEnd_;
};

std::string FaultSweepTest::setupProblem_;
ScratchDir* FaultSweepTest::source_ = nullptr;
Bytes FaultSweepTest::good_, FaultSweepTest::plain_, FaultSweepTest::many_;
size_t FaultSweepTest::tableEnd_ = 0, FaultSweepTest::firstBlockEnd_ = 0;

// Every block is needed, so every cut short of the whole file is a short file.
TEST_F(FaultSweepTest, CutAtEveryOffset) {
    auto failures = RunParallel(good_.size(), [&](size_t cut) -> std::string {
        Bytes file(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(cut));
        Outcome run;
        std::string problem = RunDamaged(file, run);
        if (problem.empty() && (run.exitCode != 1 || !EndsWithMessage(run.out, "Error reading input file")))
            problem = "not reported as a short file: " + run.out;
        return problem.empty() ? "" : "cut at " + std::to_string(cut) + ": " + problem;
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// The magic and the table are not used, so their flips change nothing; a flip
// in the header or the first block ends with a message or with success.
TEST_F(FaultSweepTest, FlipEveryByteOfHeaderTableAndFirstBlock) {
    const uint8_t masks[] = {0xFF, 0x01};
    auto failures = RunParallel(2 * firstBlockEnd_, [&](size_t job) -> std::string {
        const size_t at = job / 2;
        const uint8_t mask = masks[job % 2];
        Bytes file = good_;
        file[at] ^= mask;
        Outcome run;
        std::string problem = RunDamaged(file, run);
        const bool unused = at < MagicSize || (at >= TableOffset && at < tableEnd_);
        if (problem.empty() && unused && run.exitCode != 0) problem = "unused byte refused: " + run.out;
        std::ostringstream where;
        where << "byte " << at << " ^ " << int{mask} << ": ";
        return problem.empty() ? "" : where.str() + problem;
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);

    // And the output of an unused byte's flip is the text itself.
    Bytes file = good_;
    file[3] ^= 0xFF;
    file[TableOffset + 1] ^= 0x01;
    ScratchDir dir;
    WriteFileBytes(dir / "D.HLZ", file);
    ASSERT_EQ(Spawn(TomeunPath(), {"D.HLZ"}, dir.path).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir / "D.HLP"), plain_);
}

// The test-only builds with write() wrapped; see fault_sweep_write_shim.cpp.
std::string FaultProgram(const std::string& name) {
    return name == "TOMEPK" ? TOMEPK_WRITEFAULT_PATH : TOMEUN_WRITEFAULT_PATH;
}

// The message of the phase that writes the file with this name.
std::string MessageFor(const std::string& program, const std::string& path) {
    auto ext = [&](const char* e) { return EndsWith(path, e); };
    if (program == "TOMEPK") {
        if (ext(".HLC")) return "Error writing to .HLC";
        if (ext(".HLX")) return "Error writing to .HLX";
        if (ext(".HLZ")) return "Error writing to .HLZ";
    } else {
        if (ext(".HLC")) return "Error writing output file";
        if (ext(".HLP")) return "Error writing to output file.";
    }
    return "(no phase writes " + path + ")";
}

// A clean run through the write wrapper, in dir with its input in place:
// the file that each of its writes goes to, in order. A run that fails
// leaves the list empty and its screen in problem.
std::vector<std::string> WriteTargets(const std::string& program, const std::vector<std::string>& args,
                                      const ScratchDir& dir, const std::string& threads,
                                      std::string& problem) {
    Outcome clean = Spawn(FaultProgram(program), args, dir.path,
                          {"TOME_WRITE_LOG=" + (dir / "writes.log"), "TOME_THREADS=" + threads});
    std::vector<std::string> targets;
    if (clean.exitCode != 0) {
        problem = "the clean run failed: " + clean.out + clean.err;
        return targets;
    }
    std::istringstream log(ReadFileText(dir / "writes.log"));
    for (std::string line; std::getline(log, line);)
        targets.push_back(line);
    return targets;
}

struct WriteSweepCase {
    std::string program;
    std::vector<std::string> args;
    std::string input;    // the file that must stay unchanged
    std::string threads;  // TOME_THREADS: the serial path and the pipeline
};

void PrepareInput(const WriteSweepCase& c, const ScratchDir& dir, const Bytes& small, const Bytes& many) {
    if (c.program == "TOMEPK") {
        WriteFileText(dir / "SMALL.TXT", SmallHelpText());
    } else {
        WriteFileBytes(dir / c.input, c.input == "MANY.HLZ" ? many : small);
    }
}

TEST_F(FaultSweepTest, WriteFailureAtEveryWrite) {
    const std::vector<WriteSweepCase> cases = {
        {"TOMEPK", {"SMALL.TXT", "/1"}, "SMALL.TXT", "1"}, {"TOMEPK", {"SMALL.TXT", "/1"}, "SMALL.TXT", "4"},
        {"TOMEPK", {"SMALL.TXT"}, "SMALL.TXT", "1"},       {"TOMEUN", {"SMALL.HLZ"}, "SMALL.HLZ", "1"},
        {"TOMEUN", {"SMALL.HLZ"}, "SMALL.HLZ", "4"},       {"TOMEUN", {"MANY.HLZ"}, "MANY.HLZ", "1"},
        {"TOMEUN", {"MANY.HLZ"}, "MANY.HLZ", "4"},
    };
    for (const WriteSweepCase& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args.back() + " TOME_THREADS=" + c.threads);
        // A clean run through the wrapper tells which file every write goes to.
        ScratchDir counting;
        PrepareInput(c, counting, good_, many_);
        std::string setup;
        const std::vector<std::string> targets = WriteTargets(c.program, c.args, counting, c.threads, setup);
        ASSERT_EQ(setup, "");
        ASSERT_GE(targets.size(), c.input == "SMALL.HLZ" ? 2u : 3u);
        std::cout << c.program << " " << c.args.back() << " on " << c.threads
                  << " threads: " << targets.size() << " writes\n";

        for (const char* mode : {"error", "short"}) {
            auto failures = RunParallel(targets.size(), [&](size_t k) -> std::string {
                ScratchDir dir;
                PrepareInput(c, dir, good_, many_);
                const Bytes before = ReadFileBytes(dir / c.input);
                Outcome run = Spawn(FaultProgram(c.program), c.args, dir.path,
                                    {"TOME_FAIL_WRITE=" + std::to_string(k + 1),
                                     std::string("TOME_FAIL_MODE=") + mode, "TOME_THREADS=" + c.threads});
                const std::string message = MessageFor(c.program, targets[k]);
                std::string problem = Abnormal(run);
                if (problem.empty() && run.exitCode != 1) problem = "exit code 0";
                if (problem.empty() &&
                    !(EndsWithMessage(run.out, message) && Occurrences(run.out, message + "\r\n") == 1)) {
                    problem = "screen " + run.out;
                }
                if (problem.empty() && ReadFileBytes(dir / c.input) != before) problem = "input changed";
                // The marks are those of a loop that writes block by block:
                // one for every block that reached the temporary file in
                // full, and one for the block whose write failed.
                if (problem.empty() && c.program == "TOMEUN" && EndsWith(targets[k], ".HLC")) {
                    const size_t kept =
                        ReadFileBytes(dir / (c.input.substr(0, c.input.size() - 4) + ".HLC")).size();
                    const size_t marks = Occurrences(run.out, "\x01");
                    if (marks != kept / 1024 + 1) {
                        problem =
                            std::to_string(marks) + " marks for " + std::to_string(kept) + " bytes written";
                    }
                }
                return problem.empty() ? ""
                                       : std::string(mode) + " at write " + std::to_string(k + 1) + " (" +
                                             targets[k] + ", " + message + "): " + problem;
            });
            EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
        }
    }
}

// What a run leaves to be seen: its exit code and screen, and each of the
// files it makes, whole, or that it is not there.
std::string Leftovers(const Outcome& run, const ScratchDir& dir, const std::string& base) {
    std::string seen = "exit " + std::to_string(run.exitCode) + ", screen [" + run.out + "] " + run.err;
    for (const char* extension : {".HLC", ".HLX", ".HLZ"}) {
        const std::string name = base + extension;
        seen += "\n" + name + ": ";
        if (!FileExists(dir / name)) {
            seen += "none";
            continue;
        }
        const Bytes bytes = ReadFileBytes(dir / name);
        seen += std::to_string(bytes.size()) + " bytes " + std::string(bytes.begin(), bytes.end());
    }
    return seen;
}

// A failed write of the indexing phase leaves what the record-by-record loop
// would have left, however the writes are gathered: the write that failed
// is the loop's write that holds the first byte the disk did not take, and
// the other file and the screen stand as they stood before that write. The
// text file holds the text so far, line ends as carriage returns.
TEST_F(FaultSweepTest, TomepkIndexingFailsAsTheRecordByRecordLoop) {
    const std::string text = ChapteredHelpText();
    std::string stored;  // the text file's whole contents
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\r', at);
        stored += text.substr(at, end - at) + "\r";
        at = end + 1;
        if (at < text.size() && text[at] == '\n') ++at;
    }
    const std::vector<SerialWrite> serial = SerialIndexingWrites(text);
    ScratchDir counting;
    WriteFileText(counting / "BOOK.TXT", text);
    std::string setup;
    const std::vector<std::string> targets = WriteTargets("TOMEPK", {"BOOK.TXT"}, counting, "4", setup);
    ASSERT_EQ(setup, "");

    for (const char* mode : {"error", "short"}) {
        for (const char* threads : {"1", "4"}) {
            auto failures = RunParallel(targets.size(), [&](size_t k) -> std::string {
                const bool indexFile = EndsWith(targets[k], ".HLX");
                if (!indexFile && !EndsWith(targets[k], ".HLC")) return "";
                ScratchDir dir;
                WriteFileText(dir / "BOOK.TXT", text);
                Outcome run =
                    Spawn(FaultProgram("TOMEPK"), {"BOOK.TXT"}, dir.path,
                          {"TOME_FAIL_WRITE=" + std::to_string(k + 1), std::string("TOME_FAIL_MODE=") + mode,
                           std::string("TOME_THREADS=") + threads});
                const std::string where =
                    std::string(mode) + " on " + threads + " at write " + std::to_string(k + 1) + ": ";
                if (run.exitCode != 1) return where + "exit " + std::to_string(run.exitCode);
                const uint64_t textSize = ReadFileBytes(dir / "BOOK.HLC").size();
                const uint64_t indexSize = ReadFileBytes(dir / "BOOK.HLX").size();
                // Past the line loop only the copy writes the index file.
                const uint64_t failedAt = indexFile ? indexSize : textSize;
                auto failed = std::find_if(serial.begin(), serial.end(), [&](const SerialWrite& w) {
                    return w.index == indexFile && w.end > failedAt;
                });
                if (failed == serial.end()) {
                    if (indexFile && textSize == stored.size() &&
                        Occurrences(run.out, "Chapter ") == serial.back().chapters)
                        return "";  // the copy's write
                    return where + "no write of the loop fails there";
                }
                uint64_t otherSize = 0;
                for (auto w = serial.begin(); w != failed; ++w)
                    if (w->index != indexFile) otherSize = w->end;
                std::string problem;
                if ((indexFile ? textSize : indexSize) != otherSize)
                    problem += " the other file has " + std::to_string(indexFile ? textSize : indexSize) +
                               " bytes, not " + std::to_string(otherSize) + ";";
                if (Occurrences(run.out, "Chapter ") != failed->chapters)
                    problem += " " + std::to_string(Occurrences(run.out, "Chapter ")) +
                               " chapter counters, not " + std::to_string(failed->chapters) + ";";
                if (ReadFileText(dir / "BOOK.HLC") != stored.substr(0, textSize))
                    problem += " the text file is not the text so far;";
                return problem.empty() ? "" : where + problem;
            });
            EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
        }
    }
}

// On more than one thread TOMEPK makes its indexing writes and the chapter
// progress on a thread of its own while it reads the text, and codes blocks
// on several. Whichever write fails, and however, the screen, the exit code
// and every file left are those of the run on one thread.
TEST_F(FaultSweepTest, TomepkFailsAtEveryWriteAsOnOneThread) {
    const std::string text = ChapteredHelpText();
    ScratchDir counting;
    WriteFileText(counting / "BOOK.TXT", text);
    std::string setup;
    const std::vector<std::string> targets = WriteTargets("TOMEPK", {"BOOK.TXT"}, counting, "4", setup);
    ASSERT_EQ(setup, "");
    // Enough batches for the thread to take part, with index writes among them.
    ASSERT_GT(std::count_if(targets.begin(), targets.end(),
                            [](const std::string& t) { return EndsWith(t, ".HLX"); }),
              5);
    const size_t writes = targets.size();
    std::cout << "TOMEPK BOOK.TXT: " << writes << " writes\n";

    for (const char* mode : {"error", "short"}) {
        auto failures = RunParallel(writes, [&](size_t k) -> std::string {
            std::string seen[2];
            for (int one = 0; one < 2; ++one) {
                ScratchDir dir;
                WriteFileText(dir / "BOOK.TXT", text);
                Outcome run =
                    Spawn(FaultProgram("TOMEPK"), {"BOOK.TXT"}, dir.path,
                          {"TOME_FAIL_WRITE=" + std::to_string(k + 1), std::string("TOME_FAIL_MODE=") + mode,
                           std::string("TOME_THREADS=") + (one == 0 ? "4" : "1")});
                if (run.exitCode != 1)
                    return std::string(mode) + " at write " + std::to_string(k + 1) + ": exit " +
                           std::to_string(run.exitCode) + " " + run.out;
                seen[one] = Leftovers(run, dir, "BOOK");
            }
            if (seen[0] == seen[1]) return "";
            return std::string(mode) + " at write " + std::to_string(k + 1) + ": 4 threads left\n" +
                   seen[0].substr(0, 300) + "\n1 thread left\n" + seen[1].substr(0, 300);
        });
        EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    }
}

}  // namespace
}  // namespace tome::test
