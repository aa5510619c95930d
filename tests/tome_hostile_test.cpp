// tome and its library in a process set up against them: writes that fail
// (a full file system, the file-size limit, a pipe nobody reads), too little
// address space or too few processes, signals in the middle of a write,
// symbolic links planted by another user, streams that never end, and a
// pager that quits early. Every run ends with its message and exit code 0 or
// 1, never by an abort or a hang, and leaves no temporary file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tome/tome.h>

#include "tests/tome_run.h"

namespace tome::test {
namespace {

constexpr uid_t Nobody = 65534;
// Only turns a hang into a failure; a sanitizer's run is several times
// slower, and the machine may be loaded.
constexpr int HangLimitSeconds = SanitizedBuild ? 300 : 60;

// How a child run of tome is set up.
struct Child {
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::pair<int, rlim_t>> limits;  // setrlimit in the child
    std::vector<std::string> env;                // added to the environment
    uid_t user = 0;                              // run as this user when not 0 (needs root)
    int stdinFd = -1;                            // else /dev/null
};

Child ChildIn(const std::string& cwd, std::vector<std::string> args,
              std::vector<std::pair<int, rlim_t>> limits = {}) {
    Child child;
    child.args = std::move(args);
    child.cwd = cwd;
    child.limits = std::move(limits);
    return child;
}

struct ChildResult {
    int exitCode = -1;  // exit status, or 128 + signal
    bool hung = false;
    std::string err;
    uint64_t peakKilobytes = 0;  // the child's largest resident set (VmHWM)
};

// Runs tome as a shell would start it: every signal at its default action,
// standard output to /dev/null, standard error captured. Killed after
// HangLimitSeconds.
ChildResult RunChild(const Child& child, const std::function<void(pid_t)>& whileRunning = {}) {
    const std::string program = TomePath();
    const ExecVectors exec(program, child.args, child.env);
    int errPipe[2];
    EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);

    const pid_t pid = fork();
    if (pid == 0) {
        for (int s = 1; s < NSIG; ++s)
            signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        dup2(child.stdinFd >= 0 ? child.stdinFd : null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!child.cwd.empty() && chdir(child.cwd.c_str()) != 0) _exit(126);
        if (child.user != 0 && (setgid(child.user) != 0 || setuid(child.user) != 0)) _exit(125);
        for (const auto& [resource, value] : child.limits) {
            struct rlimit limit {
                value, value
            };
            setrlimit(resource, &limit);
        }
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    close(errPipe[1]);
    ChildResult result;
    std::thread reader([&] {
        char piece[4096];
        for (ssize_t got; (got = read(errPipe[0], piece, sizeof piece)) > 0;)
            result.err.append(piece, static_cast<size_t>(got));
    });
    if (whileRunning) whileRunning(pid);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HangLimitSeconds);
    for (;;) {
        // The peak is read while the child is still there to ask.
        std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(statusFile, line);)
            if (line.rfind("VmHWM:", 0) == 0) result.peakKilobytes = std::stoull(line.substr(6));
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            result.hung = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    close(errPipe[0]);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The inputs of the runs: a text of many chapters and blocks, packed.
struct Inputs {
    std::string text;
    Bytes packed;    // what TOMEPK makes of it
    Bytes unpacked;  // what TOMEUN gives back
};

const Inputs& Fixture() {
    static const Inputs inputs = [] {
        Inputs made;
        made.text = ChapteredText(20, 1 << 20, 20000, "Chapter");
        const LoneRunFiles runs = PackAndUnpackAlone(made.text);
        made.packed = runs.packed;
        made.unpacked = runs.unpacked;
        return made;
    }();
    return inputs;
}

void PutInputs(const std::string& folder) {
    WriteFileText(folder + "/in.txt", Fixture().text);
    WriteFileBytes(folder + "/in.HLZ", Fixture().packed);
    chmod((folder + "/in.txt").c_str(), 0644);
    chmod((folder + "/in.HLZ").c_str(), 0644);
}

bool NamesATemporaryFile(const std::string& folder) {
    for (const std::string& name : FolderNames(folder))
        if (name.rfind(".tome-", 0) == 0) return true;
    return false;
}

// The commands that write an output, each onto "out" in the folder.
const std::vector<std::vector<std::string>> Writers = {
    {"unpack", "in.HLZ", "-o", "out"},
    {"unpack", "--lf", "in.HLZ", "-o", "out"},
    {"pack", "-q", "in.txt", "-o", "out"},
    {"pack", "-q", "--best", "in.txt", "-o", "out"},
};

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// --- Writes that fail ------------------------------------------------------------

// A full file system (a small tmpfs mounted in the scratch folder, where
// the test may mount) and the file-size limit with SIGXFSZ at its default:
// each run ends at once with the file's own error, exit code 1, and nothing
// in the folder but its inputs.
TEST(TomeHostileTest, AFailedWriteEndsTheRunWithItsCause) {
    ScratchDir dir;
    const std::string small = dir / "small";
    std::filesystem::create_directory(small);
    const bool mounted = mount("tome-test", small.c_str(), "tmpfs", 0, "size=64k") == 0;
    struct Case {
        const char* what;
        std::string folder;
        std::vector<std::pair<int, rlim_t>> limits;
        std::vector<std::string> causes;  // one of them is named
    };
    // The limit lies below every output's size (the packed file is about
    // 240 KB): a pack streams its intermediate bytes, so only the output
    // itself can pass it.
    std::vector<Case> cases = {{"file-size limit",
                                dir / "limited",
                                {{RLIMIT_FSIZE, 64 << 10}},
                                {"File too large", "file-size limit"}}};
    if (mounted) cases.push_back({"full file system", small, {}, {"No space left on device"}});
    std::filesystem::create_directory(dir / "limited");
    for (const Case& c : cases) {
        PutInputs(dir.path);
        for (const std::vector<std::string>& writer : Writers) {
            SCOPED_TRACE(std::string(c.what) + ": " + Joined(writer));
            std::vector<std::string> args = writer;
            args[args.size() - 3] = dir / args[args.size() - 3];  // the input stays outside
            args.back() = c.folder + "/out";
            const ChildResult run = RunChild(ChildIn(c.folder, args, c.limits));
            EXPECT_FALSE(run.hung);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            bool named = false;
            for (const std::string& cause : c.causes)
                named |= run.err.find(cause) != std::string::npos;
            EXPECT_TRUE(named) << run.err;
            EXPECT_EQ(run.err.find("memory"), std::string::npos) << run.err;
            EXPECT_EQ(FolderNames(c.folder), std::vector<std::string>{}) << c.folder;
        }
    }
    if (mounted) umount(small.c_str());
}

// The library into a pipe whose reader is gone, in a child whose SIGPIPE is
// at its default: the call returns a write failure (EPIPE) for the output
// and its host goes on.
TEST(TomeHostileTest, LibraryIntoAPipeWithoutReaderReturns) {
    ScratchDir dir;
    PutInputs(dir.path);
    for (const bool packing : {false, true}) {
        SCOPED_TRACE(packing ? "PackText" : "UnpackText");
        const pid_t pid = fork();
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);
            alarm(HangLimitSeconds);
            int ends[2];
            if (pipe(ends) != 0) _exit(2);
            close(ends[0]);
            const int in = open((dir / (packing ? "in.txt" : "in.HLZ")).c_str(), O_RDONLY);
            const Status status =
                packing ? PackText(in, ends[1], PackSettings{}) : UnpackText(in, ends[1], {});
            _exit(status.code == StatusCode::WriteFailed && status.file == FileRole::Output &&
                          status.systemError == EPIPE
                      ? 0
                      : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

// --- Too little of the machine ----------------------------------------------------

// Every command under a sweep of address-space limits, and, as another user
// (root has no process limit), of process limits: each run ends with 0, or
// 1 and a message that names what ran out; never an abort, and never a
// temporary file left behind. With too few processes for threads the work
// is done on the calling thread, so every run succeeds.
TEST(TomeHostileTest, CommandsUnderResourceLimitsNeverAbort) {
    if (SanitizedBuild) GTEST_SKIP() << "not with AddressSanitizer";
    ScratchDir dir;
    chmod(dir.path.c_str(), 0777);
    PutInputs(dir.path);
    const std::vector<std::vector<std::string>> commands = {
        {"list", "in.HLZ"},
        {"show", "in.HLZ", "#5", "#40"},
        {"search", "-c", "chapter", "in.HLZ"},
        {"info", "in.HLZ"},
        {"test", "in.HLZ"},
        {"unpack", "-f", "in.HLZ", "-o", "out"},
        {"unpack", "-f", "--lf", "in.HLZ", "-o", "out"},
        {"unpack", "--lf", "-c", "in.HLZ"},
        {"pack", "-q", "-f", "in.txt", "-o", "out"},
        {"pack", "-q", "-c", "in.txt"},
        {"pack", "-q", "-f", "--best", "in.txt", "-o", "out"},
    };
    struct Limit {
        std::string what;
        std::vector<std::pair<int, rlim_t>> limits;
        bool asNobody;
        bool mustSucceed;
    };
    std::vector<Limit> sweep;
    for (rlim_t megabytes : {16, 30, 50, 80, 100, 140, 200})
        sweep.push_back(
            {"ulimit -v " + std::to_string(megabytes) + " MB", {{RLIMIT_AS, megabytes << 20}}, false, false});
    if (IsRoot()) {
        for (rlim_t processes : {1, 2, 4, 8, 16})
            sweep.push_back(
                {"ulimit -u " + std::to_string(processes), {{RLIMIT_NPROC, processes}}, true, true});
    }
    for (const Limit& limit : sweep) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(limit.what + ": tome " + Joined(command));
            Child child = ChildIn(dir.path, command, limit.limits);
            if (limit.asNobody) child.user = Nobody;
            const ChildResult run = RunChild(child);
            EXPECT_FALSE(run.hung);
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << ": " << run.err;
            if (run.exitCode == 1) {
                EXPECT_NE(run.err, "") << "a failure without a message";
            }
            if (limit.mustSucceed) {
                EXPECT_EQ(run.exitCode, 0) << run.err;
            }
            EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
            EXPECT_FALSE(NamesATemporaryFile(dir.path));
        }
    }
}

// Threads that cannot start change nothing in what the commands write.
TEST(TomeHostileTest, WithoutThreadsTheOutputsAreTheSame) {
    if (SanitizedBuild) GTEST_SKIP() << "not with AddressSanitizer, whose runtime needs threads of its own";
    if (!IsRoot()) GTEST_SKIP() << "a process limit applies only to another user than root";
    ScratchDir dir;
    chmod(dir.path.c_str(), 0777);
    PutInputs(dir.path);
    const struct {
        std::vector<std::string> args;
        Bytes expected;
    } cases[] = {
        {{"pack", "-q", "in.txt", "-o", "packed"}, Fixture().packed},
        {{"unpack", "in.HLZ", "-o", "text"}, Fixture().unpacked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Child child = ChildIn(dir.path, c.args, {{RLIMIT_NPROC, 1}});
        child.user = Nobody;
        const ChildResult run = RunChild(child);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFileBytes(dir / c.args.back()), c.expected);
    }
    // --lf through the output filter, done on the calling thread.
    Child lf = ChildIn(dir.path, {"unpack", "--lf", "in.HLZ", "-o", "lf"}, {{RLIMIT_NPROC, 1}});
    lf.user = Nobody;
    EXPECT_EQ(RunChild(lf).exitCode, 0);
    Bytes withoutReturns = Fixture().unpacked;
    std::erase(withoutReturns, '\r');
    EXPECT_EQ(ReadFileBytes(dir / "lf"), withoutReturns);
}

// pack --best through the library under address-space limits, in a child:
// the call returns (its packed bytes, or out of memory) and the host lives.
TEST(TomeHostileTest, LibraryPackBestUnderAnAddressSpaceLimitIsAStatus) {
    if (SanitizedBuild) GTEST_SKIP() << "not with AddressSanitizer";
    const std::string& text = Fixture().text;
    for (rlim_t megabytes : {40, 60, 90, 120, 160}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const pid_t pid = fork();
        if (pid == 0) {
            struct rlimit limit {
                megabytes << 20, megabytes << 20
            };
            setrlimit(RLIMIT_AS, &limit);
            alarm(HangLimitSeconds * 4);
            PackSettings settings;
            settings.best = true;
            settings.threads = 16;
            std::vector<uint8_t> packed;
            const Status status = PackText(text, packed, settings);
            _exit(status.Ok() ? 0 : status.code == StatusCode::OutOfMemory ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_LE(WEXITSTATUS(status), 1);
    }
}

// --- Signals during a write -------------------------------------------------------

// Every signal that ends a process, sent while the run writes its output
// (stopped there by the pause library): the run ends by that signal and the
// folder holds only what it held before. A new output is an unnamed file
// until complete; an output that replaces a file gets a temporary name just
// before the rename, which is where the second stop is.
TEST(TomeHostileTest, EverySignalDuringAWriteLeavesNothing) {
    if (SanitizedBuild) GTEST_SKIP() << "no preloaded library with AddressSanitizer";
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGPIPE,
                           SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGKILL};
    struct Stop {
        const char* what;
        const char* call;
        const char* file;
        bool replacing;
    };
    const Stop stops[] = {{"writing a new output", "write", "(deleted)", false},
                          {"putting a replacement in place", "rename", "out", true}};
    for (const Stop& stop : stops) {
        for (const int signalNumber : signals) {
            if (signalNumber == SIGKILL && stop.replacing)
                continue;  // cannot be caught: covered by the unnamed file
            SCOPED_TRACE(std::string(stop.what) + ", " + strsignal(signalNumber));
            ScratchDir dir;
            PutInputs(dir.path);
            if (stop.replacing) WriteFileText(dir / "out", "before");
            const std::vector<std::string> before = FolderNames(dir.path);
            const std::string flag = dir.path + ".paused";
            Child child = ChildIn(dir.path, {"unpack", "-f", "in.HLZ", "-o", "out"});
            child.env = {"LD_PRELOAD=" TOME_PAUSE_SHIM_PATH, std::string("TOME_PAUSE_CALL=") + stop.call,
                         std::string("TOME_PAUSE_FILE=") + stop.file, "TOME_PAUSE_FLAG=" + flag};
            const ChildResult run = RunChild(child, [&](pid_t pid) {
                for (int waited = 0; waited < HangLimitSeconds * 100 && !FileExists(flag); ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(FileExists(flag)) << "the run never came to the stop";
                kill(pid, signalNumber);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                unlink(flag.c_str());  // the handler may run only once the call goes on
            });
            unlink(flag.c_str());
            EXPECT_EQ(run.exitCode, 128 + signalNumber) << run.err;
            EXPECT_EQ(FolderNames(dir.path), before);
            if (stop.replacing) {
                EXPECT_EQ(ReadFileText(dir / "out"), "before");
            }
        }
    }
}

// --- Links planted by another user ------------------------------------------------

// In a folder that everyone may write, with the sticky bit as /tmp has it,
// another user plants links at the names root's runs will write: to a file
// of root's, to a name that does not exist yet, to a FIFO. Without -f each
// run refuses the name; with -f it replaces the link itself. The targets
// stay as they were, and no file appears where a link pointed.
TEST(TomeHostileTest, LinksPlantedByAnotherUserAreNeverFollowed) {
    if (!IsRoot()) GTEST_SKIP() << "needs root, as the victim of the links";
    ScratchDir dir;
    chmod(dir.path.c_str(), 0755);
    const std::string shared = dir / "shared", victim = dir / "victim";
    std::filesystem::create_directory(shared);
    std::filesystem::create_directory(victim);
    chmod(shared.c_str(), 01777);
    PutInputs(shared);
    WriteFileText(victim + "/precious", "root's own file");
    ASSERT_EQ(mkfifo((victim + "/fifo").c_str(), 0666), 0);
    const std::vector<std::string> victimBefore = FolderNames(victim);
    const struct {
        const char* name;
        std::string target;
    } plants[] = {
        {"in.HLP", victim + "/precious"}, {"in2.HLP", victim + "/created"}, {"in3.HLP", victim + "/fifo"}};
    for (const auto& plant : plants) {
        const std::string command = "ln -s '" + plant.target + "' '" + shared + "/" + plant.name + "'";
        ASSERT_EQ(std::system(("runuser -u nobody -- sh -c \"" + command + "\"").c_str()), 0) << command;
        SCOPED_TRACE(plant.name);
        const std::vector<std::string> args = {"unpack", "in.HLZ", "-o", plant.name};
        const ChildResult refused = RunChild(ChildIn(shared, args));
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, std::string("tome: ") + plant.name +
                                   " already exists; not overwritten (use -f to overwrite)\n");
        std::vector<std::string> forced = args;
        forced.insert(forced.begin() + 1, "-f");
        const ChildResult replaced = RunChild(ChildIn(shared, forced));
        EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
        EXPECT_TRUE(S_ISREG(StatOf(shared + "/" + plant.name, false).st_mode));
        EXPECT_EQ(StatOf(shared + "/" + plant.name, false).st_uid, 0u);
        EXPECT_EQ(ReadFileBytes(shared + "/" + plant.name), Fixture().unpacked);
    }
    EXPECT_EQ(ReadFileText(victim + "/precious"), "root's own file");
    EXPECT_EQ(FolderNames(victim), victimBefore);
    EXPECT_TRUE(S_ISFIFO(StatOf(victim + "/fifo", false).st_mode));
}

// --- Streams that never end -------------------------------------------------------

// `yes` into a FIFO read by each command: what is not a compressed help file
// is refused from its first bytes, with the reader's message, while the
// stream goes on; the run's memory stays small.
TEST(TomeHostileTest, AnEndlessStreamIsRefusedFromItsFirstBytes) {
    const std::vector<std::vector<std::string>> commands = {
        {"list", "-"}, {"show", "-", "#1"}, {"search", "x", "-"},
        {"info", "-"}, {"test", "-"},       {"unpack", "-c", "-"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(Joined(command));
        ScratchDir dir;
        const std::string fifo = dir / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::atomic<bool> stop{false};
        std::thread yes([&] {
            // A write once the reader is gone fails with EPIPE here.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const int fd = open(fifo.c_str(), O_WRONLY);
            const std::string lines(1 << 16, 'y');
            while (!stop && fd >= 0 && write(fd, lines.data(), lines.size()) > 0) {
            }
            if (fd >= 0) close(fd);
        });
        const int in = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(in, 0);
        // Should the stream be held, the limits end the run long before it
        // takes the machine's memory (memory files count as files).
        Child child = ChildIn(dir.path, command, {{RLIMIT_FSIZE, 256 << 20}});
        if (!SanitizedBuild) child.limits.push_back({RLIMIT_AS, rlim_t{2} << 30});
        child.stdinFd = in;
        const ChildResult run = RunChild(child);
        close(in);  // the writer sees EPIPE and stops
        stop = true;
        yes.join();
        EXPECT_FALSE(run.hung);
        // search, as grep, gives 2 for trouble; the others 1 for a failure.
        EXPECT_EQ(run.exitCode, command.front() == "search" ? 2 : 1) << run.err;
        EXPECT_NE(run.err.find("Not a compressed help file (wrong magic)"), std::string::npos) << run.err;
        EXPECT_LT(run.peakKilobytes, 200u * 1024) << "KB at the peak";
    }
}

// `yes` into pack: an endless text is read no further than twice what a
// file of its block size holds (a stored byte stands for at most two of the
// text), then refused as too large, its memory file bounded by that.
TEST(TomeHostileTest, AnEndlessTextStopsAtWhatTheFormatHolds) {
    // 128 MB go through the survey and the packer first: under a sanitizer
    // that takes longer than the hang limit allows, and adds nothing that the
    // smaller runs under it do not check.
    if (SanitizedBuild) GTEST_SKIP() << "128 MB of text are too slow under a sanitizer";
    ScratchDir dir;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread yes([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        std::string lines;
        for (int i = 0; i < 1 << 15; ++i)
            lines += "y\r\n";
        while (write(ends[1], lines.data(), lines.size()) > 0) {
        }
        close(ends[1]);
    });
    // 1 K blocks: at most 64 MB stored, so 128 MB of text; the file-size
    // limit (memory files count) stops a run that would hold more.
    Child child = ChildIn(dir.path, {"pack", "-b", "1", "-", "-o", "out.HLZ"}, {{RLIMIT_FSIZE, 256 << 20}});
    child.stdinFd = ends[0];
    const ChildResult run = RunChild(child);
    close(ends[0]);
    yes.join();
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("standard input: Too large for a compressed help file"), std::string::npos)
        << run.err;
    EXPECT_EQ(FolderNames(dir.path), std::vector<std::string>{});
}

// --- The pager ---------------------------------------------------------------------

// A pager that quits before the end of the text (the user pressed q) is no
// failure: show exits 0, as man and git do.
TEST(TomeHostileTest, APagerQuitEarlyIsNoFailure) {
    ScratchDir dir;
    // Chapters far longer than a pipe holds, so that the pager is gone while
    // show still writes.
    std::string text;
    for (int chapter = 1; chapter <= 4; ++chapter) {
        text += "\fChapter" + std::to_string(chapter) + "\r\n";
        for (int line = 0; line < 4000; ++line)
            text += "line " + std::to_string(line) + " of a chapter longer than any pipe holds\r\n";
    }
    PackWithTomepk(dir, text, "PAGED");
    TerminalOptions options;
    options.cwd = dir.path;
    options.environment = {"PAGER=true"};
    const TerminalResult run = TomeInTerminal({"show", "PAGED.HLZ", "#1", "#2", "#3", "#4"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_EQ(run.screen.find("tome:"), std::string::npos) << run.screen;
}

}  // namespace
}  // namespace tome::test
