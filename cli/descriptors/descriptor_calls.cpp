// The tool's descriptor calls: each system call is made again while a signal
// interrupts it (the viewer and the pager handling take signals while they
// read and write).
#include "cli/descriptors/descriptor_calls.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tome::cli {

namespace {

template <typename Call>
auto RetryOnInterrupt(Call&& call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

int Outcome(ssize_t n, size_t& got) {
    got = n > 0 ? static_cast<size_t>(n) : 0;
    return n >= 0 ? 0 : errno > 0 ? errno : EIO;
}

}  // namespace

int ReadSomeFrom(int fd, void* data, size_t count, size_t& got) {
    return Outcome(RetryOnInterrupt([&] { return read(fd, data, count); }), got);
}

int ReadSomeAt(int fd, void* data, size_t count, off_t offset, size_t& got) {
    return Outcome(RetryOnInterrupt([&] { return pread(fd, data, count, offset); }), got);
}

int WriteAllTo(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        size_t written = 0;
        if (int error = Outcome(RetryOnInterrupt([&] { return write(fd, bytes, count); }), written))
            return error;
        if (written == 0) return EIO;
        bytes += written;
        count -= written;
    }
    return 0;
}

int WaitForChild(pid_t child, int& status) {
    status = 0;
    return RetryOnInterrupt([&] { return waitpid(child, &status, 0); }) < 0 ? errno : 0;
}

}  // namespace tome::cli
