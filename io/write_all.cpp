// The write-all loop.
#include "io/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tome {

int WriteAll(int fd, const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno != 0 ? errno : EIO;
        if (n == 0) return EIO;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace tome
