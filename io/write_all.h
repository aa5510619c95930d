// Writing a whole byte run to a descriptor, through short writes and
// interrupted calls: the one loop every writer of the library uses.
#pragma once

#include <cstddef>

namespace tome {

// Writes count bytes of data to fd. Returns 0, or the errno of the failed
// write (EIO when a write took nothing without saying why). written, when
// given, receives the bytes that went out, also after a failure.
int WriteAll(int fd, const void* data, size_t count, size_t* written = nullptr);

}  // namespace tome
