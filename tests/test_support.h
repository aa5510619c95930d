// Helpers for the tests: scratch folders, whole-file reads and writes, and
// running the built programs with their screen output captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tome::test {

// True in a build with AddressSanitizer or ThreadSanitizer, whose programs take no
// preloaded library ahead of the sanitizer's runtime, and cannot live in a small
// address space.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif
#else
constexpr bool SanitizedBuild = false;
#endif

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

Bytes ReadFileBytes(const std::string& path);  // fails the test if unreadable
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
Bytes ToBytes(const std::string& text);

// The argument and environment vectors to start program with: its
// arguments, then extraEnv ahead of this process's environment. Made before
// a fork (the child may not allocate); the pointers stay valid while the
// object lives, so it is neither copied nor moved.
struct ExecVectors {
    ExecVectors(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv = {});
    ExecVectors(const ExecVectors&) = delete;
    ExecVectors& operator=(const ExecVectors&) = delete;
    std::vector<std::string> words, settings;
    std::vector<char*> argv, envp;  // each ended by a null pointer
};

struct RunResult {
    int exitCode = -1;  // exit status, or 128 + signal number
    bool timedOut = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunOptions {
    std::string cwd;             // working folder; empty: the current one
    int64_t fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    int timeoutSeconds = 120;    // the child is killed after this
    std::string stdinText;       // fed to standard input
};

// Runs program with the given arguments (not including argv[0]).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// What lone runs of the programs make of a text in a fresh folder:
// TOMEPK X.TXT, then TOMEUN X.HLZ. Failures are test failures.
struct LoneRunFiles {
    Bytes packed;    // X.HLZ
    Bytes unpacked;  // X.HLP
};
LoneRunFiles PackAndUnpackAlone(const std::string& text);

// Screen output with its first line (the banner) removed.
std::string WithoutBanner(const std::string& screen);

// Paths of the built programs and of the real help texts.
std::string TomepkPath();
std::string TomeunPath();
std::string CorpusDir();
std::vector<std::string> CorpusFiles();  // empty when the folder is missing
std::string SourceDir();

// The lines that the programs' line reader delivers from a text whose lines
// end with CR LF or CR alone: at most 254 characters, a longer line in pieces,
// a line of exactly 254 followed by an empty one; at the end of the file an
// empty line is not delivered and one character 26 ending the text is dropped.
std::vector<std::string> ReadLines(const std::string& text);

// SHA-256 of data as 64 lower-case hex digits, the form sha256sum prints.
std::string Sha256Hex(const Bytes& data);

// A seeded generator of test data: the same seed gives the same bytes.
Bytes RandomBytes(uint64_t seed, size_t count);
Bytes RandomText(uint64_t seed, size_t count);  // words, blanks and line ends
// count bytes of RandomText cut into chapters of chapterSize bytes, each
// after a heading line "\f<heading><n>" (n from 0) and ended by CR LF.
std::string ChapteredText(uint64_t seed, size_t count, size_t chapterSize, const std::string& heading);

}  // namespace tome::test
