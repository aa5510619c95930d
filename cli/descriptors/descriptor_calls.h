// The tool's reads, writes and waits on descriptors with interrupted calls
// made again: what tome's subcommands and its viewer use instead of a loop
// of their own. Each returns 0 or the errno value of the failure.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tome::cli {

// One read of at most count bytes (got is 0 at the end of the input).
int ReadSomeFrom(int fd, void* data, size_t count, size_t& got);

// One read at a file offset (got is 0 at or past the end of the file).
int ReadSomeAt(int fd, void* data, size_t count, off_t offset, size_t& got);

// Writes count bytes through short writes; a write that takes nothing
// without an error gives EIO.
int WriteAllTo(int fd, const void* data, size_t count);

// Waits for the child to end and gives its wait status.
int WaitForChild(pid_t child, int& status);

}  // namespace tome::cli
