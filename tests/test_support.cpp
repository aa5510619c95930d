#include "tests/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace tome::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tome-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    path = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Undo permission changes that tests make, so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0755);
    }
    chmod(path.c_str(), 0755);
    std::filesystem::remove_all(path, ec);
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
    Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void WriteFileText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, ToBytes(text));
}

bool FileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

namespace {

void DrainInto(int fd, std::string& sink) {
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            sink.append(chunk, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    // The argument vector is built before the fork: between fork and exec
    // the child may only make async-signal-safe calls, since another thread
    // of a test that runs programs in parallel may hold the heap's lock.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    // Feed standard input from a thread so that a large input cannot block us.
    std::thread feeder([&] {
        const std::string& text = options.stdinText;
        size_t done = 0;
        signal(SIGPIPE, SIG_IGN);
        while (done < text.size()) {
            ssize_t n = write(inPipe[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(inPipe[1]);
    });
    std::thread errReader([&] { DrainInto(errPipe[0], result.err); });
    std::thread watchdog;
    bool finished = false;
    std::mutex mu;
    std::condition_variable cv;
    watchdog = std::thread([&] {
        std::unique_lock<std::mutex> lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(options.timeoutSeconds), [&] { return finished; })) {
            result.timedOut = true;
            kill(pid, SIGKILL);
        }
    });
    DrainInto(outPipe[0], result.out);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    errReader.join();
    feeder.join();
    close(outPipe[0]);
    close(errPipe[0]);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

std::string WithoutBanner(const std::string& screen) {
    size_t end = screen.find("\r\n");
    return end == std::string::npos ? std::string() : screen.substr(end + 2);
}

std::string TomepkPath() {
    return TOMEPK_PATH;
}
std::string TomeunPath() {
    return TOMEUN_PATH;
}
std::string CorpusDir() {
    return TOME_CORPUS_DIR;
}
std::string SourceDir() {
    return TOME_SOURCE_DIR;
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(), ec)) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> ReadLines(const std::string& text) {
    constexpr size_t maximum = 254;
    std::vector<std::string> lines;
    size_t i = 0;
    for (;;) {
        std::string line;
        bool atEnd = false;
        while (line.size() < maximum) {
            if (i == text.size() || (text[i] == '\r' && i + 1 == text.size())) {
                i = text.size();
                atEnd = true;
                break;
            }
            char c = text[i++];
            if (c == '\r') {
                if (text[i] == '\n') ++i;
                break;
            }
            line += c;
        }
        if (atEnd) {
            if (!line.empty() && line.back() == 26) line.pop_back();
            if (line.empty()) return lines;
        }
        lines.push_back(line);
    }
}

Bytes RandomBytes(uint64_t seed, size_t count) {
    std::mt19937_64 gen(seed);
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

Bytes RandomText(uint64_t seed, size_t count) {
    static const char* const words[] = {"the",  "help", "file", "chapter",    "index",  "block", "of", "and",
                                        "text", "line", "a",    "compressed", "window", "match", "to"};
    std::mt19937_64 gen(seed);
    Bytes out;
    out.reserve(count);
    size_t column = 0;
    while (out.size() < count) {
        std::string w = words[gen() % (sizeof words / sizeof words[0])];
        for (char c : w)
            out.push_back(static_cast<uint8_t>(c));
        column += w.size() + 1;
        if (column > 60 + gen() % 15) {
            out.push_back('\r');
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(count);
    return out;
}

}  // namespace tome::test
