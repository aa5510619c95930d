// Reading a byte run from a descriptor through short reads and interrupted
// calls: the counterpart of WriteAll for the readers that want whole
// buffer-fulls.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tome {

// Reads until count bytes are in data or the input ends. Returns the count
// read (fewer than count only at the end of the input), or -1 with errno on
// a failed read.
ssize_t ReadUpTo(int fd, void* data, size_t count);

}  // namespace tome
