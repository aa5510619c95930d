// A link-time wrapper around write() for the test-only builds TOMEPK_WRITEFAULT
// and TOMEUN_WRITEFAULT (linked with -Wl,--wrap=write). Writes to standard
// input, output and error pass untouched; the others are counted from 1.
//   TOME_WRITE_LOG=path      append the target file of every counted write
//   TOME_FAIL_WRITE=k        the k-th counted write fails ...
//   TOME_FAIL_MODE=short     ... by writing half its bytes (fewer than asked),
//                            and every later counted write fails with ENOSPC,
//                            as on a disk that has just filled up;
//                            otherwise it fails with ENOSPC, nothing written
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" ssize_t __real_write(int fd, const void* data, size_t count);

namespace {

std::atomic<long> writesSeen{0};
std::atomic<bool> diskFull{false};

long FailAt() {
    static const long k = [] {
        const char* v = std::getenv("TOME_FAIL_WRITE");
        return v != nullptr ? std::atol(v) : 0L;
    }();
    return k;
}

bool ShortMode() {
    const char* v = std::getenv("TOME_FAIL_MODE");
    return v != nullptr && std::strcmp(v, "short") == 0;
}

void Log(int fd) {
    const char* logName = std::getenv("TOME_WRITE_LOG");
    if (logName == nullptr) return;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) n = 0;
    target[n++] = '\n';
    int log = open(logName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return;
    __real_write(log, target, static_cast<size_t>(n));
    close(log);
}

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t count) {
    if (fd <= STDERR_FILENO) return __real_write(fd, data, count);
    const long k = ++writesSeen;
    Log(fd);
    if (k == FailAt() && ShortMode() && count > 0) {
        diskFull = true;
        return __real_write(fd, data, count / 2);
    }
    if (k != FailAt() && !diskFull) return __real_write(fd, data, count);
    errno = ENOSPC;
    return -1;
}
