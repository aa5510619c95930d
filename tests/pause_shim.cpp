// A library preloaded (LD_PRELOAD) into TOMEPK or TOMEUN by the tests of
// runs that meet: it stops the program in a chosen system call until the
// test lets it go, so that another run can be made to start at exactly that
// point of the first one.
//   TOME_PAUSE_CALL=open|read|write|unlink|rename   the call to stop in
//   TOME_PAUSE_FILE=suffix                   ... on a file whose path ends so
//                                            (for rename: the new name)
//   TOME_PAUSE_NTH=k                         ... the k-th such call (default 1)
//   TOME_PAUSE_FLAG=path                     created when the program stops;
//                                            it goes on once the test removes it
// The stop comes before the call is made. Without TOME_PAUSE_CALL every call
// passes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using UnlinkFn = int (*)(const char*);
using RenameFn = int (*)(const char*, const char*);

template <typename Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct PauseSetting {
    const char* call = nullptr;
    const char* suffix = "";
    long nth = 1;
    const char* flag = nullptr;
};

const PauseSetting& Setting() {
    static const PauseSetting setting = [] {
        PauseSetting s;
        s.call = std::getenv("TOME_PAUSE_CALL");
        if (const char* v = std::getenv("TOME_PAUSE_FILE")) s.suffix = v;
        if (const char* v = std::getenv("TOME_PAUSE_NTH")) s.nth = std::atol(v);
        s.flag = std::getenv("TOME_PAUSE_FLAG");
        return s;
    }();
    return setting;
}

std::atomic<long> matches{0};

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void Sleep1ms() {
    timespec pause{0, 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Stops when this call is the chosen one: the flag file appears, and the
// program waits (a minute at most) until it is gone.
void MaybePause(const char* call, std::string_view path) {
    const PauseSetting& s = Setting();
    if (s.call == nullptr || s.flag == nullptr || std::strcmp(s.call, call) != 0) return;
    if (!EndsWith(path, s.suffix)) return;
    if (++matches != s.nth) return;
    static const OpenFn realOpen = Real<OpenFn>("open");
    const int fd = realOpen(s.flag, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    for (int waited = 0; waited < 60000 && access(s.flag, F_OK) == 0; ++waited)
        Sleep1ms();
}

// The path behind a descriptor, or "" when it has none worth matching.
std::string_view PathOf(int fd, char (&buffer)[4096]) {
    if (Setting().call == nullptr || fd <= STDERR_FILENO) return {};
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buffer, sizeof buffer - 1);
    return n > 0 ? std::string_view(buffer, static_cast<size_t>(n)) : std::string_view();
}

int OpenWith(const char* name, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
        mode = static_cast<mode_t>(va_arg(args, int));
    MaybePause("open", path);
    static const OpenFn realOpen = Real<OpenFn>(name);
    return realOpen(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = OpenWith("open64", path, flags, args);
    va_end(args);
    return fd;
}

ssize_t read(int fd, void* data, size_t count) {
    char buffer[4096];
    MaybePause("read", PathOf(fd, buffer));
    static const ReadFn realRead = Real<ReadFn>("read");
    return realRead(fd, data, count);
}

ssize_t write(int fd, const void* data, size_t count) {
    char buffer[4096];
    MaybePause("write", PathOf(fd, buffer));
    static const WriteFn realWrite = Real<WriteFn>("write");
    return realWrite(fd, data, count);
}

int unlink(const char* path) {
    MaybePause("unlink", path);
    static const UnlinkFn realUnlink = Real<UnlinkFn>("unlink");
    return realUnlink(path);
}

int rename(const char* from, const char* to) {
    MaybePause("rename", to);
    static const RenameFn realRename = Real<RenameFn>("rename");
    return realRename(from, to);
}

}  // extern "C"
