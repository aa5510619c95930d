// The scratch folder and whole-file helpers of the fuzz targets.
#include "fuzz/scratch_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_check.h"

namespace tome::fuzz {

namespace {

std::string MakeScratchDir() {
    std::string base = "/dev/shm";
    // Without a writable /dev/shm the folder goes to TMPDIR, or to /tmp when that is unset or
    // empty.
    if (access(base.c_str(), W_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string pattern = base + "/tome-fuzz-XXXXXX";
    // mkdtemp replaces the X characters inside pattern itself, so pattern is then the real path.
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

struct Scratch {
    std::string path = MakeScratchDir();
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& ScratchDir() {
    // Made once, on the first call, and destroyed at normal exit; an abort runs no static
    // destructors and leaves the folder behind.
    static Scratch scratch;
    return scratch.path;
}

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    // write may take fewer bytes than asked, so the loop goes on with the rest. Empty data skips
    // it and leaves an empty file.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        FUZZ_CHECK(n > 0);
        data += n;
        size -= static_cast<size_t>(n);
    }
    FUZZ_CHECK(close(fd) == 0);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        FUZZ_CHECK(n >= 0);
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    return bytes;
}

void SilenceScreen() {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    // Descriptor 1 now refers to /dev/null by itself, so fd is no longer needed.
    FUZZ_CHECK(dup2(fd, STDOUT_FILENO) == STDOUT_FILENO);
    close(fd);
}

}  // namespace tome::fuzz
