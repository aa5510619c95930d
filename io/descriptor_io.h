// System calls on descriptors made whole: a call that a signal interrupted
// is made again, and the loops that read or write a whole run of bytes. The
// one set that every layer from io up uses for read, pread and write.
//
// The io layer's error convention: a call returns 0 for success or the errno
// value of the failure (never negative, never 0 for a failure); counts come
// back through a parameter; a call that makes a descriptor returns it, or -1
// with errno set, as open and dup do. The buffered file unit keeps its own
// result codes on top of this (BufEndOfFile and BufShortWrite, which no errno
// value takes), and the runtime file layer records the same errno values as
// its pending error.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace tome {

// Makes call() again while it fails with EINTR, and returns what it gave at
// last: for the calls that return -1 (or any negative value) on failure with
// errno set, such as open, flock, ftruncate and waitpid.
template <typename Call>
auto RetryOnInterrupt(Call&& call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// One read of at most count bytes, made again only when a signal interrupts
// it before anything arrived: got is 0 at the end of the input. A reader that
// wants to see each piece as it comes (a pipe, a terminal) takes this one.
int ReadSome(int fd, void* data, size_t count, size_t& got);

// Reads until count bytes are in data or the input ends: got is less than
// count only at the end of the input (or after a failure, with what came).
int ReadUpTo(int fd, void* data, size_t count, size_t& got);

// The same at a file offset, without moving the descriptor's position: got
// is less than count only where the file ends, so a caller that needs exactly
// count bytes (a header, a block) checks got == count.
int ReadAt(int fd, void* data, size_t count, off_t offset, size_t& got);

// One write of count bytes, made again only when a signal interrupts it
// before anything went out; written tells how many it took. A writer that
// treats a short write as the end (a full disk, a file size limit) takes
// this one, so that no second call is made.
int WriteSome(int fd, const void* data, size_t count, size_t& written);

// Writes the count bytes of data through short writes. A write that takes
// nothing without an error gives EIO. written, when given, receives the
// bytes that went out, also after a failure.
int WriteAll(int fd, const void* data, size_t count, size_t* written = nullptr);

}  // namespace tome
