// TOMEUN on a few thousand randomly damaged copies of one valid compressed
// help file: flipped bytes, cuts, random length words and header fields.
// Every run must end with exit code 0, or 1 and one of the reader's messages;
// never a crash, a hang or a changed input. The runs go in parallel.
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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "format/container_format.h"
#include "tests/container_fixtures.h"
#include "tests/test_support.h"

namespace tome::test {
namespace {

constexpr int VariantCount = 2500;

// A small help text of four blocks of 1024 bytes once indexed.
std::string SmallHelpText() {
    Bytes words = RandomText(42, 3600);
    std::string text = "Intro\r\n";
    for (int c = 1; c <= 4; ++c)
        text +=
            "\x0c"
            "Part" +
            std::to_string(c) + " title\r\n";
    text.append(words.begin(), words.end());
    return text + "\r\n";
}

Bytes Damage(const Bytes& good, const ParsedContainer& parsed, uint64_t seed) {
    std::mt19937_64 gen(seed);
    Bytes b = good;
    auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
    int kinds = 1 + static_cast<int>(gen() % 3);
    for (int k = 0; k < kinds; ++k) {
        switch (gen() % 5) {
            case 0:  // flipped bytes
                for (int n = 1 + static_cast<int>(gen() % 4); n > 0 && !b.empty(); --n) {
                    b[pick(b.size())] ^= static_cast<uint8_t>(1 + gen() % 255);
                }
                break;
            case 1:  // a cut
                b.resize(pick(b.size() + 1));
                break;
            case 2: {  // a random length word
                size_t at = parsed.blocks[pick(parsed.blocks.size())].offset;
                if (at + 2 <= b.size()) {
                    uint16_t length =
                        gen() % 2 ? static_cast<uint16_t>(gen()) : static_cast<uint16_t>(gen() % 1200);
                    StoreLe16(b.data() + at, length);
                }
                break;
            }
            case 3:  // a random header field
                if (b.size() >= TableOffset) {
                    size_t field = MagicSize + 2 * pick(3);
                    uint16_t value =
                        gen() % 2 ? static_cast<uint16_t>(gen()) : static_cast<uint16_t>(gen() % 2100);
                    StoreLe16(b.data() + field, value);
                }
                break;
            default:  // a run of random bytes inside a block
                if (!b.empty()) {
                    size_t at = pick(b.size());
                    size_t count = std::min(b.size() - at, 1 + pick(40));
                    for (size_t i = 0; i < count; ++i)
                        b[at + i] = static_cast<uint8_t>(gen());
                }
                break;
        }
    }
    return b;
}

struct Outcome {
    bool ok = true;
    std::string problem;
    int exitCode = -1;
};

// Runs TOMEUN on one file, its screen and standard error in one pipe. The
// program is started with posix_spawn rather than fork: forking a test
// process that runs under AddressSanitizer copies its large shadow mappings
// and would cost far more than the run itself.
struct SpawnResult {
    int exitCode = -1;  // exit status, or 128 + signal number
    bool timedOut = false;
    std::string out;
};

SpawnResult SpawnTomeun(const std::string& input) {
    SpawnResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::string program = TomeunPath();
    char* argv[] = {program.data(), const_cast<char*>(input.c_str()), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p = {fds[0], POLLIN, 0};
        int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        char chunk[4096];
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    return result;
}

Outcome RunDamaged(const Bytes& file) {
    static const std::vector<std::string> messages = {
        "Error reading input file\r\n",
        "Corrupt input file\r\n",
        "Error reading input file.\r\n",
    };
    ScratchDir dir;
    WriteFileBytes(dir / "D.HLZ", file);
    SpawnResult r = SpawnTomeun(dir / "D.HLZ");
    Outcome outcome;
    auto endsWith = [&](const std::string& tail) {
        return r.out.size() >= tail.size() &&
               r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (r.timedOut) {
        outcome = {false, "hang"};
    } else if (r.exitCode == 0) {
        if (!endsWith("Removing index...\r\n")) outcome = {false, "exit 0 with screen " + r.out};
    } else if (r.exitCode == 1) {
        // A sanitizer's report would follow the message and fail this test.
        if (std::none_of(messages.begin(), messages.end(), endsWith))
            outcome = {false, "exit 1 with screen " + r.out};
    } else {
        outcome = {false, "exit code " + std::to_string(r.exitCode) + ", screen " + r.out};
    }
    if (outcome.ok && ReadFileBytes(dir / "D.HLZ") != file) outcome = {false, "input changed"};
    outcome.exitCode = r.exitCode;
    return outcome;
}

TEST(DamagedContainerTest, EveryRunEndsWithAMessageOrSuccess) {
    ScratchDir source;
    WriteFileText(source / "SMALL.TXT", SmallHelpText());
    RunOptions options;
    options.cwd = source.path;
    ASSERT_EQ(RunProgram(TomepkPath(), {"SMALL.TXT", "/1"}, options).exitCode, 0);
    const Bytes good = ReadFileBytes(source / "SMALL.HLZ");
    const ParsedContainer parsed = ParseContainer(good);
    ASSERT_EQ(parsed.blocks.size(), 4u);

    std::vector<Bytes> variants;
    for (int i = 0; i < VariantCount; ++i)
        variants.push_back(Damage(good, parsed, static_cast<uint64_t>(i)));
    std::vector<Outcome> outcomes(variants.size());
    std::atomic<size_t> next{0};
    unsigned workers = std::max(4u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < variants.size();)
                outcomes[i] = RunDamaged(variants[i]);
        });
    }
    for (std::thread& t : threads)
        t.join();

    // The damage must reach both ends: some variants still expand, others
    // are refused.
    auto expanded =
        std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.exitCode == 0; });
    EXPECT_GT(expanded, 0);
    EXPECT_LT(expanded, static_cast<long>(outcomes.size()) / 2);
    int failures = 0;
    for (size_t i = 0; i < outcomes.size() && failures < 10; ++i) {
        if (!outcomes[i].ok) {
            ++failures;
            ADD_FAILURE() << "variant " << i << ": " << outcomes[i].problem;
        }
    }
}

}  // namespace
}  // namespace tome::test
