/*
 * Gives the tests scratch folders, whole-file access, child processes with captured output,
 * repeatable test data, and renderings of the line rules and SHA-256 to compare against. A typical
 * run goes from a ScratchDir through WriteFileText to RunProgram, which starts the child from
 * vectors that ExecVectors built before the fork, and then back through ReadFileBytes. An
 * unreadable file or a failed pipe is recorded as a non-fatal failure, and the caller carries on
 * with an empty or default result. The ScratchDir must outlive the runs and reads that use it.
 */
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

extern char** environ;

namespace tome::test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tome-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable copy that ends with a null
    // character.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    path = buf.data();
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep the filesystem calls from throwing on file errors, which
    // inside a destructor would end the test program.
    std::error_code ec;
    // Undo permission changes that tests make, so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // This comes before it.increment descends into the folder, so a subfolder whose
        // permissions a test took away can still be walked.
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0755);
    }
    // The walk yields only what lies below path, so the folder's own mode is restored separately.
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
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // missing.
    return lstat(path.c_str(), &st) == 0;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

namespace {

// Reads until end of file or an error other than EINTR. A pipe reports end of file only when no
// process holds its write end any more.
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
    const ExecVectors exec(program, args);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // A copy of inPipe[1] left open in the child would keep its own standard input from ever
        // reaching end of file.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
            close(fd);
        // _exit skips the exit handlers and stream flushing inherited from the test process.
        // Status 126 means the working folder could not be entered, 127 that the program could not
        // be started.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit >= 0) {
            // An ignored signal stays ignored across exec, so a write past the limit fails with
            // EFBIG in the program instead of killing it.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execv(program.c_str(), exec.argv.data());
        _exit(127);
    }
    // While the parent held these write ends, the drains below would wait forever for end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    // Feed standard input from a thread so that a large input cannot block us.
    std::thread feeder([&] {
        const std::string& text = options.stdinText;
        size_t done = 0;
        // If the child exits without reading its input, write then returns -1 and the loop ends,
        // where SIGPIPE would kill the test process. The setting applies to the whole process, not
        // just this thread.
        signal(SIGPIPE, SIG_IGN);
        while (done < text.size()) {
            ssize_t n = write(inPipe[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // This is the child's end of input; with an empty stdinText it comes at once.
        close(inPipe[1]);
    });
    // Standard error is read alongside standard output: a child blocked on a full error pipe would
    // never finish the output that this thread is waiting for.
    std::thread errReader([&] { DrainInto(errPipe[0], result.err); });
    std::thread watchdog;
    bool finished = false;
    std::mutex mu;
    std::condition_variable cv;
    watchdog = std::thread([&] {
        std::unique_lock<std::mutex> lock(mu);
        // wait_for returns false only if finished is still unset when the time is up. The kill
        // closes the child's pipe ends, which lets the reads finish, and the result is timedOut
        // with exit code 128 + 9 = 137.
        if (!cv.wait_for(lock, std::chrono::seconds(options.timeoutSeconds), [&] { return finished; })) {
            result.timedOut = true;
            kill(pid, SIGKILL);
        }
    });
    // Output is drained before waitpid because a child stuck on a full pipe would not exit.
    DrainInto(outPipe[0], result.out);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        // Setting the flag under the lock keeps the watchdog from missing the notification between
        // testing finished and going to sleep.
        std::lock_guard<std::mutex> lock(mu);
        finished = true;
    }
    cv.notify_all();
    // All three threads use locals of this function by reference, so they must be joined before it
    // returns.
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
    // With ec, a missing folder gives an empty range instead of an exception. The order of entries
    // is unspecified, hence the sort below.
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(), ec)) {
        if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

LoneRunFiles PackAndUnpackAlone(const std::string& text) {
    LoneRunFiles runs;
    ScratchDir dir;
    WriteFileText(dir / "X.TXT", text);
    RunOptions options;
    options.cwd = dir.path;
    EXPECT_EQ(RunProgram(TomepkPath(), {"X.TXT"}, options).exitCode, 0);
    runs.packed = ReadFileBytes(dir / "X.HLZ");
    EXPECT_EQ(RunProgram(TomeunPath(), {"X.HLZ"}, options).exitCode, 0);
    runs.unpacked = ReadFileBytes(dir / "X.HLP");
    return runs;
}

std::vector<std::string> ReadLines(const std::string& text) {
    constexpr size_t maximum = 254;
    std::vector<std::string> lines;
    size_t i = 0;
    for (;;) {
        std::string line;
        bool atEnd = false;
        while (line.size() < maximum) {
            // A CR as the very last character counts as the end of the text, not as a line end.
            // That also keeps text[i] after a CR, below, inside the text.
            if (i == text.size() || (text[i] == '\r' && i + 1 == text.size())) {
                i = text.size();
                atEnd = true;
                break;
            }
            char c = text[i++];
            if (c == '\r') {
                // A piece that reaches 254 characters leaves the loop before its line end is read,
                // so the next pass meets the CR first and yields an empty line: 254 x's, CR LF,
                // "next" gives the x's, "", "next".
                if (text[i] == '\n') ++i;
                break;
            }
            line += c;
        }
        if (atEnd) {
            if (!line.empty() && line.back() == 26) line.pop_back();
            // The only way out. A non-empty last line is delivered first, and the next pass,
            // starting at the end, comes back empty and returns.
            if (line.empty()) return lines;
        }
        lines.push_back(line);
    }
}

std::string Sha256Hex(const Bytes& data) {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // n must be 1 to 31, since n = 0 would shift by 32, which is undefined for a 32-bit value.
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    // The message, a 1 bit, zeros up to 56 mod 64, and the bit length.
    Bytes m = data;
    m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    // Taken from data, as m has already grown. A 3-byte message is padded to 56 bytes and fills
    // one block with the length; a 56-byte one runs on to 120 and needs two.
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    for (int i = 7; i >= 0; --i)
        m.push_back(static_cast<uint8_t>(bits >> (8 * i)));

    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = &m[block + 4 * static_cast<size_t>(i)];
            w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : h) {
        for (int shift = 28; shift >= 0; shift -= 4)
            out += hex[(word >> shift) & 15];
    }
    return out;
}

Bytes RandomBytes(uint64_t seed, size_t count) {
    // The standard fixes this engine's output sequence, so a seed gives the same data with any
    // conforming library; the standard distributions carry no such promise.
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
        // The limit is drawn anew for each word, from 60 to 74. A line has at most 74 columns
        // before its last word, and "compressed" adds 11 with its blank, so lines stay within 84
        // characters, well under the 254 where ReadLines splits.
        if (column > 60 + gen() % 15) {
            out.push_back('\r');
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
        }
    }
    // Cuts the overshoot of the last word, so the text may end inside a word or between CR and LF.
    out.resize(count);
    return out;
}

std::string ChapteredText(uint64_t seed, size_t count, size_t chapterSize, const std::string& heading) {
    const Bytes words = RandomText(seed, count);
    const std::string body(words.begin(), words.end());
    std::string text;
    // chapterSize must not be 0, or the loop would not advance. With count 25 and chapterSize 10
    // the bodies have 10, 10 and 5 bytes; headings and line ends come on top of count.
    for (size_t at = 0, chapter = 0; at < body.size(); at += chapterSize, ++chapter)
        text += "\f" + heading + std::to_string(chapter) + "\r\n" + body.substr(at, chapterSize) + "\r\n";
    return text;
}

ExecVectors::ExecVectors(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv)
    : words{program}, settings(extraEnv) {
    words.insert(words.end(), args.begin(), args.end());
    for (char** e = environ; *e != nullptr; ++e)
        settings.emplace_back(*e);
    // Pointers are taken only once words and settings are complete, because a growing vector moves
    // its strings and would leave earlier pointers dangling.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : settings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
}

}  // namespace tome::test
