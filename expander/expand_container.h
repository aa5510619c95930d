// The shared expansion core: turns a compressed help file (".HLZ") read from
// one descriptor into the indexed help file written to another, and reports
// the outcome as a status instead of ending the run. TOMEUN's DecompressFile
// wraps it with the program's messages; fuzz targets and readers use it as is.
#pragma once

#include <functional>

namespace tome {

enum class ExpandStatus {
    Ok,
    ShortFile,   // the file ends before the header, the table or a block is complete
    ReadError,   // a read of the input failed
    Corrupt,     // an impossible header, or a block that does not decode to exactly its size within its bytes
    WriteError,  // a write of the output failed
};

// Called once per block, in block order, before that block's outcome counts:
// a failure found in block k comes after k calls, as in a serial loop.
using ProgressFn = std::function<void()>;

// Reads the container from inFd's current position: magic (not checked),
// header, block table (read past, not used), then per block the length word
// and the bit stream. Every block is expanded on its own, on up to threads
// threads, and the blocks are written to outFd in order; at most a fixed
// number of blocks is held at once. Stops at the first failure: the blocks
// before it are written in full, nothing after it. The input is read in
// large pieces, so inFd may be read past the container's end; the
// descriptors are neither closed nor synced.
ExpandStatus ExpandContainer(int inFd, int outFd, unsigned threads, const ProgressFn& onBlock);

}  // namespace tome
