// The expansion core. The container is walked in file order: magic, header,
// block table (read past), then per block the length word and the bit
// stream. Blocks are read and written on the calling thread, a batch at a
// time, and expanded on every thread.
#include "phases/expand_container.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/codec.h"
#include "format/block_check.h"
#include "format/container_format.h"
#include "io/byte_buffer.h"
#include "io/descriptor_io.h"
#include "phases/batch_pipeline.h"
#include "phases/block_pipeline.h"

namespace tome {

namespace {

// The input, read in large pieces: the length words and blocks are small,
// and two system calls per block would cost more than the decoding on many
// threads. Only what the container's walk asks for is handed out, in order.
struct InputReader {
    int fd;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(ReadPiece);
    size_t at = 0;      // next byte to hand out
    size_t filled = 0;  // bytes in buffer
    bool failed = false;
    int error = 0;  // errno of the failed read
    bool ended = false;

    static constexpr size_t ReadPiece = 256 * 1024;
};

// Hands out exactly count bytes: Ok, Truncated when the file ends first, or
// ReadFailed.
StatusCode ReadExactly(InputReader& in, void* data, size_t count) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (count > 0) {
        if (in.at == in.filled) {
            if (in.failed) return StatusCode::ReadFailed;
            if (in.ended) return StatusCode::Truncated;
            size_t got = 0;
            if (int error = ReadSome(in.fd, in.buffer.data(), in.buffer.size(), got)) {
                in.error = error;
                in.failed = true;
                continue;
            }
            if (got == 0) {
                in.ended = true;
                continue;
            }
            in.at = 0;
            in.filled = got;
        }
        const size_t piece = std::min(count, in.filled - in.at);
        std::memcpy(bytes, in.buffer.data() + in.at, piece);
        in.at += piece;
        bytes += piece;
        count -= piece;
    }
    return StatusCode::Ok;
}

Status InputFailure(const InputReader& in, StatusCode code) {
    return MakeStatus(code, FileRole::Input, code == StatusCode::ReadFailed ? in.error : 0);
}

// A batch of consecutive blocks in hand. The compressed bytes lie back to
// back as the container has them; the expanded blocks lie back to back as
// the output wants them, so that a batch goes out in one write. A block is
// expanded into its worker's own area first and copied into place only when
// sound: damaged data can overshoot its size, and the overshoot must not
// reach the next block, which another thread may be writing.
struct ExpandBatch {
    std::vector<uint8_t> compressed;
    std::vector<uint32_t> starts;    // per block: its first byte in compressed
    std::vector<uint16_t> lengths;   // per block: compressed bytes
    std::vector<uint16_t> expected;  // per block: the bytes it must give
    std::vector<uint8_t> faulty;     // per block: 1 when it does not expand to its size within its bytes
    ByteBuffer expanded;             // block i at i * blockSize; only sound blocks are written and read
    size_t blocks = 0;               // blocks to expand
    uint32_t first = 0;              // the file's number of the batch's first block
    StatusCode readStatus = StatusCode::Ok;  // a failure in reading the block after them
};

// Blocks per batch: a few per thread, so that every thread has work while
// the calling thread writes the batch before, and at most about a megabyte
// of expanded bytes, so that memory stays small whatever the thread count.
size_t BlocksPerBatch(unsigned threads, uint16_t blockSize) {
    constexpr size_t BatchBytes = 1 << 20;
    const size_t byBytes = std::max<size_t>(threads, BatchBytes / std::max<uint16_t>(blockSize, 1));
    return std::max<size_t>(1, std::min<size_t>(8 * static_cast<size_t>(threads), byBytes));
}

// Compressed bytes after which a batch takes no further block: blocks that
// did not compress can be far longer than their expanded size.
constexpr size_t BatchCompressedLimit = 1 << 20;

// What the steps of one expansion share.
struct ExpandRun {
    ExpandRun(InputReader& reader, int output, const ProgressFn& progress, const ExpandChecks* blockChecks)
        : input(reader), outFd(output), onBlocks(progress), checks(blockChecks) {}

    InputReader& input;
    int outFd;
    const ProgressFn& onBlocks;
    const ExpandChecks* checks;
    CompressedHeader header;
    std::vector<ExpandBatch> batches;
    std::vector<std::vector<uint8_t>> areas;  // per worker: where a block is expanded first
    std::unique_ptr<CodecState[]> codecs;     // per worker
    size_t areaSize = 0;                      // a block and the decoder's slack
    size_t perBatch = 1;                      // blocks a batch takes at most
    uint32_t blocksRead = 0;                  // blocks whose bytes were read in full
    Status result;                            // what stopped the loop
};

// The front of the container: magic (read past unchecked) and header (the
// lenient check).
Status ReadHeader(InputReader& input, CompressedHeader& header) {
    uint8_t front[TableOffset];
    if (StatusCode code = ReadExactly(input, front, TableOffset); code != StatusCode::Ok)
        return InputFailure(input, code);
    header = LoadHeader(front + MagicSize);
    if (CheckHeader(header, HeaderCheck::Lenient) != HeaderFault::None)
        return MakeStatus(StatusCode::BadHeader, FileRole::Input);
    return {};
}

// The block table is read past, not used. Its byte count is formed in 32
// bits (65535 entries take 262140 bytes), and it is read in pieces, so its
// size costs no memory.
Status SkipTable(InputReader& input, const CompressedHeader& header) {
    uint8_t scratch[4096];
    for (size_t left = TableEntrySize * header.blockCount; left > 0;) {
        const size_t piece = std::min(left, sizeof scratch);
        if (StatusCode code = ReadExactly(input, scratch, piece); code != StatusCode::Ok)
            return InputFailure(input, code);
        left -= piece;
    }
    return {};
}

// The batches in the ring, the workers' areas and codec records. With too
// little memory for every thread, fewer threads do. Returns the thread count.
unsigned TakeBatches(ExpandRun& run, unsigned threads) {
    const CompressedHeader& header = run.header;
    run.areaSize = header.blockSize + DecodeSlack;
    const unsigned wanted = CodingThreadsFor(threads, header.blockCount, DecodeBlocksPerThread);
    return AllocateForThreads(wanted, [&](unsigned count) {
        run.batches.clear();
        run.areas.clear();
        run.codecs.reset();
        const size_t blocks = std::min<size_t>(BlocksPerBatch(count, header.blockSize), header.blockCount);
        std::vector<ExpandBatch> taken(count > 1 ? BatchRing : 1);
        for (ExpandBatch& batch : taken) {
            batch.starts.resize(blocks);
            batch.lengths.resize(blocks);
            batch.expected.resize(blocks);
            batch.faulty.resize(blocks);
            batch.expanded.resize(blocks * header.blockSize);
            // Room for the usual compressed size from the start, so that the
            // memory a run takes does not depend on how many batches its file
            // fills; a batch of blocks that did not compress grows it.
            batch.compressed.resize(blocks * header.blockSize / 2);
        }
        std::vector<std::vector<uint8_t>> takenAreas(count, std::vector<uint8_t>(run.areaSize));
        run.codecs = std::make_unique<CodecState[]>(count);
        run.batches = std::move(taken);
        run.areas = std::move(takenAreas);
        run.perBatch = blocks;
    });
}

// Reads the next blocks into a batch: each block's length word and bytes,
// until the batch is full, the file's blocks are all read, or a read fails
// (kept in readStatus, told when the batch is committed).
BatchFill FillBatch(ExpandRun& run, size_t index) {
    ExpandBatch& batch = run.batches[index];
    batch.blocks = 0;
    batch.first = run.blocksRead;
    batch.readStatus = StatusCode::Ok;
    size_t used = 0;
    while (batch.blocks < run.perBatch && run.blocksRead < run.header.blockCount &&
           used < BatchCompressedLimit) {
        uint8_t lengthWord[LengthWordSize];
        batch.readStatus = ReadExactly(run.input, lengthWord, LengthWordSize);
        if (batch.readStatus != StatusCode::Ok) break;
        const uint16_t length = LoadLe16(lengthWord);
        if (used + length > batch.compressed.size()) batch.compressed.resize(used + length);
        batch.readStatus = ReadExactly(run.input, batch.compressed.data() + used, length);
        if (batch.readStatus != StatusCode::Ok) break;
        batch.starts[batch.blocks] = static_cast<uint32_t>(used);
        batch.lengths[batch.blocks] = length;
        batch.expected[batch.blocks] = ExpectedBlockSize(run.header, run.blocksRead);
        used += length;
        ++batch.blocks;
        ++run.blocksRead;
    }
    return BatchFill{batch.blocks,
                     batch.readStatus != StatusCode::Ok || run.blocksRead == run.header.blockCount};
}

// Expands one block of a batch on a worker, into the worker's area first
// and into its place only when sound.
void ExpandBlock(ExpandRun& run, size_t index, size_t block, unsigned worker) {
    ExpandBatch& batch = run.batches[index];
    const ExpandChecks* checks = run.checks;
    uint8_t* area = run.areas[worker].data();
    if (checks && checks->checkBlock &&
        !checks->checkBlock(batch.first + static_cast<uint32_t>(block), batch.lengths[block],
                            batch.compressed.data() + batch.starts[block])) {
        batch.faulty[block] = 1;
        return;
    }
    const BlockExpansion expansion =
        ExpandCheckedBlock(run.codecs[worker], batch.compressed.data() + batch.starts[block],
                           batch.lengths[block], area, run.areaSize, batch.expected[block]);
    batch.faulty[block] = expansion.fault != BlockFault::None;
    if (!batch.faulty[block]) {
        std::memcpy(batch.expanded.data() + block * run.header.blockSize, area, batch.expected[block]);
        if (checks && checks->onExpanded)
            checks->onExpanded(batch.first + static_cast<uint32_t>(block), area, batch.expected[block]);
    }
}

// Writes a batch out, in block order. The outcome is that of the serial
// loop, which marks each block before it reads it and stops at the first
// failure: the sound blocks before a damaged one are written in one piece,
// and the marks are those of the blocks up to the one that failed (whose
// mark came before its failure).
bool CommitBatch(ExpandRun& run, size_t index) {
    const ExpandBatch& batch = run.batches[index];
    const uint16_t blockSize = run.header.blockSize;
    size_t sound = 0;
    while (sound < batch.blocks && !batch.faulty[sound])
        ++sound;
    const size_t bytes = sound == 0 ? 0 : (sound - 1) * blockSize + batch.expected[sound - 1];
    size_t written = 0;
    if (int error = WriteAll(run.outFd, batch.expanded.data(), bytes, &written)) {
        if (run.onBlocks) run.onBlocks(static_cast<uint32_t>(written / blockSize + 1));
        run.result = MakeStatus(StatusCode::WriteFailed, FileRole::Output, error);
        return false;
    }
    const bool failed = sound < batch.blocks || batch.readStatus != StatusCode::Ok;
    if (run.onBlocks) run.onBlocks(static_cast<uint32_t>(sound + (failed ? 1 : 0)));
    if (sound < batch.blocks) {
        run.result = MakeStatus(StatusCode::BadBlock, FileRole::Input);
    } else if (batch.readStatus != StatusCode::Ok) {
        run.result = InputFailure(run.input, batch.readStatus);
    }
    return !failed;
}

}  // namespace

Status ExpandContainer(int inFd, int outFd, unsigned threads, const ProgressFn& onBlocks,
                       uint64_t* expandedSize, const ExpandChecks* checks) {
    if (expandedSize != nullptr) *expandedSize = 0;
    InputReader input{inFd};
    ExpandRun run(input, outFd, onBlocks, checks);
    if (Status status = ReadHeader(input, run.header); !status.Ok()) return status;
    if (expandedSize != nullptr) *expandedSize = ExpandedSize(run.header);
    if (Status status = SkipTable(input, run.header); !status.Ok()) return status;
    if (run.header.blockCount == 0) return {};

    threads = TakeBatches(run, threads);
    BatchSteps steps;
    steps.fill = [&](size_t index) { return FillBatch(run, index); };
    steps.code = [&](size_t index, size_t block, unsigned worker) { ExpandBlock(run, index, block, worker); };
    steps.commit = [&](size_t index) { return CommitBatch(run, index); };
    RunBatchPipeline(threads, steps);
    return run.result;
}

}  // namespace tome
