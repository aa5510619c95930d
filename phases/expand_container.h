// The expansion phase of unpacking: turns a compressed help file (".HLZ")
// read from one descriptor into the indexed help file written to another,
// and reports the outcome as a status. DecompressFile is the same on named
// files; fuzz targets and tests use the descriptor form as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <tome/status.h>
#include "io/held_file.h"

namespace tome {

// Called with the number of blocks newly in hand, in block order, before
// their outcome counts: a failure found in block k comes after k blocks in
// all were reported, as in a serial loop that marks each block before it
// reads it. The counts come a batch at a time.
using ProgressFn = std::function<void(uint32_t blocks)>;

// Reads the container from inFd's current position: magic (not checked),
// header, block table (read past, not used), then per block the length word
// and the bit stream. Every block is expanded on its own, on up to threads
// threads (AutoThreads: as many as the block count pays for), and the blocks
// are written to outFd in order, many blocks a write; at most a fixed number
// of blocks is held at once. Stops at the first failure: the blocks
// before it are written in full, nothing after it. The input is read in
// large pieces, so inFd may be read past the container's end; the
// descriptors are neither closed nor synced. Failures:
//   Truncated on Input      the file ends before the header, the table or a block is complete
//   ReadFailed on Input     a read failed
//   BadHeader on Input      a header that cannot be right (the lenient check)
//   BadBlock on Input       a block that does not decode to exactly its size within its bytes
//   WriteFailed on Output   a write failed
// expandedSize, when given, receives the size the header promises (0 until
// the header is read); on success exactly that many bytes were written.
//
// checks, when given, adds what a caller knows of the file beyond its
// container (the library's checksums): checkBlock is asked on the expansion
// threads, before a block is expanded, with its number, length and bytes,
// and a false answer makes the block faulty as a damaged stream would;
// onExpanded sees each sound block's expanded bytes, also on the expansion
// threads, in no particular order. Both may be called at once on several
// threads for different blocks.
struct ExpandChecks {
    std::function<bool(uint32_t block, uint16_t length, const uint8_t* bytes)> checkBlock;
    std::function<void(uint32_t block, const uint8_t* bytes, size_t count)> onExpanded;
};
Status ExpandContainer(int inFd, int outFd, unsigned threads, const ProgressFn& onBlocks,
                       uint64_t* expandedSize = nullptr, const ExpandChecks* checks = nullptr);

// Expands the compressed help file inName into outName as ExpandContainer
// does, then closes the input. outName is an intermediate file: it is held
// in held (HoldFile) before it is cut to length 0, and stays held after the
// call, so that no other run takes it while the caller reads it. Also:
//   OpenFailed on Input or Output, Busy on Output (another run holds it),
//   WriteFailed on Output for a failed write back of its bytes.
// Only outName has been created when it fails.
Status DecompressFile(const std::string& inName, const std::string& outName, HeldFile& held, unsigned threads,
                      const ProgressFn& onBlocks, uint64_t* expandedSize = nullptr);

}  // namespace tome
