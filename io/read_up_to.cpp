// The read-until-full loop.
#include "io/read_up_to.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tome {

ssize_t ReadUpTo(int fd, void* data, size_t count) {
    auto* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, bytes + done, count - done);
        // A signal that arrives before any byte is taken leaves done unchanged, so the same range
        // is asked for again.
        if (got < 0 && errno == EINTR) continue;
        // Bytes gathered before the failure are not reported, though the descriptor has moved past
        // them.
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace tome
