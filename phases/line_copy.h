// The line rules of the text copy, run on large buffers: the lines that the
// buffered line reader would deliver from a descriptor, each written with a
// carriage return and a line feed after it. The copy from an expanded
// indexed help file to the plain text uses it; it gives exactly the bytes of
// a BufReadLine / BufWrite loop with far fewer system calls, and on several
// threads it converts the pieces of each buffer-full side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tome/status.h>

namespace tome {

// Copies the lines of inFd, from its current position to its end, to outFd.
// The rules (those of BufReadLine at MaxLineLength): a carriage return ends
// a line and takes a line feed right after it along; a line stops at 254
// characters, leaving its line end for the next line; at the end of the file
// a gathered line loses one trailing character 26, and a line that is then
// empty is not written; a carriage return that is the file's last byte ends
// the file, not a line. Memory stays within a few buffers of bufferSize
// bytes. Failures: ReadFailed on Input, WriteFailed on Output (nothing
// written after the failed write). already holds bytes taken from inFd
// before the call: they come first, as if read again.
Status CopyLines(int inFd, int outFd, std::string_view already = {}, size_t bufferSize = 512 * 1024,
                 unsigned threads = 1);

}  // namespace tome
