// The compression phase of packing: cuts the indexed help file into blocks,
// codes each on its own and writes the compressed help file with its header
// and block table.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <tome/status.h>

namespace tome {

// How blocks are parsed into literals and matches. Greedy is the exact
// encoder whose bytes TOMEPK writes; Best is the optimal parse, smaller by
// about 6 % and slower. Both give streams that every reader expands.
enum class BlockParse { Greedy, Best };

struct CompressProgress {
    std::function<void()> block;                // before every block read, and once at the end
    std::function<void(int64_t newSize)> done;  // the output is complete and closed
};

// Where the blocks' bytes come from: reads up to count bytes into data,
// fewer only at the end of the input; -1 with errno on a failed read
// (ReadUpTo's contract). Called on the calling thread only, in order.
using BlockSource = std::function<ssize_t(uint8_t* data, size_t count)>;

// Compresses the indexed help file inName into the compressed help file
// outName in blocks of blockSize bytes (1..MaxBlockSize), coding on up to
// threads threads (AutoThreads: as many as the block count pays for).
// newSize, given to progress.done, is the output's size without its magic. The output is created only once
// the input's size is known to fit. expectedSize, when not negative, is the size the caller wrote the input
// with: an input of any other size was changed by someone else and is not compressed. Failures:
//   OpenFailed on Input or Output,
//   ReadFailed on Input (also when the input changes under the run, or its
//     size is not expectedSize),
//   WriteFailed on Output (any write, seek, position query or close),
//   TooLarge (more than 65535 blocks, or offsets past 31 bits).
// With BlockParse::Best every block is also decoded and compared with its
// input before it is written; a difference is a fault of the encoder:
// EncoderFault, and the output holds nothing of that block.
Status CompressFile(const std::string& inName, const std::string& outName, uint16_t blockSize,
                    unsigned threads, const CompressProgress& progress, int64_t expectedSize = -1,
                    BlockParse parse = BlockParse::Greedy);

// The same on what the caller opened: inputSize bytes from source (an input
// of any other length fails as above, ReadFailed on Input), written to outFd
// from its position on, which must be able to move (the table is written
// last, over its placeholders). Neither is closed; outFd is left at the end
// of the compressed help file. progress.done comes once the last byte is
// written. Failures as above, OpenFailed aside.
Status CompressStream(const BlockSource& source, int64_t inputSize, int outFd, uint16_t blockSize,
                      unsigned threads, const CompressProgress& progress,
                      BlockParse parse = BlockParse::Greedy);

}  // namespace tome
