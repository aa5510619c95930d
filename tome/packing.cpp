// The phases of TOMEPK and TOMEUN end the run through FatalError when they
// fail and write their progress to standard output. tome runs them in a
// child process whose standard output is a memory file: a failure ends only
// the child, its message is the last line it wrote, and tome's own standard
// output stays free for the packed or unpacked bytes.
#include "tome/packing.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "common/buffered_file.h"
#include "common/runtime_files.h"
#include "expander/copy_text.h"
#include "expander/decompress_file.h"
#include "indexer/compress_file.h"
#include "indexer/indexing.h"

namespace tome::cli {

namespace {

constexpr size_t ChunkSize = 1 << 16;

bool WriteAllTo(int handle, const uint8_t* data, size_t count) {
    while (count > 0) {
        ssize_t n = write(handle, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The message of a failed phase: the last line of its screen, after the
// progress marks (code 1) and the chapter counter (ended by CR alone).
std::string LastMessage(const std::string& screen) {
    std::string text = screen;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t cut = text.find_last_of("\r\n\x01");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Runs work in a child whose standard output is a fresh memory file, and
// reports how it ended.
PhaseResult RunPhases(unsigned threads, const std::function<void()>& work) {
    PhaseResult result;
    MemoryFile screen;
    if (screen.handle < 0) {
        result.message = std::string("Cannot create a memory file: ") + std::strerror(errno);
        return result;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        result.message = std::string("Cannot start the packing process: ") + std::strerror(errno);
        return result;
    }
    if (child == 0) {
        int code = ExitSuccess;
        if (dup2(screen.handle, STDOUT_FILENO) < 0) _exit(ExitFailure);
        if (threads > 0) setenv("TOME_THREADS", std::to_string(threads).c_str(), 1);
        try {
            work();
        } catch (const std::bad_alloc&) {
            code = ExitOutOfMemory;
        }
        _exit(code);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            result.message = std::string("Lost the packing process: ") + std::strerror(errno);
            return result;
        }
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (ReadMemoryFile(screen, bytes, error)) result.screen.assign(bytes.begin(), bytes.end());
    if (WIFEXITED(status) && WEXITSTATUS(status) == ExitSuccess) {
        result.ok = true;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == ExitOutOfMemory) {
        result.message = "Out of memory";
    } else if (WIFEXITED(status)) {
        result.message = LastMessage(result.screen);
        if (result.message.empty()) result.message = "Failed";
    } else {
        result.message = std::string("The packing process ended by signal ") +
                         std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return result;
}

}  // namespace

MemoryFile::MemoryFile() : handle(memfd_create("tome", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
    if (handle >= 0) close(handle);
}

std::string MemoryFile::Name() const {
    return "/proc/self/fd/" + std::to_string(handle);
}

bool CopyIntoMemory(int from, MemoryFile& into, bool lineFeedEnds, std::string& error) {
    std::vector<uint8_t> chunk(ChunkSize), converted;
    bool afterCr = false;
    for (;;) {
        ssize_t n = read(from, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        const uint8_t* data = chunk.data();
        size_t count = static_cast<size_t>(n);
        if (lineFeedEnds) {
            converted.clear();
            for (size_t i = 0; i < count; ++i) {
                if (chunk[i] == '\n' && !afterCr) converted.push_back('\r');
                converted.push_back(chunk[i]);
                afterCr = chunk[i] == '\r';
            }
            data = converted.data();
            count = converted.size();
        }
        if (!WriteAllTo(into.handle, data, count)) {
            error = std::string("Cannot write to memory: ") + std::strerror(errno);
            return false;
        }
    }
}

bool ReadMemoryFile(const MemoryFile& file, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    off_t size = lseek(file.handle, 0, SEEK_END);
    if (size < 0) {
        error = std::strerror(errno);
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(file.handle, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "memory file shrank";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The same sequence as TOMEPK's run, with the text file and the indexed help
// file in memory. The records are created afresh, as TOMEPK does.
PhaseResult PackHelpText(const std::string& inputName, uint16_t blockSize, unsigned threads,
                         MemoryFile& packed) {
    MemoryFile textFile, indexedFile;
    if (textFile.handle < 0 || indexedFile.handle < 0 || packed.handle < 0) {
        return PhaseResult{false, std::string("Cannot create a memory file: ") + std::strerror(errno), ""};
    }
    return RunPhases(threads, [&] {
        BufferedFile input, text, indexed;
        if (BufOpen(inputName, BufModeRead, input, BufRecordSize) != BufOk)
            FatalError("Error opening input file");
        if (BufOpen(textFile.Name(), BufModeCreate, text, BufRecordSize) != BufOk) {
            FatalError("Error opening " + textFile.Name());
        }
        if (BufOpen(indexedFile.Name(), BufModeCreate, indexed, BufRecordSize) != BufOk) {
            FatalError("Error opening " + indexedFile.Name());
        }
        int32_t originalSize = 0;
        IndexHelpText(input, text, indexed, textFile.Name(), originalSize);
        CompressFile(indexedFile.Name(), packed.Name(), blockSize, originalSize);
    });
}

PhaseResult UnpackHelpText(const std::string& inputName, unsigned threads, MemoryFile& text) {
    MemoryFile indexedFile;
    if (indexedFile.handle < 0 || text.handle < 0) {
        return PhaseResult{false, std::string("Cannot create a memory file: ") + std::strerror(errno), ""};
    }
    return RunPhases(threads, [&] {
        DecompressFile(inputName, indexedFile.Name());
        CopyHelpText(indexedFile.Name(), text.Name());
    });
}

}  // namespace tome::cli
