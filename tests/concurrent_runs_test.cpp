// Runs that meet on one name: two TOMEPK of one input, TOMEPK and TOMEUN of
// one name, two TOMEUN of one compressed file, in one folder at once. The
// first run is stopped inside a chosen system call (the preloaded pause shim)
// while the second runs whole, at every stage of the first, and then both
// are started again and again at staggered times. Whatever the timing, a run
// that ends with exit code 0 leaves exactly the file a lone run makes, a run
// that fails says so with the message of the file it could not have, and the
// input is never changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tome::test {
namespace {

// A help text of about a megabyte: many blocks to code, many buffer-fulls
// to read and write, so each phase of a run takes its time.
std::string MeetingText() {
    std::string text;
    const Bytes words = RandomText(12, 1 << 20);
    std::string body(words.begin(), words.end());
    size_t at = 0;
    for (int chapter = 0; at < body.size(); ++chapter) {
        text += "\fChapter" + std::to_string(chapter) + " of the manual\r\n";
        const size_t piece = std::min<size_t>(body.size() - at, 3000);
        text += body.substr(at, piece);
        text += "\r\n";
        at += piece;
    }
    return text;
}

enum class Program { Tomepk, Tomeun };

const char* NameOf(Program program) {
    return program == Program::Tomepk ? "TOMEPK" : "TOMEUN";
}

std::vector<std::string> ArgsOf(Program program) {
    return program == Program::Tomepk ? std::vector<std::string>{"X.TXT"} : std::vector<std::string>{"X.HLZ"};
}

struct Started {
    pid_t pid = -1;
    std::string screenFile;
};

// Starts a program in dir with its screen in screenFile and the extra
// variables in its environment; the environment is built before the fork.
Started Start(Program program, const ScratchDir& dir, const std::string& screenFile,
              const std::vector<std::string>& extraEnv) {
    const std::string path = program == Program::Tomepk ? TomepkPath() : TomeunPath();
    std::vector<std::string> env(extraEnv);
    env.push_back("TOME_THREADS=2");
    const ExecVectors exec(path, ArgsOf(program), env);

    Started started;
    started.screenFile = screenFile;
    started.pid = fork();
    if (started.pid == 0) {
        const int screen = open(screenFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (screen < 0 || dup2(screen, STDOUT_FILENO) < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
        execve(path.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    return started;
}

struct Outcome {
    int exitCode = -1;
    std::string lastLine;  // the screen's last line, without its line end
};

Outcome Finish(const Started& started) {
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string screen = ReadFileText(started.screenFile);
    if (screen.ends_with("\r\n")) screen.resize(screen.size() - 2);
    const size_t cut = screen.find_last_of("\n\r\x01");
    outcome.lastLine = cut == std::string::npos ? screen : screen.substr(cut + 1);
    return outcome;
}

// The messages a run may stop with when it meets another run: the file it
// could not have, or (TOMEUN) a compressed file that TOMEPK is rewriting.
const std::set<std::string>& AllowedFailures(Program program) {
    static const std::set<std::string> tomepk{"Error opening X.HLC", "Error opening X.HLX"};
    static const std::set<std::string> tomeun{"Error opening output file", "Error reading input file",
                                              "Corrupt input file"};
    return program == Program::Tomepk ? tomepk : tomeun;
}

struct Reference {
    std::string text;  // the plain help text, X.TXT
    Bytes packed;      // what a lone TOMEPK makes of it
    Bytes unpacked;    // what a lone TOMEUN makes of that
};

const Reference& LoneRuns() {
    static const Reference reference = [] {
        Reference r;
        r.text = MeetingText();
        const LoneRunFiles runs = PackAndUnpackAlone(r.text);
        r.packed = runs.packed;
        r.unpacked = runs.unpacked;
        return r;
    }();
    return reference;
}

// A folder with the text and a packed file, as a lone TOMEPK leaves it.
void Prepare(const ScratchDir& dir) {
    WriteFileText(dir / "X.TXT", LoneRuns().text);
    WriteFileBytes(dir / "X.HLZ", LoneRuns().packed);
}

// What must hold once both runs are over.
void CheckAfterBoth(const ScratchDir& dir, Program first, const Outcome& a, Program second,
                    const Outcome& b) {
    EXPECT_EQ(ReadFileText(dir / "X.TXT"), LoneRuns().text) << "the input changed";
    for (const auto& [program, outcome] : {std::pair{first, a}, std::pair{second, b}}) {
        SCOPED_TRACE(NameOf(program));
        if (outcome.exitCode == 0) {
            if (program == Program::Tomepk) {
                EXPECT_TRUE(ReadFileBytes(dir / "X.HLZ") == LoneRuns().packed)
                    << "exit 0 with a different X.HLZ";
            } else {
                EXPECT_TRUE(ReadFileBytes(dir / "X.HLP") == LoneRuns().unpacked)
                    << "exit 0 with a different X.HLP";
            }
            continue;
        }
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(AllowedFailures(program).contains(outcome.lastLine))
            << "stopped with: " << outcome.lastLine;
    }
}

struct PausePoint {
    const char* call;
    const char* file;  // suffix of the path
    int nth;
    // What the first run has at that point: the name X.HLC (TOMEPK's text
    // file, TOMEUN's temporary file) or X.HLX held, or X.HLZ cut short
    // because it is being written.
    bool holdsHlc, holdsHlx, hlzIncomplete;
};

// Where the first run is stopped: from before it opens anything, through
// every file of every phase, to the deletions at its end.
const std::vector<PausePoint>& PausePoints(Program program) {
    static const std::vector<PausePoint> tomepk{
        {"open", "X.TXT", 1, false, false, false},  {"open", "X.HLC", 1, false, false, false},
        {"open", "X.HLX", 1, true, false, false},   {"write", "X.HLC", 1, true, true, false},
        {"write", "X.HLC", 9, true, true, false},   {"write", "X.HLX", 1, true, true, false},
        {"read", "X.HLC", 1, true, true, false},    {"read", "X.HLC", 3, true, true, false},
        {"unlink", "X.HLC", 1, true, true, false},  {"read", "X.HLX", 1, false, true, true},
        {"write", "X.HLZ", 1, false, true, true},   {"write", "X.HLZ", 100, false, true, true},
        {"unlink", "X.HLX", 1, false, true, false},
    };
    static const std::vector<PausePoint> tomeun{
        {"open", "X.HLZ", 1, false, false, false}, {"open", "X.HLC", 1, false, false, false},
        {"read", "X.HLZ", 1, true, false, false},  {"write", "X.HLC", 1, true, false, false},
        {"write", "X.HLC", 2, true, false, false}, {"read", "X.HLC", 1, true, false, false},
        {"read", "X.HLC", 2, true, false, false},  {"write", "X.HLP", 1, true, false, false},
        {"write", "X.HLP", 2, true, false, false}, {"unlink", "X.HLC", 1, true, false, false},
    };
    return program == Program::Tomepk ? tomepk : tomeun;
}

void MeetAtEveryStage(Program first, Program second) {
    if (SanitizedBuild) GTEST_SKIP() << "not with AddressSanitizer";
    LoneRuns();
    for (const PausePoint& point : PausePoints(first)) {
        SCOPED_TRACE(std::string(NameOf(first)) + " stopped in " + point.call + " of " + point.file + " #" +
                     std::to_string(point.nth) + ", " + NameOf(second) + " runs");
        ScratchDir dir;
        Prepare(dir);
        ScratchDir side;  // the screens and the flag live outside the folder of the runs
        const std::string flag = side / "paused";
        Started a = Start(first, dir, side / "a.screen",
                          {"LD_PRELOAD=" TOME_PAUSE_SHIM_PATH, std::string("TOME_PAUSE_CALL=") + point.call,
                           std::string("TOME_PAUSE_FILE=") + point.file,
                           "TOME_PAUSE_NTH=" + std::to_string(point.nth), "TOME_PAUSE_FLAG=" + flag});
        // Until the first run stops there, or ends without getting there.
        bool paused = false;
        for (int waited = 0; waited < 30000 && !paused; ++waited) {
            paused = FileExists(flag);
            siginfo_t info{};
            if (!paused && waitid(P_PID, static_cast<id_t>(a.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == a.pid) {
                break;
            }
            if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(paused) << "the first run never reached the point";
        Outcome b = Finish(Start(second, dir, side / "b.screen", {}));
        unlink(flag.c_str());
        Outcome outcomeA = Finish(a);
        CheckAfterBoth(dir, first, outcomeA, second, b);
        // The files the first run held were not the second's to have.
        const bool mustFail = second == Program::Tomepk ? point.holdsHlc || point.holdsHlx
                                                        : point.holdsHlc || point.hlzIncomplete;
        if (mustFail) {
            EXPECT_EQ(b.exitCode, 1) << "the second run went through what the first one held";
        }
        EXPECT_EQ(outcomeA.exitCode, 0) << "the first run stopped with: " << outcomeA.lastLine;
    }
}

TEST(ConcurrentRunsTest, TwoTomepkMeetAtEveryStage) {
    MeetAtEveryStage(Program::Tomepk, Program::Tomepk);
}
TEST(ConcurrentRunsTest, TomepkThenTomeunMeetAtEveryStage) {
    MeetAtEveryStage(Program::Tomepk, Program::Tomeun);
}
TEST(ConcurrentRunsTest, TomeunThenTomepkMeetAtEveryStage) {
    MeetAtEveryStage(Program::Tomeun, Program::Tomepk);
}
TEST(ConcurrentRunsTest, TwoTomeunMeetAtEveryStage) {
    MeetAtEveryStage(Program::Tomeun, Program::Tomeun);
}

// Both runs started freely, the second after a random delay within the
// length of a lone run, over and over.
TEST(ConcurrentRunsTest, StaggeredStartsNeverGiveAWrongFile) {
    LoneRuns();
    std::mt19937 random(2026);
    const std::pair<Program, Program> pairs[] = {{Program::Tomepk, Program::Tomepk},
                                                 {Program::Tomepk, Program::Tomeun},
                                                 {Program::Tomeun, Program::Tomepk},
                                                 {Program::Tomeun, Program::Tomeun}};
    for (int round = 0; round < 8; ++round) {
        for (const auto& [first, second] : pairs) {
            const int delayMs = std::uniform_int_distribution<int>(0, 150)(random);
            SCOPED_TRACE(std::string(NameOf(first)) + ", then " + NameOf(second) + " after " +
                         std::to_string(delayMs) + " ms");
            ScratchDir dir;
            Prepare(dir);
            ScratchDir side;
            Started a = Start(first, dir, side / "a.screen", {});
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            Started b = Start(second, dir, side / "b.screen", {});
            Outcome outcomeA = Finish(a);
            Outcome outcomeB = Finish(b);
            CheckAfterBoth(dir, first, outcomeA, second, outcomeB);
        }
    }
}

}  // namespace
}  // namespace tome::test
