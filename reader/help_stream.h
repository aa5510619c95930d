// A compressed help file read from a stream (standard input, a pipe, a
// FIFO), which cannot be read at offsets and may never end: the bytes are
// taken only as far as the container's front says it goes, so that neither
// time nor memory depends on how long the stream runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <tome/status.h>

namespace tome {

// Reads fd from where it stands and hands the container's bytes, in order,
// to onBytes (false: stop, as a failed write). It stops right after the
// front when the magic is wrong or the header cannot be right, after the
// table when an entry cannot be right (with every block before the bad
// entry, so a reader of the bytes finds the same fault as in the whole
// stream), and at the end of the last block. The bytes after the last block
// are read and counted in trailingBytes, not handed on: they are no part of
// the file. A read error is a ReadFailed status of the Input; what the bytes
// say is left to the reader that gets them.
Status ReadHelpStream(int fd, const std::function<bool(const uint8_t*, size_t)>& onBytes,
                      uint64_t& trailingBytes);

}  // namespace tome
