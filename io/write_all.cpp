// The write-all loop.
#include "io/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tome {

// Each pass offers the bytes still left and advances by what write took, so 10 bytes may go out as
// 4, then 6; a zero count never calls write.
int WriteAll(int fd, const void* data, size_t count, size_t* written) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    int error = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 does not set errno, which may hold an older call's code.
            error = n < 0 && errno != 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written != nullptr) *written = done;
    return error;
}

}  // namespace tome
