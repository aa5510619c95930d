// The read and write loops over descriptors; see io/descriptor_io.h for the
// contract of each.
#include "io/descriptor_io.h"

#include <unistd.h>

#include <cstdint>

namespace tome {

namespace {

// The errno of the call that just failed. A call that failed without setting
// errno still must not pass as success.
int LastErrno() {
    return errno > 0 ? errno : EIO;
}

}  // namespace

int ReadSome(int fd, void* data, size_t count, size_t& got) {
    const ssize_t n = RetryOnInterrupt([&] { return read(fd, data, count); });
    got = n > 0 ? static_cast<size_t>(n) : 0;
    return n < 0 ? LastErrno() : 0;
}

int ReadUpTo(int fd, void* data, size_t count, size_t& got) {
    auto* bytes = static_cast<uint8_t*>(data);
    got = 0;
    while (got < count) {
        size_t piece = 0;
        if (int error = ReadSome(fd, bytes + got, count - got, piece)) return error;
        if (piece == 0) break;
        got += piece;
    }
    return 0;
}

int ReadAt(int fd, void* data, size_t count, off_t offset, size_t& got) {
    auto* bytes = static_cast<uint8_t*>(data);
    got = 0;
    while (got < count) {
        const off_t at = offset + static_cast<off_t>(got);
        const ssize_t n = RetryOnInterrupt([&] { return pread(fd, bytes + got, count - got, at); });
        if (n < 0) return LastErrno();
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

int WriteSome(int fd, const void* data, size_t count, size_t& written) {
    const ssize_t n = RetryOnInterrupt([&] { return write(fd, data, count); });
    written = n > 0 ? static_cast<size_t>(n) : 0;
    return n < 0 ? LastErrno() : 0;
}

int WriteAll(int fd, const void* data, size_t count, size_t* written) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int error = 0;
    while (done < count) {
        size_t piece = 0;
        error = WriteSome(fd, bytes + done, count - done, piece);
        if (error == 0 && piece == 0) error = EIO;
        if (error != 0) break;
        done += piece;
    }
    if (written != nullptr) *written = done;
    return error;
}

}  // namespace tome
